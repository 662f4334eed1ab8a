"""The serial port manager with a simulated Zigbee dongle of each generation."""

import base64
import concurrent.futures
import contextlib
import json
import os
import sqlite3
import struct
import time

import pytest
import requests

from support.process import cpu_seconds, wait_for
from support.serial_hub import ZIGBEE_V1, ZIGBEE_V2, SerialHub
from support import zigbee_v1
from support.smtp import SmtpServer
from support.web import WebServer
from support.zigbee_dongle import Dongle, address
from support.zigbee_v1 import DongleV1
from support.zigbee_v2 import Command, DongleV2, frame

NODE = "00-0D-0A-11-13-03-00-07"
OTHER_NODE = "00-0D-0A-11-13-03-00-08"
NODES = "/zigbee/dongles/-/devices"

TEMPERATURE = "f89179b7-3604-49f5-a124-d48e408fa4f0"
HUMIDITY = "de2d6001-c213-4849-9911-f24fbc914329"
DISTANCE = "2eb31d2c-d2c1-4314-8f11-6645bae34d99"

USB_IDS = {DongleV1: ZIGBEE_V1, DongleV2: ZIGBEE_V2}


@pytest.fixture
def manager(hub):
    with SerialHub(hub) as serial_hub:
        yield serial_hub


@pytest.fixture(params=USB_IDS, ids=["v1", "v2"])
def dongle(request):
    with request.param() as device:
        yield device


def plug(manager, dongle):
    return manager.plug(dongle, USB_IDS[type(dongle)])


def start(manager, dongle):
    plug(manager, dongle)
    manager.start()
    dongle.wait_until_started()


def join(manager, dongle, model, node=NODE, **options):
    device = dongle.join(node, model, **options)
    wait_for_model(manager, model, node)
    return device


def wait_for_model(manager, model, node=NODE):
    return manager.wait_for_device(f"{NODES}/{node}", lambda found: found["ModelName"] == model)


def temperature(degrees, node=NODE):
    return node, 0x0402, (0, 0x29, struct.pack("<h", round(degrees * 100)))


def humidity(percent, node=NODE):
    return node, 0x0405, (0, 0x21, struct.pack("<H", percent * 100))


def failure(reply):
    return reply.status_code, reply.json()["error"]


def test_a_sensor_joins_is_bound_and_its_reports_are_posted(manager, dongle):
    start(manager, dongle)
    manager.wait_for_log(f"Zigbee dongle added: {dongle.ID}")
    opened = manager.api.post(f"/zigbee/dongles/{dongle.ID}/permitjoin").json()
    assert opened["Network"] == {"PanId": dongle.PAN_ID, "Channel": dongle.CHANNEL,
                                 "PermitJoin": True, "Resetting": False, "Devices": []}
    assert list(opened) == ["Name", "DeviceId", "Version", "Network"]

    join(manager, dongle, "TS0201")
    node = manager.get(f"/zigbee/dongles/{dongle.ID}/joins/{NODE}")
    assert node["Status"].pop("LastSeen").endswith("Z")
    assert node == {"DeviceId": NODE, "ModelName": "TS0201", "Name": "TS0201-sensor1",
                    "Status": {"Online": 1}, "SupportedKindIds": [TEMPERATURE, HUMIDITY],
                    "BasePropertyCategory": "", "Functions": None}

    binding = manager.bind("zigbee", NODE, TEMPERATURE)
    dongle.report(*temperature(-2.5))
    [reading] = manager.readings(1)
    assert reading.pop("DataId") and reading.pop("Timestamp")
    assert reading == {"AreaId": "area", "LayerId": "layer", "KindId": TEMPERATURE,
                       "VirtualDeviceId": binding["Id"], "PhysicalDeviceId": NODE,
                       "DataType": "double", "Data": "-2.5"}
    assert manager.get("/summary/devices") == [{
        "Id": NODE, "Name": "TS0201-sensor1", "DeviceType": "Zigbee",
        "Layouts": [{"AreaId": "area", "LayerId": "layer", "VirtualDeviceId": binding["Id"]}]}]
    assert manager.get("/virtuals") == [binding]


