"""WS-Discovery scans of the camera rig, each in a network namespace of its own: a veth pair leads
from the scanner's namespace into a second one, where a scripted responder answers the probe."""

import json
import subprocess
import time

from support.discovery import NEIGHBOUR, RESPONDER, SCANNER, ip, responder
from support.hub import program
from support.namespace import ADDRESS, isolated
from support.process import PATIENCE, is_bound_udp, wait_for

DEAD = "10.13.0.9"
# Every probe binds this port on its address for the whole of its window.
PROBE_PORT = 50000


def scan(seconds):
    done = subprocess.run([program("camera_rig"), "discover", str(seconds)], capture_output=True,
                          text=True, timeout=PATIENCE)
    return json.loads(done.stdout.splitlines()[-1]), done.stderr


@isolated
def test_a_host_without_global_addresses_finds_nothing_and_fails_nothing():
    ip("address", "del", f"{ADDRESS}/24", "dev", "lo")
    result, _ = scan(1)
    assert result["Devices"] == [] and result["Errors"] == []
    assert result["Seconds"] < 0.5


@isolated
def test_replies_of_the_whole_window_are_kept_beside_one_naming_a_dead_address(tmp_path):
    replies = [
        {"name": "Dead_Camera", "xaddrs": f"http://{DEAD}/onvif/device_service"},
        {"name": "Other", "xaddrs": "http://{self}/x", "relates": "other"},
        {"name": "Front_Door",
         "xaddrs": f"http://{DEAD}/onvif/device_service http://{{self}}/onvif/device_service"},
    ]
    with responder(tmp_path, replies) as process:
        started = time.monotonic()
        result, log = scan(2)
        assert "probe from" in process.output()
        devices = {device["Name"]: device for device in result["Devices"]}
        assert sorted(devices) == ["Dead Camera", "Front Door"], log[-3000:]
        assert devices["Front Door"]["Reachable"] is True
        assert devices["Front Door"]["XAddr"] == f"http://{RESPONDER}:8080/onvif/device_service"
        assert devices["Front Door"]["Id"] == "camera-2"
        assert abs(devices["Front Door"]["OffsetSeconds"]) <= 2
        assert devices["Dead Camera"]["Reachable"] is False
        assert devices["Dead Camera"]["XAddr"] == f"http://{DEAD}/onvif/device_service"
        assert result["Errors"] == []
        assert time.monotonic() - started >= 2

        # A second scan while one runs cannot bind the probe's port on the same address.
        first = subprocess.Popen([program("camera_rig"), "discover", "3"],
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        wait_for(lambda: is_bound_udp(PROBE_PORT, SCANNER), "the first scan's probe port")
        second, _ = scan(1)
        assert len(second["Errors"]) == 1 and "address already in use" in second["Errors"][0]
        first.communicate(timeout=PATIENCE)


@isolated
def test_a_device_is_tried_once_and_the_tries_of_a_scan_end_soon_after_its_window(tmp_path):
    # UDP repeats a reply; a lying device lists address after dead address, each try of which
    # takes seconds.
    live = {"name": "Twice", "id": "twice", "xaddrs": "http://{self}/onvif/device_service"}
    dead = {"name": "Dead", "id": "dead", "xaddrs": f"http://{DEAD}/onvif/device_service"}
    many = {"name": "Many", "id": "many",
            "xaddrs": " ".join(f"http://{DEAD}:{port}/onvif" for port in range(8000, 8012))}
    with responder(tmp_path, [live, live, dead, dead, dead, many]):
        started = time.monotonic()
        result, log = scan(1)
        took = time.monotonic() - started
    assert [device["Id"] for device in result["Devices"]] == ["twice", "dead", "many"], log[-3000:]
    assert result["Devices"][0]["Reachable"] is True
    assert result["Devices"][2]["Reachable"] is False
    assert result["Devices"][2]["XAddr"] == f"http://{DEAD}:8000/onvif"
    # The window, the allowance of ten seconds, and room for a loaded machine.
    assert took < 1 + 10 + 4, took


@isolated
def test_a_host_replies_for_only_so_many_devices_and_others_keep_their_room(tmp_path):
    # A host that replies as ever new devices, more of them than any network has cameras, and a
    # camera of another host after it.
    flood = {"name": "Flood", "id": "flood", "xaddrs": "http://{self}/onvif/device_service",
             "copies": 1100}
    camera = {"name": "Neighbour", "id": "neighbour", "xaddrs": "http://{self}/onvif/device_service",
              "from": NEIGHBOUR}
    with responder(tmp_path, [flood, camera]):
        result, log = scan(1)
    devices = result["Devices"]
    assert [device["Id"] for device in devices] == [f"flood-{copy}" for copy in range(8)] + [
        "neighbour"], log[-3000:]
    assert [device["Source"] for device in devices] == [RESPONDER] * 8 + [NEIGHBOUR]
