"""Every admin route of the app service tried with hostile input (see support/walk.py): the
services and tokens that it keeps as files of their own, and the temporary URLs of local files. A
service that the walk stores is served at once by the user-service server, which must go on
answering."""

import pytest

from support.ferrodin import Ferrodin
from support.host import StandInHost
from support.walk import error_record, table_fixture, walk_routes

SHARDS = 4

# The members of the records of services, tokens and temporary URLs, by their type.
MEMBERS = {"Action": "text", "Path": "text", "Token": "text", "filename": "text",
           "start": "text", "end": "text", "Id": "text", "period": "number", "count": "number"}
# Valid records of each kind, of which one member at a time gets a line break or a NUL.
SERVICE = {"Action": "walk", "Path": "/walk", "Methods": ["GET"], "Enable": True}
TOKEN = {"Token": "walk-token", "Enable": True}
TEMPORARY_URL = {"filename": "walk.txt", "period": 60000, "count": 1}
BASES = {"/ferrodin/services": SERVICE, "/ferrodin/tokens": TOKEN,
         "/ferrodin/tempurls": TEMPORARY_URL}

# Its services and tokens, and its settings.
WRITABLE = ("var/opt/loomix", "etc/loomix/ferrodin")

# The route that stops the service, which is its job.
STOP = "/server/stop"


def named(reply, path):
    """Besides its error records, the service answers a body of a temporary URL beyond its bound
    with 413 and plain text."""
    if path == "/ferrodin/tempurls" and reply.status_code == 413:
        return True
    return error_record(reply, path)


routes = table_fixture("ferrodin", leave_out=[STOP])


def test_the_walk_covers_the_whole_table(routes):
    paths = {route["path"] for route in routes}
    assert {"/ferrodin/services/{id}", "/ferrodin/tokens", "/ferrodin/tempurls"} <= paths


@pytest.mark.parametrize("shard", range(SHARDS))
def test_every_route_refuses_what_it_cannot_take(hub, routes, shard):
    host = StandInHost(hub.root)
    hub.env.update(host.environment())
    ferrodin = Ferrodin(hub)
    walk_routes(hub, "ferrodin", ferrodin.process, ferrodin.admin, routes[shard::SHARDS],
                members=MEMBERS, writable=WRITABLE, host=host, named=named,
                values={"id": "walk"}, bases=BASES)
    # The user-service server still answers, whatever the walk stored: the action manager is away,
    # which it answers with its plain failure.
    reply = ferrodin.call("GET", "/walk")
    assert reply.status_code < 500 or reply.text.strip() == "Internal Server Error", reply.text