def test_the_real_trigger_manager_stores_the_reports(hub, dongle):
    hub.start("kindrel")
    with SerialHub(hub, real_receiver=True) as manager:
        start(manager, dongle)
        join(manager, dongle, "TS0201")
        binding = manager.bind("zigbee", NODE, TEMPERATURE)
        dongle.report(*temperature(21.5))
        [row] = wait_for(hub.readings, "the reading")
        assert (row["VirtualDeviceId"], row["DataType"], row["Data"]) == (
            binding["Id"], "double", "21.5")

        manager.api.put(f"/zigbee/virtuals/{binding['Id']}", json={**binding, "AreaId": ""})
        dongle.report(*temperature(22))
        manager.wait_for_log("Fail to send data reading to loomix")


def test_a_disabled_binding_gets_nothing_beside_enabled_ones(manager):
    dongle = DongleV2()
    start(manager, dongle)
    join(manager, dongle, "TS0201")
    join(manager, dongle, "TS0201", OTHER_NODE)
    manager.bind("zigbee", NODE, TEMPERATURE)
    manager.bind("zigbee", NODE, HUMIDITY, enabled=False)
    manager.bind("zigbee", OTHER_NODE, HUMIDITY)

    dongle.report(*humidity(40))
    dongle.report(*humidity(50, OTHER_NODE))
    manager.readings(1)
    manager.process.stop()  # It sends what it has before it ends.
    assert [reading["Data"] for reading in manager.readings()] == ["50"]


def test_every_kind_of_a_known_model_has_a_description_that_gives_readings(manager):
    word, single = struct.Struct("<H").pack, struct.Struct("<f").pack
    reports = {
        "lumi.weather": [(0x0402, (0, 0x29, word(2150))), (0x0405, (0, 0x21, word(4000))),
                         (0x0403, (0x10, 0x29, word(10130)))],
        "lumi.sensor_magnet": [(0x0006, (0, 0x10, b"\1"))],
        "lumi.remote.b1": [(0x0012, (0x55, 0x21, word(2)))],
        "lumi.remote.b2": [(0x0012, (0x55, 0x21, word(2)))],
        "lumi.vibration": [(0x0101, (0x55, 0x21, word(1)), (0x503, 0x21, word(45)),
                            (0x505, 0x23, b"\7\0\0\0"), (0x508, 0x25, b"\11\0\0\0\0\0"))],
        "lumi.sensor_motion": [(0x0406, (0, 0x18, b"\1"))],
        "lumi.sensor_wleak.aq1": [(0x0500, (2, 0x19, word(1)))],
        "velmor co2": [(0x040D, (0, 0x39, single(415)))],
        "velmor.multi.sensor": [(0x0402, (0, 0x29, word(100))), (0x0405, (0, 0x21, word(200))),
                                (0x0400, (0, 0x21, word(300))), (0x0403, (0, 0x29, word(1013))),
                                (0xFD01, (3, 0x39, single(0.5)), (4, 0x39, single(-1)))],
        "rmb29_00.00.05.10tc": [(0x0500, (2, 0x19, word(4)))],
    }
    dongle = DongleV2()
    start(manager, dongle)

    kinds = 0
    for number, (model, frames) in enumerate(reports.items()):
        node = f"00-00-00-00-00-00-01-{number:02X}"
        join(manager, dongle, model, node)
        for kind in manager.get(f"{NODES}/{node}")["SupportedKindIds"]:
            manager.bind("zigbee", node, kind)
            kinds += 1
        for frame in frames:
            dongle.report(node, *frame)

    values = {}
    for reading in manager.readings(kinds):
        kind = manager.get(f"/datakinds/{reading['KindId']}")
        assert reading["DataType"] == kind["DataPoint"]["Type"], kind
        values[kind["Name"]] = reading["Data"]
    assert values["Weather Sensor Air Pressure"] == "1013"
    assert values["Door and Window Contact"] == values["Water Leak Sensor"] == "1"
    assert (values["Wireless Button"], values["Wireless Double Button"]) == ("2", "1")
    assert json.loads(values["Velmor Multi Sensor Motion"]) == {"x-g-force": 0.5, "y-g-force": -1}
    assert json.loads(values["Zigbee Zone Status"])["Tamper"]


