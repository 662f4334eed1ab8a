"""The kinds that drive Zigbee and serial devices: from doverin through tollick to the device."""

import io
import json
import os
import threading

import pynmea2
import pytest
from PIL import Image

from support.modbus import ModbusSlave
from support.process import wait_for
from support.serial_hub import GPS, MODBUS, ZIGBEE_V1
from support.serial_peer import SerialPeer
from support.web import WebServer
from support.zigbee_v1 import DongleV1

FIRST, SECOND, THIRD = (f"00-0D-0A-11-13-03-00-0{digit}" for digit in "ABC")
LIGHT = {"On": True, "Color": "green", "Brightness": 50}
TEXT = {"Input": "ASCII", "On": True, "Content": "T", "Brightness": 100}
POSITION = {"RMCGGA": "RMC", "GSA": False, "VTG": False}
READ_COIL = {"SlaveAddress": "17", "FunctionCode": "ReadCoils", "Address": "0"}


def start_network(serial_hub, *models):
    """A dongle, and a device of each model under the identifiers FIRST, SECOND and so on."""
    dongle = serial_hub.plug(DongleV1(), ZIGBEE_V1)
    serial_hub.start()
    dongle.wait_until_started()
    devices = []
    for node, model in zip((FIRST, SECOND, THIRD), models):
        devices.append(dongle.join(node, model))
        serial_hub.wait_for_device(f"/zigbee/dongles/-/devices/{node}",
                                   lambda found: found["ModelName"] == model)
    return dongle, *devices


def start_port(serial_hub, device, usb_id):
    serial_hub.plug(device, usb_id)
    serial_hub.start().wait_for_device("/serial/devices/ttyUSB0",
                                       lambda found: found["Status"]["Online"] == 1)
    return device


def stand_in(hub, answer):
    """In place of tollick, with the devices "a" and "b" of every kind, for what it cannot show."""
    def serve(request):
        return (200, [{"DeviceId": "a"}, {"DeviceId": "b"}]) if request.method == "GET" else answer(request)
    return WebServer.instead_of(hub, "tollick", serve)


def picture_file(picture, file_format, **options):
    content = io.BytesIO()
    picture.save(content, file_format, **options)
    return content.getvalue()


def test_plugs_are_switched_and_a_refusal_fails_after_the_others(serial_hub, actions):
    dongle, aqara, outlet, _ = start_network(
        serial_hub, "lumi.plug.maus01", "TRADFRI control outlet", "velmor light")
    assert actions.out("AqaraSmartPlug", {"On": True}, payload=7, variables={"x": 1}) == {"Payload": 7}
    assert aqara.state == outlet.state == {"on": 1}

    actions.run("AqaraSmartPlug", {"On": False, "DeviceId": f" {FIRST.lower()} ,unknown"})
    assert (aqara.state["on"], outlet.state["on"]) == (0, 1)
    for wanted in THIRD, ",":
        assert actions.fail("AqaraSmartPlug", {"On": True, "DeviceId": wanted}) == (
            f"component: AqaraSmartPlug: no aqara smart plug match {wanted}")

    del dongle.devices[FIRST]
    assert actions.fail("AqaraSmartPlug", {"On": False, "DeviceId": f"{FIRST},{SECOND}"}).startswith(
        "component: AqaraSmartPlug: error response [500] fail to set device: ")
    assert outlet.state["on"] == 0


def test_lights_are_set_and_one_that_fails_fails_the_run_after_the_others(serial_hub, actions):
    dongle, _, light = start_network(serial_hub, "velmor light", "velmor light")
    assert actions.run("VelmorLight", {**LIGHT, "DeviceId": f"{FIRST},{SECOND}"}, payload="x") == "x"

    del dongle.devices[FIRST]
    light.state.clear()
    assert actions.fail("VelmorLight", {**LIGHT, "DeviceId": f"{FIRST},{SECOND}"}).startswith(
        "component: VelmorLight: error response [500] ")
    assert (light.state["hue"], light.state["level"]) == (128, 127)
    wait_for(lambda: f"failed to set light {FIRST}: error response [500]" in actions.log(), "the warning")


