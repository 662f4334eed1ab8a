"""Actions, base properties, triggers and backups through the control manager."""

import contextlib
import io
import itertools
import json
import os
import socket
import stat
import threading
import zipfile

import pytest
import requests

from support.actions import DATA, component
from support.archives import deep_folders
from support.control import expect, failure, id_map, make_layer, send_as_is, snapshot
from support.logs import LogsManager
from support.mqtt import WEBHOOK_INT
from support.process import wait_for
from support.triggers import FOLDER as TRIGGERS
from support.web import WebServer

DOVERIN = "/var/opt/loomix/doverin"
TIMER = {"Name": "t", "Enable": False, "Action": "a", "Schedule": "@daily"}


def action(*components):
    return {"Components": list(components)}


def archive(*entries):
    """A zip archive of (name or ZipInfo, content) pairs."""
    content = io.BytesIO()
    with zipfile.ZipFile(content, "w") as writer:
        for name, data in entries:
            writer.writestr(name, data)
    return content.getvalue()


def restore(api, content):
    return api.post("/api/restore/actions", files={"fileContent": ("upload.zip", content)})


def test_a_posted_value_fires_an_action_before_and_after_a_restart(hub):
    def start():
        return [hub.start(name) for name in ("marbeck", "doverin", "kindrel", "sandrow")]

    def post_and_wait_for(value):
        expect(api.post("/api/webhook/urls/door/bell", data=value), 201)
        written = hub.path(f"{DATA}/rings.txt")
        wait_for(lambda: written.exists() and written.read_text() == value, f"{value} written")

    processes = start()
    api = hub.api("marbeck")
    layer = make_layer(api, WEBHOOK_INT, DisplayName="Bell")
    endpoint = expect(api.post("/api/webhook/endpoints", json={
        "Name": "Door", "CustomPath": "door/bell", "PayloadFormat": "plaintext"}), 201)
    binding = expect(api.post("/api/mqtt/bind", json={
        "Name": "Bell", "AreaId": layer["AreaId"], "LayerId": layer["Id"], "KindId": WEBHOOK_INT,
        "PhysicalDeviceId": endpoint["Id"], "Enable": True}), 201)
    expect(api.put("/api/actions/ring", json=action(
        component("FileWrite", {"Filename": "rings.txt"}))))
    expect(api.post("/api/eventtriggers", json={
        "Name": "Ring", "Enable": True, "Action": "ring",
        "KeyCondition": {"LayerId": layer["Id"], "Comparator": "int", "int": {"Type": "Any"}}}), 201)

    post_and_wait_for("7")
    assert expect(api.get("/api/layout/areas/-/layers/-/virtualDevices")) == [binding]
    wait_for(lambda: id_map(hub)["PhysicalDeviceId"].get(endpoint["Id"]) == "Door", "the name")

    for process in reversed(processes):
        assert process.stop() == 0
    start()
    api = hub.api("marbeck")
    post_and_wait_for("8")


def test_an_action_is_stored_as_sent_and_read_with_its_identifier(hub, control):
    sent = '{"Z": 1.0, "Note": "a<b"}'
    shown = r'{"Id":"run","Note":"a\u003cb","Z":1}'

    assert control.put("/api/actions/run", data=sent).text == sent
    status, message = failure(control.put("/api/actions/run", data="[]"))

    assert (status, message.startswith("upsert: error occurred on unmarshal:")) == (500, True)
    assert snapshot(hub.path(f"{DOVERIN}/actions")) == {"run.acs": sent.encode()}
    assert control.get("/api/actions/run").text == shown
    assert control.get("/api/actions").text == f"[{shown}]"