def test_lights_and_plugs_are_driven(manager, dongle):
    start(manager, dongle)
    light = join(manager, dongle, "velmor light")
    outlet = join(manager, dongle, "lumi.plug", OTHER_NODE)
    assert [found["DeviceId"] for found in manager.get("/zigbee/lights")] == [NODE]
    assert manager.get("/types/VLight") == [manager.get(f"/zigbee/lights/{NODE}")]

    def set_light(node=NODE, **setting):
        return manager.api.post(f"/zigbee/lights/{node}/set", json=setting)

    assert set_light(On=True, Color="green", Brightness=50).text == '""'
    assert (light.state["hue"], light.state["level"]) == (128, 127)
    set_light(Color="blue")
    assert (light.state["on"], light.state["hue"]) == (0, 128)
    # A brightness beyond the whole or below none is the light at its brightest or darkest.
    for brightness, level in (101, 254), (150, 254), (2**31 - 1, 254), (-1, 0), (100, 254):
        assert set_light(On=True, Brightness=brightness).ok
        assert light.state["level"] == level, brightness
    assert failure(set_light(OTHER_NODE, On=True)) == (404, "device not found")

    switch = f"{NODES}/{OTHER_NODE}/set"
    assert manager.api.post(switch, json={}).ok and outlet.state == {}
    assert manager.api.post(switch, json={"On": True}).ok and outlet.state == {"on": 1}
    assert manager.api.post(switch, json={"On": "yes"}).status_code == 400
    assert manager.api.post(switch, data="{} {}").status_code == 400

    del dongle.devices[OTHER_NODE]  # The dongle's own "device not found" is no 404.
    status, text = failure(manager.api.post(switch, json={"On": False}))
    assert status == 500 and text.startswith("fail to set device: ")


def test_the_distance_sensor_measures_while_it_is_bound_and_on_request(manager):
    manager.support(ZIGBEE_V1, ReceiveType="zigbee", Baudrate=115200,
                    Set={"VelmorDistanceInterval": 1})
    dongle = DongleV1()
    start(manager, dongle)
    sensor = join(manager, dongle, "velmor laser")

    def run(name):
        return manager.api.post(f"/types/vdistance/{NODE}/action", json={"Name": name})

    assert run("SingleMeasure").json() == {"Name": "SingleMeasure", "Output": 1.23}
    assert run("TurnOn").json() == {"Name": "TurnOn", "Output": None}
    wait_for(lambda: sensor.state.get("laser") == 1, "the laser")
    assert failure(run("turnon")) == (400, "invalid action")

    manager.bind("zigbee", NODE, DISTANCE)
    assert manager.readings(1)[0]["Data"] == "1.23"

    # After a restart the stored binding starts the measuring as soon as the sensor is listed.
    sensor.reading = "2.2345"
    manager.restart()
    wait_for(lambda: manager.readings()[-1]["Data"] == "2.23", "a new measurement")


def test_a_bound_distance_sensor_measures_once_its_model_is_learnt_again(manager):
    manager.support(ZIGBEE_V1, ReceiveType="zigbee", Baudrate=115200,
                    Set={"VelmorDistanceInterval": 1})
    dongle = DongleV1()
    start(manager, dongle)
    join(manager, dongle, "velmor laser")
    manager.bind("zigbee", NODE, DISTANCE)
    manager.readings(1)

    # Forgotten, it comes back unknown and is a laser again only when it tells its model.
    assert manager.api.delete(f"{NODES}/{NODE}").ok
    dongle.leave(NODE)
    wait_for(lambda: not manager.api.get(f"{NODES}/{NODE}").ok, "the leave")
    sensor = join(manager, dongle, "velmor laser")
    sensor.reading = "2.2345"
    wait_for(lambda: sensor.state.get("laser") == 1, "the laser")
    wait_for(lambda: manager.readings()[-1]["Data"] == "2.23", "a new measurement")


