"""The SORACOM Harvest components, through doverin and the services proxy over plain HTTP."""

import os

import pytest

from support.web import form_parts

DATA_HOST = "harvest.soracom.io"
FILES_HOST = "harvest-files.soracom.io"


@pytest.fixture
def harvest(hub, services):
    hub.env["HTTP_PROXY"] = services.url
    answers = {"status": 201, "body": {}}
    for host in (DATA_HOST, FILES_HOST):
        services.services[host] = lambda request: (answers["status"], answers["body"])
    return answers


def test_data_goes_up_by_its_content_type(actions, services, harvest):
    for mode, payload, content_type, body in [
        ("application/json", "[1]", "application/json", b"[1]"),
        ("(default)", {"b": 1}, "application/json", b'{"b":1}'),
        ("(default)", 7, "text/plain", b"7"),
        ("(application/x-www-form-urlencoded)", {"b": 2, "a": "x y"},
         "application/x-www-form-urlencoded", b"a=x+y&b=2"),
    ]:
        assert actions.run("SORACOMDataPost", {"Content-Type": mode}, payload=payload) == payload
        sent = services.requests[-1]
        assert (sent.host, sent.path, sent.headers["Content-Type"], sent.body) == \
            (DATA_HOST, "/", content_type, body)

    actions.run("SORACOMDataPost", {"Content-Type": "(multipart/form-data)"}, payload='{"a": 1}')
    sent = services.requests[-1]
    assert form_parts(sent.headers["Content-Type"], sent.body) == [("a", None, None, b"1")]
    for stamp, millis in [("2024-01-02", "1704153600000"),
                          ("2024-01-02T03:04:05+09:00", "1704132245000"),
                          ("2024-01-02 03:04:05.123", "1704164645123")]:
        actions.run("SORACOMDataPost", {"Content-Type": "text/plain", "Timestamp": stamp})
        assert services.requests[-1].headers["x-soracom-timestamp"] == millis

    sent = len(services.requests)
    assert actions.fail("SORACOMDataPost", {"Content-Type": "text/plain", "Timestamp": "soon"}
                        ).startswith("datetime string soon should be instead in one of")
    assert actions.fail("SORACOMDataPost", {"Content-Type": "(multipart/form-data)"},
                        payload=[1]) == \
        "component: SORACOMDataPost: invalid payload type for multipart/form-data"
    assert len(services.requests) == sent

    harvest.update(status=400, body={"message": "no SIM"})
    assert actions.fail("SORACOMDataPost", {"Content-Type": "text/plain"}) == \
        "component: SORACOMDataPost: http error status code: 400: no SIM"
    harvest.update(body="not json")
    assert actions.fail("SORACOMDataPost", {"Content-Type": "text/plain"}).startswith(
        "component: SORACOMDataPost: failed to unmarshal body: ")


def test_files_go_to_their_escaped_harvest_path(actions, services, harvest):
    upload = {"Input": "Payload", "Content-Type": "(default)"}
    actions.run("SORACOMFilesUpload", {**upload, "HarvestFolderPath": "logs/2024",
                                       "HarvestFilename": "a.csv"}, payload="a,b")
    assert services.requests[-1].path == "//logs/2024/a.csv"
    actions.run("SORACOMFilesUpload", {**upload, "HarvestFolderPath": "x?y #1/../100%",
                                       "HarvestFilename": "b c.txt"}, payload="x")
    assert services.requests[-1].path == "//100%25/b%20c.txt"

    actions.write_data("export/data.csv", "a,b\n")
    actions.write_data("export/notes", "plain words of text\n")
    for name, content_type in [("export/data.csv", "text/csv"), ("export/notes", "text/plain")]:
        actions.run("SORACOMFilesUpload", {"Input": "File", "Filename": name,
                                           "Content-Type": "(default)"})
        sent = services.requests[-1]
        assert sent.path == "//" + name.split("/")[1]
        assert sent.headers["Content-Type"].startswith(content_type)
        assert sent.body == actions.data(name).read_bytes()

    assert actions.fail("SORACOMFilesUpload", {**upload, "HarvestFilename": "a:b"}) == (
        "component: SORACOMFilesUpload: 'HarvestFilename' property cannot contain the following "
        "characters:  : / \\")
    # No name that the joining would take for the folder itself or the one above it.
    sent = len(services.requests)
    for name in (".", ".."):
        assert actions.fail("SORACOMFilesUpload", {**upload, "HarvestFolderPath": "a/b",
                                                   "HarvestFilename": name}) == (
            "component: SORACOMFilesUpload: 'HarvestFilename' property cannot be . or ..")
    assert len(services.requests) == sent
    harvest.update(status=500, body="down")
    assert actions.fail("SORACOMFilesUpload", {**upload, "HarvestFilename": "a"}) == \
        "component: SORACOMFilesUpload: http error status code: 500: "


def test_a_redirect_is_no_harvest(actions, services, harvest):
    # A page that a redirect points to is no store of the data, whatever it answers.
    for host in (DATA_HOST, FILES_HOST):
        services.services[host] = lambda request: (
            (200, {}) if request.path == "/moved"
            else (302, {"message": "moved"}, {"Location": f"http://{request.host}/moved"}))
    for kind, properties in [("SORACOMDataPost", {"Content-Type": "text/plain"}),
                             ("SORACOMFilesUpload", {"Input": "Payload", "Content-Type": "text/plain",
                                                     "HarvestFilename": "a.txt"})]:
        sent = len(services.requests)
        assert actions.fail(kind, properties, payload="reading") == \
            f"component: {kind}: http error status code: 302: moved"
        assert len(services.requests) == sent + 1


def test_a_pipe_or_device_is_no_file_to_upload(actions, services, harvest):
    actions.write_data("export/data.csv", "a,b\n")
    os.mkfifo(actions.data("export/pipe"))
    os.symlink("/dev/zero", actions.data("export/zero"))
    sent = len(services.requests)
    for name, mode in [("export/pipe", "text/plain"), ("export/zero", "(default)"),
                       ("export/zero", "(multipart/form-data)")]:
        assert actions.fail("SORACOMFilesUpload", {"Input": "File", "Filename": name,
                                                   "Content-Type": mode}) == (
            f"component: SORACOMFilesUpload: failed to open: open {actions.data(name)}: "
            "not a regular file")
    assert len(services.requests) == sent