def test_a_file_that_cannot_be_read_is_left_out_of_the_listing_until_it_is_deleted(hub, control):
    hub.write(f"{DOVERIN}/actions/bad.acs", "{")
    # A gigabyte that takes no room, as an earlier restore may have left it.
    os.truncate(hub.write(f"{DOVERIN}/actions/huge.acs", ""), 1 << 30)
    hub.write(f"{DOVERIN}/actions/good.acs", {"Id": "other"})
    # The action manager also takes files in YAML, and the listing shows them as JSON.
    hub.write(f"{DOVERIN}/actions/yaml.acs", "Components:\n  - Kind: Debug\n")

    listed = [{"Id": "good"}, {"Id": "yaml", "Components": [{"Kind": "Debug"}]}]
    assert expect(control.get("/api/actions")) == listed
    assert expect(control.get("/api/actions/yaml")) == listed[1]
    assert "Replacing action id field for bad: " in hub.log("marbeck")
    assert failure(control.get("/api/actions/huge"))[1] == "Action not found. id:huge"
    assert expect(control.get("/api/actions/huge"), 404)["detail"].endswith("too large")
    for name in "bad", "huge":
        assert expect(control.delete(f"/api/actions/{name}")) == ""
    assert expect(control.get("/api/actions")) == listed
    title, detail = "Action not found. id:bad", "get: error occurred on read: not found"
    assert expect(control.delete("/api/actions/bad"), 404) == {
        "Message": title, "error": title, "DetailMessage": detail, "detail": detail}


EVENT = {"Name": "e", "Enable": False, "Action": "a",
         "KeyCondition": {"LayerId": "l", "Comparator": "int", "int": {"Type": "Any"}}}


@pytest.mark.parametrize("file, route, body", [
    (f"{DOVERIN}/bases/huge.basp", "/api/baseproperties/huge", {"Properties": {}}),
    (f"{TRIGGERS}/timers/huge.json", "/api/timertriggers/huge", TIMER),
    (f"{TRIGGERS}/events/huge.json", "/api/eventtriggers/huge", EVENT),
], ids=["base property", "timer", "event"])
def test_a_file_too_large_to_read_can_be_replaced_and_deleted(hub, control, file, route, body):
    path = hub.write(file, "")
    os.truncate(path, 1 << 30)

    assert expect(control.get(route.rpartition("/")[0])) == []
    assert expect(control.get(route), 404)["detail"].endswith("too large")
    assert control.put(route, json=body).text == path.read_text()
    os.truncate(path, 1 << 30)
    assert expect(control.delete(route)) == ""
    assert not path.exists()


def test_an_action_that_could_not_be_read_back_is_not_stored(hub, control):
    hub.write(f"{DOVERIN}/actions/kept.acs", "{}")
    largest = b'{"Note": "' + b"x" * ((8 << 20) - 12) + b'"}'
    assert expect(control.put("/api/actions/edge", data=largest)) is not None
    assert [action["Id"] for action in expect(control.get("/api/actions"))] == ["edge", "kept"]
    assert hub.path(f"{DOVERIN}/actions/edge.acs").unlink() is None
    # A name that is no UTF-8 could be listed only as another.
    assert failure(control.put("/api/actions/%FF", json={}))[0] == 500

    # JSON that begins with a blank is read as YAML by the action manager, which refuses a key
    # given twice.
    status, text = failure(control.put("/api/actions/twice", data=' {"a": 1, "a": 2}'))
    assert status == 500 and text.startswith("upsert: error occurred on unmarshal: "), text

    before = snapshot(hub.path(f"{DOVERIN}/actions"))
    blank = zipfile.ZipInfo("big.acs")
    blank.compress_type = zipfile.ZIP_DEFLATED
    for content in [archive((blank, b" " * ((8 << 20) + 1))), archive(("bad.acs", "{"))]:
        assert len(content) < 100_000
        assert failure(restore(control, content)) == (500, "Failed to restore actions.")
        assert snapshot(hub.path(f"{DOVERIN}/actions")) == before


