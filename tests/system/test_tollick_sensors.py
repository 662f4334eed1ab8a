"""The sensors that have a port of their own, through tollick into the store of kindrel."""

import base64
import random

import pynmea2
import pytest

from support.modbus import ModbusSlave
from support.process import wait_for
from support.serial_hub import BARCODE, GPS, MODBUS, OMRON
from support.serial_peer import SerialPeer
from support.serial_sensors import OmronSensor, Pca3xxBus, Tr7aLogger

DEVICE = "/serial/devices/ttyUSB0"
ADAPTER = "067b:2303"  # Not in the shipped list.
NOISE = random.Random(1).randbytes(100_000)


def start(manager, device, usb_id):
    """Plugs the device in, and returns a binding for each of its data kinds."""
    manager.plug(device, usb_id)
    record = manager.start().wait_for_device(DEVICE, lambda record: record["Status"]["Online"] == 1)
    kinds = record["SupportedKindIds"] or []
    return [manager.bind("serial", "ttyUSB0", kind) for kind in kinds if kind]


def run_action(manager, device_type, name, **arguments):
    return manager.api.post(f"/types/{device_type}/ttyUSB0/action",
                            json={"Name": name, "Args": arguments})


def test_a_scanner_gives_barcodes_until_it_is_unplugged(serial_hub):
    scanner = SerialPeer()
    [barcodes] = start(serial_hub, scanner, BARCODE)
    scanner.send_alone(b"4901234")
    scanner.send_alone(b"567894\r")
    serial_hub.stored(barcodes)
    scanner.send_alone(b"caf\xE9\r")
    assert serial_hub.stored(barcodes, 2) == ["4901234567894", "caf\uFFFD"]

    serial_hub.unplug()
    serial_hub.wait_for_log("Serial device removed: ttyUSB0, Barcode-sensor1")
    assert serial_hub.get("/serial/devices") == []


def test_a_scanner_that_never_ends_a_barcode_loses_only_that(serial_hub):
    scanner = SerialPeer()
    [barcodes] = start(serial_hub, scanner, BARCODE)
    endless = NOISE.replace(b"\r", b"")
    scanner.send_alone(endless[:200])
    scanner.send_alone(endless[200:300])  # Too long now to be a barcode.
    scanner.send_alone(b"4901234567894\r")
    scanner.send(endless)
    scanner.send_alone(b"\r978\r")  # After the end of what was kept of the noise.

    # The readings are posted side by side, so the last may be stored before the barcode.
    def both_stored():
        stored = serial_hub.stored(barcodes)
        return stored if stored[-1] == "978" and "4901234567894" in stored else None
    stored = wait_for(both_stored, "the barcodes before and after the noise")
    assert stored[0] == "4901234567894"
    assert len(stored) <= 3


def test_a_gps_receiver_gives_its_fixes_and_answers_its_action(serial_hub):
    receiver = SerialPeer()
    [fixes] = start(serial_hub, receiver, GPS)
    assert [device["DeviceId"] for device in serial_hub.get("/types/GPS")] == ["ttyUSB0"]
    assert serial_hub.get("/types/modbus") == []
    assert run_action(serial_hub, "gps", "getgpsdata").status_code == 400
    assert run_action(serial_hub, "gps", "GetGPSData").json()["Output"]["GSA"] is None

    position = ("4916.45", "N", "12311.12", "W")
    receiver.send(NOISE + b"\r\n")
    for sentence in [
        pynmea2.RMC("GN", "RMC",
                    ("225446", "A", *position, "0.5", "54.7", "191124", "20.3", "E", "A")),
        pynmea2.VTG("GP", "VTG", ("54.7", "T", "34.4", "M", "5.5", "N", "10.2", "K", "A")),
        pynmea2.GGA("GP", "GGA",
                    ("225446", *position, "1", "08", "0.9", "545.4", "M", "46.9", "M", "", "")),
    ]:
        receiver.send(sentence.render(newline=True).encode())

    place = {"Latitude": "4916.45", "LatitudeDir": "N", "LatitudeDeg": 49.27417,
             "Longitude": "12311.12", "LongitudeDir": "W", "LongitudeDeg": -123.18533}
    assert serial_hub.stored(fixes) == [{"Course": 54.7, "SpeedKn": 5.5, "SpeedKm": 10.2, **place}]
    assert run_action(serial_hub, "gps", "GetGPSData").json()["Output"]["RMC"] == {
        "Time": "225446", "Status": "A", **place, "SpeedKn": 0.5, "Course": 54.7, "Date": "191124",
        "MagneticVarDeg": 20.3, "MagneticVarDir": "E", "Mode": "A"}


@pytest.fixture
def slave(serial_hub):
    slave = ModbusSlave(address=17)
    start(serial_hub, slave, MODBUS)
    return slave


def modbus(manager, function, first, count=0, data=b"", address=17):
    """The data of the slave's reply, or the status and text of the failure."""
    reply = run_action(manager, "modbus", "GetModbusData", Timeout=400, SlaveAddress=address,
                       FunctionCode=function, StartRegister=first, NumberOfRegister=count,
                       Data=base64.b64encode(data).decode())
    if reply.ok:
        return reply.json()["Output"]["ResponseData"]
    return reply.status_code, reply.json()["error"]


