"""lumbrack with the real control and trigger managers: servers, cameras and virtual servers made
through marbeck, events posted as servers and cameras post them, readings in kindrel's store."""

import base64
import contextlib
import json
import sqlite3
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
import ssl
import subprocess
import time

import pytest

from support.actions import component
from support.control import AREAS, expect, make_layer
from support.hub import memory_factor
from support.lumbrack import IVAR_COMMON, LPR, listening_gate, lpr_event
from support.process import free_port, wait_for
from support.triggers import store_locked, write_event_trigger
from support.web import WebServer

IPRO_COMMON = "6DEE1C80-8EE8-4D9B-BE93-458633BCD464"
IPRO_PEOPLE = "4B943DF6-AAC8-4BC1-BC7E-C7300465EEDF"
ALL = f"{AREAS}/-/layers/-/virtualDevices"


def picture(size):
    return base64.b64encode(b"\xff\xd8" * (size // 2)).decode()


def bind(control, family, kind, node, **members):
    layer = make_layer(control, kind)
    created = expect(control.post(f"/api/{family}/bind", json={
        "Name": f"{family} binding", "AreaId": layer["AreaId"], "LayerId": layer["Id"],
        "DataKindId": kind, "NodeId": node, **members}))
    expect(control.put(f"{ALL}/{created['Id']}/listen"))
    return layer, created


@pytest.fixture
def lumbrack(hub):
    hub.start("lumbrack")
    return hub.api("lumbrack")


def test_events_of_servers_and_cameras_become_readings_that_fire_triggers(hub, actions, lumbrack):
    hub.start("marbeck")
    control = hub.api("marbeck")
    server = expect(control.post("/api/ivar/servers", json={
        "Name": "Gate", "Key": "ivar-1", "URL": "https://gate", "TotalChannels": 2}))
    assert [node["Name"] for node in server["Nodes"]] == ["Channel1@Gate", "Channel2@Gate"]
    camera = expect(control.post("/api/ipro/cameras", json={
        "Name": "Hall", "Key": "00-80-45-1A-2B-3C", "TotalChannels": 0}))
    assert camera["Key"] == "00:80:45:1a:2b:3c"
    assert camera["Nodes"] == [{"Id": camera["Nodes"][0]["Id"], "Name": "Hall", "Channel": 0}]

    plates, plate_binding = bind(control, "ivar", LPR, server["Nodes"][1]["Id"])
    alarms, _ = bind(control, "ipro", IPRO_COMMON, camera["Nodes"][0]["Id"])
    assert plate_binding["Channel"] == 2 and plate_binding["EventType"] == 5
    assert plate_binding["VirtualDeviceId"] == plate_binding["Id"]

    note = component("FileWrite", pre={"cp.Filename": "tp.Prefix + tv.DataId"})
    actions.install("plate", [note])
    actions.install("alarm", [note])
    write_event_trigger(hub, "plate", layer=plates["Id"], comparator="IVAR", tp={"Prefix": "p-"},
                        parameters={"IVARType": "LPR", "LPR": {"EventType": "LPR"}})
    write_event_trigger(hub, "alarm", layer=alarms["Id"], comparator="ipro", tp={"Prefix": "a-"},
                        parameters={"iproType": "Any", "Any": {"EventType": "Any"}})
    hub.start("doverin")
    hub.start("kindrel")

    # 4 MiB of pictures, of which the reading carries none.
    event = lpr_event("ivar-1", 2.0, picture(1 << 20))
    assert expect(lumbrack.post("/ivar/event", data=json.dumps(event))) == "OK"
    assert expect(lumbrack.post("/ivar/event", json=lpr_event("ivar-1", 1))) == "OK"
    # As the camera sends it, with a placeholder that it left unfilled.
    alarm = subprocess.run(["curl", "-sS", "--cacert", hub.certificate,
                            f"{hub.url('lumbrack')}/ipro/alarm?ip=10.0.0.9&mac=00-80-45-1a-2b-3c"
                            "&alarm2=35&time=20240501&gmt=%gmt&st=0"],
                           capture_output=True, text=True, check=True, timeout=30)
    assert alarm.stdout == '"OK"'
    information = subprocess.run(["curl", "-sS", "--cacert", hub.certificate, "-d",
                                  '{"CameraMACaddress": "0080.451A.2B3C", "EventType": "x"}',
                                  f"{hub.url('lumbrack')}/ipro/info/common"],
                                 capture_output=True, text=True, check=True, timeout=30)
    assert information.stdout == '"OK"'

    wait_for(lambda: len(hub.readings()) == 3, "three readings")
    plate, alarm, info = hub.readings()
    assert (plate["LayerId"], plate["KindId"], plate["DataType"]) == (plates["Id"], LPR, "json")
    assert plate["PhysicalDeviceId"] == server["Nodes"][1]["Id"]
    assert "dataBase64" not in plate["Data"].replace('"dataBase64":"kept"', "")
    data = json.loads(plate["Data"])
    assert data["images"] == [{"kind": "plate"}, "not an object"]
    assert data["imagesV2"] == {"thumb": {}, "other": {"dataBase64": "kept"}}
    assert data["image"] == {"sceneImage": {"width": 2}} and data["plate"]["text"] == "品川 300"
    assert plate["Data"].startswith('{"attachment":{"faceTemplate":{"size":3}},"common":')
    assert json.loads(alarm["Data"]) == {
        "CameraIPaddress": "10.0.0.9", "CameraMACaddress": "00:80:45:1a:2b:3c", "Time": "20240501",
        "TimeZone": "", "SummerTime": "0", "AlarmMessageHex": "35", "EventType": "COMMON ALARM"}
    assert json.loads(info["Data"]) == {"CameraMACaddress": "0080.451A.2B3C",
                                        "EventType": "COMMON INFO"}
    for name in f"p-{plate['DataId']}", f"a-{alarm['DataId']}", f"a-{info['DataId']}":
        wait_for(lambda: actions.data(name).exists(), name)

    summaries = expect(lumbrack.get("/summary/devices"))
    assert [(summary["Name"], summary["DeviceType"], len(summary["Layouts"]))
            for summary in summaries] == [("Channel1@Gate", "IVAR", 0),
                                          ("Channel2@Gate", "IVAR", 1), ("Hall", "IPRO", 1)]


def test_an_event_whose_reading_was_not_stored_fails_so_that_it_is_sent_again(hub, lumbrack):
    _, binding = listening_gate(lumbrack)
    event = lpr_event("ivar-1", 1)

    def refusal():
        reply = lumbrack.post("/ivar/event", json=event)
        return reply.status_code, reply.json()["Message"], reply.json()["DetailMessage"]

    # Nothing listens where the trigger manager should. Its address is in the log alone.
    assert refusal() == (500, "Post Event failed.", "the trigger manager could not be reached")
    assert f'"https://127.0.0.1:{hub.ports["kindrel"]}/datareadings"' in hub.log("lumbrack")

    hub.start("kindrel")
    with store_locked(hub):
        assert refusal() == (
            500, "Post Event failed.", "Fail to send data reading to loomix. code :503")
    assert expect(lumbrack.post("/ivar/event", json=event)) == "OK"
    assert [reading["VirtualDeviceId"] for reading in hub.readings()] == [binding["Id"]]
    assert ("Post Event failed. ERR : Fail to send data reading to loomix. code :503"
            in hub.log("lumbrack"))


def test_an_event_too_long_for_a_reading_is_refused_before_it_is_made_one(hub, lumbrack):
    """A text's "<" takes six bytes in the reading's data, and its escapes more again: an event of
    8 MiB took the manager from 18 MB to 180 MB before the trigger manager refused the reading."""
    hub.start("kindrel")
    listening_gate(lumbrack)
    [manager] = [process for process in hub.processes if process.name == "lumbrack"]
    before = manager.peak_megabytes()
    event = lpr_event("ivar-1", 1)
    event["plate"]["text"] = "<" * (8 << 20)
    refused = expect(lumbrack.post("/ivar/event", json=event), 413)
    assert refused["DetailMessage"] == "the event's reading would be longer than 8388608 bytes"
    assert manager.peak_megabytes() - before < 60 * memory_factor()
    assert hub.readings() == []


class StallingTriggerManager:
    """An HTTPS trigger manager that answers no reading until it is released."""

    def __init__(self, hub):
        self.release = threading.Event()
        self.arrived = threading.Event()
        release, arrived = self.release, self.arrived

        class Handler(BaseHTTPRequestHandler):
            def do_POST(self):
                self.rfile.read(int(self.headers["Content-Length"]))
                arrived.set()
                release.wait(30)
                self.send_response(500)
                self.send_header("Content-Length", "0")
                self.end_headers()

            def log_message(self, *_):
                pass

        self.port = free_port()
        self.server = ThreadingHTTPServer(("127.0.0.1", self.port), Handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(hub.certificate, hub.key)
        self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *_):
        self.release.set()
        self.server.shutdown()
        self.server.server_close()


def test_a_stalling_trigger_manager_holds_up_events_but_not_the_registry(hub):
    with StallingTriggerManager(hub) as trigger:
        hub.start("lumbrack", env={"VELMOR_TRIGGER_MANAGER_PORT": str(trigger.port)})
        hub.start("marbeck")
        lumbrack, control = hub.api("lumbrack"), hub.api("marbeck")
        server = expect(control.post("/api/ivar/servers", json={
            "Name": "Gate", "Key": "ivar-1", "URL": "https://gate", "TotalChannels": 1}))
        layer, binding = bind(control, "ivar", IVAR_COMMON, server["Nodes"][0]["Id"])

        answers = []
        poster = threading.Thread(target=lambda: answers.append(
            lumbrack.post("/ivar/event", json=lpr_event("ivar-1", 1))))
        poster.start()
        assert trigger.arrived.wait(10)

        # The control manager gives up on this manager after 3 s.
        started = time.monotonic()
        assert [found["Id"] for found in expect(control.get("/api/ivar/servers"))] == [server["Id"]]
        assert expect(control.get(f"{ALL}/{binding['Id']}"))["Id"] == binding["Id"]
        expect(control.post("/api/ipro/cameras", json={"Name": "Hall", "Key": "00:80:45:1a:2b:3c"}))
        expect(control.put(f"{ALL}/{binding['Id']}/unlisten"))
        expect(lumbrack.get("/summary/devices"))
        assert expect(lumbrack.post("/ivar/internal/event", json={"Type": "Reload"})) == "OK"
        assert time.monotonic() - started < 3

        trigger.release.set()
        poster.join()
        # The stand-in could not take the reading, so the server is told to send it again.
        assert expect(answers[0], 500)["DetailMessage"] == (
            "Fail to send data reading to loomix. code :500")


def test_a_registry_store_locked_during_a_reload_leaves_the_servers_known(hub):
    """Another program holds the servers' store while the registry is reloaded: its servers were read as none, so that their events were dropped and the summaries
    showed no devices, until the next change."""
    with WebServer.instead_of(hub, "kindrel", lambda request: (200, {})) as trigger:
        hub.start("lumbrack")
        api = hub.api("lumbrack")
        server = expect(api.post("/ivar/internal/servers", json={
            "Name": "Gate", "Key": "ivar-1", "URL": "https://gate", "TotalChannels": 2}))
        binding = expect(api.post("/ivar/internal/virtual/servers", json={
            "Name": "Gate", "AreaId": "area", "LayerId": "layer", "DataKindId": IVAR_COMMON,
            "NodeId": server["Nodes"][1]["Id"]}))
        with contextlib.closing(sqlite3.connect(
                hub.path("/var/opt/loomix/lumbrack/db/ivarserver.db"),
                isolation_level=None)) as other:
            other.execute("BEGIN EXCLUSIVE")
            assert expect(api.post("/ivar/internal/event", json={"Type": "Reload"},
                                   timeout=30)) == "OK"
            # What cannot be read is no list: the control manager leaves this manager out.
            assert api.get("/summary/devices", timeout=30).status_code == 500
            other.execute("COMMIT")
        # Read again a moment later.
        time.sleep(1.1)
        summaries = expect(api.get("/summary/devices"))
        assert [len(summary["Layouts"]) for summary in summaries] == [0, 1]
        assert summaries[1]["Layouts"][0]["VirtualDeviceId"] == binding["VirtualDeviceId"]
        expect(api.put(f"/ivar/internal/virtual/servers/{binding['Id']}/listen"))
        expect(api.post("/ivar/event", json=lpr_event("ivar-1", 2)))
        assert len(trigger.requests) == 1


def test_an_internal_event_that_names_no_known_type_is_the_senders_error(lumbrack):
    """A body without a "Type", or with one that the manager does not know, was answered 500 as if
    the manager had failed; it is refused 400, as a body that is no object is."""
    for body, detail in [({}, "Param[Type] not found"), ("null", "Param[Type] not found"),
                         ({"Type": 1}, "Param[Type] not found"),
                         ({"Type": "reload"}, "Unknown event type. type:reload")]:
        sent = {"data": body} if isinstance(body, str) else {"json": body}
        refused = expect(lumbrack.post("/ivar/internal/event", **sent), 400)
        assert (refused["Message"], refused["DetailMessage"]) == ("Post Event failed.", detail)
    assert expect(lumbrack.post("/ivar/internal/event", data="[]"), 400)["Message"] == (
        "Post Event Request unmarshal error.")
    assert expect(lumbrack.post("/ivar/internal/event", json={"Type": "Reload"})) == "OK"
