"""A simulated second-generation Zigbee dongle, with the devices of its network."""

import enum
import struct

import crcmod.predefined

from support.zigbee_dongle import (IAS_ZONE, STRING, Device, Dongle, Refusal, Request, address,
                                   counted)

_crc8 = crcmod.predefined.mkCrcFun("crc-8-maxim")


class Command(enum.IntEnum):
    VERSION = 0x0001
    NETWORK_CREATE = 0x0003
    NETWORK_INFO = 0x0004
    NETWORK_DISBAND = 0x0005
    RESTART = 0x0006
    RESET = 0x0007
    PERMIT_JOINING = 0x0010
    DEVICE_COUNT = 0x0012
    DETAIL_LIST = 0x0014
    DEVICE_REMOVE = 0x0015
    DEVICE_LIST = 0x0017
    BASIC_CLUSTER_INFO = 0x001D
    DEVICE_JOINED = 0x0811
    DEVICE_LEFT = 0x0816
    READ_REPORT_CONFIG = 0x1002
    WRITE_REPORT_CONFIG = 0x1003
    DATA_REPORT = 0x1801
    CLUSTER_SPECIFIC = 0x1809
    ON_OFF = 0x2001
    LEVEL = 0x2014
    HUE = 0x2021
    SATURATION = 0x2023
    FIRMWARE_UPGRADE = 0xF004
    TRANSFER_END = 0xF006


class Status(enum.IntEnum):
    SUCCESS = 0x00
    ENDPOINT_ERROR = 0x02
    SEQUENCE_ERROR = 0x03
    UNSUPPORTED = 0x04
    CHECKSUM_ERROR = 0x05
    DEVICE_NOT_FOUND = 0x07
    UPGRADE_VERSION_ERROR = 0x0C
    FILE_SIZE_ERROR = 0xE1
    INVALID_FILE_CHECKSUM = 0xE5
    TRANSFER_FINISHED = 0xE6


_SHORT_ADDRESS = b"\x34\x12"


def checksummed(data):
    return data + bytes([_crc8(data)])


def frame(command, data=b"", status=Status.SUCCESS):
    return checksummed(struct.pack("<BHHB", 0xA0, len(data) + 7, command, status) + data)


def firmware_checksum(image):
    crc32 = crcmod.mkCrcFun(0x104C11DB7, rev=True, xorOut=0)
    value = 0xFFFFFFFF
    for start in range(0, len(image), 128):
        value = crc32(image[start:start + 128], value) ^ 0x0FFFFFFF
    return value


