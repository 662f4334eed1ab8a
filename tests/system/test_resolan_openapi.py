"""The OpenAPI document of the public API, served by the administration service to anybody."""

import http.client
import json
import os
import ssl
import subprocess
from pathlib import Path

import pytest
import requests
import yaml

from support import test_tools
from support.namespace import isolated
from support.process import PATIENCE, Process, cpu_seconds, free_port
from support.resolan import admin_session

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

def test_a_host_that_is_no_host_is_refused_and_the_document_costs_little(hub):
    resolan = hub.start("resolan")
    # Each of these would stand in the YAML as it came, which then would not parse.
    for host in b"hub\xff.example", b"a b", b'"x": 1', b"hub:99999":
        status, _, reply = fetch(hub, host)
        assert (status, json.loads(reply)) == (400, {"error": "invalid Host header"}), host
    assert fetch(hub, "[::1]:8443")[0] == 200

    # The document was parsed and written anew for each request, 48 ms of processor each; now a
    # request costs about what its TLS handshake does.
    fetch(hub, "warm.example")
    used = cpu_seconds(resolan.pid)
    for number in range(40):
        status, _, document = fetch(hub, f"hub{number}.example:8443")
        assert status == 200 and f"default: hub{number}.example:8443".encode() in document
    assert cpu_seconds(resolan.pid) - used < 0.8


# Every operation of the document, in the order in which they are sent: what a later one needs is
# made first and removed last. Paths name the document's own templates.
SEQUENCE = [
    ("put", "/actions/{id}"),
    ("get", "/actions"),
    ("get", "/actions/{id}"),
    ("get", "/action/spec"),
    ("post", "/action/run"),
    ("post", "/action/run-async"),
    ("get", "/action/executions/{executionId}"),
    ("delete", "/action/executions/{executionId}"),
    ("get", "/cameras"),
    ("post", "/cameras"),
    ("get", "/cameras/{id}"),
    ("post", "/cameras/{id}/picture/capture"),
    ("post", "/cameras/{id}/video/capture"),
    ("post", "/cameras/{id}/refresh"),
    ("delete", "/cameras/{id}"),
    ("post", "/mqtt/brokers"),
    ("get", "/mqtt/brokers"),
    ("get", "/mqtt/brokers/{id}"),
    ("put", "/mqtt/brokers/{id}"),
    ("post", "/mqtt/certificates"),
    ("get", "/mqtt/certificates"),
    ("get", "/mqtt/certificates/{id}"),
    ("put", "/mqtt/certificates/{id}"),
    ("post", "/mqtt/topics"),
    ("get", "/mqtt/topics"),
    ("get", "/mqtt/topics/{id}"),
    ("put", "/mqtt/topics/{id}"),
    ("delete", "/mqtt/topics/{id}"),
    ("delete", "/mqtt/certificates/{id}"),
    ("delete", "/mqtt/brokers/{id}"),
    ("get", "/subscriptions"),
    ("post", "/subscriptions/subscribe"),
    ("post", "/subscriptions/unsubscribe"),
    ("post", "/event-triggers"),
    ("get", "/event-triggers"),
    ("get", "/event-triggers/{id}"),
    ("put", "/event-triggers/{id}"),
    ("put", "/event-triggers/{id}/listen"),
    ("put", "/event-triggers/{id}/unlisten"),
    ("delete", "/event-triggers/{id}"),
    ("post", "/timer-triggers"),
    ("get", "/timer-triggers"),
    ("get", "/timer-triggers/{id}"),
    ("put", "/timer-triggers/{id}"),
    ("put", "/timer-triggers/{id}/listen"),
    ("put", "/timer-triggers/{id}/unlisten"),
    ("delete", "/timer-triggers/{id}"),
    ("post", "/baseproperties"),
    ("get", "/baseproperties"),
    ("get", "/baseproperties/{id}"),
    ("put", "/baseproperties/{id}"),
    ("delete", "/baseproperties/{id}"),
    ("post", "/filesystem/{root}/folder"),
    ("get", "/filesystem/{root}/folder"),
    ("put", "/filesystem/{root}/folder/rename"),
    ("post", "/filesystem/{root}/file"),
    ("put", "/filesystem/{root}/file"),
    ("get", "/filesystem/{root}/file"),
    ("put", "/filesystem/{root}/file/rename"),
    ("delete", "/filesystem/{root}/file"),
    ("delete", "/filesystem/{root}/folder"),
    ("delete", "/actions/{id}"),
]

# Where the service makes an identifier, later operations use it in place of the example's.
GROUPS = ["/actions", "/action/executions", "/cameras", "/mqtt/brokers", "/mqtt/certificates",
          "/mqtt/topics", "/subscriptions", "/event-triggers", "/timer-triggers", "/baseproperties"]
MADE_BY = {("post", "/action/run-async"): ("/action/executions", "id"),
           ("post", "/cameras"): ("/cameras", "DeviceId")}