def test_the_matrix_is_driven(manager):
    dongle = DongleV1()
    start(manager, dongle)
    matrix = join(manager, dongle, "velmor matrix")

    def run(name, **arguments):
        return manager.api.post(f"/types/vmatrix/{NODE}/action",
                                json={"Name": name, "Args": arguments})

    bitmap = bytes(range(256)) * 3
    assert run("SetBitmap", Bitmaps=[base64.b64encode(bitmap).decode()]).ok
    wait_for(lambda: matrix.bitmaps == [bitmap], "the bitmap")
    assert run("SetBrightness", Brightness=100).ok
    wait_for(lambda: matrix.state.get("brightness"), "the brightness")
    assert failure(run("SetBrightness", Brightness=101)) == (400, "invalid action parameters")


def test_a_slow_dongle_answers_each_of_two_requests_at_once_with_its_own_reply(manager):
    """The dongle answers in the order that it is asked, and the first reply went to the later of
    two requests with one command: the plug that the dongle did not know was said to be switched,
    and the one that it switched was said to have failed."""
    with DongleV1() as dongle:
        start(manager, dongle)
        known = join(manager, dongle, "lumi.plug", clusters=(zigbee_v1.ON_OFF,))
        join(manager, dongle, "lumi.plug", OTHER_NODE, clusters=(zigbee_v1.ON_OFF,))
        for node in NODE, OTHER_NODE:
            manager.wait_for_device(f"{NODES}/{node}", lambda found: found["Functions"])
        del dongle.devices[OTHER_NODE]
        dongle.delay = 1

        def switch(node):
            return manager.api.post(f"{NODES}/{node}/set", json={"On": True})

        with concurrent.futures.ThreadPoolExecutor(2) as pool:
            forgotten = pool.submit(switch, OTHER_NODE)
            # Once it is written, and while the dongle is still at work on it; `received` is read
            # without the lock that the dongle holds meanwhile.
            request = struct.pack("<2xHB", zigbee_v1.Command.ON_OFF, 10) + address(OTHER_NODE)
            wait_for(lambda: request in dongle.received, "the first request")
            switched = pool.submit(switch, NODE)
            assert (switched.result().status_code, known.state) == (200, {"on": 1})
            assert failure(forgotten.result()) == (500, "fail to set device: Device not found")


def test_joining_closes_and_a_removed_device_is_mailed_about(hub, manager, dongle):
    start(manager, dongle)
    join(manager, dongle, "lumi.weather")
    base = f"/zigbee/dongles/{dongle.ID}"
    remove = f"{base}/devices/{NODE}/remove"

    assert failure(manager.api.post(f"{base}/permitjoin/soon")) == (400, "invalid duration")
    for seconds in 0, 255, 2**32 + 1:
        assert failure(manager.api.post(f"{base}/permitjoin/{seconds}")) == (
            500, "permit join duration should be < 255s")

    assert manager.api.post(f"{base}/permitjoin/254").json()["Network"]["PermitJoin"]
    assert failure(manager.api.post(remove)) == (
        500, "remove device during permit join enabled not allowed")
    assert not manager.api.post(f"{base}/permitjoin/off").json()["Network"]["PermitJoin"]
    assert manager.api.post(f"{base}/permitjoin/1").ok
    manager.wait_for_device(base, lambda found: not found["Network"]["PermitJoin"])

    renamed = manager.api.put(f"{NODES}/{NODE}", json={"Name": "Hall"})
    assert renamed.text.endswith("}\n") and renamed.json()["Name"] == "Hall"
    with WebServer.instead_of(hub, "marbeck") as control:
        assert manager.api.post(remove).json() == []
        [request] = control.wait_for_requests()
    mail = json.loads(request.body)
    assert request.path == "/internal/adminmail"
    assert mail["Subject"] == f"Loomix Notification: {os.uname().nodename} Hall has left"
    assert f"Device Id: {NODE}\nDevice name: Hall\nDevice model: lumi.weather\n" in mail["Body"]


def test_a_device_that_keeps_joining_and_leaving_is_mailed_about_once(hub, manager):
    with DongleV2() as dongle, WebServer.instead_of(hub, "marbeck") as control:
        start(manager, dongle)
        join(manager, dongle, "lumi.weather")
        for _ in range(200):
            dongle.leave(NODE)
            dongle.join(NODE, "lumi.weather")
        dongle.leave(NODE)
        wait_for(lambda: manager.get(NODES) == [], "the last leave")
        join(manager, dongle, "TS0201", node=OTHER_NODE)
        dongle.leave(OTHER_NODE)
        # The mails go out in turn: once the other node's has come, so has every earlier one.
        wait_for(lambda: any(OTHER_NODE.encode() in request.body for request in control.requests),
                 "the mail about the other node")
    mails = [json.loads(request.body) for request in control.requests]
    about = [node for mail in mails for node in (NODE, OTHER_NODE) if f"Id: {node}\n" in mail["Body"]]
    assert about == [NODE, OTHER_NODE], len(mails)


