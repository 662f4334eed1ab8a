"""The Bluetooth manager against a fake BlueZ on a private bus, and the real trigger manager."""

import concurrent.futures
import contextlib
import json
import os
import socket
import sqlite3
import time

import pytest

from support.bluez import FakeBluez
from support.hub import memory_factor
from support.process import is_listening, peak_memory, wait_for

CONFIG = "/etc/loomix/wembrel/config/BleConfig.json"
SHIPPED = "/usr/local/lib/loomix/wembrel/config/BleConfig.json"
LOGGER = "11:22:33:44:55:66"
TAG = "AA:BB:CC:DD:EE:01"
TR71A_CH1 = "66074a78-90a8-455f-8888-9eebf11f542b"
TR71A_DATA = "5479e971-588c-4b92-8fd2-08e4feb37989"
CC2650_HUMIDITY = "73564ecc-65b2-45ad-b84c-7d77e05f4cdb"
CC2650_TEMPERATURE = "3f1c7a57-5ff8-4f7c-bdbe-3532eeaa8bc6"


def logger_data(raw_ch1, battery=5):
    """What a TR71A advertises, with channel 2 unmeasured."""
    return (bytes.fromhex("AB123A00 00 01 00") + bytes([battery]) + raw_ch1.to_bytes(2, "little")
            + bytes.fromhex("EEEE 0000 0000"))


def listed(api):
    return {device["DeviceId"]: device for device in api.get("/bles").json()}


def bind(api, device_id, kind_id, listen=True):
    binding = api.post("/virtuals", json={"DeviceId": device_id, "KindId": kind_id,
                                          "AreaId": "area", "LayerId": "layer"})
    assert binding.status_code == 201, binding.text
    if listen:
        assert api.post(f"/virtuals/{binding.json()['Id']}/listen").json()["Enabled"]
    return binding.json()["Id"]


@pytest.mark.parametrize("with_bus", [False, True])
def test_serves_its_whole_api_without_bluetooth(hub, with_bus):
    with FakeBluez(with_bluez=False) as bus:
        hub.start("wembrel", env=bus.env if with_bus else {})
        api = hub.api("wembrel")
        assert "Fail to create device watcher: fail to enable BLE stack - " in hub.log("wembrel")

        kinds = api.get("/datakinds").json()
        assert [kind["Name"] for kind in kinds[:1] + kinds[5:6] + kinds[13:14]] == [
            "Temperature-CC2650", "Temperature-2JCIEBU01-BLE", "Temperature-2JCIEBL01"]
        assert api.get(f"/datakinds/{TR71A_CH1.upper()}").status_code == 404
        for path in "/bles", "/virtuals", "/summary/devices":
            assert api.get(path).text == "[]"
        assert api.get("/bles/discovery").json() == {"On": False}
        assert api.post("/bles/discovery/on").json() == {"On": True}
        assert api.post("/bles/discovery/off").json() == {"On": False}
        assert api.post("/bles/discovery/on", data="{").status_code == 400
        assert api.get(f"/bles/{TAG}").json() == {"error": "device not found"}
        assert api.post("/virtuals", json={"DeviceId": TAG, "KindId": TR71A_CH1}).status_code == 404

        # A record can be kept of a device that is not in range.
        saved = api.put("/bles/AA%3ABB:CC:DD:EE:02", json={"DeviceProperties": [
            {"Name": "pin", "Value": "1234", "PropertyType": 0, "DisplayType": 1}]})
        assert saved.json() == {"DeviceId": "AA:BB:CC:DD:EE:02", "ModelName": "",
                                "Name": "-sensor-1"}
        assert api.delete("/bles/AA:BB:CC:DD:EE:02").text == '""'
        assert api.delete("/bles/AA:BB:CC:DD:EE:02").status_code == 500

        # Every change hands the names of all records to the devices, which keep them: a name
        # past a binding's bound is refused whole, where eight of 8 MiB held 70 MB for good and
        # each change then read them all again.
        longest = "n" * 512
        assert api.put("/bles/AA:BB:CC:DD:EE:03", json={"Name": longest}).json()["Name"] == longest
        refused = api.put("/bles/AA:BB:CC:DD:EE:03", json={"Name": longest + "n"})
        assert (refused.status_code, refused.json()) == (
            400, {"error": "Name is longer than 512 bytes"})
        assert api.put("/bles/AA:BB:CC:DD:EE:03", json={}).json()["Name"] == longest


