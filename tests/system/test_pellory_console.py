"""The video manager's diagnosis console: against the real libuvc, and, in a network namespace of
its own, against stand-in ONVIF cameras that a scripted WS-Discovery responder announces."""

import re
import subprocess

import pytest

from support.discovery import responder
from support.hub import program
from support.namespace import isolated
from support.onvif_camera import PASSWORD, USER, onvif_camera
from support.process import PATIENCE

LOG_LINE = r"\d{4}/\d\d/\d\d \d\d:\d\d:\d\d "
OFFSET = re.compile(r"^Offset:    (?!0s\n)-?[0-9.]+(h|m|s|ms|µs|ns)+\n", re.MULTILINE)


def console(*words):
    done = subprocess.run([program("pellory"), "cli", *map(str, words)], capture_output=True,
                          text=True, timeout=PATIENCE)
    return done


def fatal(done):
    """The message of the one fatal log line, after checking the status and the line's form."""
    assert done.returncode == 1, done
    assert re.fullmatch(LOG_LINE + r"[^\n]*\n", done.stderr), done.stderr
    return done.stderr[20:-1]


def without_offsets(report):
    return OFFSET.sub("Offset:    *\n", report)


@pytest.fixture
def picture(tmp_path):
    path = tmp_path / "picture.jpg"
    path.write_bytes(b"\xff\xd8\xff\xd9")
    return path


def test_usb_cameras_are_listed_through_libuvc_and_unknown_commands_refused():
    done = console("--check-uvc-list")
    assert (done.returncode, done.stdout, done.stderr) == (0, "=== Print UVC ===\n", "")

    assert fatal(console("--check-uvc")) == "--check-uvc not support"
    assert fatal(console()) == " not support"
    assert fatal(console("--check-onvif-device", "192.0.2.7", USER)) == (
        "Please supply arguments, --check-onvif-device <ip> <username> <password>")
    assert fatal(console("--check-onvif-device-set", "192.0.2.7", USER, PASSWORD, "on")) == (
        "setting on not support")


def profile(token, width, height):
    return {"token": token, "name": token, "encoding": "H264", "width": width, "height": height,
            "stream": f"rtsp://127.0.0.1:8554/{token}"}


@isolated
def test_a_camera_is_listed_checked_and_made_undiscoverable(tmp_path, picture):
    profiles = [profile("main", 1920, 1080), profile("sub", 640, 480)]
    scopes = ["onvif://www.onvif.org/name/Gate", "onvif://www.onvif.org/type/video_encoder"]
    with onvif_camera(tmp_path, profiles, picture, scopes=scopes) as camera:
        base = f"http://{camera.target}"
        elsewhere = f"http://127.0.0.10:{camera.target.split(':')[1]}/onvif/device_service"
        replies = [{"name": "Gate", "id": "gate", "xaddrs": f"{base}/onvif/device_service"},
                   {"name": "Gate_Again", "id": "gate", "xaddrs": f"{base}/onvif/device_service"},
                   {"name": "Neighbour", "id": "neighbour", "xaddrs": elsewhere}]
        with responder(tmp_path, replies):
            listed = console("--check-onvif-list")
            assert listed.returncode == 0 and listed.stderr == ""
            heading, *blocks = re.split(r"^\[\d\]\n", without_offsets(listed.stdout), flags=re.M)
            assert heading == "=== Scan ONVIF ===\n"
            assert sorted(blocks) == [
                f"ID:        gate\nName:      Gate\nXAddr:     {base}/onvif/device_service\n"
                "Reachable: true\nOffset:    *\n",
                "ID:        neighbour\nName:      Neighbour\n"
                f"XAddr:     {elsewhere}\n"
                "Reachable: false\nOffset:    0s\n"]

            checked = console("--check-onvif-device", camera.target, USER, PASSWORD)
            assert (checked.returncode, checked.stderr) == (0, "")
            assert without_offsets(checked.stdout) == (
                "=== Device ===\n[0]\nID:        gate\nName:      Gate\n"
                f"XAddr:     {base}/onvif/device_service\nReachable: true\nOffset:    *\n\n"
                "=== Others ===\nDiscovery mode: Discoverable\n"
                "Scope: onvif://www.onvif.org/name/Gate\n"
                "Scope: onvif://www.onvif.org/type/video_encoder\n\n"
                "=== GetServices ===\n"
                f"Service[1]: http://www.onvif.org/ver10/device/wsdl, {base}/onvif/device_service\n"
                f"Service[2]: http://www.onvif.org/ver10/media/wsdl, {base}/onvif/media\n"
                "Media service found!\n\n"
                "=== GetProfiles ===\nProfile[1]: main, main, H264, 1920x1080\n"
                "Profile[2]: sub, sub, H264, 640x480\n\n"
                "=== GetSnapshotUri ===\nNo JPEG profile!\n"
                f"[main] Uri: {base}/snapshot/main.jpg, Timeout: PT0S\n"
                f"[sub] Uri: {base}/snapshot/sub.jpg, Timeout: PT0S\n\n"
                "=== GetStreamUri ===\n[main] Uri: rtsp://127.0.0.1:8554/main, Timeout: PT0S\n"
                "[sub] Uri: rtsp://127.0.0.1:8554/sub, Timeout: PT0S\n\n")

            off = console("onvif", "device", "set", "discovery-off", camera.target, USER, PASSWORD)
            assert (off.returncode, off.stdout, off.stderr) == (
                0, "Discovery mode: NonDiscoverable\n", "")
            on = console("--check-onvif-device-set", "127.0.0.1", USER, PASSWORD, "discovery-on")
            assert (on.returncode, on.stdout) == (0, "Discovery mode: Discoverable\n")
            modes = [r["mode"] for r in camera.requests() if "mode" in r]
            assert modes == ["NonDiscoverable", "Discoverable"]

            refused = console("--check-onvif-device-set", camera.target, USER, "wrong",
                              "discovery-on")
            assert fatal(refused).startswith(
                "Error occurred when setting discovery mode: Sender not authorized")


@isolated
def test_a_camera_at_a_longer_address_is_not_taken_for_the_target(tmp_path, picture):
    profiles = [profile("main", 640, 480)]
    with onvif_camera(tmp_path, profiles, picture, host="127.0.0.10") as neighbour:
        replies = [{"name": "Neighbour", "id": "neighbour",
                    "xaddrs": f"http://{neighbour.target}/onvif/device_service"}]
        with responder(tmp_path, replies):
            checked = console("--check-onvif-device", "127.0.0.1", USER, PASSWORD)
            made = re.escape(
                "Error occurred when getting device: can't get camera by address 127.0.0.1: "
                "not found\nCreate device manually!\n"
                "=== Device ===\n[0]\nID:        \nName:      \n"
                "XAddr:     http://127.0.0.1/onvif/device_service\nReachable: false\n"
                "Offset:    0s\n\n=== Others ===\n")
            # Neither request ends its error with a line.
            failed = "Error when getting discovery mode: [^\n]+Error when getting scopes: [^\n]+\n"
            assert re.fullmatch(made + failed + "=== GetServices ===\n\n", checked.stdout), (
                checked.stdout)
            assert fatal(checked).startswith(
                "Error occurred when checking services: failed to get  services: ")

            refused = console("--check-onvif-device-set", "127.0.0.1", USER, PASSWORD,
                              "discovery-off")
            assert fatal(refused).startswith("Error occurred when setting discovery mode: ")
        assert {r["action"] for r in neighbour.requests()} == {"GetSystemDateAndTime"}