def test_a_notice_without_its_device_is_passed_over_and_a_refusal_with_data_is_read(manager):
    with DongleV2() as dongle:
        start(manager, dongle)
        join(manager, dongle, "TS0201")
        manager.bind("zigbee", NODE, TEMPERATURE)
        dongle.send(frame(Command.DEVICE_JOINED) + dongle.report_frame(*temperature(1)))
        manager.readings(1)
        assert [found["DeviceId"] for found in manager.get(NODES)] == [NODE]

        del dongle.devices[NODE]  # Forgotten by the dongle alone.
        started = time.monotonic()
        assert failure(manager.api.post(f"{NODES}/{NODE}/remove")) == (500, "device not found")
        assert time.monotonic() - started < 2


def test_the_real_control_manager_sends_the_mail(hub, manager, actions):
    hub.start("marbeck", env={"SSL_CERT_FILE": str(hub.certificate)})
    dongle = DongleV2()
    start(manager, dongle)
    join(manager, dongle, "TS0201")

    with SmtpServer((hub.certificate, hub.key)) as server:
        assert hub.api("marbeck").put("/api/settings/notification", json={
            "Host": "localhost", "Port": server.port, "Username": "hub",
            "Password": actions.encrypt("sesame"), "Sender": "hub@example.com",
            "Recipient": "admin@example.com"}).ok
        assert manager.api.post(f"{NODES}/{NODE}/remove").ok
        [mail] = wait_for(lambda: server.mails, "the mail")
    assert mail.message["Subject"].endswith("TS0201-sensor1 has left")
    assert f"Device Id: {NODE}" in mail.message.get_content().splitlines()


def test_a_reset_empties_the_network(manager, dongle):
    dongle.add(NODE, "TS0201")
    start(manager, dongle)
    manager.wait_for_device(f"{NODES}/{NODE}")

    assert manager.api.post(f"/zigbee/dongles/{dongle.ID}/reset").json()["Network"] is None
    assert manager.get(NODES) == [] and not dongle.devices
    assert manager.api.post(f"/zigbee/dongles/{dongle.ID}/permitjoin").json()["Network"]["PermitJoin"]


def test_the_next_good_frame_after_noise_is_taken(manager, dongle):
    start(manager, dongle)
    join(manager, dongle, "TS0201")
    manager.bind("zigbee", NODE, TEMPERATURE)

    good = dongle.report_frame(*temperature(99))
    noises = [bytes(range(256)), good[:-3], good[:-1] + bytes([good[-1] ^ 1]), good[:1] + b"\xFF" * 40]
    for count, noise in enumerate(noises, 1):
        dongle.send_alone(noise)
        dongle.send_alone(dongle.report_frame(*temperature(count)))
        manager.readings(count)
    assert [reading["Data"] for reading in manager.readings()] == ["1", "2", "3", "4"]


def test_frames_after_noise_are_taken_whatever_the_reads_that_carry_them(manager, dongle):
    start(manager, dongle)
    join(manager, dongle, "TS0201")
    manager.bind("zigbee", NODE, TEMPERATURE)

    good = dongle.report_frame(*temperature(99))
    noises = [b"\x00", bytes(range(256)), good[:-3], good[:-1] + bytes([good[-1] ^ 1])]
    for count, noise in enumerate(noises, 1):
        for value in (2 * count - 1, 2 * count):
            frame = dongle.report_frame(*temperature(value))
            with dongle.lock:  # No reply of the dongle's comes between the two.
                dongle.send_alone(noise + frame[:5])
                dongle.send_alone(frame[5:])
            noise = b""
        manager.readings(2 * count)
    assert [reading["Data"] for reading in manager.readings()] == [str(n) for n in range(1, 9)]