def test_base_properties_get_their_identifier_and_each_change_clears_the_cache(hub, control):
    with WebServer.instead_of(hub, "doverin") as doverin:
        made = expect(control.post("/api/baseproperties", json={"Id": "mine", "Properties": {}}))
        path = f"/api/baseproperties/{made['Id']}"
        changed = expect(control.put(path, json={"Name": "n"}))

        assert (len(made["Id"]), changed) == (32, {"Id": made["Id"], "Name": "n"})
        assert control.put(path, data="{").status_code == 500
        assert expect(control.get("/api/baseproperties")) == [expect(control.get(path))] == [changed]
        assert expect(control.delete(path)) == ""
        assert failure(control.put(path, json={})) == (
            404, f"BaseProperty not found. id:{made['Id']}")
        assert [request.path for request in doverin.requests] == ["/actions/clear"] * 3

        # One written by hand lists as it is, whatever its value.
        hub.write(f"{DOVERIN}/bases/hand.basp", "[1,2]")
        assert expect(control.get("/api/baseproperties")) == [[1, 2]]


def test_a_change_that_the_running_action_manager_did_not_take_in_is_answered_as_a_failure(
        hub, control):
    # The change is stored; an action manager that answers but keeps its caches would go on
    # running what it had loaded, while one that is down reads the files when it starts.
    def refusing_clears(request):
        return (500, {"error": "busy"}) if request.path == "/actions/clear" else (200, {})

    body = action(component("Call"))
    assert expect(control.put("/api/actions/b", json=body)) == body
    with WebServer.instead_of(hub, "doverin", refusing_clears) as doverin:
        made = expect(control.post("/api/baseproperties", json={"Properties": {}}))
        for method, route, stored in [("PUT", "/api/actions/a", True),
                                      ("PUT", f"/api/baseproperties/{made['Id']}", True),
                                      ("DELETE", "/api/actions/a", False)]:
            status, text = failure(control.request(method, route, json=body))
            assert status == 500 and "could not clear its caches: busy" in text, (route, text)
            assert hub.path(f"{DOVERIN}/actions/a.acs").exists() == stored
        assert [request.path for request in doverin.requests] == ["/actions/clear"] * 4
    # A new base property is in no cache, and is read when it is first named.
    assert json.loads(hub.path(f"{DOVERIN}/bases/{made['Id']}.basp").read_text()) == {
        "Id": made["Id"], **body}


def test_a_run_answers_its_result_even_without_a_logs_manager(hub, control):
    def run(**request):
        return control.post("/api/actions/run", json=request)

    assert failure(run(action="double")) == (500, "failed to run action")
    hub.start("doverin")
    for factor in 2, 3:
        expect(control.put("/api/actions/scale", json=action(
            component("Map", {"Expr": f"Value * {factor}"}))))
        result = expect(run(action="scale", **{"in": {"Payload": 7}}))
        assert list(result) == ["success", "id", "out", "tv", "logs"]
        assert (result["out"]["Payload"], result["logs"]) == (7 * factor, [])

    assert expect(run(), 400) == {"success": False, "id": "", "err": "api: no action", "logs": []}
    assert failure(control.post("/api/actions/run"))[0] == 400


def test_a_manager_that_is_down_or_silent_is_named_without_its_address(hub, control):
    # Where the action manager listens is the hub's own business; the log has it, the reply not.
    port = str(hub.ports["doverin"])
    silence = threading.Event()

    def silent(request):
        silence.wait(30)
        return 200, {}

    run = ("POST", "/api/actions/run", {"action": "a"})
    change = ("PUT", "/api/actions/a", action(component("Call")))
    # A change while the action manager is down is no failure: it reads the files as it starts.
    cases = [(None, run, "could not be reached"), (silent, run, "did not answer in time"),
             (silent, change, "did not answer in time")]
    for answer, (method, route, body), said in cases:
        with contextlib.ExitStack() as stack:
            if answer:
                stack.enter_context(WebServer.instead_of(hub, "doverin", answer))
            reply = control.request(method, route, json=body, timeout=30)
            assert reply.status_code == 500 and said in reply.text, (route, reply.text)
            assert port not in reply.text and "127.0.0.1" not in reply.text, reply.text
            silence.set()
            silence.clear()


