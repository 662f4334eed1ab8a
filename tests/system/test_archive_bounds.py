"""Every archive that a program takes from outside is read through one bounded extraction: an entry
deeper than a path can name is refused before anything is made for it, a bomb stops at the bound
of its entry point, and whatever was unpacked is removed again."""

import json

import pytest

from support.archives import deep_folders, tree, zipped, zipped_zeros
from support.web import WebServer

DOVERIN = "/var/opt/loomix/doverin"
MODELS = "/var/opt/loomix/pellory/models"
DEEP = [*deep_folders()][-1]
SETTINGS = {"DataKind": {"Id": "m-id", "Name": "m", "DeviceType": "Camera"}}

# Entry point, its request, the upload's files besides the hostile ones, and the bound that a bomb
# must stop at when it has one of its own (the others are bounded by the room on the disk).
ENTRY_POINTS = {
    "feature import": (lambda api, content: api.post(
        "/api/featpkg/import", files={"upload": ("a.zip", content)}), {}, 64 << 20),
    "action restore": (lambda api, content: api.post(
        "/api/restore/actions", files={"fileContent": ("a.zip", content)}), {}, None),
    "model deployment": (lambda api, content: api.put(
        "/api/inference/models/m/zip", files={"upload": ("a.zip", content)}),
        {"settings.config": json.dumps(SETTINGS)}, None),
}


@pytest.fixture
def marbeck(hub):
    """The control manager with its temporary folder, beside a stand-in video manager."""
    scratch = hub.path("/scratch")
    scratch.mkdir()
    hub.path(MODELS).mkdir(parents=True, exist_ok=True)
    with WebServer.instead_of(hub, "pellory", lambda request: (200, [])):
        hub.start("marbeck", env={"TMPDIR": str(scratch)})
        yield hub.api("marbeck"), hub.processes[-1]


def left_behind(hub):
    """What the programs hold in the folders that an extraction works in, but for the backups
    that a restore keeps."""
    folders = {name: hub.path(path) for name, path in [
        ("scratch", "/scratch"), ("doverin", DOVERIN), ("models", MODELS)]}
    return {name: {path: content for path, content in tree(folder).items()
                   if not path.startswith("backup")} for name, folder in folders.items()}


@pytest.mark.parametrize("entry_point", ENTRY_POINTS)
def test_every_archive_is_bounded_and_leaves_nothing(hub, marbeck, entry_point):
    api, process = marbeck
    send, files, bound = ENTRY_POINTS[entry_point]
    hub.write(f"{DOVERIN}/actions/old.acs", "{}")
    before = left_behind(hub)

    deep = zipped({**files, **deep_folders(), f"{DEEP}x.acs": "{}"})
    reply = send(api, deep)
    assert reply.status_code == 500, reply.text
    assert left_behind(hub) == before

    if bound:
        bomb = zipped_zeros("actions/x.acs", bound + (16 << 20))
        peak = process.peak_megabytes()
        reply = send(api, bomb)
        assert reply.status_code == 500 and f"more than {bound} bytes" in reply.text, reply.text
        assert process.peak_megabytes() - peak < 32
        assert left_behind(hub) == before


def written_bytes(pid):
    """What a process has handed to write(2) since it started, files and sockets alike."""
    with open(f"/proc/{pid}/io") as counts:
        return next(int(line.split()[1]) for line in counts if line.startswith("wchar:"))


def test_a_restore_upload_past_the_disks_room_is_refused_before_it_is_written(hub):
    """A restore keeps its upload on the disk while it reads it: with the room at 1 MiB an upload of
    8 MiB was written whole, 8.4 MB, and then refused as "not a valid zip file"."""
    room = 1 << 20
    hub.write(f"{DOVERIN}/actions/old.acs", "{}")
    with WebServer.instead_of(hub, "pellory", lambda request: (200, [])):
        process = hub.start("marbeck", env={"VELMOR_DISK_ROOM": str(room)})
        before = written_bytes(process.pid)
        reply = hub.api("marbeck").post("/api/restore/actions",
                                        files={"fileContent": ("a.zip", bytes(8 * room))})
        assert reply.status_code == 507 and "insufficient storage" in reply.text, reply.text
        assert written_bytes(process.pid) - before < room
        left = tree(hub.path(DOVERIN))
        assert left["actions/old.acs"] == b"{}"
        assert [path for path in left if path.startswith("backup/") and
                not path.endswith(".bak")] == []