REFERENCES = {"BrokerId": "/mqtt/brokers"}
REFUSED = {("post", "/cameras/{id}/picture/capture"): 500, ("post", "/cameras/{id}/video/capture"): 500,
           ("post", "/subscriptions/subscribe"): 404, ("post", "/subscriptions/unsubscribe"): 404}


def group_of(path):
    return max((group for group in GROUPS if path.startswith(group)), key=len, default=None)


class Client:
    """Sends the document's operations with its own examples, through a validating proxy."""

    def __init__(self, document, base, token):
        self.document = document
        self.base = base
        self.session = requests.Session()
        self.session.trust_env = False
        self.session.headers["Authorization"] = "Bearer " + token
        self.made = {}

    def substitute(self, body):
        if not isinstance(body, dict):
            return body
        body = dict(body)
        for key, group in [("Id", None), *REFERENCES.items()]:
            if key in body and (group or self.group) in self.made:
                body[key] = self.made[group or self.group]
        return body

    def resolve(self, schema):
        while "$ref" in schema:
            schema = self.document["components"]["schemas"][schema["$ref"].rsplit("/", 1)[1]]
        return schema

    @staticmethod
    def example(operation):
        content = operation.get("requestBody", {}).get("content", {})
        return content.get("application/json", {}).get("example", {})

    def send(self, method, template):
        operation = self.document["paths"][template][method]
        self.group = group_of(template)
        path, query = template, {}
        for parameter in operation.get("parameters", []):
            name, place = parameter["name"], parameter["in"]
            value = parameter.get("example", parameter["schema"].get("example"))
            if place == "path":
                if name in ("id", "executionId"):
                    value = self.made.get(self.group, self.example(operation).get("Id"))
                assert value is not None, f"nothing names the {name} of {method} {template}"
                path = path.replace("{" + name + "}", str(value))
            elif value is not None:
                query[name] = value
        options = {"params": query}
        content = operation.get("requestBody", {}).get("content", {})
        if "application/json" in content:
            options["json"] = self.substitute(content["application/json"]["example"])
        elif "multipart/form-data" in content:
            form = content["multipart/form-data"]
            fields = self.resolve(form["schema"])["properties"]
            # Each part says its type, as OpenAPI's defaults give it for bytes and for texts.
            options["files"] = {
                key: (key, value, "application/octet-stream")
                if fields[key].get("format") == "binary" else (None, value, "text/plain")
                for key, value in form["example"].items()}
        reply = self.session.request(method, self.base + path, timeout=PATIENCE, **options)
        self.remember(method, template, reply)
        return reply

    def remember(self, method, template, reply):
        group, key = MADE_BY.get((method, template), (group_of(template), "Id"))
        if method in ("post", "put") and reply.ok and "json" in reply.headers.get("content-type", ""):
            answer = reply.json()
            if isinstance(answer, dict) and answer.get(key):
                self.made.setdefault(group, answer[key])


@isolated
def test_every_operation_answers_as_the_document_says(hub):
    """Each operation, sent with the document's examples through a proxy that checks requests and
    answers against the document, to the service relaying to the real control manager and its
    peers. Runs apart from the host's network, since the examples name outside addresses."""
    document = yaml.safe_load(CARRIED.read_bytes())
    operations = {(method, path) for path, item in document["paths"].items() for method in item}
    assert sorted(SEQUENCE) == sorted(operations) and len(SEQUENCE) == 62

    hub.env["SSL_CERT_FILE"] = str(hub.certificate)
    for name in "marbeck", "doverin", "kindrel", "sandrow", "pellory", "resolan":
        hub.start(name)
    admin = admin_session(hub)
    made = admin.post("/api/user/tokens", json={"displayName": "partner"}).json()
    port = free_port()
    prism = test_tools.folder("@stoplight/prism-cli") / "node_modules/.bin/prism"
    proxy = Process(
        [prism, "proxy", CARRIED, f"https://127.0.0.1:{hub.ports['resolan']}/public/v1",
         "--host", "127.0.0.1", "--port", port, "--errors", "false"],
        hub.root / "prism.out", port=port, cwd=hub.root,
        env={**hub.env, "NODE_EXTRA_CA_CERTS": str(hub.coordinator_certificate)})
    hub.processes.append(proxy)

    client = Client(document, f"http://127.0.0.1:{port}", made["response"]["token"])
    broken, statuses = [], {}
    for method, template in SEQUENCE:
        try:
            reply = client.send(method, template)
        except requests.ConnectionError:
            pytest.fail(f"the validator ended:\n{proxy.output()[-4000:]}")
        statuses[method, template] = reply.status_code
        # The proxy lists what breaks the document; a long list follows a word of warning.
        if violations := reply.headers.get("sl-violations"):
            broken.append(f"{method.upper()} {template} {reply.status_code}: {violations[:2000]}")
    assert not broken, "\n".join(broken)
    # The examples work: only what needs a real camera or a known device is refused.
    assert {key: status for key, status in statuses.items() if status >= 300} == REFUSED
