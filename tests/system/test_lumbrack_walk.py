"""Every route of the video-analytics manager tried with hostile input (see support/walk.py), with
a server of its own behind the server and binding routes, and a stand-in trigger manager that takes
the readings of its events."""

import pytest

from support.control import expect
from support.host import StandInHost
from support.walk import error_record, table_fixture, walk_routes
from support.web import WebServer

SHARDS = 4

# The names of the members of the video-analytics manager's request records, by the type they have
# there.
TEXT_MEMBERS = [
    "AreaId", "BoundDbFileName", "Category", "DataKindId", "DeviceId", "DeviceType", "FileName",
    "Host", "Id", "Key", "KindId", "Lang", "LayerId", "Name", "NodeId", "Path", "Type", "URL",
    "Value", "VirtualDeviceId", "vibrationinfo",
]
NUMBER_MEMBERS = [
    "Channel", "EventType", "NumOrder", "Port", "StorageType", "TotalChannels", "accelerationx",
    "accelerationy", "accelerationz", "discomfort", "eco2", "etvoc", "heatstroke", "humidity",
    "lightintensity", "noise", "pga", "pressure", "seismicintensity", "sivalue", "temperature",
]
MEMBERS = {**dict.fromkeys(TEXT_MEMBERS, "text"), **dict.fromkeys(NUMBER_MEMBERS, "number")}

# Its settings and stores.
WRITABLE = ("var/opt/loomix", "etc/loomix/lumbrack")


routes = table_fixture("lumbrack")


def test_the_walk_covers_the_whole_table(routes):
    paths = {route["path"] for route in routes}
    assert {"/ivar/event", "/ivar/internal/servers/{ident}"} <= paths


@pytest.mark.parametrize("shard", range(SHARDS))
def test_every_route_refuses_what_it_cannot_take(hub, routes, shard):
    host = StandInHost(hub.root)
    hub.env.update(host.environment())
    with WebServer.instead_of(hub, "kindrel"):
        process = hub.start("lumbrack")
        api = hub.api("lumbrack")
        server = expect(api.post("/ivar/internal/servers", json={
            "Name": "Gate", "Key": "ivar-1", "URL": "https://gate", "TotalChannels": 1}))
        walk_routes(hub, "lumbrack", process, api, routes[shard::SHARDS], members=MEMBERS,
                    writable=WRITABLE, host=host, named=error_record,
                    values={"type": "ivar", "ident": server["Id"], "extSoftware": "ivar"})
