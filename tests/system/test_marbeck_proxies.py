"""The routes that reach the device managers, and the identifier map that follows them."""

import os
import threading
import time

import pytest

from support.control import AREAS, expect, id_map, make_area, make_layer, send_as_is
from support.device_manager import DeviceManager
from support.process import PATIENCE, wait_for
from support.web import WebServer

BINDINGS = f"{AREAS}/-/layers/-/virtualDevices"


def echo(request):
    return 418, [request.method, request.path, request.body.decode()]


@pytest.mark.parametrize("daemon, routes", {
    "tollick": [("POST", "/zigbee/bind", "/zigbee/virtuals"),
                ("POST", "/serial/bind", "/serial/virtuals"),
                ("POST", "/zigbee/dongles/d/permitjoin/off", None),
                ("DELETE", "/zigbee/dongles/d/devices/a%20b", None)],
    "wembrel": [("GET", "/bles/bind", "/virtuals"), ("PATCH", "/bles/discovery/on", None)],
    "pellory": [("GET", "/cameraEntries/types?x=1", "/entries/types?x=1"),
                ("POST", "/cameras/bind", "/virtuals"), ("GET", "/tpus", None),
                # A USB camera's serial number may hold a "/", which stays escaped.
                ("GET", "/cameras/Camera0001.0002.A%2FB/snapshot", None),
                ("PUT", "/cameras/Camera0001.0002.A%2FB", None)],
    "sandrow": [("POST", "/messaging/bind/abc/listen", "/virtuals/abc/listen"),
                ("POST", "/mqtt/bind", "/mqtt/virtuals"), ("PUT", "/mqtt/topics/t/u", None),
                ("GET", "/mqtt/brokers", None), ("POST", "/webhook/urls/a/b-c_d?q=1", None)],
    "lumbrack": [("DELETE", "/ivar/servers/a%3F%20b?x=1", "/ivar/internal/servers/a%3F%20b"),
                 ("POST", "/ivar/bind", "/ivar/internal/virtual/servers"),
                 ("PUT", "/ipro/cameras/c", "/ipro/internal/cameras/c")],
}.items())
def test_requests_reach_the_manager_under_its_own_paths(hub, control, daemon, routes):
    with WebServer.instead_of(hub, daemon, echo):
        for method, path, renamed in routes:
            body = "" if method == "GET" else "sent"
            reply = control.request(method, f"/api{path}", data=body)
            assert expect(reply, 418) == [method, renamed or path, body]


def test_managers_that_are_down(hub, control):
    forwarded = control.get("/api/tpus")

    assert (forwarded.status_code, forwarded.text) == (502, "")
    for path in "/api/mqtt/bind", "/api/ipro/cameras":
        assert expect(control.post(path, json={}), 500).startswith("ERR : ")
    assert expect(control.get("/api/ivar/eventurls")) == {
        "urls": [f"{hub.url('lumbrack')}/ivar/event"]}


def test_a_webhook_call_cannot_climb_to_other_routes(control):
    for path in "../endpoints", "%2e%2e/endpoints", "a.b":
        assert send_as_is(control, "POST", f"/api/webhook/urls/{path}") == 404


def test_camera_event_urls_are_made_of_the_managers_endpoints(hub, control):
    with WebServer.instead_of(hub, "lumbrack", lambda _: (200, ["alarm?a=%time"])) as lumbrack:
        assert expect(control.get("/api/ipro/eventurls")) == {
            "urls": [f"{lumbrack.url}/ipro/alarm?a=%time"]}


@pytest.mark.parametrize("daemon, method, path", [
    ("sandrow", "DELETE", "/api/mqtt/virtuals/old"),
    ("sandrow", "DELETE", "/api/webhook/endpoints/e"),
    ("lumbrack", "DELETE", "/api/ivar/servers/s"),
    ("lumbrack", "PUT", "/api/ipro/cameras/c"),
])
def test_a_forwarded_change_shows_in_the_next_listing_of_bindings(hub, control, daemon, method,
                                                                  path):
    with DeviceManager(hub, daemon) as manager:
        manager.bind("old", make_layer(control))
        assert len(expect(control.get(BINDINGS))) == 1
        manager.bindings.clear()

        control.request(method, path)

        assert expect(control.get(BINDINGS)) == []