def test_a_device_cannot_speak_for_another_in_a_command_that_is_not_read(manager):
    with DongleV1() as dongle:
        start(manager, dongle)
        join(manager, dongle, "TS0201")
        join(manager, dongle, "TS0201", node=OTHER_NODE)
        manager.bind("zigbee", NODE, TEMPERATURE)

        forged = zigbee_v1.frame(zigbee_v1.Command.DEVICE_LEFT, address(NODE))
        with dongle.lock:
            dongle.cluster_command(OTHER_NODE, zigbee_v1.ON_OFF, 0x01, forged)
            dongle.report(*temperature(5))
        manager.readings(1)
        assert sorted(found["DeviceId"] for found in manager.get(NODES)) == [NODE, OTHER_NODE]


def test_a_device_cannot_speak_for_another_in_bytes_after_its_report(manager, dongle):
    start(manager, dongle)
    join(manager, dongle, "TS0201")
    join(manager, dongle, "TS0201", node=OTHER_NODE)
    manager.bind("zigbee", NODE, TEMPERATURE)

    node, cluster, (attribute, data_type, value) = temperature(5, OTHER_NODE)
    report = address(node) + struct.pack("<BHBHB", 1, cluster, 1, attribute, data_type) + value
    forged = dongle._frame(dongle._COMMANDS.DEVICE_LEFT, address(NODE) + dongle._LEFT_PADDING)
    with dongle.lock:
        dongle.send(dongle._frame(dongle._COMMANDS.DATA_REPORT, report + forged))
        dongle.report(*temperature(6))
    assert [reading["Data"] for reading in manager.readings(1)] == ["6"]
    assert sorted(found["DeviceId"] for found in manager.get(NODES)) == [NODE, OTHER_NODE]


def test_readings_resume_after_replugging_and_after_a_restart(manager, dongle):
    start(manager, dongle)
    join(manager, dongle, "TS0201")
    manager.bind("zigbee", NODE, TEMPERATURE)
    manager.api.put(f"{NODES}/{NODE}", json={"Name": "Cellar"})

    def expect_readings_of(degrees):
        def arrives():
            dongle.report(*temperature(degrees))
            time.sleep(0.1)
            return str(degrees) in [reading["Data"] for reading in manager.readings()]
        wait_for(arrives, "a reading")

    # Back before two polls have missed it. What the dongle sends before the manager has made the
    # new terminal raw would be mangled there and echoed back, as on any port left in its default
    # mode, so it reports only once the manager has taken the port up again.
    manager.unplug()
    dongle.plug()
    plug(manager, dongle)
    dongle.wait_until_started()
    expect_readings_of(1)

    # Gone for good, at no cost while its port is still open.
    manager.unplug()
    began, used = time.monotonic(), cpu_seconds(manager.process.pid)
    wait_for(lambda: manager.hub.log("tollick").count("Zigbee dongle removed") == 2, "the removal")
    assert cpu_seconds(manager.process.pid) - used < (time.monotonic() - began) / 10
    assert manager.get("/zigbee/dongles") == []

    dongle.plug()
    plug(manager, dongle)
    dongle.wait_until_started()
    expect_readings_of(2)

    manager.restart()
    expect_readings_of(3)
    assert wait_for_model(manager, "TS0201")["Name"] == "Cellar"



def test_a_reset_that_its_client_leaves_still_empties_the_network(manager, dongle):
    """The receiver forgets its network as soon as it is asked; a client that left before its
    answer ended the wait for it, and the manager kept listing the devices of a network that was
    gone."""
    dongle.add(NODE, "TS0201")
    start(manager, dongle)
    manager.wait_for_device(f"{NODES}/{NODE}")
    answer = dongle._reply

    def answer_late(request, data):
        if type(dongle)._HANDLERS.get(request.command) is Dongle._forget_network:
            time.sleep(2)
        answer(request, data)

    dongle._reply = answer_late
    with pytest.raises(requests.exceptions.ReadTimeout):
        manager.api.post(f"/zigbee/dongles/{dongle.ID}/reset", timeout=0.5)
    assert not dongle.devices
    wait_for(lambda: manager.get(NODES) == [], "the manager's empty network")