def test_each_kind_tells_when_it_has_no_device(serial_hub, actions):
    serial_hub.start()
    for kind, properties, label in [
        ("AqaraSmartPlug", {"On": True}, "aqara smart plug"), ("VelmorLight", LIGHT, "velmor light"),
        ("VelmorDistance", {}, "velmor distance"), ("VelmorMatrix", TEXT, "velmor matrix"),
        ("GPS", POSITION, "gps device"), ("ModbusRTUMaster", READ_COIL, "Modbus device"),
    ]:
        assert actions.fail(kind, properties) == f"component: {kind}: no {label} found"


def test_wrong_properties_fail_before_the_manager_is_asked(actions):
    write = {**READ_COIL, "FunctionCode": "WriteSingleRegister"}
    for kind, properties, error in [
        ("AqaraSmartPlug", {}, 'no property "On"'),
        ("VelmorLight", {**LIGHT, "Color": "Red"}, '"Color": the value must be valid value'),
        ("VelmorLight", {**LIGHT, "On": False, "Brightness": 101}, "must be between 0 and 100"),
        ("VelmorMatrix", {**TEXT, "Input": "ascii"}, '"Input": the value must be valid value'),
        ("GPS", {**POSITION, "RMCGGA": "VTG"}, '"RMCGGA": the value must be valid value'),
        ("ModbusRTUMaster", {**READ_COIL, "FunctionCode": "1"}, "the value must be valid value"),
        ("ModbusRTUMaster", {**READ_COIL, "SlaveAddress": " 0X11"}, "error parsing value 0X11: "),
        ("ModbusRTUMaster", {**READ_COIL, "Address": "65536"}, "error parsing value 65536: "),
        ("ModbusRTUMaster", {**READ_COIL, "Quantity": 65536}, "property 'Quantity' is too high"),
        ("ModbusRTUMaster", {**write, "Data": "1,256"}, "256 must not be greater than 255 (0xFF)"),
        ("ModbusRTUMaster", {**write, "Data": ""}, '"Data": the value must be not empty'),
        ("VelmorDistance", {}, "refused"),
    ]:
        assert error in actions.fail(kind, properties)


def test_distances_are_a_list_unless_one_sensor_is_named(serial_hub, actions):
    _, sensor = start_network(serial_hub, "velmor laser")
    assert actions.run("VelmorDistance") == [1.23]
    assert actions.run("VelmorDistance", {"DeviceId": f"{FIRST},{SECOND}"}) == 1.23
    assert actions.run("VelmorDistance", {"DeviceId": f"{FIRST},{FIRST}"}) == [1.23, 1.23]

    sensor.reading = "ERR-15"
    assert actions.fail("VelmorDistance") == ("component: VelmorDistance: weak signal: "
                                              "please try to keep device still and remove the obstruction")


def test_a_position_holds_the_chosen_sentences(serial_hub, actions):
    receiver = start_port(serial_hub, SerialPeer(), GPS)
    fix = pynmea2.GGA("GP", "GGA", ("225446", "4916.45", "N", "12311.12", "W", "1", "08", "0.9",
                                    "545.4", "M", "46.9", "M", "", ""))
    receiver.send(fix.render(newline=True).encode())

    chosen = {"RMCGGA": "gga", "GSA": True, "VTG": False, "DeviceId": "ttyusb0"}
    wait_for(lambda: actions.run("GPS", chosen)["GGA"]["Altitude"] == 545.4, "the fix")
    assert set(actions.run("GPS", chosen)) == {"DeviceId", "GGA", "GSA"}
    [record] = actions.run("GPS", {**POSITION, "VTG": True})
    assert set(record) == {"DeviceId", "RMC", "VTG"} and record["DeviceId"] == "ttyUSB0"