def test_only_a_binding_that_the_mqtt_manager_may_have_made_marks_the_kept_list(hub, control):
    with DeviceManager(hub, "sandrow") as manager:
        manager.bind("old", make_layer(control))
        assert len(expect(control.get(BINDINGS))) == 1
        manager.bindings.clear()

        assert control.post("/api/mqtt/bind", json={"DeviceId": "d"}).status_code == 404
        assert len(expect(control.get(BINDINGS))) == 1

        # Made, but answered as a failure: the manager may have made it, and is asked again.
        listing = manager.answer
        layer = make_layer(control)

        def made_and_failed(request):
            if request.method != "POST":
                return listing(request)
            manager.bind("made", layer)
            return 500, {"error": "out of order"}

        manager.answer = made_and_failed
        assert control.post("/api/mqtt/bind", json={"DeviceId": "d"}).status_code == 500
        assert [each["Id"] for each in expect(control.get(BINDINGS))] == ["made"]
        manager.bindings.clear()

        manager.answer = lambda request: (201, "") if request.method == "POST" else listing(request)
        assert control.post("/api/mqtt/bind", json={"DeviceId": "d"}).status_code == 500
        assert expect(control.get(BINDINGS)) == []


def test_the_identifier_map_follows_changes_and_only_grows(hub, control):
    with DeviceManager(hub, "pellory", {"picture": "Camera"}):
        layer = make_layer(control, DisplayName="Old")
        wait_for(lambda: id_map(hub)["LayerId"] == {layer["Id"]: "Old"}, "the layer")
    assert id_map(hub)["KindId"] == {"picture": "Picture"}

    path = f"{AREAS}/-/layers/{layer['Id']}"
    for number in range(20):
        expect(control.put(path, json={"DisplayName": f"Name {number}"}))
    wait_for(lambda: id_map(hub)["LayerId"] == {layer["Id"]: "Name 19"}, "the last name")
    expect(control.delete(path))

    def summaries(request):
        listed = request.path == "/summary/devices"
        return (200, [{"Id": "d", "Name": "Meter"}]) if listed else (404, {})

    with WebServer.instead_of(hub, "tollick", summaries), \
            WebServer.instead_of(hub, "doverin") as doverin:
        assert control.delete("/api/serial/devices/unknown").status_code == 404
        wait_for(lambda: id_map(hub)["PhysicalDeviceId"] == {"d": "Meter"}, "the device")
        assert doverin.wait_for_requests()[0].path == "/actions/clear"
    assert id_map(hub)["LayerId"] == {layer["Id"]: "Name 19"}


def test_listing_devices_at_a_burst_records_their_names_without_a_task_for_each(hub):
    control_manager, control = hub.start("marbeck"), hub.api("marbeck")
    release = threading.Event()

    def holding_clears(request):
        release.wait(PATIENCE)
        return 200, ""

    def summaries(request):
        return (200, [{"Id": "d", "Name": "Meter"}]) if request.path == "/summary/devices" else (200, [])

    with WebServer.instead_of(hub, "tollick", summaries), \
            WebServer.instead_of(hub, "doverin", holding_clears) as doverin:
        for _ in range(300):
            expect(control.get("/api/summary/devices"))
        # Each listing rewrote the map and cleared the caches in a task of its own, which waited on
        # the action manager: 300 listings were 300 threads more.
        assert len(os.listdir(f"/proc/{control_manager.pid}/task")) < 100
        release.set()
        wait_for(lambda: id_map(hub)["PhysicalDeviceId"] == {"d": "Meter"}, "the device")
        assert len(doverin.wait_for_requests()) < 10


def test_a_change_is_recorded_while_devices_are_listed_without_pause(hub):
    control_manager, control = hub.start("marbeck"), hub.api("marbeck")
    listing = threading.Event()

    def slow_clears(request):
        time.sleep(0.2)
        return 200, ""

    def summaries(request):
        return (200, [{"Id": "d", "Name": "Meter"}]) if request.path == "/summary/devices" else (200, [])

    def list_devices():
        while listing.is_set():
            control.get("/api/summary/devices")

    with WebServer.instead_of(hub, "tollick", summaries), \
            WebServer.instead_of(hub, "doverin", slow_clears):
        listing.set()
        lister = threading.Thread(target=list_devices)
        lister.start()
        try:
            wait_for(lambda: id_map(hub)["PhysicalDeviceId"], "the first listing's devices")
            area = make_area(control, DisplayName="Hall")
            # The devices that each listing brought were always recorded first.
            wait_for(lambda: id_map(hub)["AreaId"] == {area["Id"]: "Hall"}, "the area")
        finally:
            listing.clear()
            lister.join()