def test_a_dongle_that_claims_endless_devices_holds_up_no_other_for_long(manager):
    """Each device of a first-generation table costs a request; a dongle that claimed 65,535 kept
    the USB watcher busy for 55 minutes with its start, and another dongle plugged in meanwhile
    was not taken up."""
    class Boastful(DongleV1):
        def _device_count(self, _):
            return struct.pack("<H", 65535)

        _HANDLERS = {**DongleV1._HANDLERS, zigbee_v1.Command.DEVICE_COUNT: _device_count}

    with Boastful() as boastful, DongleV1() as other:
        boastful.add(NODE, "TS0201")
        manager.plug(boastful, ZIGBEE_V1)
        manager.start()
        boastful.wait_until_started()
        manager.plug(other, ZIGBEE_V1, name="ttyUSB1")
        other.wait_until_started()
        assert len(boastful.asked(zigbee_v1.Command.DEVICE_INFO)) == 256
        manager.wait_for_log("Read only the first 256 of 65535 devices")


def test_zone_notices_keep_a_sensor_of_the_network_alive_and_leave_no_status_of_others(manager):
    """The ids of a notice are the dongle's word; each that was kept alive was stored for good, and
    5,000 notices of ids outside the network stored 5,000 statuses."""
    with DongleV1() as dongle:
        start(manager, dongle)
        join(manager, dongle, "rmb29_00.00.05.10tc")

        def notice_seen(last_seen):
            dongle.notify_zone(NODE, 4)
            return manager.wait_for_device(
                f"{NODES}/{NODE}", lambda found: found["Status"]["LastSeen"] != last_seen)

        seen = notice_seen(manager.get(f"{NODES}/{NODE}")["Status"]["LastSeen"])
        for number in range(1000):
            dongle.notify_zone(f"00-00-00-00-00-01-{number >> 8:02X}-{number & 0xFF:02X}", 4)
        notice_seen(seen["Status"]["LastSeen"])

        store = manager.hub.path("/var/opt/loomix/tollick/db/tollick_reg.db")
        with contextlib.closing(sqlite3.connect(store, timeout=30)) as database:
            assert database.execute("SELECT device_id FROM DeviceStatus").fetchall() == [(NODE,)]


def test_a_slow_dongle_holds_up_another_for_half_a_minute_at_most(manager):
    """A dongle's start holds the USB watcher up; one that took half a second over each request
    held it for each request of its device table, so that another dongle plugged in meanwhile waited
    50 s behind 60 devices, and would have waited half an hour behind 256 devices at 4.9 s each."""
    with DongleV1() as slow, DongleV1() as other:
        for number in range(60):
            slow.add(f"00-00-00-00-00-00-02-{number:02X}", "TS0201")
        slow.delay = 0.5
        manager.plug(slow, ZIGBEE_V1)
        manager.start()
        slow.wait_until_asked(zigbee_v1.Command.VERSION)
        began = time.monotonic()
        manager.plug(other, ZIGBEE_V1, name="ttyUSB1")
        other.wait_until_asked(zigbee_v1.Command.VERSION)
        assert time.monotonic() - began < 40


def test_a_slow_second_generation_dongle_answers_each_of_two_lights_set_at_once(manager):
    """Nothing but its command ties a reply to a request, and a reply went to the request last
    written with that command: of two lights set at once, the first was set and said to have failed
    with "endpoint error", its requests having waited in vain for the replies that the second took."""
    with DongleV2() as dongle:
        start(manager, dongle)
        lights = [join(manager, dongle, "velmor light", node) for node in (NODE, OTHER_NODE)]
        dongle.delay = 0.2

        def set_light(node, color):
            setting = {"On": True, "Color": color, "Brightness": 50}
            return manager.api.post(f"/zigbee/lights/{node}/set", json=setting)

        with concurrent.futures.ThreadPoolExecutor(2) as pool:
            first = pool.submit(set_light, NODE, "green")
            time.sleep(0.05)  # While the first waits for the dongle.
            second = pool.submit(set_light, OTHER_NODE, "blue")
            assert [first.result().text, second.result().text] == ['""', '""']
        assert [light.state["hue"] for light in lights] == [128, 239]