def test_a_modbus_slave_is_written_and_read(serial_hub, actions):
    slave = start_port(serial_hub, ModbusSlave(address=17), MODBUS)

    def request(function, address, **more):
        return {"SlaveAddress": " 0x11 ", "FunctionCode": function, "Address": address,
                "ResponseTimeout": 400, "DeviceId": "ttyUSB0", **more}

    def exchange(*arguments, **more):
        return actions.run("ModbusRTUMaster", request(*arguments, **more))["ResponseData"]

    assert exchange("WriteSingleRegister", "1", Data="255") == [1, 255]
    assert exchange("WriteMultipleRegisters", "0x2", Quantity=2, Data="0x12, 0x34,1,0") == [2, 2]
    assert slave.holding_registers(0, 4) == [1000, 255, 0x1234, 256]
    assert exchange("ReadHoldingRegisters", "0", Quantity=4) == [1000, 255, 0x1234, 256]
    assert exchange("ReadInputRegisters", "99") == [1099]
    assert exchange("WriteSingleCoil", "0", Data="0xFF,0") == [0, 0xFF00]
    assert exchange("WriteMultipleCoils", "2", Quantity=3, Data="5") == [2, 3]
    assert exchange("ReadDiscreteInputs", "0") == [0] * 8

    [record] = actions.run("ModbusRTUMaster", {**READ_COIL, "Quantity": 5})
    assert (record["DeviceId"], record["ResponseData"][:5]) == ("ttyUSB0", [1, 0, 1, 0, 1])
    assert actions.fail("ModbusRTUMaster", request("ReadHoldingRegisters", "500")) == (
        "component: ModbusRTUMaster: error response [500] for the device ttyUSB0: "
        "(0x02) illegal data address")


def test_the_modbus_wait_goes_to_the_adapter_as_given(hub, actions):
    sent = []

    def answer(request):
        sent.append(json.loads(request.body)["Args"]["Timeout"])
        return 200, {"Output": {"ResponseRaw": [17, 1, 1, 1], "ResponseData": [1]}}

    with stand_in(hub, answer):
        for more in {}, {"ResponseTimeout": 500}, {"ResponseTimeout": 12000}:
            actions.run("ModbusRTUMaster", {**READ_COIL, "DeviceId": "a", **more})
    assert sent == [1000, 500, 12000]


def test_odd_replies_are_worded_by_kind(hub, actions):
    # One stand-in for all rows: doverin keeps its connection to the one it first reached, so a
    # stand-in opened anew for a row would see none of that row's requests.
    row = {}
    with stand_in(hub, lambda _: row["answer"]) as manager:
        for kind, properties, row["answer"], error in [
            ("VelmorDistance", {}, (500, {"error": "device is being used"}),
             "device is being used"),
            ("VelmorDistance", {}, (500, "oops"), "error response: oops"),
            ("VelmorDistance", {}, (200, {"Output": "far"}), "unexpected output (string)far"),
            ("GPS", POSITION, (500, {"error": "weak signal"}), "error response [500] weak signal"),
            ("GPS", POSITION, (500, ""), "decode response: EOF"),
            ("GPS", POSITION, (200, ""), "failed to decode result: EOF"),
            ("ModbusRTUMaster", READ_COIL, (200, {"Output": {"ResponseRaw": None}}),
             "no response received from a"),
            ("VelmorMatrix", TEXT, (404, "gone"), "error response [404] gone"),
        ]:
            manager.requests.clear()
            assert actions.fail(kind, properties) == f"component: {kind}: {error}"
            # The first device's failure ends the run: the second is not asked.
            driven = [request.path for request in manager.requests if request.method != "GET"]
            assert driven and all("/a/" in path for path in driven), (kind, driven)


def test_a_listing_that_failed_drives_no_device(hub, actions):
    # A refusal that carries a list in its body was taken as the list of devices.
    status = [404, 500]
    listed = lambda _: (status[0], [{"DeviceId": "a"}, {"DeviceId": "b"}])
    with WebServer.instead_of(hub, "tollick", listed) as manager:
        for _ in 404, 500:
            assert actions.fail("VelmorDistance", {}).startswith("component: VelmorDistance: ")
            assert [request.path for request in manager.requests] == ["/types/vdistance"]
            manager.requests.clear()
            status.pop(0)


@pytest.fixture
def display(serial_hub):
    return start_network(serial_hub, "velmor matrix")[1]


def show(actions, display, **properties):
    """The picture that arrives at the display."""
    display.bitmaps.clear()
    assert actions.run("VelmorMatrix", {**TEXT, **properties}, payload=1) == 1
    [bitmap] = wait_for(lambda: display.bitmaps, "the picture")
    return Image.frombytes("RGB", (16, 16), bitmap)