def test_a_run_answers_its_own_log_lines_to_its_end(hub, control):
    LogsManager(hub).start()
    hub.start("doverin")

    def messages_of_run(text, duration=1):
        pause = component("Sleep", {"Time": duration}, pre={"log.Info": f'"{text}"'})
        reply = control.post("/api/actions/run", json={"actiondef": action(pause)})
        return [entry["Message"] for entry in expect(reply)["logs"]]

    # The lines travel on their own, and arrive after the result.
    for run, duration in enumerate([1] * 4 + [300]):
        messages = messages_of_run(f"marker {run}", duration)
        assert [m for m in messages if "marker" in m] == [m for m in messages if f"marker {run}" in m]
        assert any(f"marker {run}" in m for m in messages), messages
        assert any(m.endswith("Action Ended") for m in messages), messages

    reply = control.post("/api/actions/run", json={"actiondef": action(component("Sleep", {
        "Time": 1}))})
    assert list(expect(reply)["logs"][0]) == ["LineNumber", "Timestamp", "Category", "Message"]


def test_a_run_waits_for_its_log_lines_no_longer_than_its_own_bound(hub, control):
    hub.start("doverin")
    released = threading.Event()

    def hold(request):
        released.wait(60)
        return 200, []

    # A logs manager that takes each request and answers none until the end of the test.
    with WebServer(hold, hub.ports["VelmorLogsManager"]):
        try:
            reply = control.post("/api/actions/run", timeout=10, json={
                "actiondef": action(component("Sleep", {"Time": 1}))})
            assert (expect(reply)["success"], expect(reply)["logs"]) == (True, [])
        finally:
            released.set()


def test_background_runs_and_the_specification_are_forwarded(hub, control):
    doverin = hub.start("doverin")
    sleeper = {"actiondef": action(component("Sleep", {"Time": 60000}))}

    started = expect(control.post("/api/actions/run-async", json=sleeper))

    assert expect(control.get("/api/runactions")) == [started["id"]]
    assert control.post(f"/api/runactions/{started['id']}").status_code == 405
    assert control.delete(f"/api/runactions/{started['id']}").status_code == 200
    assert control.get("/api/action/spec").content == hub.api("doverin").get("/spec").content
    for method, dots in itertools.product(("GET", "POST"), ("..", "%2e%2e")):
        assert send_as_is(control, method, f"/api/action/spec/{dots}/server/stop") in (404, 405)
    assert doverin.running()


def test_only_a_successful_change_of_a_trigger_reloads(hub, control):
    with WebServer.instead_of(hub, "kindrel") as kindrel:
        made = expect(control.post("/api/timertriggers", json=TIMER), 201)
        path = f"/api/timertriggers/{made['Id']}"
        refusal = expect(control.post("/api/eventtriggers", json=TIMER), 500)

        assert (refusal["error"], refusal["detail"]) == (
            "Failed to create event trigger.",
            "create: error occurred on parse: no KeyCondition and Condtions")
        assert expect(control.put(path, json={**TIMER, "Schedule": ""}), 500) == {
            "error": "modify: error occurred on parse: no schedule"}
        assert expect(control.put(f"{path}/listen")) == {**made, "Enable": True}
        assert expect(control.put(f"{path}/unlisten")) == made
        changed = expect(control.put(path, json={**TIMER, "Id": "other", "Name": "n"}))
        assert expect(control.get("/api/timertriggers")) == [changed] == [{**made, "Name": "n"}]
        assert expect(control.delete(path)) == ""
        assert failure(control.get(path)) == (404, f"Trigger not found. id:{made['Id']}")
        assert [request.path for request in kindrel.requests] == ["/triggers/reload"] * 5


