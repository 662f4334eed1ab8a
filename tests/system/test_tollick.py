"""The serial port manager as a program: its command line, its files and its API without devices."""

import contextlib
import json
import os
import sqlite3
import subprocess

import pytest

from support.hub import Api
from support.namespace import isolated
from support.process import free_port, wait_for
from support.serial_hub import BARCODE, SHIPPED_LIST, ZIGBEE_V2, SerialHub
from support.serial_peer import SerialPeer
from support.udev import Udev
from support.zigbee_v2 import DongleV2

SETTINGS = "/etc/loomix/tollick/config"
FORMATS = "/etc/loomix/tollick/formats"
SHIPPED_FORMATS = "/usr/local/lib/loomix/tollick/formats"
NO_BINDING = "7c9e6679-7425-40de-944b-e07fc1f90ae7"


@pytest.fixture
def manager(hub):
    with SerialHub(hub) as serial_hub:
        yield serial_hub


def test_command_line(hub):
    assert hub.run("tollick", "-v").stdout[0].isdigit()
    assert "dongle exec" in hub.run("tollick", "-h").stdout

    failed = hub.run("tollick", "cli", "nothing")
    assert (failed.returncode, failed.stdout) == (0, "error: no operation\n")
    with DongleV2() as dongle:
        asked = hub.run("tollick", "cli", "dongle", "exec", "-op", "version", "-dev", dongle.path)
    assert dongle.requests and "error" not in asked.stdout


def test_answers_without_devices(manager):
    manager.start()
    assert manager.get("/health")["ServiceState"] == "up"
    names = [kind["Name"] for kind in manager.get("/datakinds")]
    assert names and names == sorted(names)

    def error(text):
        return json.dumps({"error": text}, separators=(",", ":"))

    cases = [
        ("GET /virtuals", "", 200, "null"),
        *[(f"GET {path}", "", 200, "[]") for path in (
            "/summary/devices", "/zigbee/dongles", "/zigbee/dongles/-/devices", "/zigbee/lights",
            "/zigbee/dongles/-/joins", "/zigbee/virtuals", "/serial/devices", "/serial/virtuals",
            "/types/vmatrix")],
        ("GET /datakinds/none", "", 404, error("datakind not found")),
        ("DELETE /datakinds", "", 405, ""),
        ("GET /serial/devices/", "", 404, "404 page not found\n"),
        ("POST /zigbee/dongles/-/permitjoin", "", 404, error("device not found")),
        ("POST /zigbee/dongles/-/permitjoin/off", "", 404, error("device not found")),
        ("GET /zigbee/dongles/x/devices", "", 404, error("device not found")),
        ("GET /types/lamp", "", 404, error("unsupport device type")),
        ("GET /types/lamp/x", "", 404, error("device not found")),
        ("POST /types/lamp/x/action", "", 400, error("EOF")),
        ("POST /types/lamp/x/action", "{}", 404, error("unsupport device type")),
        ("POST /types/vlight/x/action", "{}", 404, error("device not found")),
        ("POST /serial/virtuals", '{"DeviceId":"x"}', 404, error("device not found")),
        (f"POST /zigbee/virtuals/{NO_BINDING}/listen", "", 404, error("virtual device not found")),
        # The name of a device that is absent is stored all the same.
        ("DELETE /serial/devices/x", "", 404, error("device info not found")),
        ("PUT /serial/devices/x", "", 400, error("EOF") + "\n"),
        ("PUT /serial/devices/x", '{"Name":"n"} rest', 404, error("device not found") + "\n"),
        # Every record's name is kept in memory, and listed again after each deletion.
        ("PUT /serial/devices/x", json.dumps({"Name": "n" * 512}), 404,
         error("device not found") + "\n"),
        ("PUT /serial/devices/x", json.dumps({"Name": "n" * 513}), 400,
         error("Name is longer than 512 bytes") + "\n"),
        ("DELETE /zigbee/dongles/any/devices/x", "", 200, '""'),
    ]
    for line, body, status, text in cases:
        reply = manager.api.request(*line.split(), data=body)
        assert (reply.status_code, reply.text) == (status, text), line

    assert manager.process.stop() == 0
    assert "Serial Port Manager stopped" in manager.hub.log("tollick")


def test_shipped_files_are_taken_over_but_edited_settings_stay(hub):
    hub.start("tollick").stop()
    assert "Normal mode is active" in hub.log("tollick")
    assert "ERROR" not in hub.log("tollick")

    hub.write(f"{SETTINGS}/AvailableSerialDevices.json", "[]")
    hub.write(f"{SETTINGS}/ExtendedSerialDevices.json", "broken")
    hub.write(f"{SETTINGS}/TrellConfig.json", {"Config": {"DetailedMode": True}})
    hub.start("tollick")
    assert hub.api("tollick").get("/health").ok
    hub.processes[-1].stop()
    assert "Fail to create device watcher: " in hub.log("tollick")
    assert (hub.path(f"{SETTINGS}/AvailableSerialDevices.json").read_text()
            == hub.path(SHIPPED_LIST).read_text())


