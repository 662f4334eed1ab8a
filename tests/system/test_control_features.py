"""Feature packages: exported from one hub's control manager, and imported into another's."""

import contextlib
import json
import threading
from concurrent.futures import ThreadPoolExecutor

import pytest
import requests

from support.actions import component
from support.archives import deep_folders, tree, unzipped, zipped, zipped_zeros
from support.control import AREAS, expect, failure, make_area, make_layer
from support.hub import Hub
from support.process import peak_memory, wait_for
from support.triggers import FOLDER as TRIGGERS
from support.triggers import reading
from support.web import WebServer

DOVERIN = "/var/opt/loomix/doverin"
BASE = "b" * 32
TIMER = {"Name": "nightly", "Enable": True, "Action": "report", "Schedule": "0 3 * * *"}


@pytest.fixture
def control(hub):
    """The control manager, which must leave nothing in its temporary folder."""
    scratch = hub.path("/scratch")
    scratch.mkdir()
    hub.start("marbeck", env={"TMPDIR": str(scratch)})
    yield hub.api("marbeck")
    assert tree(scratch) == {}


def export(api, **members):
    return api.post("/api/featpkg/export", json={"Name": "doors", **members})


def import_package(api, content):
    return api.post("/api/featpkg/import", files={"upload": ("any.zip", content)})


def event(layer, **condition):
    return {"Name": "opened", "Enable": True, "Action": "report", "Conditions": [
        {"LayerId": layer, "Comparator": "int", "int": {"Type": "Any"}, **condition}]}


def install_feature(hub, api, url="http://127.0.0.1:1"):
    """A trigger on a new layer, whose action calls `url` by way of a base property."""
    layer = make_layer(api, area=make_area(api, DisplayName="Hall", Cover=2), DisplayName="Door")
    call = component("HTTPRequest", {"BaseProperty": BASE, "DeviceId": "lock"})
    hub.write(f"{DOVERIN}/actions/report.acs", {"Components": [call]})
    hub.write(f"{DOVERIN}/bases/{BASE}.basp",
              {"Id": BASE, "Name": "Server", "Properties": {"URL": url, "Method": "GET"}})
    hub.write(f"{TRIGGERS}/events/opened.json", event(layer["Id"].upper(), DeviceIDs=["sensor"]))
    hub.write(f"{TRIGGERS}/timers/nightly.json", TIMER)
    return layer


def test_an_exported_feature_fires_on_another_hub_after_its_next_reload(hub, control):
    with WebServer() as server, Hub() as other:
        old_layer = install_feature(hub, control, f"{server.url}/fired")
        package = export(control, ActionIds=["report"], TriggerIds=["opened", "nightly"],
                         Options={"StripBPValues": False})
        for program in ("marbeck", "doverin", "kindrel"):
            other.start(program)

        created = expect(import_package(other.api("marbeck"), package.content))
        [area], [layer], [action], [opened, nightly], [base] = created.values()
        assert area == {"Cover": 2, "DisplayName": "Hall", "FromId": old_layer["AreaId"],
                        "Id": area["Id"], "Layers": [], "NumOrder": 0}
        assert layer == {"AreaId": area["Id"], "DisplayName": "Door", "FromId": old_layer["Id"],
                         "Id": layer["Id"], "KindId": "kind", "NumOrder": 0, "VirtualDevices": []}
        assert layer["Id"] != old_layer["Id"] and base["Id"] != base["FromId"] == BASE
        assert action["Components"][0]["Properties"] == {"BaseProperty": base["Id"], "DeviceId": ""}
        assert (action["FromId"], opened["FromId"]) == ("report", "opened")
        assert nightly == {**TIMER, "FromId": "nightly", "Id": nightly["Id"]}

        kindrel = other.api("kindrel")
        assert kindrel.get("/triggers/reload").ok
        assert kindrel.post("/datareadings", json=reading(layer=layer["Id"])).ok
        wait_for(lambda: server.requests, "the imported action")
        assert [request.path for request in server.requests] == ["/fired"]


def test_the_archive_holds_each_resource_once_and_no_secret(hub, control):
    layer = install_feature(hub, control)
    hub.write(f"{TRIGGERS}/timers/opened.json", TIMER)
    reply = export(control, ActionIds=["report"] * 2, TriggerIds=["opened", "nightly", "opened"])
    assert reply.headers["Content-Disposition"] == "attachment;filename=doors.zip"

    files = {name: json.loads(text) for name, text in unzipped(reply.content).items() if text}
    assert files.pop("package.json") == {
        "Name": "doors", "Version": {"Major": 1, "Minor": 0}, "Areas": [{"Id": layer["AreaId"]}],
        "Layers": [{"Id": layer["Id"]}], "BaseProps": [{"Id": BASE}], "Actions": [{"Id": "report"}],
        "EventTriggers": [{"Id": "opened"}], "TimerTriggers": [{"Id": "nightly"}]}
    assert files.pop("actions/report.acs")["Id"] == "report"
    assert files.pop(f"areas/{layer['AreaId']}.json")["Layers"] is None
    del layer["SensorTypeUUID"]
    assert files == {
        f"bases/{BASE}.basp": {"Id": BASE, "Name": "Server", "Category": "",
                               "Properties": {"Method": "", "URL": ""}},
        f"layers/{layer['Id']}.json": layer,
        "triggers/opened.json": event(layer["Id"].upper(), DeviceIDs=[]),
        "triggers/nightly.json": TIMER}

    summary = unzipped(export(control).content)["package.json"]
    assert b'\n\t"Layers": [],\n\t"BaseProps": null,' in summary and summary.endswith(b"}\n")


