"""Every route of the Bluetooth manager tried with hostile input (see support/walk.py), over a fake
BlueZ on a private bus, with a data logger that it has found behind the device routes."""

import pytest

from support.bluez import FakeBluez
from support.host import StandInHost
from support.process import wait_for
from support.walk import error_record, table_fixture, walk_routes
from support.web import WebServer

SHARDS = 4
LOGGER = "11:22:33:44:55:66"
CONFIG = "/etc/loomix/wembrel/config/BleConfig.json"

# The names of the members of the Bluetooth manager's request records, by the type they have there.
TEXT_MEMBERS = [
    "AreaId", "BleMode", "Category", "DefaultFrom", "DeviceId", "DeviceType", "FileName", "HCI",
    "Host", "Id", "KindId", "Lang", "LayerId", "ModelName", "Name", "Path", "SupportedKindIds",
    "Value", "VirtualDeviceId", "vibrationinfo",
]
NUMBER_MEMBERS = [
    "Duration", "EventType", "HttpPort", "HttpsPort", "NumOrder", "accelerationx",
    "accelerationy", "accelerationz", "discomfort", "eco2", "etvoc", "heatstroke", "humidity",
    "lightintensity", "magnetismx", "noise", "pga", "pressure", "rotationx", "seismicintensity",
    "sivalue", "temperature", "uv",
]
MEMBERS = {**dict.fromkeys(TEXT_MEMBERS, "text"), **dict.fromkeys(NUMBER_MEMBERS, "number")}

# Its settings and registration database.
WRITABLE = ("var/opt/loomix", "etc/loomix/wembrel")


routes = table_fixture("wembrel")


def test_the_walk_covers_the_whole_table(routes):
    paths = {route["path"] for route in routes}
    assert {"/bles/{deviceId}", "/bles/discovery/on", "/virtuals"} <= paths


@pytest.mark.parametrize("shard", range(SHARDS))
def test_every_route_refuses_what_it_cannot_take(hub, routes, shard):
    host = StandInHost(hub.root)
    hub.env.update(host.environment())
    hub.write(CONFIG, {"ContinuousScanEnabled": True})
    with FakeBluez() as bluez, WebServer.instead_of(hub, "kindrel"):
        process = hub.start("wembrel", env=bluez.env)
        api = hub.api("wembrel")
        wait_for(bluez.scanning, "the scan")
        bluez.add_device(LOGGER, "TR71A_0001")
        wait_for(lambda: api.get(f"/bles/{LOGGER}").ok, "the logger")
        walk_routes(hub, "wembrel", process, api, routes[shard::SHARDS], members=MEMBERS,
                    writable=WRITABLE, host=host, named=error_record,
                    values={"deviceId": LOGGER})
