"""A simulated first-generation Zigbee dongle, with the devices of its network."""

import enum
import struct

from support import zigbee_dongle
from support.process import wait_for
from support.zigbee_dongle import IAS_ZONE, STRING, Dongle, Refusal, Request, address, counted


class Command(enum.IntEnum):
    VERSION = 0x0001
    NETWORK_CREATE = 0x0003
    NETWORK_INFO = 0x0004
    NETWORK_LEAVE = 0x0005
    PERMIT_JOINING = 0x0010
    DEVICE_JOINED = 0x0011
    DEVICE_COUNT = 0x0012
    DEVICE_INFO = 0x0014
    DEVICE_REMOVE = 0x0015
    DEVICE_LEFT = 0x0016
    DEVICE_LIST = 0x0017
    DEVICE_BIND = 0x0018
    PASS_THROUGH = 0x0040
    DATA_REPORT = 0x1001
    READ_REPORT_CONFIG = 0x1002
    WRITE_REPORT_CONFIG = 0x1003
    READ_WHITELIST = 0x1004
    WRITE_WHITELIST = 0x1005
    CLUSTER_SPECIFIC = 0x1009
    ON_OFF = 0x2001
    LEVEL = 0x2003
    HUE = 0x3002


class Status(enum.IntEnum):
    SUCCESS = 0x00
    ENDPOINT_ERROR = 0x02
    UNSUPPORTED = 0x04
    DEVICE_NOT_FOUND = 0x07
    COMMAND_FAILED = 0x09


# Clusters that a device may list among its functions.
ON_OFF, LEVEL_CONTROL, COLOR_CONTROL = 0x0006, 0x0008, 0x0300

_END = 0xAA
_FIRST_TYPED_FIRMWARE = 0x0900
_COORDINATOR, _END_DEVICE = 1, 3


def frame(command, data=b""):
    """A frame from the dongle, which always carries the reply flag."""
    return struct.pack("<2xHB", command | 0x0800, len(data)) + data + bytes([_END])


class Device(zigbee_dongle.Device):
    """`user_data` lists everything that was passed through to the device."""

    def __init__(self, model, endpoints, clusters):
        super().__init__(model, "Maker", endpoints)
        self.clusters = clusters
        self.bound = False
        self.user_data = []

    def receive(self, data):
        """Acts on user data, and returns the user data of its answer, if it has one."""
        return None


class DistanceSensor(Device):
    """Answers each measurement with `reading`: a distance, an error such as "ERR-15", or None for
    silence. `state["laser"]` is what it was last told."""

    reading = "1.2345"

    def receive(self, data):
        if sum(data) % 256 != 0:
            return None
        if data[:3] == b"\x80\x06\x05":
            self.state["laser"] = data[3]
            answer = b"\x80\x06\x85\x01"
        elif data[:3] == b"\x80\x06\x02" and self.reading is not None:
            answer = b"\x80\x06\x82" + self.reading.encode()
        else:
            return None
        return answer + bytes([-sum(answer) % 256])


class Matrix(Device):
    """`state` gains "on" and "brightness", and `bitmaps` every picture that arrived whole."""

    def __init__(self, *arguments):
        super().__init__(*arguments)
        self.bitmaps = []
        self._pieces = []

    def receive(self, data):
        if data[:2] == b"\xFE\xFC":
            self.state["on"] = int(any(data[2:5]))
        elif sum(data[:-1]) % 256 != data[-1]:
            return
        elif data[:2] == b"\xFE\xFB":
            self.state["brightness"] = data[4]
        elif data[:2] == b"\xFE\xEA":
            index, count = data[2:4]
            self._pieces[index:] = [data[4:-1]]
            if len(self._pieces) == count:
                self.bitmaps.append(b"".join(self._pieces))


_DEVICE_CLASSES = {"velmor laser": DistanceSensor, "velmor matrix": Matrix}