def test_sensors_are_found_bound_read_and_dropped(hub):
    hub.write(CONFIG, {"ContinuousScanEnabled": True})
    hub.start("kindrel")
    hub.start("marbeck")
    with FakeBluez() as bluez:
        hub.start("wembrel", env=bluez.env)
        api = hub.api("wembrel")
        wait_for(bluez.scanning, "the scan")

        # A logger is found by its advertisements, and its readings go where it is bound.
        bluez.add_device(LOGGER, "TR71A_0001")
        wait_for(lambda: LOGGER in listed(api), "the logger")
        bind(api, LOGGER, TR71A_CH1)
        bind(api, LOGGER, TR71A_DATA, listen=False)
        bluez.advertise(LOGGER, logger_data(1250))
        reading = wait_for(lambda: hub.readings(), "the logger's reading")[0]
        assert (reading["KindId"], reading["DataType"], reading["Data"]) == (
            TR71A_CH1, "double", "25")
        assert (reading["PhysicalDeviceId"], reading["AreaId"]) == (LOGGER, "area")
        assert listed(api)[LOGGER]["Name"] == "TandD TR71A-sensor-1"
        # The control manager reaches the same.
        assert [device["DeviceId"] for device in hub.api("marbeck").get("/api/bles").json()] == [
            LOGGER]

        # A SensorTag is connected while the window is open, and notifies once it is bound.
        bluez.add_sensortag(TAG)
        bluez.resolve_services(TAG)
        assert api.post("/bles/discovery/on", json={"Duration": 0}).json() == {"On": True}
        bluez.advertise(TAG)
        wait_for(lambda: TAG in listed(api), "the SensorTag")
        assert listed(api)[TAG]["BleMode"] == "connected"
        humidity = bind(api, TAG, CC2650_HUMIDITY)
        bind(api, TAG, CC2650_TEMPERATURE, listen=False)
        data, config = (bluez.characteristic(TAG, short_id) for short_id in ("aa21", "aa22"))
        wait_for(lambda: ("StartNotify", []) in bluez.calls(data), "the subscription")
        assert ("WriteValue", [[1], {}]) in bluez.calls(config)

        # Humidity 0x8000 is 50 %; its temperature is not wanted by an enabled binding.
        bluez.notify(data, bytes.fromhex("0000 0080"))
        wait_for(lambda: len(hub.readings()) == 2, "the SensorTag's reading")
        assert [(row["KindId"], row["Data"]) for row in hub.readings()[1:]] == [
            (CC2650_HUMIDITY, "50")]

        # Unbinding stops the notifications and switches the function off.
        api.post(f"/virtuals/{humidity}/unlisten")
        wait_for(lambda: ("StopNotify", []) in bluez.calls(data), "the unsubscription")
        assert bluez.calls(config)[-1] == ("WriteValue", [[0], {}])

        summary = {entry["Id"]: entry for entry in api.get("/summary/devices").json()}
        assert len(summary[TAG]["Layouts"]) == 2

        # A device that disconnects is dropped, and found again when it comes back.
        bluez.disconnect(TAG)
        wait_for(lambda: TAG not in listed(api), "the disconnection")
        # The line follows the removal.
        wait_for(lambda: "BLE device disconnected: AA:BB:CC:DD:EE:01" in hub.log("wembrel"),
                 "the disconnection's line")
        bluez.resolve_services(TAG)
        bluez.advertise(TAG)
        wait_for(lambda: TAG in listed(api), "the SensorTag's return")

        # Without BlueZ the API still answers at once.
        bluez.stop_bluez()
        assert api.post("/bles/discovery/off").json() == {"On": False}
        assert api.get("/bles").status_code == 200
    assert "Virtual ble device enabled, 11:22:33:44:55:66, " + TR71A_CH1 in hub.log("wembrel")


