"""What the tests of the control manager's API share."""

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
