"""The serial port manager of a hub, with simulated devices on USB ports that come and go."""

import contextlib
import json
import shutil
import tempfile
from pathlib import Path

from support.process import wait_for
from support.web import WebServer

CONFIGURATION = "/etc/loomix/tollick/config/TrellConfig.json"
SHIPPED_LIST = "/usr/local/lib/loomix/tollick/config/AvailableSerialDevices.json"

# "vendor:product", as the shipped list has them.
ZIGBEE_V1 = "10c4:ea60"
ZIGBEE_V2 = "248a:8840"
ENOCEAN = "0403:6001"
BARCODE = "05e0:1701"
OMRON = "0590:00d4"
GPS = "1546:01a7"
MODBUS = "1a86:7523"


class SerialHub:
    """Use it as a context manager: plug() devices, start(), and talk to `api`.

    A port is a link below /dev/shm, which a lister script of its own names. `receiver` stands in
    for the trigger manager unless `real_receiver` says that the test starts the real one.
    """

    def __init__(self, hub, real_receiver=False):
        self.hub = hub
        self.api = hub.api("tollick")
        self.process = None
        self._cleanup = contextlib.ExitStack()
        self.folder = Path(tempfile.mkdtemp(prefix="usb-", dir="/dev/shm"))
        self._cleanup.callback(shutil.rmtree, self.folder)
        if not real_receiver:
            self.receiver = self._cleanup.enter_context(WebServer.instead_of(hub, "kindrel"))

        self._plugged = {}
        self._list_ports()
        lister = hub.write("/lister", f"#!/bin/sh\nexec cat {hub.path('/ports')}\n")
        lister.chmod(0o755)
        self.settings = {"Log": {"Level": "debug"}, "Serial": {"DeviceInfoCommand": str(lister)}}

    def __enter__(self):
        return self

    def __exit__(self, *_):
        with self._cleanup:
            if self.process:
                self.process.stop()

    def start(self):
        self.hub.write(CONFIGURATION, self.settings)
        self.process = self.hub.start("tollick")
        return self

    def restart(self):
        assert self.process.stop() == 0
        self.start()

    def support(self, usb_id, **row):
        """Puts a row at the head of the list of supported devices, before start()."""
        vendor, product = usb_id.split(":")
        rows = json.loads(self.hub.path(SHIPPED_LIST).read_text())
        self.hub.write(SHIPPED_LIST, [{"VendorId": vendor, "ProductId": product, **row}, *rows])

    def plug(self, device, usb_id, name="ttyUSB0"):
        """Attaches a SerialPeer, which is unplugged at the end, and returns it."""
        self._cleanup.enter_context(device)
        link = self.folder / name
        link.unlink(missing_ok=True)
        link.symlink_to(device.path)
        self._plugged[name] = device, usb_id
        self._list_ports()
        return device

    def unplug(self, name="ttyUSB0"):
        device, _ = self._plugged.pop(name)
        self._list_ports()
        (self.folder / name).unlink()
        device.unplug()

    def get(self, path):
        reply = self.api.get(path)
        assert reply.status_code == 200, reply.text
        return reply.json()

    def wait_for_device(self, path, condition=lambda record: True):
        """Waits until `path` is served with a record that meets the condition, and returns that."""
        def look():
            reply = self.api.get(path)
            return reply.ok and condition(reply.json()) and reply.json()
        return wait_for(look, path)

    def wait_for_log(self, text):
        wait_for(lambda: text in self.hub.log("tollick"), f"the log line {text!r}")

    def bind(self, family, device_id, kind_id, enabled=True):
        """Binds a device of the family "zigbee" or "serial", and returns the binding."""
        reply = self.api.post(f"/{family}/virtuals", json={
            "DeviceId": device_id, "KindId": kind_id, "AreaId": "area", "LayerId": "layer"})
        assert reply.status_code == 201, reply.text
        if enabled:
            reply = self.api.post(f"/{family}/virtuals/{reply.json()['Id']}/listen")
        return reply.json()

    def readings(self, count=0):
        """The records that were posted so far, oldest first, once there are at least `count`."""
        posted = [json.loads(request.body) for request in self.receiver.wait_for_requests(count)]
        return sorted(posted, key=lambda reading: reading["Timestamp"].rstrip("Z"))

    def stored(self, binding, count=1):
        """What the real trigger manager has stored for a binding, once that is `count` values.

        In the order of the readings' times: the serial port manager posts several at once, so a
        slow post may be stored after a later reading's."""
        def look():
            rows = [row for row in self.hub.readings() if row["VirtualDeviceId"] == binding["Id"]]
            return sorted(rows, key=lambda row: row["Timestamp"]) if len(rows) >= count else None
        return [row["Data"] if row["DataType"] == "string" else json.loads(row["Data"])
                for row in wait_for(look, f"readings of the kind {binding['KindId']}")]

    def _list_ports(self):
        lines = ""
        for name, (_, usb_id) in self._plugged.items():
            vendor, product = usb_id.split(":")
            lines += f"{product},{vendor},{self.folder / name}\n"
        self.hub.write("/ports.new", lines).replace(self.hub.path("/ports"))