def test_a_pipe_or_a_link_in_the_trigger_managers_folders_holds_up_nothing_and_leads_nowhere(
        hub, control, tmp_path):
    """The trigger manager's folders are not the control manager's alone."""
    outside = tmp_path / "outside.json"
    outside.write_text(json.dumps(TIMER))
    folder = hub.path(f"{TRIGGERS}/timers")
    folder.mkdir(parents=True, exist_ok=True)
    os.mkfifo(folder / "pipe.json")
    os.symlink(outside, folder / "link.json")
    with WebServer.instead_of(hub, "kindrel"):
        made = expect(control.post("/api/timertriggers", json=TIMER), 201)

        assert expect(control.get("/api/timertriggers", timeout=10)) == [made]
        for path in "/api/timertriggers/pipe", "/api/timertriggers/link":
            assert control.get(path, timeout=10).status_code != 200
        assert control.put("/api/timertriggers/link", json={**TIMER, "Name": "n"},
                           timeout=10).status_code != 200
        assert control.put("/api/timertriggers/link/listen", timeout=10).status_code != 200
    assert json.loads(outside.read_text()) == TIMER


def test_calendars_can_only_be_listed(hub, control):
    hub.write(f"{TRIGGERS}/calendars/c.json", '{"b": 1, "a": 2}')

    assert control.get("/api/calendars").text == '[{"a":2,"b":1}]'
    assert control.post("/api/calendars", json={}).status_code == 405


def test_a_backup_restores_the_folder_as_it_was(hub, control):
    folder = hub.path(f"{DOVERIN}/actions")
    empty = control.get("/api/backup/actions").content
    for name in "b.acs", "a.acs", "app1/deep/x.acs":
        hub.write(f"{DOVERIN}/actions/{name}", {"Name": name})
    before = snapshot(folder)

    backup = control.get("/api/backup/actions")

    assert zipfile.ZipFile(io.BytesIO(backup.content)).namelist() == [
        "a.acs", "app1", "app1/deep", "app1/deep/x.acs", "b.acs"]
    name = backup.headers["Content-Disposition"].removeprefix("attachment; filename=")
    assert hub.path(f"{DOVERIN}/backup/{name}").read_bytes() == backup.content

    assert expect(restore(control, empty)) == ""
    assert snapshot(folder) == {}
    [kept] = hub.path(f"{DOVERIN}/backup").glob("ACT-*.bak")
    assert "b.acs" in zipfile.ZipFile(kept).namelist()

    with WebServer.instead_of(hub, "doverin") as doverin:
        assert expect(restore(control, backup.content)) == ""
        assert (snapshot(folder), len(doverin.requests)) == (before, 1)


def test_each_restore_keeps_the_actions_that_it_replaces(hub, control):
    """Restores in one second, or in the hour that the clock repeats, still keep one archive each."""
    hub.write(f"{DOVERIN}/actions/first.acs", {"Name": "first"})
    for name in "second", "third":
        expect(restore(control, archive((f"{name}.acs", json.dumps({"Name": name})))))

    kept = hub.path(f"{DOVERIN}/backup").glob("ACT-*.bak")
    assert sorted(zipfile.ZipFile(path).namelist() for path in kept) == [["first.acs"],
                                                                         ["second.acs"]]


def test_a_backup_leaves_out_the_links_pipes_and_sockets_in_the_folder(hub, control, tmp_path):
    """Whatever a link below the folder leads to stays out of the archive that users download, and
    a pipe or a socket there holds up no backup, nor so the restore that keeps one first."""
    (tmp_path / "secret").write_text("outside")
    (tmp_path / "folder").mkdir()
    (tmp_path / "folder" / "x.acs").write_text("outside too")
    hub.write(f"{DOVERIN}/actions/a.acs", {"Name": "a"})
    folder = hub.path(f"{DOVERIN}/actions")
    os.symlink(tmp_path / "secret", folder / "linked.acs")
    os.symlink(tmp_path / "folder", folder / "linked")
    os.mkfifo(folder / "pipe.acs")
    with contextlib.closing(socket.socket(socket.AF_UNIX)) as listener:
        listener.bind(str(folder / "socket.acs"))

    backup = control.get("/api/backup/actions", timeout=10)

    assert backup.status_code == 200, backup.text
    assert zipfile.ZipFile(io.BytesIO(backup.content)).namelist() == ["a.acs"]
    for name in "linked.acs", "linked", "pipe.acs", "socket.acs":
        assert f"Entry left out of the archive: {folder / name}" in hub.log("marbeck")
    with WebServer.instead_of(hub, "doverin"):
        assert expect(restore(control, backup.content)) == ""
    assert sorted(os.listdir(folder)) == ["a.acs"]