def test_only_devices_bound_or_named_are_stored_and_ids_have_one_form(hub):
    hub.write(CONFIG, {"ContinuousScanEnabled": True})
    with FakeBluez() as bluez:
        hub.start("wembrel", env=bluez.env)
        api = hub.api("wembrel")
        wait_for(bluez.scanning, "the scan")
        # One radio under ever new addresses.
        loggers = [f"11:22:33:44:55:{index:02X}" for index in range(0xA0, 0xA4)]
        for address in loggers:
            bluez.add_device(address, "TR71A_0001")
        wait_for(lambda: len(listed(api)) == len(loggers), "the loggers")
        named, bound = loggers[:2]

        # Given in lower case, an id names the device that is known in upper case.
        saved = api.put(f"/bles/{named.lower()}", json={"Name": "Cold room"})
        assert saved.json()["DeviceId"] == named, saved.text
        assert (listed(api)[named]["Name"], listed(api)[named]["ModelName"]) == (
            "Cold room", "TandD TR71A")
        assert api.get(f"/bles/{named.lower()}").json()["DeviceId"] == named
        binding = api.post("/virtuals", json={"DeviceId": bound.lower(), "KindId": TR71A_CH1})
        assert binding.json()["DeviceId"] == bound, binding.text
        assert listed(api)[bound]["Name"] == "TandD TR71A-sensor-2"

        [store] = hub.root.glob("**/wembrel_reg.db")
        with contextlib.closing(sqlite3.connect(store)) as database:
            rows = database.execute(
                "SELECT device_id, display_name FROM device_informations ORDER BY id").fetchall()
        assert rows == [(named, "Cold room"), (bound, "TandD TR71A-sensor-2")]


def test_a_configuration_of_the_scan_alone_is_completed_from_the_shipped_one(hub):
    hub.write(CONFIG, {"ContinuousScanEnabled": True, "Listen": {"HttpOn": False}})
    with FakeBluez() as bluez:
        hub.start("wembrel", env=bluez.env)
        hub.api("wembrel").get("/health").raise_for_status()
        wait_for(bluez.scanning, "the continuous scan")
        assert "Device Watcher - Continuous Scan ON" in hub.log("wembrel")
    merged = hub.path(CONFIG).read_text()
    assert json.loads(merged) == {"Bluetooth": {"HCI": "hci0"}, "ContinuousScanEnabled": True,
                                  "Listen": {"HttpOn": False}, "Log": {"Level": "info"}}
    assert merged == json.dumps(json.loads(merged), separators=(",", ":"), sort_keys=True)


def _fifo(path):
    path.unlink()
    os.mkfifo(path)


def _link_to_zeros(path):
    path.unlink()
    path.symlink_to("/dev/zero")


def _huge(path):
    path.write_text(json.dumps({"Log": {"Level": "info"}, "Pad": "x" * (40 << 20)}))


@pytest.mark.parametrize("make", [_fifo, _link_to_zeros, _huge])
def test_a_shipped_configuration_that_is_no_small_file_is_passed_over(hub, make):
    make(hub.path(SHIPPED))
    hub.write(CONFIG, {"ContinuousScanEnabled": True})
    wembrel = hub.start("wembrel", wait=False)

    # Neither held at the start nor filling the memory, and the file in use is left as it is.
    def started():
        assert peak_memory(wembrel.pid) < 100e6 * memory_factor()
        return is_listening(hub.ports["wembrel"])
    wembrel.wait_for(started, "the start")
    assert json.loads(hub.path(CONFIG).read_text()) == {"ContinuousScanEnabled": True}
    if make is _huge:
        assert "config JSON error: " in wembrel.output()


def test_a_system_bus_that_never_answers_keeps_the_api_away_for_ten_seconds_at_most(hub, tmp_path):
    # It takes the connection, and reads what comes, as a bus daemon that has hung would.
    with socket.socket(socket.AF_UNIX) as bus:
        bus.bind(str(tmp_path / "bus"))
        bus.listen()
        wembrel = hub.start("wembrel", env={"DBUS_SYSTEM_BUS_ADDRESS": f"unix:path={tmp_path / 'bus'}"},
                            wait=False)
        wembrel.wait_for(lambda: is_listening(hub.ports["wembrel"]), "the start")
        assert "Fail to create device watcher: " in hub.log("wembrel")
        assert hub.api("wembrel").get("/bles").json() == []


