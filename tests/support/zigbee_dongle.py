"""What the simulated Zigbee dongles of both generations share: their network and its devices."""

import collections
import struct
import time

from support.process import wait_for
from support.serial_peer import SerialPeer

STRING = 0x42
IAS_ZONE = 0x0500
_PAGE_SIZE = 2  # Small, so that a few devices are enough to need paging.

_ENDPOINT_ERROR = 0x02
_UNSUPPORTED = 0x04
_DEVICE_NOT_FOUND = 0x07

Request = collections.namedtuple("Request", "command status data")


def address(device_id):
    return bytes.fromhex(device_id.replace("-", ""))


def counted(text):
    return bytes([len(text.encode())]) + text.encode()


class Refusal(Exception):
    def __init__(self, status):
        self.status = status


class Device:
    """A node of the network. `state` holds what it was told: "on", "level", "hue", "saturation"."""

    def __init__(self, model, manufacturer, endpoints):
        self.model = model
        self.manufacturer = manufacturer
        self.endpoints = endpoints
        self.state = {}
        self.reporting = {}  # (cluster, attribute) -> type, intervals and change, as written


class Dongle(SerialPeer):
    """Device ids are texts such as "00-0D-0A-11-13-03-00-01".

    `requests` lists what the dongle was asked. To make it misbehave, `refuse[command]` is the
    status that it answers with, and `ignore[command]` the number of requests it will not answer;
    `delay` is the seconds that it takes over each request, reading nothing meanwhile.

    A generation supplies _frame(), _reply(), _refuse(), its _COMMANDS, the _LEFT_PADDING after the
    id of a device that left, and the table _HANDLERS, whose functions take a request and return
    the data of its reply or raise a Refusal.
    """

    PAN_ID = 0x1A2B
    CHANNEL = 11

    def __init__(self, network_created):
        self.network_created = network_created
        self.joining = False
        self.devices = {}
        self.requests = []
        self.refuse = {}
        self.ignore = collections.Counter()
        self.delay = 0
        super().__init__()

    def plug(self):
        with self.lock:
            self._plugged_after = len(self.requests)
        super().plug()

    def asked(self, command, since_plugged=False):
        """The data of every request with `command` so far, or since the device was last plugged
        in."""
        with self.lock:
            requests = self.requests[self._plugged_after:] if since_plugged else self.requests
            return [request.data for request in requests if request.command == command]

    def wait_until_asked(self, command, since_plugged=False):
        return wait_for(lambda: self.asked(command, since_plugged), f"the request {command!r}")

    def leave(self, device_id):
        with self.lock:
            del self.devices[device_id]
            data = address(device_id) + self._LEFT_PADDING
            self.send(self._frame(self._COMMANDS.DEVICE_LEFT, data))

    def report_frame(self, device_id, cluster, *attributes, endpoint=1):
        data = address(device_id) + struct.pack("<BHB", endpoint, cluster, len(attributes))
        for attribute, data_type, value in attributes:
            data += struct.pack("<HB", attribute, data_type) + value
        return self._frame(self._COMMANDS.DATA_REPORT, data)

    def report(self, device_id, cluster, *attributes, endpoint=1):
        """Reports attributes, each (id, data type, value bytes with any length prefix)."""
        self.send(self.report_frame(device_id, cluster, *attributes, endpoint=endpoint))

    def _admit(self, device_id, device):
        with self.lock:
            self.devices[device_id] = device
        return device

    def _serve_request(self, request):
        self.requests.append(request)
        time.sleep(self.delay)
        if self.ignore[request.command] > 0:
            self.ignore[request.command] -= 1
            return

        try:
            if request.command in self.refuse:
                raise Refusal(self.refuse[request.command])
            if request.command not in self._HANDLERS:
                raise Refusal(_UNSUPPORTED)
            self._reply(request, self._HANDLERS[request.command](self, request))
        except Refusal as refusal:
            self._refuse(request, refusal.status)

    def _addressed_id(self, request):
        device_id = request.data[:8].hex("-").upper()
        if device_id not in self.devices:
            raise Refusal(_DEVICE_NOT_FOUND)
        return device_id

    def _addressed_device(self, request):
        device = self.devices[self._addressed_id(request)]
        if request.data[8] not in device.endpoints:
            raise Refusal(_ENDPOINT_ERROR)
        return device

    @staticmethod
    def _page(entries, start):
        """The part of a table that begins at `start`, after the total, the cursor and the count."""
        page = entries[start:start + _PAGE_SIZE]
        return struct.pack("<HHB", len(entries), start + len(page), len(page)) + b"".join(page)

    def _network_flags(self):
        return self.joining << 1 | self.network_created

    def _create_network(self, _):
        self.network_created = True

    def _forget_network(self, _):
        self.network_created = self.joining = False
        self.devices.clear()

    def _permit_joining(self, request):
        self.joining = request.data != b"\0"

    def _device_count(self, _):
        return struct.pack("<H", len(self.devices))

    def _remove_device(self, request):
        self.leave(self._addressed_id(request))