class DongleV2(Dongle):
    # With the bytes that a terminal changes or swallows unless it is raw.
    ID = "0D-0A-11-13-03-00-00-02"

    _COMMANDS = Command
    _LEFT_PADDING = b"\0"
    _frame = staticmethod(frame)

    def __init__(self, software_version=0x1A05, network_created=True):
        self.software_version = software_version
        self.firmware = None  # The last image that arrived whole.
        self._transfer = None
        super().__init__(network_created)

    # What happens on the radio's side.

    def add(self, device_id, model, manufacturer="Maker", endpoints=(1,)):
        """Puts a device into the network without a word, as if it had joined long ago."""
        return self._admit(device_id, Device(model, manufacturer, endpoints))

    def join(self, device_id, model, manufacturer="Maker", endpoints=(1,)):
        """A device joins and tells its maker and model."""
        device = self.add(device_id, model, manufacturer, endpoints)
        self.send(frame(Command.DEVICE_JOINED, address(device_id) + _SHORT_ADDRESS + b"\x80"))
        names = b"".join(struct.pack("<HBB", attribute, 0, STRING) + counted(name)
                         for attribute, name in ((4, manufacturer), (5, model)))
        source = address(device_id) + struct.pack("<BH", endpoints[0], 0)
        self.send(frame(Command.BASIC_CLUSTER_INFO, source + b"\x02" + names))
        return device

    def notify_zone(self, device_id, zone_status, endpoint=1):
        """A security sensor's zone status change notification."""
        data = address(device_id) + struct.pack("<BHBH4x", endpoint, IAS_ZONE, 0, zone_status)
        self.send(frame(Command.CLUSTER_SPECIFIC, data))

    # What happens on the serial side.

    def wait_until_started(self):
        """Waits for the last request of the manager's start-up on the port where the dongle was
        last plugged in, which renews its list of devices."""
        self.wait_until_asked(Command.DEVICE_LIST, since_plugged=True)

    def consume(self, pending):
        if pending[0] != 0x50:
            return 1
        length = int.from_bytes(pending[1:3], "little")
        if len(pending) < max(length, 7):
            return 0

        request = Request(*struct.unpack_from("<HB", pending, 3), pending[6:length - 1])
        if _crc8(pending[:length]) != 0:
            self.send(frame(request.command, status=Status.CHECKSUM_ERROR))
            return max(length, 1)

        self._serve_request(request)
        return length

    def _reply(self, request, data):
        self.send(frame(request.command, data or b"", request.status))

    def _refuse(self, request, status):
        # The refusal of a removal repeats the device's id, as the dongle's firmware does.
        data = request.data if request.command == Command.DEVICE_REMOVE else b""
        self.send(frame(request.command, data, status))

    def _version(self, _):
        return struct.pack(">4H", self.software_version, 0x0021, 0x4001, 0x1000)

    def _network_info(self, _):
        flags = self._network_flags()
        return address(self.ID) + struct.pack(">BBHBB", flags, 1, self.PAN_ID, self.CHANNEL, 5)

    def _device_page(self, request):
        entries = []
        for device_id, device in self.devices.items():
            names = counted(device.manufacturer) + counted(device.model)
            addresses = address(device_id) + _SHORT_ADDRESS
            entries.append(names + addresses if request.command == Command.DETAIL_LIST else addresses)
        return self._page(entries, request.data[0])

    def _drive_device(self, request):
        name, offset = {Command.ON_OFF: ("on", 9), Command.LEVEL: ("level", 11),
                        Command.HUE: ("hue", 9),
                        Command.SATURATION: ("saturation", 9)}[request.command]
        self._addressed_device(request).state[name] = request.data[offset]

    def _write_report_config(self, request):
        cluster, attribute = struct.unpack_from("<H2xH", request.data, 9)
        self._addressed_device(request).reporting[cluster, attribute] = request.data[15:]

    def _read_report_config(self, request):
        cluster, attribute = struct.unpack_from("<HxH", request.data, 9)
        config = self._addressed_device(request).reporting.get((cluster, attribute))
        data = request.data[:9] + struct.pack("<2xHB", cluster, config is not None)
        return data + struct.pack("<2xH", attribute) + config if config else data

    def _end_transfer(self, _):
        self._transfer = None

    def _receive_firmware(self, request):
        if self._transfer is None:
            self._transfer = (struct.unpack("<4xI4x", request.data)[0], [])
            return
        size, chunks = self._transfer

        if request.status != Status.TRANSFER_FINISHED:
            if struct.unpack_from("<H", request.data)[0] != len(chunks):
                raise Refusal(Status.SEQUENCE_ERROR)
            chunks.append(request.data[2:])
            return

        image = b"".join(chunks)
        if len(image) != size:
            raise Refusal(Status.FILE_SIZE_ERROR)
        if request.data != struct.pack("<I", firmware_checksum(image)):
            raise Refusal(Status.INVALID_FILE_CHECKSUM)
        self.firmware = image

    _HANDLERS = {
        Command.VERSION: _version,
        Command.NETWORK_CREATE: Dongle._create_network,
        Command.NETWORK_INFO: _network_info,
        Command.NETWORK_DISBAND: Dongle._forget_network,
        Command.RESTART: _end_transfer,
        Command.RESET: Dongle._forget_network,
        Command.PERMIT_JOINING: Dongle._permit_joining,
        Command.DEVICE_COUNT: Dongle._device_count,
        Command.DETAIL_LIST: _device_page,
        Command.DEVICE_REMOVE: Dongle._remove_device,
        Command.DEVICE_LIST: _device_page,
        Command.READ_REPORT_CONFIG: _read_report_config,
        Command.WRITE_REPORT_CONFIG: _write_report_config,
        Command.ON_OFF: _drive_device,
        Command.LEVEL: _drive_device,
        Command.HUE: _drive_device,
        Command.SATURATION: _drive_device,
        Command.FIRMWARE_UPGRADE: _receive_firmware,
        Command.TRANSFER_END: _end_transfer,
    }