def test_a_sensor_whose_services_cannot_be_read_is_let_go(hub):
    with FakeBluez() as bluez:
        hub.start("wembrel", env=bluez.env)
        api = hub.api("wembrel")
        path = bluez.add_device(TAG, "SensorTag")
        bluez.add_object(f"{path}/service0000", "org.bluez.GattService1", {
            "UUID": "f000aa20-0451-4000-b000-000000000000", "Device": path, "Primary": True}, [])
        bluez.resolve_services(TAG)
        # The start's window may have closed, and the scan of this one may not have begun yet: an
        # advertisement before it would be missed.
        api.post("/bles/discovery/on", json={"Duration": 0})
        wait_for(bluez.scanning, "the window's scan")
        bluez.advertise(TAG)

        # Five rounds of two seconds find one service only; connected, it would advertise no more.
        wait_for(lambda: "fail to retrieve GATT information" in hub.log("wembrel"),
                 "the refusal", timeout=60)
        assert [name for name, _ in bluez.calls(path)] == ["Connect", "Disconnect"]
        assert api.get("/bles").json() == []


def test_a_sensor_whose_connection_fails_or_takes_too_long_is_disconnected(hub):
    failed = "raise dbus.exceptions.DBusException('abort', name='org.bluez.Error.Failed')"
    slow = "time.sleep(21); self.props['org.bluez.Device1']['Connected'] = True"
    with FakeBluez() as bluez:
        hub.start("wembrel", env=bluez.env)
        api = hub.api("wembrel")
        for number, connect in enumerate([failed, slow], 1):
            # No window is open while the sensor appears and learns how it connects.
            assert api.post("/bles/discovery/off").json() == {"On": False}
            wait_for(lambda: not bluez.scanning(), "the end of the scan")
            address = f"AA:BB:CC:DD:EE:0{number}"
            path = bluez.add_sensortag(address)
            bluez.mock(path).AddMethod("org.bluez.Device1", "Connect", "", "", connect)
            bluez.resolve_services(address)
            api.post("/bles/discovery/on", json={"Duration": 0})
            wait_for(bluez.scanning, "the window's scan")
            bluez.advertise(address)

            # Connected, it would advertise no more, and never be tried again.
            wait_for(lambda: [name for name, _ in bluez.calls(path)] == ["Connect", "Disconnect"],
                     "the disconnection", timeout=40)
        assert "Create connectable BLE device failed - fail to connect" in hub.log("wembrel")
        assert api.get("/bles").json() == []


def test_a_window_is_opened_and_closed_also_after_bluez_has_gone(hub):
    with FakeBluez() as bluez:
        hub.start("wembrel", env=bluez.env)
        api = hub.api("wembrel")
        wait_for(bluez.scanning, "the start's scan")
        bluez.stop_bluez()
        assert api.post("/bles/discovery/on").json() == {"On": True}
        assert api.post("/bles/discovery/off", timeout=5).json() == {"On": False}
        assert api.get("/virtuals", timeout=5).text == "[]"
    wait_for(lambda: "Device Watcher - Failed to st" in hub.log("wembrel"), "the failed scan")


def test_two_windows_opened_at_once_leave_one_end(hub):
    """Of two windows asked for at once, the one that is replaced no longer closes the other."""
    hub.start("wembrel")
    api = hub.api("wembrel")
    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        for _ in range(100):
            asked = [pool.submit(api.post, "/bles/discovery/on", json={"Duration": seconds})
                     for seconds in (1, 3600, 1, 3600)]
            assert all(reply.result().json() == {"On": True} for reply in asked)
    # Each window of a second has been replaced since; none of them may close this one.
    assert api.post("/bles/discovery/on", json={"Duration": 3600}).json() == {"On": True}
    time.sleep(1.5)
    assert api.get("/bles/discovery").json() == {"On": True}
