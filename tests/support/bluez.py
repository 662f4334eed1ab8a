"""A private D-Bus with a fake BlueZ on it: sensors advertise, connect and notify as the test says,
and every call that the manager makes is on record."""

import contextlib
import os
import shutil
import tempfile
from pathlib import Path

import dbus

from support.process import Process, wait_for

PYTHON = "/usr/bin/python3"
ADAPTER = "/org/bluez/hci0"
DEVICE = "org.bluez.Device1"
SERVICE = "org.bluez.GattService1"
CHARACTERISTIC = "org.bluez.GattCharacteristic1"
PROPERTIES = "org.freedesktop.DBus.Properties"
MOCK = "org.freedesktop.DBus.Mock"
TANDD = 914
NOTHING_INVALIDATED = dbus.Array([], signature="s")

CC2650_BASE = "f000{}-0451-4000-b000-000000000000"
# Each function's service, with its data and configuration characteristics.
CC2650_SERVICES = {"aa20": ("aa21", "aa22"), "aa40": ("aa41", "aa42"),
                   "aa70": ("aa71", "aa72"), "aa80": ("aa81", "aa82")}

READ_VALUE = f"ret = self.props['{CHARACTERISTIC}']['Value']"
WRITE_VALUE = f"self.props['{CHARACTERISTIC}']['Value'] = dbus.Array(args[0], signature='y')"


def device_path(address):
    return f"{ADAPTER}/dev_{address.replace(':', '_').upper()}"


def byte_array(data, variant_level=0):
    return dbus.Array([dbus.Byte(byte) for byte in data], signature="y",
                      variant_level=variant_level)


class FakeBluez:
    """As a context manager: the bus, and BlueZ with the adapter hci0 on it."""

    def __init__(self, with_bluez=True):
        self.folder = Path(tempfile.mkdtemp(prefix="bus-"))
        self.address = f"unix:path={self.folder / 'system_bus_socket'}"
        self.with_bluez = with_bluez
        self.processes = []

    def __enter__(self):
        self.processes.append(Process(
            ["dbus-daemon", "--session", "--nofork", "--nopidfile", f"--address={self.address}"],
            self.folder / "dbus-daemon.out"))
        # The socket appears a moment before the bus listens on it.
        self.bus = wait_for(self._connect, "the bus")
        if self.with_bluez:
            self.processes.append(Process(
                [PYTHON, "-m", "dbusmock", "--system", "--template", "bluez5"],
                self.folder / "dbusmock.out", env={**os.environ, **self.env}))
            wait_for(lambda: self.bus.name_has_owner("org.bluez"), "BlueZ on the bus")
            self.mock("/org/bluez").AddAdapter("hci0", "hub", dbus_interface="org.bluez.Mock")
        return self

    def __exit__(self, *_):
        with contextlib.ExitStack() as cleanup:
            cleanup.callback(shutil.rmtree, self.folder, ignore_errors=True)
            for process in reversed(self.processes):
                cleanup.callback(process.stop)

    def _connect(self):
        with contextlib.suppress(dbus.exceptions.DBusException):
            return dbus.bus.BusConnection(self.address)
        return None

    @property
    def env(self):
        return {"DBUS_SYSTEM_BUS_ADDRESS": self.address}

    def mock(self, path):
        return dbus.Interface(self.bus.get_object("org.bluez", path), MOCK)

    def stop_bluez(self):
        self.processes.pop().stop()

    def add_device(self, address, name):
        path = self.mock("/org/bluez").AddDevice("hci0", address, name,
                                                 dbus_interface="org.bluez.Mock")
        return path

    def resolve_services(self, address):
        """Marks the device's services resolved, which BlueZ does once it has connected. The fake's
        Connect marks the device connected only, so a test does this before the manager connects."""
        self.mock(device_path(address)).EmitSignal(
            PROPERTIES, "PropertiesChanged", "sa{sv}as",
            [DEVICE, {"ServicesResolved": dbus.Boolean(True, variant_level=1)},
             NOTHING_INVALIDATED])

    def add_object(self, path, interface, properties, methods):
        """Adds the object, and announces it as BlueZ does."""
        root = self.mock("/")
        root.AddObject(path, interface, properties, methods)
        root.EmitSignal("org.freedesktop.DBus.ObjectManager", "InterfacesAdded", "oa{sa{sv}}",
                        [dbus.ObjectPath(path), dbus.Dictionary(
                            {interface: dbus.Dictionary(properties, signature="sv")},
                            signature="sa{sv}")])

    def add_sensortag(self, address, name="CC2650 SensorTag"):
        """A connectable SensorTag with the services of its four functions."""
        path = self.add_device(address, name)
        for number, (service, characteristics) in enumerate(CC2650_SERVICES.items()):
            service_path = f"{path}/service{number:04x}"
            self.add_object(service_path, SERVICE, {
                "UUID": CC2650_BASE.format(service), "Device": dbus.ObjectPath(path),
                "Primary": True}, [])
            for index, characteristic in enumerate(characteristics):
                self.add_object(f"{service_path}/char{index:04x}", CHARACTERISTIC, {
                    "UUID": CC2650_BASE.format(characteristic),
                    "Service": dbus.ObjectPath(service_path),
                    "Value": byte_array(b"\x00"),
                    "Flags": dbus.Array(["read", "write", "notify"], signature="s"),
                }, [("StartNotify", "", "", ""), ("StopNotify", "", "", ""),
                    ("ReadValue", "a{sv}", "ay", READ_VALUE),
                    ("WriteValue", "aya{sv}", "", WRITE_VALUE)])
        return path

    def characteristic(self, address, short_id):
        """The path of a SensorTag's characteristic, by its short id such as "aa21"."""
        for number, (_, characteristics) in enumerate(CC2650_SERVICES.items()):
            if short_id in characteristics:
                index = characteristics.index(short_id)
                return f"{device_path(address)}/service{number:04x}/char{index:04x}"
        raise KeyError(short_id)

    def advertise(self, address, manufacturer_data=None, rssi=-60):
        """A new advertisement of the device, with the data of the loggers' company if given."""
        changed = {"RSSI": dbus.Int16(rssi, variant_level=1)}
        if manufacturer_data is not None:
            changed["ManufacturerData"] = dbus.Dictionary(
                {dbus.UInt16(TANDD): byte_array(manufacturer_data, variant_level=1)},
                signature="qv", variant_level=1)
        self.mock(device_path(address)).EmitSignal(
            PROPERTIES, "PropertiesChanged", "sa{sv}as", [DEVICE, changed, NOTHING_INVALIDATED])

    def notify(self, path, value):
        self.mock(path).EmitSignal(PROPERTIES, "PropertiesChanged", "sa{sv}as",
                                   [CHARACTERISTIC, {"Value": byte_array(value, 1)}, NOTHING_INVALIDATED])

    def disconnect(self, address):
        """The device goes away, as if it were switched off."""
        dbus.Interface(self.bus.get_object("org.bluez", device_path(address)), DEVICE).Disconnect()

    def calls(self, path):
        """The names and arguments of the methods called on the object, oldest first."""
        return [(str(call[1]), list(call[2])) for call in self.mock(path).GetCalls()]

    def adapter_calls(self):
        return [name for name, _ in self.calls(ADAPTER)]

    def scanning(self):
        """Whether the manager's scan runs, so that what a device announces now reaches it: it has
        started discovery more often than it has stopped it."""
        calls = self.adapter_calls()
        return calls.count("StartDiscovery") > calls.count("StopDiscovery")