def test_a_display_shows_texts_and_readings_and_is_switched_off(actions, display):
    letter = show(actions, display, TextColor="auto")
    assert letter.getbbox() == (6, 4, 11, 13) and letter.getpixel((8, 12)) == (255, 255, 255)
    assert display.state["brightness"] > 0

    letters = show(actions, display, Content="TTT", TextColor="OrangeRed")
    assert letters.getbbox() == (2, 4, 14, 13) and letters.getpixel((4, 12)) == (255, 69, 0)
    assert show(actions, display, TextColor="Auto").getbbox() is None
    assert show(actions, display, Input="TempC", Content=5, TextColor="auto").getpixel((6, 10)) == (0, 0, 255)

    actions.run("VelmorMatrix", {"Input": "File", "On": False})
    wait_for(lambda: display.state.get("on") == 0, "the darkness")


def test_a_display_shows_picture_files(actions, display):
    source = Image.frombytes("RGB", (16, 16), bytes(range(256)) * 3)
    for content in [picture_file(source, "BMP"), picture_file(source.quantize(), "BMP"),
                    picture_file(source, "JPEG", progressive=True),
                    picture_file(source.convert("L"), "JPEG"), picture_file(source.convert("CMYK"), "JPEG")]:
        actions.write_data("picture", content)
        expected = Image.open(io.BytesIO(content)).convert("RGB").tobytes()
        assert show(actions, display, Input="File", Content="picture").tobytes() == expected

    unreadable = "failed to get pixels from image file: "
    for content, error in [
        (picture_file(source, "PNG"), unreadable + "image: unknown format"),
        (picture_file(source, "JPEG")[:-20], unreadable + "invalid JPEG format: "),
        (picture_file(source.resize((17, 16)), "JPEG"), "invalid image: 17x16 image not allowed"),
        (picture_file(source.resize((8, 8)), "BMP"), "bitmap should be 16x16 with 3 color channels"),
    ]:
        actions.write_data("picture", content)
        assert error in actions.fail("VelmorMatrix", {**TEXT, "Input": "File", "Content": "picture"})
    assert unreadable + "failed to open" in actions.fail("VelmorMatrix", {**TEXT, "Input": "File"})
    # A pipe held the run for good, past its cancelling, and a device was read for 16 MiB.
    os.mkfifo(actions.data("pipe"))
    for content in "pipe", "/dev/zero":
        assert actions.fail("VelmorMatrix", {**TEXT, "Input": "File", "Content": content}).endswith(
            "not a regular file")
    with open(actions.data("huge"), "wb") as huge:
        huge.truncate(17 << 20)
    assert actions.fail("VelmorMatrix", {**TEXT, "Input": "File", "Content": "huge"}).endswith(
        unreadable + "too large")


@pytest.mark.parametrize("brightness_status", [200, 500])
def test_a_slow_display_counts_as_served_but_keeps_an_earlier_failure(hub, actions, brightness_status):
    finished = threading.Event()

    def answer(request):
        if request.json()["Name"] == "SetBitmap":
            finished.wait(60)
        return brightness_status, "dim"

    with stand_in(hub, answer):
        reply = actions.reply("VelmorMatrix", {**TEXT, "DeviceId": "a"})
        finished.set()
    assert reply["success"] == (brightness_status == 200)
    assert reply["success"] or reply["err"].endswith("error response [500] dim")


def test_a_device_listed_without_identifier_is_not_addressed(hub, actions):
    def serve(request):
        if request.method == "GET":
            return 200, [{"DeviceId": "a"}, {"Name": "joining"}, {"DeviceId": " "}]
        return 200, {"Output": 1.5}

    with WebServer.instead_of(hub, "tollick", serve) as manager:
        assert actions.run("VelmorDistance") == [1.5]
        assert actions.fail("VelmorDistance", {"DeviceId": ","}) == (
            "component: VelmorDistance: no velmor distance match ,")
        assert [request.path for request in manager.requests if request.method == "POST"] == [
            "/types/vdistance/a/action"]
