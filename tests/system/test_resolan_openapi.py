"""The OpenAPI document of the public API, served by the administration service to anybody."""

import http.client
import json
import os
import ssl
import subprocess
from pathlib import Path

import pytest
import yaml

from support import test_tools
from support.process import PATIENCE

CARRIED = Path(__file__).parents[2] / "src/services/admin/openapi/public-api.yaml"

VALIDATOR = """
const SwaggerParser = require("@apidevtools/swagger-parser");
SwaggerParser.validate(process.argv[2]).then((api) => {
  const operations = Object.values(api.paths).reduce((n, path) => n + Object.keys(path).length, 0);
  console.log(JSON.stringify({operations, schemas: Object.keys(api.components.schemas).length}));
}).catch((error) => { console.error(error.message); process.exit(1); });
"""


@pytest.fixture(scope="module")
def validator(tmp_path_factory):
    """A script that validates a document with swagger-parser and counts what it describes."""
    folder = tmp_path_factory.mktemp("swagger-parser")
    script = folder / "validate.js"
    script.write_text(VALIDATOR)
    modules = test_tools.folder("@apidevtools/swagger-parser") / "node_modules"

    def validate(document):
        path = folder / "document.yaml"
        path.write_bytes(document)
        done = subprocess.run(["node", str(script), str(path)], capture_output=True, text=True,
                              timeout=PATIENCE, cwd=folder,
                              env={**os.environ, "NODE_PATH": str(modules)})
        assert done.returncode == 0, done.stderr
        return json.loads(done.stdout)

    return validate


def fetch(hub, host):
    """The document, with a "Host" header of our own choice, white space included."""
    context = ssl.create_default_context(cafile=str(hub.coordinator_certificate))
    context.check_hostname = False
    connection = http.client.HTTPSConnection("127.0.0.1", hub.ports["resolan"], context=context,
                                             timeout=PATIENCE)
    try:
        connection.putrequest("GET", "/.well-known/openapi", skip_host=True)
        connection.putheader("Host", host)
        connection.endheaders()
        reply = connection.getresponse()
        return reply.status, reply.getheader("Content-Type"), reply.read()
    finally:
        connection.close()


def test_document_is_valid_and_takes_the_clients_host(hub, validator):
    hub.start("resolan")

    # No login: the document is public.
    status, kind, rewritten = fetch(hub, "hub.example:8443 ")
    assert (status, kind) == (200, "application/openapi+yaml"), rewritten
    served = yaml.safe_load(rewritten)
    assert served["servers"][0]["variables"]["host"]["default"] == "hub.example:8443"
    assert served["servers"][0]["url"] == "https://{host}/public/v1"
    assert validator(rewritten) == {"operations": 62, "schemas": 49}

    # HTTP/1.1 needs the header, but it may be empty: white space alone counts as none.
    status, kind, carried = fetch(hub, " ")
    assert (status, kind) == (200, "application/openapi+yaml")
    assert carried == CARRIED.read_bytes()
    assert validator(carried) == {"operations": 62, "schemas": 49}
    original = yaml.safe_load(carried)
    assert original["servers"][0]["variables"]["host"]["default"] == "localhost"
    # Rewriting changes the default host and nothing else.
    original["servers"][0]["variables"]["host"]["default"] = "hub.example:8443"
    assert served == original

    assert original["openapi"] == "3.0.3" and original["info"]["version"] == "1.2.0"
    scheme = original["components"]["securitySchemes"]["bearerAuth"]
    assert scheme == {**scheme, "type": "http", "scheme": "bearer", "bearerFormat": "access-token"}
    error = original["components"]["schemas"]["CompactError"]
    assert error["required"] == ["Type", "Title", "Detail", "Timestamp"]
    identifiers = [operation.get("operationId") for path in original["paths"].values()
                   for operation in path.values()]
    assert identifiers.count(None) == 1 and len(set(identifiers)) == 62
    for path in original["paths"].values():
        for operation in path.values():
            assert operation["responses"]["401"]["content"]["application/json"]["schema"] == {
                "$ref": "#/components/schemas/CompactError"}
