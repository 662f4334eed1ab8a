"""Every route of the serial port manager tried with hostile input (see support/walk.py), with a
Zigbee dongle of the second generation on its port and a light joined to it, which the commands of
the Zigbee routes reach."""

import pytest

from support.host import StandInHost
from support.process import wait_for
from support.serial_hub import ZIGBEE_V2, SerialHub
from support.walk import error_record, table_fixture, walk_routes
from support.zigbee_v2 import DongleV2

SHARDS = 4
NODE = "00-0D-0A-11-13-03-00-07"

# The names of the members of the serial port manager's request records, by the type they have
# there.
TEXT_MEMBERS = [
    "AreaId", "BasePropertyCategory", "Body", "Category", "Color", "Command", "Date", "Delimiter",
    "DeviceExtendedListFrom", "DeviceExtendedListJSON", "DeviceFormatsDir", "DeviceFormatsFrom",
    "DeviceId", "DeviceInfoCommand", "DeviceListFrom", "DeviceListJSON", "DeviceType",
    "DisplayName", "ErrorCode", "ErrorDescription", "Field", "FileName", "Flags", "Host", "Id",
    "KindId", "Lang", "Latitude", "LatitudeDir", "LayerId", "Longitude", "LongitudeDir",
    "MagneticVarDir", "Mode", "Model", "ModelName", "Name", "Parity", "Path", "PortName",
    "ProductId", "Protocol", "ReceiveType", "Return", "SerialNumber", "StartCommand", "StopBits",
    "StopCommand", "Subject", "Time", "Utc", "Value", "VendorId", "VirtualDeviceId",
    "vibrationinfo",
]
NUMBER_MEMBERS = [
    "Address", "Age", "Altitude", "Baudrate", "Brightness", "Ch1", "Ch1_max", "Ch1_min", "Ch2",
    "Ch2_max", "Ch2_min", "Channel", "Chlorine", "Course", "DataBits", "Endpoint", "EventType",
    "FixQuality", "FixType", "HDOP", "HttpsPort", "Interval", "LatitudeDeg", "LongitudeDeg",
    "MagneticCourse", "MagneticVarDeg", "Major", "Minor", "NumOrder", "ORP", "PDOP", "PanId",
    "Patch", "PreRelease", "SatellitesInUse", "SpeedKm", "SpeedKn", "StnID", "SystemID",
    "Temperature", "Type", "Undulation", "VDOP", "accelerationx", "accelerationy",
    "accelerationz", "amrcumulative", "amrcurrent", "contact", "discomfort", "eco2", "etvoc",
    "heatstroke", "humidity", "lightintensity", "noise", "pH", "pga", "pirstatus", "pressure",
    "seismicintensity", "sivalue", "temperature", "vibration",
]
MEMBERS = {**dict.fromkeys(TEXT_MEMBERS, "text"), **dict.fromkeys(NUMBER_MEMBERS, "number")}

# Its settings, database and serial formats.
WRITABLE = ("var/opt/loomix", "etc/loomix/tollick", "usr/local/lib/loomix/tollick", "ports",
            "lister")


routes = table_fixture("tollick")


def test_the_walk_covers_the_whole_table(routes):
    paths = {route["path"] for route in routes}
    assert any(path.startswith("/zigbee/") for path in paths), paths


@pytest.mark.parametrize("shard", range(SHARDS))
def test_every_route_refuses_what_it_cannot_take(hub, routes, shard):
    host = StandInHost(hub.root)
    hub.env.update(host.environment())
    with SerialHub(hub) as manager, DongleV2() as dongle:
        manager.plug(dongle, ZIGBEE_V2)
        manager.start()
        dongle.wait_until_started()
        dongle.join(NODE, "velmor light")
        wait_for(lambda: manager.api.get(f"/zigbee/lights/{NODE}").ok, "the light")
        values = {"dongleId": DongleV2.ID, "deviceId": NODE}
        walk_routes(hub, "tollick", manager.process, manager.api, routes[shard::SHARDS],
                    members=MEMBERS, writable=WRITABLE, host=host, values=values,
                    named=error_record)