def test_refused_exports(hub, control):
    hub.write(f"{DOVERIN}/actions/stale.acs", {"Components": [component("X", {"AreaId": "Gone"})]})
    hub.write(f"{TRIGGERS}/events/torn.json", "{")
    for members, status, message in [
            ({"Name": ""}, 400, "empty name is not allowed"),
            *(({"Name": name}, 400, "name ") for name in ("..", "a/b", "a\\b", "a\r\nX: y", "a\0")),
            ({"Name": 1}, 400, ""),
            ({"ActionIds": ["none"]}, 500, "failed to get action: "),
            ({"TriggerIds": ["none"]}, 500, "failed to get trigger: "),
            ({"TriggerIds": ["torn"]}, 500, "error when processing trigger torn: invalid JSON"),
            ({"ActionIds": ["stale"]}, 500, "error when adding dependencies: get area gone: ")]:
        answered, text = failure(export(control, **members))
        assert answered == status and text.startswith(message), (members, text)


def whole_package(**listed):
    """The files of a package with a resource of every kind; `listed` replaces summary lists."""
    lists = {"Areas": ["a"], "Layers": ["l"], "BaseProps": ["b"], "Actions": ["report"],
             "EventTriggers": ["e"], "TimerTriggers": ["t"], **listed}
    return {"package.json": {kind: [{"Id": each} for each in ids] for kind, ids in lists.items()},
            "areas/a.json": {"Id": "a"},
            "layers/l.json": {"Id": "l", "AreaId": "a", "SensorTypeUUID": "older"},
            "bases/b.basp": {"Id": "b"}, "actions/report.acs": {"Components": []},
            "triggers/e.json": event("l"), "triggers/t.json": TIMER}


def test_a_failed_import_leaves_the_hub_as_it_was(hub, control):
    hub.write(f"{DOVERIN}/actions/mine.acs", {"Name": "mine"})
    make_layer(control)

    def settled_files():
        """The files, once no refresh of the identifier map is halfway through writing."""
        try:
            found = {**tree(hub.path(DOVERIN)), **tree(hub.path(TRIGGERS))}
        except FileNotFoundError:  # A temporary file was renamed while it was being read.
            return None
        return None if any(name.endswith(".tmp") for name in found) else found

    def state():
        # Making the layer above rewrites the map in the background, after its reply.
        stored = {name: text for name, text in wait_for(settled_files, "settled files").items()
                  if text and not name.startswith("devices/idmap")}
        return stored, expect(control.get(AREAS)), expect(control.get(f"{AREAS}/-/layers"))

    before = state()
    for files, message in [
            ({**whole_package(Areas=["a", "a"], TimerTriggers=["t", "bad"]),
              "triggers/bad.json": {}},
             "error when importing trigger bad: "),
            ({**whole_package(Actions=["report", "mine"]), "actions/mine.acs": {}},
             "action mine already exists"),
            ({**whole_package(), "layers/l.json": {"DisplayName": "Lost", "AreaId": "x"}},
             "couldn't find the area which layer Lost belongs to"),
            (whole_package(TimerTriggers=["x"]),
             "abort applying package: failed to get trigger x: trigger not found"),
            (whole_package(Actions=["../actions/report"]), "invalid action identifier"),
            (whole_package(Actions=["report.acs\0"]), "invalid action identifier"),
            ({**whole_package(), "package.json": "{"}, "failed to parse package.json: "),
            ({**whole_package(), "../../escaped": "x"}, "failed to unzip feature pack: "),
            # Past the system's limit on a path, where nothing could remove it again.
            ({**whole_package(), **deep_folders(), f"{[*deep_folders()][-1]}x.acs": "{}"},
             "failed to unzip feature pack: "),
            ({}, "error when unpacking feature: package not found")]:
        status, text = failure(import_package(control, zipped(files)))
        assert status == 500 and message in text, text
        assert state() == before, message

    assert failure(import_package(control, b"no archive at all, only a text"))[0] == 500
    assert failure(control.post("/api/featpkg/import", files={"other": b""}))[0] == 400
    assert failure(control.post("/api/featpkg/import", json={}))[0] == 400


