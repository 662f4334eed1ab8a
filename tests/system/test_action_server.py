"""The action server of doverin, over HTTPS and the bus."""

import json
import os
import re
import socket

import pytest

from support.actions import component
from support.bus import BusClient
from support.process import wait_for

# A Call that names no action hands its input on.
ECHO = [component("Call")]
PROXY_FILE = "/var/opt/loomix/conf/proxy.conf"


def assign(expressions):
    return [component("Call", pre=expressions)]


def test_a_run_answers_with_its_output_and_trigger_values(actions):
    actions.install("greet", assign({"cv.Payload": 'tp.Word + " " + cv.Payload', "tv.Seen": "true"}))
    request = {"action": "greet", "in": {"Payload": "hub", "Kept": 1}, "tp": {"Word": "hello"},
               "tv": {"Room": "hall"}}
    for method in "GET", "POST":
        response = actions.api.request(method, "/action", json=request)
        reply = response.json()
        assert response.headers["Content-Type"] == "application/json"
        assert re.fullmatch("[0-9a-f]{8}", reply.pop("id"))
        assert reply == {"success": True, "out": {"Payload": "hello hub", "Kept": 1},
                         "tv": {"Room": "hall", "Seen": True}}
    assert 'action executed: "greet"' in actions.log()


def test_the_forms_of_a_run_request(actions):
    actions.install("7", assign({"cv.Payload": '"stored"'}))
    definition = {"Components": ECHO}
    for request, payload in [
        ({"action": 7}, "stored"),
        ({"action": "7", "actiondef": "", "in": None}, "stored"),
        ({"action": "7", "actiondef": definition, "in": "ignored", "tv": [1]}, ""),
        ({"action": "", "actiondef": "Components: [{Kind: Call}]", "in": {"Payload": [1]}}, [1]),
    ]:
        reply = actions.api.post("/action", json=request).json()
        assert (reply["out"], reply["tv"]) == ({"Payload": payload}, {}), request

    # A definition runs under the name that comes with it, if any.
    for name, logged in [("nightly", "nightly"), ("", "Dynamic Action (custom-defined)")]:
        reply = actions.api.post("/action", json={"action": name, "actiondef": definition}).json()
        wait_for(lambda: f"[{reply['id']}] Starting Action: {logged}" in actions.log(), logged)


def test_requests_that_are_refused_and_runs_that_fail(actions):
    for body, status, error, began in [
        ("{}", 400, "api: no action", False),
        ('{"action": "", "Action": "x"}', 400, "api: no action", False),
        ("", 400, "unexpected end", False),
        ("[]", 400, "", False),
        ('{"action": "", "actiondef": ""}', 400, "empty action id", True),
        ('{"action": "named", "actiondef": {}}', 400, 'action: "named": failed to execute', True),
    ]:
        response = actions.api.post("/action", data=body)
        reply = response.json()
        assert (response.status_code, reply["success"], "id" in reply) == (status, False, began)
        assert error in reply["err"]

    assert actions.api.put("/runactions").status_code == 405
    assert actions.api.get("/nothing").status_code == 404


def test_numbers_that_json_lacks_are_answered_as_their_texts(actions):
    definition = "Components: [{Kind: Call, Properties: {N: .nan, L: -.inf}, PreMappings: " \
                 "[{Output: cv.Payload, Expr: cp.N}, {Output: tv.Low, Expr: cp.L}]}]"
    reply = actions.api.post("/action", json={"actiondef": definition}).json()
    assert (reply["out"], reply["tv"]) == ({"Payload": "NaN"}, {"Low": "-Inf"}), reply


def test_stored_actions_by_path_are_cached_until_cleared(hub, actions):
    file = "/var/opt/loomix/apps/shop.app/actions/open.acs"
    hub.write(file, {"Components": assign({"cv.Payload": "1"})})
    assert actions.api.get("/action/shop/open").json()["out"] == {"Payload": 1}

    hub.write(file, {"Components": assign({"cv.Payload": "2"})})
    assert actions.api.get("/action/shop/open").json()["out"] == {"Payload": 1}
    assert actions.api.get("/actions/clear").content == b""
    assert actions.api.get("/action/shop/open").json()["out"] == {"Payload": 2}

    for name in "", "shop/":
        response = actions.api.get(f"/action/{name}")
        assert response.status_code == 404
        assert response.json() == {"success": False, "err": f'invalid id: "{name}"'}


