"""What the tests of the control manager's API share."""

import collections
import contextlib
import http.client
import json
import ssl

from support.process import PATIENCE

PNG = b"\x89PNG\r\n\x1a\n-picture"
JPEG = b"\xff\xd8\xff\xe0-picture"
AREAS = "/api/layout/areas"


def expect(reply, status=200):
    """The JSON of a reply that must have this status."""
    assert reply.status_code == status, reply.text
    return reply.json()


def failure(reply):
    """The status and the message of an error reply."""
    return reply.status_code, reply.json()["error"]


def make_area(api, **members):
    return expect(api.post(AREAS, json=members), 201)


def make_layer(api, kind="kind", area=None, **members):
    """A new layer, by default in an area of its own."""
    area = area or make_area(api)
    return expect(api.post(f"{AREAS}/{area['Id']}/layers", json={"KindId": kind, **members}), 201)


def upload(api, path, content):
    return api.put(path, files={"fileContent": ("upload", content)})


def snapshot(folder):
    """Everything below a folder: the content of each file, and None for each folder."""
    return {str(path.relative_to(folder)): None if path.is_dir() else path.read_bytes()
            for path in folder.rglob("*")}


def send_as_is(api, method, path):
    """The status of a request whose path goes out unchanged, dot segments included."""
    connection = http.client.HTTPSConnection(api.base.removeprefix("https://"), timeout=PATIENCE,
                                             context=ssl.create_default_context(cafile=api.verify))
    with contextlib.closing(connection):
        connection.request(method, path)
        return connection.getresponse().status


def id_map(hub):
    """The content of the identifier map; every category is empty before its first refresh."""
    path = hub.path("/var/opt/loomix/doverin/devices/idmap.json")
    return collections.defaultdict(dict, json.loads(path.read_text()) if path.exists() else {})