def test_an_import_cut_short_by_a_kill_leaves_nothing_after_the_next_start(hub):
    scratch = hub.path("/scratch")
    scratch.mkdir()
    marbeck = hub.start("marbeck", env={"TMPDIR": str(scratch)})
    boundary = "cut-short"
    head = (f"--{boundary}\r\nContent-Disposition: form-data; name=\"upload\"; "
            'filename="any.zip"\r\nContent-Type: application/zip\r\n\r\n').encode()
    tail = f"\r\n--{boundary}--\r\n".encode()
    chunk, chunks = bytes(1 << 20), 150  # Long enough to copy that the kill comes meanwhile.

    class Body:
        def __len__(self):
            return len(head) + len(chunk) * chunks + len(tail)

        def __iter__(self):
            yield head
            yield from [chunk] * chunks
            yield tail

    def send():
        with contextlib.suppress(requests.RequestException):
            hub.api("marbeck").post("/api/featpkg/import", data=Body(), headers={
                "Content-Type": f"multipart/form-data; boundary={boundary}"})

    sender = threading.Thread(target=send)
    sender.start()
    wait_for(lambda: any(scratch.glob("feature-package-*/feature.zip")), "an import under way")
    marbeck.kill()
    sender.join()
    assert "feature-package-" in " ".join(path.name for path in scratch.iterdir())

    hub.start("marbeck", env={"TMPDIR": str(scratch)})
    assert [path.name for path in scratch.iterdir() if "feature-package-" in path.name] == []


def test_a_package_may_lie_in_a_top_folder_only_if_that_is_called_feature(control):
    def below(folder):
        return zipped({f"{folder}/{name}": content for name, content in whole_package().items()})

    assert expect(import_package(control, below("doors"))) == {
        "Areas": [], "Layers": [], "Actions": [], "Triggers": [], "BaseProperties": []}

    created = expect(import_package(control, below("feature")))
    assert created["Layers"][0]["KindId"] == "older"
    assert created["Triggers"][0]["Conditions"][0]["LayerId"] == "l"  # Too short to be rewritten.


def test_an_upload_that_expands_past_a_package_costs_neither_disk_nor_memory(hub, control):
    marbeck = hub.processes[-1]
    bomb = zipped_zeros("actions/x.acs", 128 << 20)
    assert len(bomb) < 200_000
    # Each file takes a block of the disk however small it is: 80 MB for these 2.2 MB.
    tiny_files = zipped({f"actions/{number}.acs": "x" for number in range(20_000)})
    before = peak_memory(marbeck.pid)

    for archive in bomb, tiny_files:
        status, text = failure(import_package(control, archive))
        assert status == 500 and text.startswith("error when unpacking feature: failed to unzip"), text
        assert "more than 67108864 bytes" in text
    assert peak_memory(marbeck.pid) - before < 32 << 20


def test_imports_at_once_each_take_effect_whole_or_not_at_all(hub, control):
    same = zipped(whole_package())
    with ThreadPoolExecutor(8) as pool:
        replies = list(pool.map(lambda _: import_package(control, same), range(8)))
    assert sorted(reply.status_code for reply in replies) == [200] + [500] * 7
    assert {failure(reply)[1] for reply in replies if not reply.ok} == {
        "action report already exists"}
    assert len(expect(control.get(AREAS))) == 1

    # A good import beside one whose last trigger fails: the failure's revert takes nothing of the
    # good one's, whichever comes first.
    failing = zipped({**whole_package(TimerTriggers=["t", "bad"]), "triggers/bad.json": {}})
    good = zipped({**whole_package(), "actions/report.acs": {"Name": "good"}})
    for _ in range(10):
        expect(control.delete("/api/actions/report"))
        with ThreadPoolExecutor(2) as pool:
            made, refused = pool.map(lambda package: import_package(control, package),
                                     [good, failing])
        assert refused.status_code == 500
        created = expect(made)
        assert expect(control.get("/api/actions/report"))["Name"] == "good"
        assert created["Areas"][0]["Id"] in {area["Id"] for area in expect(control.get(AREAS))}


def test_an_import_and_a_restore_at_once_each_take_effect_whole(control):
    # The failing import makes its first action, then many more before its last trigger fails: the
    # restore comes while it runs. In either order the restored action must stay, since the import
    # either reverts its own before the restore or finds the restored one and makes nothing.
    others = [f"other{number}" for number in range(1000)]
    failing = zipped({
        "package.json": {"Actions": [{"Id": each} for each in ["report", *others]],
                         "TimerTriggers": [{"Id": "bad"}]},
        "actions/report.acs": {"Name": "imported"}, "triggers/bad.json": {},
        **{f"actions/{each}.acs": {"Name": each} for each in others}})
    archive = zipped({"report.acs": {"Name": "restored"}})
    for _ in range(2):
        control.delete("/api/actions/report")
        with ThreadPoolExecutor(1) as pool:
            imported = pool.submit(import_package, control, failing)
            wait_for(lambda: control.get("/api/actions/report").ok or imported.done(),
                     "the import's first action")
            restored = control.post("/api/restore/actions",
                                    files={"fileContent": ("actions.zip", archive)})
            assert imported.result().status_code == 500
        expect(restored)
        assert expect(control.get("/api/actions/report"))["Name"] == "restored"
        assert [action["Id"] for action in expect(control.get("/api/actions"))] == ["report"]