def test_descriptions_that_are_no_files_of_their_own_size_are_passed_over(hub):
    """A pipe stopped the start for good, a link to /dev/zero filled the memory, and a description
    of 600 MB cost a gigabyte to find broken."""
    formats = hub.path(FORMATS)
    formats.mkdir(parents=True)
    own = hub.write("/own/leak.sdd", {"DataKind": {"Id": "my-leak", "Name": "Leak"}})
    (formats / "linked.sdd").symlink_to(own)
    os.mkfifo(formats / "lumi-water-leak.sdd")  # A shipped one, which is put in its place.
    os.mkfifo(formats / "waits.sdd")
    (formats / "zero.sdd").symlink_to("/dev/zero")
    with open(formats / "large.sdd", "wb") as large:
        large.truncate(600 << 20)

    process = hub.start("tollick")
    kinds = [kind["Id"] for kind in hub.api("tollick").get("/datakinds").json()]
    assert "my-leak" in kinds and "95de850d-6776-4198-aef0-a81e5a9c51a1" in kinds
    assert (formats / "lumi-water-leak.sdd").read_text() == hub.path(
        f"{SHIPPED_FORMATS}/lumi-water-leak.sdd").read_text()
    for name, failure in [("waits", "open {}: not a regular file"),
                          ("zero", "open {}: not a regular file"), ("large", "read {}: too large")]:
        path = f"{formats}/{name}.sdd"
        assert f"Failed to parse sdd file: {path} - {failure.format(path)}" in hub.log("tollick")
    assert process.peak_megabytes() < 300


def test_detailed_mode_knows_a_device_by_its_path(manager):
    dongle = manager.plug(DongleV2(), "dead:beef")
    manager.plug(DongleV2(), ZIGBEE_V2, "ttyUSB1")
    manager.settings["Config"] = {"DetailedMode": True}
    manager.hub.write(f"{SETTINGS}/ExtendedSerialDevices.json", [{
        "PortName": str(manager.folder / "ttyUSB0"), "ReceiveType": "zigbee", "Baudrate": 9600,
        "Protocol": "ZIGBEE-SP-V2", "DataBits": 7, "Parity": "EvenParity", "StopBits": "TwoStopBits"}])

    manager.start().wait_for_device(f"/zigbee/dongles/{dongle.ID}")
    assert len(manager.get("/zigbee/dongles")) == 1


def replace_device_folder(files):
    """In an isolated test, leaves little in /dev but `files`: names, with their sources."""
    def mount(*arguments):
        subprocess.run(["mount", *arguments], check=True)

    mount("-t", "tmpfs", "none", "/dev/shm")
    for name, source in {"null": "/dev/null", "urandom": "/dev/urandom", **files}.items():
        open(f"/dev/shm/{name}", "x").close()
        mount("--bind", source, f"/dev/shm/{name}")
    mount("--rbind", "/dev/shm", "/dev")


@isolated
def test_the_installed_lister_finds_a_dongle_without_any_settings(hub):
    udev = Udev(hub.root)
    udev.add("ttyACM0", "ID_VENDOR_ID=248a", "ID_MODEL_ID=8840")
    with DongleV2() as dongle:
        replace_device_folder({"ttyACM0": dongle.path})
        hub.start("tollick", env=udev.env)
        wait_for(lambda: hub.api("tollick").get(f"/zigbee/dongles/{dongle.ID}").ok, "the dongle")


def test_plain_http_is_served_when_it_is_switched_on(manager):
    port = free_port()
    manager.settings["Listen"] = {"HttpOn": True, "HttpPort": port}
    manager.start()
    assert manager.get("/serial/devices") == []
    assert Api(f"http://127.0.0.1:{port}", manager.hub.certificate).get("/health").ok


def test_a_silent_dongle_holds_up_neither_the_api_nor_the_stop(manager):
    silent = manager.plug(SerialPeer(), ZIGBEE_V2)
    manager.start()
    wait_for(lambda: silent.received, "the first request")

    [dongle] = manager.get("/zigbee/dongles")
    assert (dongle["DeviceId"], dongle["Network"]) == ("", None)
    assert manager.process.stop() == 0
    assert "without finishing" not in manager.hub.log("tollick")


def test_a_database_of_a_later_version_is_refused(hub):
    hub.start("tollick").stop()
    file = hub.path("/var/opt/loomix/tollick/db/tollick_reg.db")
    with contextlib.closing(sqlite3.connect(file)) as database, database:
        database.execute("UPDATE schema_migrations SET version = 5")

    refused = hub.run("tollick")
    assert refused.returncode == 1 and "unable to migrate database: " in refused.stderr
    assert "Newer database version 5 than expected 4." in hub.log("tollick")


def test_a_lister_that_fails_unplugs_no_device(manager):
    manager.plug(SerialPeer(), BARCODE)
    manager.start().wait_for_device("/serial/devices/ttyUSB0")
    # The lister fails twice, as when the system's device query is slow, and then lists again.
    lister, failures = manager.hub.path("/lister"), manager.hub.path("/failures")
    listing = lister.read_text()
    failing = manager.hub.write("/failing", f"#!/bin/sh\necho x >> {failures}\n"
                                f"[ $(wc -l < {failures}) -le 2 ] || exec cat {manager.hub.path('/ports')}\n"
                                "echo 'error!!!' >&2\nexit 1\n")
    failing.chmod(0o755)
    failing.replace(lister)
    wait_for(lambda: failures.exists() and len(failures.read_text().split()) >= 3,
             "two failed polls")
    lister.write_text(listing)
    assert "Serial device removed" not in manager.hub.log("tollick")
    assert [device["Name"] for device in manager.get("/serial/devices")] == ["Barcode-sensor1"]
