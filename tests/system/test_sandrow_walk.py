"""Every route of the MQTT manager tried with hostile input (see support/walk.py), with a real
broker behind a broker record of its own, and the certificates, topics, virtual devices and webhook
endpoints that it keeps."""

import pytest

from support.host import StandInHost
from support.mqtt import Mosquitto, MqttManager
from support.walk import error_record, table_fixture, walk_routes

SHARDS = 4

# The names of the members of the MQTT manager's request records, by the type they have there.
TEXT_MEMBERS = [
    "AreaId", "AuthType", "Category", "CustomPath", "DeviceId", "DeviceType", "HTTPMethod", "Id",
    "KindId", "Lang", "LayerId", "Name", "Password", "PasswordPlaceHolder", "Path",
    "PayloadFormat", "Type", "Username", "Value", "VirtualDeviceId", "vibrationinfo",
]
NUMBER_MEMBERS = [
    "EventType", "NumOrder", "accelerationx", "accelerationy", "accelerationz", "discomfort",
    "eco2", "etvoc", "heatstroke", "humidity", "lightintensity", "noise", "pga", "pressure",
    "seismicintensity", "sivalue", "temperature",
]
MEMBERS = {**dict.fromkeys(TEXT_MEMBERS, "text"), **dict.fromkeys(NUMBER_MEMBERS, "number")}

# Its settings, databases and certificates, and the broker's folder.
WRITABLE = ("var/opt/loomix", "etc/loomix/sandrow", "mosquitto")

# The route that stops the service, which is its job.
STOP = "/server/stop"


routes = table_fixture("sandrow", leave_out=[STOP])


def test_the_walk_covers_the_whole_table(routes):
    paths = {route["path"] for route in routes}
    assert {"/mqtt/certificates", "/mqtt/brokers", "/webhook/endpoints"} <= paths


@pytest.mark.parametrize("shard", range(SHARDS))
def test_every_route_refuses_what_it_cannot_take(hub, routes, shard):
    host = StandInHost(hub.root)
    hub.env.update(host.environment())
    broker = Mosquitto(hub)
    manager = MqttManager(hub)
    topic = manager.add_topic({"URL": "127.0.0.1", "Port": broker.ports["tcp"]}, "walk/#")
    walk_routes(hub, "sandrow", manager.process, manager.api, routes[shard::SHARDS],
                members=MEMBERS, writable=WRITABLE, host=host, named=error_record,
                values={"id": topic})