@pytest.mark.parametrize("content", [
    b"no archive",
    archive(("new.acs", "{}"), ("../escape.acs", "{}")),
    archive(("new.acs", "{}"), ("no/folder.acs", "{}")),
    archive(("new.acs", "checked")).replace(b"checked", b"changed"),
    archive(*deep_folders().items(), (f"{[*deep_folders()][-1]}x.acs", "{}")),
], ids=["text", "climbing", "orphan", "checksum", "deeper than a path"])
def test_a_bad_archive_changes_nothing(hub, control, content):
    hub.write(f"{DOVERIN}/actions/old.acs", "{}")
    before = snapshot(hub.path(DOVERIN))

    assert failure(restore(control, content)) == (500, "Failed to restore actions.")

    after = snapshot(hub.path(DOVERIN))
    assert {name: data for name, data in after.items()
            if name != "backup" and not name.endswith(".bak")} == before


def test_a_restore_makes_no_link(hub, control):
    link = zipfile.ZipInfo("link.acs")
    link.external_attr = (stat.S_IFLNK | 0o777) << 16

    expect(restore(control, archive((link, "{}"))))

    assert snapshot(hub.path(f"{DOVERIN}/actions")) == {"link.acs": b"{}"}


def test_what_a_restore_cut_short_by_a_kill_left_goes_at_the_next_start(hub):
    hub.write(f"{DOVERIN}/actions/old.acs", {"Name": "old"})
    body = json.dumps({"Note": "a" * 7_000_000})
    content = io.BytesIO()
    with zipfile.ZipFile(content, "w", zipfile.ZIP_DEFLATED) as writer:
        for number in range(40):
            writer.writestr(f"big{number}.acs", body)
    marbeck = hub.start("marbeck")
    folder = hub.path(DOVERIN)

    def leftovers():
        return sorted(path.name for pattern in (".actions-*", "backup/RESTORE-*")
                      for path in folder.glob(pattern))

    def send():
        with contextlib.suppress(requests.RequestException):
            restore(hub.api("marbeck"), content.getvalue())

    sender = threading.Thread(target=send)
    sender.start()
    wait_for(lambda: any(folder.glob(".actions-*/new/big1.acs")), "a restore under way")
    marbeck.kill()
    sender.join()
    assert leftovers()

    hub.start("marbeck")
    assert (leftovers(), snapshot(folder / "actions")) == ([], {"old.acs": b'{"Name": "old"}'})


def test_a_kill_during_writes_leaves_a_whole_action(hub):
    bodies = [json.dumps({"Note": letter * 2_000_000}) for letter in "ab"]
    stored = hub.write(f"{DOVERIN}/actions/big.acs", bodies[0])
    marbeck = hub.start("marbeck")

    def write_until_killed():
        api = hub.api("marbeck")
        with pytest.raises(requests.RequestException):
            for body in itertools.cycle(bodies):
                api.put("/api/actions/big", data=body)

    writer = threading.Thread(target=write_until_killed)
    writer.start()
    wait_for(lambda: any(stored.parent.glob(".*.tmp")) or stored.read_text() == bodies[1], "writes")
    marbeck.kill()
    writer.join()

    assert stored.read_text() in bodies
    hub.start("marbeck")
    assert [each["Id"] for each in expect(hub.api("marbeck").get("/api/actions"))] == ["big"]