def test_a_modbus_slave_is_written_and_read(serial_hub, slave):
    assert modbus(serial_hub, 6, 1, data=b"\x0D\x0A") == [1, 0x0D0A]
    assert modbus(serial_hub, 16, 2, 2, b"\xFF\xFF\x00\x11") == [2, 2]
    assert modbus(serial_hub, 3, 0, 4) == slave.holding_registers(0, 4) == [1000, 0x0D0A, 65535, 17]
    assert modbus(serial_hub, 4, 98, 2) == [1098, 1099]

    assert modbus(serial_hub, 5, 0, data=b"\xFF\x00") == [0, 0xFF00]
    assert modbus(serial_hub, 15, 2, 3, b"\x05") == [2, 3]
    assert modbus(serial_hub, 1, 0, 5) == [1, 0, 1, 0, 1, 0, 0, 0]


def test_modbus_failures_are_errors_and_leave_the_line_usable(serial_hub, slave):
    assert modbus(serial_hub, 16, 0, 128, bytes(256)) == (400, "invalid action parameters")
    assert slave.received == b""
    assert modbus(serial_hub, 3, 500, 1) == (500, "(0x02) illegal data address")
    assert modbus(serial_hub, 3, 0, 1, address=18) == (500, "timout, no response")
    for timeout in "9223372036854775807", 9223372036854775807, "60001":
        reply = run_action(serial_hub, "modbus", "GetModbusData", Timeout=timeout,
                           SlaveAddress=17, FunctionCode=3, NumberOfRegister=1)
        assert (reply.status_code, reply.json()["error"]) == (400, "invalid action parameters")

    slave.damages = [lambda reply: reply[:-1] + bytes([reply[-1] ^ 1]), lambda reply: reply[:1],
                     lambda reply: NOISE[:1] + reply]
    for text in ["invalid CRC", "invalid response length", "invalid Response"]:
        assert modbus(serial_hub, 3, 0, 1) == (500, text)

    slave.send_alone(NOISE)
    assert modbus(serial_hub, 3, 0, 1) == [1000]


def test_an_environment_sensor_gives_all_eight_kinds_after_noise(serial_hub):
    sensor = OmronSensor()
    bindings = start(serial_hub, sensor, OMRON)
    sensor.send(b"RB\xFF\xFF" + NOISE)
    assert [serial_hub.stored(binding)[0] for binding in bindings] == [
        21.5, 40, 300, 1013.25, 60, {"eTVOC": 5, "eCO2": 400},
        {"SIValue": 3, "SeismicIntensity": 2.5},
        {"AccelerationX": 1, "AccelerationY": -2, "AccelerationZ": 980}]


@pytest.mark.parametrize("disturbances", [
    [],
    [NOISE[:30], Tr7aLogger.frame(0x35, 0x06, bytes(24))[:-1] + b"?", b"\x01\x35\x06"],
], ids=["quiet", "noisy"])
def test_a_data_logger_gives_its_channels_with_its_identity(serial_hub, disturbances):
    serial_hub.support(ADAPTER, ReceiveType="tr7a", Baudrate=19200)
    [channels] = start(serial_hub, Tr7aLogger(disturbances), ADAPTER)
    assert serial_hub.stored(channels) == [{
        "Model": "TR72A", "SerialNumber": "523C0D0A", "Ch1": 23.4, "Ch1_max": 25, "Ch1_min": 20,
        "Ch2": -1000, "Ch2_max": -1000, "Ch2_min": -1000}]


class SplitTr7aLogger(Tr7aLogger):
    """Hands its identity over in two reads, as a USB adapter may: 24 bytes, then the last 7."""

    def consume(self, pending):
        if pending.startswith(request := self.frame(self._GET_DEVICE_INFO)):
            reply = self.frame(self._GET_DEVICE_INFO, 0x06, self._REPLIES[self._GET_DEVICE_INFO])
            self.send_alone(reply[:24])
            self.send_alone(reply[24:])
            return len(request)
        return super().consume(pending)


def test_a_data_logger_whose_identity_comes_in_two_reads_is_identified(serial_hub):
    serial_hub.support(ADAPTER, ReceiveType="tr7a", Baudrate=19200)
    [channels] = start(serial_hub, SplitTr7aLogger(), ADAPTER)
    assert serial_hub.stored(channels)[0]["SerialNumber"] == "523C0D0A"


@pytest.mark.parametrize("bus", [
    {},
    {"noise": NOISE[:2000].replace(b":", b"") + b":0103060000", "wrong_lrc": True},
], ids=["quiet", "noisy"])
def test_water_controllers_give_data_status_and_errors(serial_hub, bus):
    serial_hub.support(ADAPTER, ReceiveType="hanna-pca3xx", Baudrate=9600, Interval=3000)
    start(serial_hub, Pca3xxBus(**bus), ADAPTER)
    kinds = {kind["Name"]: kind["Id"] for kind in serial_hub.get("/datakinds")}
    data, status, error = [serial_hub.bind("serial", "ttyUSB0", kinds[f"PCA3xx {name}"])
                           for name in ("Data", "Status", "Error")]

    assert serial_hub.stored(data) == [
        {"Address": 1, "Chlorine": 1.5, "pH": 7.2, "ORP": 650, "Temperature": 25}]
    warnings = serial_hub.stored(status)[0]["Warning"]["Flags"]
    assert [name for name, raised in warnings.items() if raised] == ["ReagentLow"]
    assert serial_hub.stored(error) == [{"Address": 2, "ErrorCode": "02", "ErrorDescription": ""}]
    assert serial_hub.process.stop() == 0  # In the middle of a round.