class DongleV1(Dongle):
    """`whitelist` holds the (manufacturer, cluster, attribute) entries that it was given."""

    # With the bytes that a terminal changes or swallows unless it is raw.
    ID = "0D-0A-11-13-03-00-00-01"

    _COMMANDS = Command
    _LEFT_PADDING = b""
    _frame = staticmethod(frame)

    def __init__(self, software_version=0x0A51, network_created=True):
        self.software_version = software_version
        self.whitelist = []
        super().__init__(network_created)

    # What happens on the radio's side.

    def add(self, device_id, model, endpoints=(1,), clusters=()):
        """Puts a device into the network without a word, as if it had joined long ago.

        It lists `clusters` on each of its endpoints. The models "velmor laser" and "velmor matrix"
        give a DistanceSensor and a Matrix.
        """
        device = _DEVICE_CLASSES.get(model, Device)(model, endpoints, clusters)
        return self._admit(device_id, device)

    def join(self, device_id, model, endpoints=(1,), clusters=()):
        """A device joins and tells its model."""
        device = self.add(device_id, model, endpoints, clusters)
        self.send(frame(Command.DEVICE_JOINED, address(device_id)))
        self.report(device_id, 0, (5, STRING, counted(model)), endpoint=endpoints[0])
        return device

    def notify_zone(self, device_id, zone_status, endpoint=1):
        """A security sensor's zone status change notification."""
        data = address(device_id) + struct.pack("<B2xHBH4x", endpoint, IAS_ZONE, 0, zone_status)
        self.send(frame(Command.CLUSTER_SPECIFIC, data))

    def cluster_command(self, device_id, cluster, command, data, endpoint=1):
        """A command that a device sent from one of its clusters, with the bytes that follow it."""
        header = address(device_id) + struct.pack("<BHHB", endpoint, 0, cluster, command)
        self.send(frame(Command.CLUSTER_SPECIFIC, header + data))

    # What happens on the serial side.

    def wait_until_started(self):
        """Waits for the last request of the manager's start-up on the port where the dongle was
        last plugged in, which renews its list of devices."""
        wait_for(lambda: len(self.asked(Command.DEVICE_COUNT, since_plugged=True)) >= 2,
                 "the start-up")

    def consume(self, pending):
        if pending[0] != 0:
            return 1
        if len(pending) < 6 or len(pending) < (length := pending[4] + 6):
            return 0
        if pending[length - 1] != _END:
            return 1

        command, = struct.unpack_from("<H", pending, 2)
        self._serve_request(Request(command, None, pending[5:length - 1]))
        return length

    def _reply(self, request, data):
        self.send(frame(request.command, data or bytes([Status.SUCCESS])))

    def _refuse(self, request, status):
        self.send(frame(request.command, bytes([status])))

    def _version(self, _):
        return struct.pack("<H", self.software_version)

    def _network_info(self, _):
        return address(self.ID) + struct.pack(
            "<BBHBB", self._network_flags(), _COORDINATOR, self.PAN_ID, self.CHANNEL, 5)

    def _device_info(self, request):
        index, = struct.unpack("<H", request.data)
        if index >= len(self.devices):
            raise Refusal(Status.DEVICE_NOT_FOUND)

        device_id, device = list(self.devices.items())[index]
        functions = [struct.pack("<BH", endpoint, cluster)
                     for endpoint in device.endpoints for cluster in device.clusters]
        data = address(device_id) + bytes([len(functions)]) + b"".join(functions)
        if self.software_version < _FIRST_TYPED_FIRMWARE:
            return data
        return struct.pack("<B3x", _END_DEVICE) + data

    def _device_page(self, request):
        entries = [counted(device.model) + address(device_id)
                   for device_id, device in self.devices.items()]
        return self._page(entries, *struct.unpack("<H", request.data))

    def _read_whitelist(self, request):
        entries = [struct.pack("<3H", *entry) for entry in self.whitelist]
        return struct.pack("<H", 64) + self._page(entries, *struct.unpack("<H", request.data))

    def _write_whitelist(self, request):
        self.whitelist.append(struct.unpack("<3H", request.data))

    def _bind_device(self, request):
        self.devices[self._addressed_id(request)].bound = True

    def _drive_device(self, request):
        name = {Command.ON_OFF: "on", Command.LEVEL: "level", Command.HUE: "hue"}[request.command]
        self._addressed_device(request).state[name] = request.data[9]

    def _pass_through(self, request):
        device = self.devices[self._addressed_id(request)]
        device.user_data.append(request.data[8:])
        answer = device.receive(request.data[8:])
        return answer and request.data[:8] + answer

    def _write_report_config(self, request):
        cluster, attribute = struct.unpack_from("<HxH", request.data, 9)
        self._addressed_device(request).reporting[cluster, attribute] = request.data[14:]
        return request.data[:11] + bytes([Status.SUCCESS])

    def _read_report_config(self, request):
        cluster, attribute = struct.unpack_from("<HxH", request.data, 9)
        config = self._addressed_device(request).reporting.get((cluster, attribute))
        if config is None:
            return request.data[:12] + bytes([Status.UNSUPPORTED])
        return request.data[:12] + struct.pack("<BH", Status.SUCCESS, attribute) + config

    _HANDLERS = {
        Command.VERSION: _version,
        Command.NETWORK_CREATE: Dongle._create_network,
        Command.NETWORK_INFO: _network_info,
        Command.NETWORK_LEAVE: Dongle._forget_network,
        Command.PERMIT_JOINING: Dongle._permit_joining,
        Command.DEVICE_COUNT: Dongle._device_count,
        Command.DEVICE_INFO: _device_info,
        Command.DEVICE_REMOVE: Dongle._remove_device,
        Command.DEVICE_LIST: _device_page,
        Command.DEVICE_BIND: _bind_device,
        Command.PASS_THROUGH: _pass_through,
        Command.READ_REPORT_CONFIG: _read_report_config,
        Command.WRITE_REPORT_CONFIG: _write_report_config,
        Command.READ_WHITELIST: _read_whitelist,
        Command.WRITE_WHITELIST: _write_whitelist,
        Command.ON_OFF: _drive_device,
        Command.LEVEL: _drive_device,
        Command.HUE: _drive_device,
    }