def test_a_link_or_a_pipe_among_the_stored_actions_is_no_action(hub, actions):
    # The control manager and the app service write these folders; what else lies there is run
    # nowhere, waited on never, and answered as a missing action.
    outside = hub.write("/var/opt/loomix/outside.acs",
                        {"Components": assign({"cv.Payload": '"outside"'})})
    base = hub.write("/var/opt/loomix/outside.basp", {"Properties": {"Word": "outside"}})
    folder = hub.path("/var/opt/loomix/doverin")
    (folder / "actions/link.acs").symlink_to(outside)
    os.mkfifo(folder / "actions/pipe.acs")
    (folder / "bases").mkdir(exist_ok=True)
    (folder / "bases/link.basp").symlink_to(base)
    os.mkfifo(folder / "bases/pipe.basp")
    for name in "link", "pipe":
        actions.install(f"uses-{name}", [component("Call", {"BaseProperty": name})])

    for action, file, what in [("link", "actions/link.acs", "action link"),
                               ("pipe", "actions/pipe.acs", "action pipe"),
                               ("uses-link", "bases/link.basp", "base property link"),
                               ("uses-pipe", "bases/pipe.basp", "base property pipe")]:
        response = actions.api.post("/action", json={"action": action}, timeout=5)
        error = response.json()["err"]
        assert response.status_code == 400 and "outside" not in error, error
        # Where the installation lies is for the log, not for whoever asked.
        assert f"failed to read {what}: no such file or directory" in error, error
        assert str(folder) not in error, error
        assert f"/doverin/{file}: not a regular file" in actions.log()


def test_runs_that_nobody_waits_for(actions):
    actions.install("note", assign({"log.Info": '"noted " + (tv.Word ?? "nothing")'}))
    for path, request, line in [
        ("/runactions", {"action": "note", "tv": {"Word": "one"}}, "noted one"),
        ("/runactions/note", {"action": "other", "tv": {"Word": "two"}}, "noted two"),
        ("/runactions/note", None, "noted nothing"),
    ]:
        run = actions.api.post(path, json=request).json()["id"]
        wait_for(lambda: actions.api.get(f"/runactions/{run}").status_code == 404)
        assert re.search(rf"\[{run}\].*{line}", actions.log())
    assert actions.api.get("/runactions").json() == []


def test_runs_over_the_bus(hub, actions):
    hub.start("marbeck")
    actions.install("mark", assign({"tv.Marked": "true"}))
    assert actions.api.get("/health").json()["ServiceState"] == "up"

    with BusClient(hub) as bus:
        body = json.dumps({"action": "mark", "in": {"Payload": "x"}}).encode()
        reply = bus.request("/doverin/action", body=body)
        assert reply.headers["C"] == 0
        assert reply.values == {"out": {"Payload": "x"}, "tv": {"Marked": True}}

        started = bus.request("/doverin/runactions", {"Method": "POST"}, body)
        wait_for(lambda: f"[{started.values['id']}] Action Ended" in actions.log())

        for body, error in (b"", "unexpected end"), (b"{}", "api: no action"), (b'{"action":"x"}', 'action: "x"'):
            refusal = bus.request("/doverin/action", body=body).headers
            assert refusal["C"] == 1 and refusal["D"].startswith(error)


def test_the_specification_whole_and_in_parts(actions):
    document = actions.api.get("/spec").json()
    assert actions.api.get("/spec/version").json() == document["Version"]
    assert actions.api.get("/spec/components").json() == document["Components"]
    assert actions.api.get("/spec/base-properties").json() == document["BaseProperties"]

    call = next(entry for entry in document["Components"] if entry["Kind"] == "Call")
    assert actions.api.get("/spec/components/Call").json() == call
    for group in document["BaseProperties"][:1]:
        assert actions.api.get(f"/spec/base-properties/{group['Category']}").json() == group

    for path, error in ("components", "component"), ("base-properties", "base property"):
        response = actions.api.get(f"/spec/{path}/call")
        assert (response.status_code, response.json()) == (404, {"error": f"{error} not found"})


def test_the_proxy_file_is_written_once(hub):
    hub.path(PROXY_FILE).unlink(missing_ok=True)
    assert hub.start("doverin").stop() == 0
    properties = json.loads(hub.path(PROXY_FILE).read_text())["Properties"]
    assert list(properties) == [
        "HTTPProxyEnable", "HTTPProxyPassword", "HTTPProxyURL", "HTTPProxyUsername",
        "HTTPSProxyEnable", "HTTPSProxyPassword", "HTTPSProxyURL", "HTTPSProxyUsername", "NoProxy"]
    assert not any(properties.values())

    hub.write(PROXY_FILE, "mine")
    assert hub.start("doverin").stop() == 0
    assert hub.path(PROXY_FILE).read_text() == "mine"


@pytest.mark.parametrize("command", [[], ["action", "start"]])
def test_a_server_that_cannot_start_ends_with_status_1(hub, command):
    def fails(env, error):
        assert hub.run("doverin", *command, env=env).returncode == 1
        assert error in hub.log("doverin")

    fails({"FWK_ACTION_CERT": "", "FWK_ACTION_CERTKEY": ""}, "no Certificate and Key")
    fails({"FWK_ACTION_CERT": "missing.crt"}, "missing.crt")
    fails({"FWK_ACTION_DATA": "/dev/null/data"}, "failed to create ActionManager")
    with socket.create_server(("127.0.0.1", hub.ports["doverin"])):
        fails({}, "address already in use")
