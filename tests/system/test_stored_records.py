"""What a program accepts and stores it can list and load again: a record at the edge of what is
accepted, by its length or its depth, leaves every listing answering, before and after a restart."""

import json
import sys

import pytest

from support.ferrodin import Ferrodin
from support.hub import memory_factor

# The most that one request may send to the control manager, less room for the request's head.
LONGEST = (8 << 20) - 4096
DEEPEST = 999  # Levels of lists and objects, the record itself included.

# Program, how a record is stored, its body with NOTE where the edge is put, and where the records
# are listed.
STORES = [
    ("marbeck", "PUT", "/api/actions/edge", '{"Components": [{"Kind": "Debug"}], "Note": NOTE}',
     "/api/actions"),
    ("marbeck", "POST", "/api/baseproperties", '{"Properties": {}, "Note": NOTE}',
     "/api/baseproperties"),
    ("marbeck", "POST", "/api/timertriggers",
     '{"Name": "t", "Enable": false, "Action": "a", "Schedule": "@daily", "Note": NOTE}',
     "/api/timertriggers"),
    ("marbeck", "POST", "/api/eventtriggers",
     '{"Name": "e", "Enable": false, "Action": "a", "KeyCondition": {"LayerId": "l", '
     '"Comparator": "int", "int": {"Type": "Any"}}, "Note": NOTE}', "/api/eventtriggers"),
    ("marbeck", "POST", "/api/layout/blobs", '{"DataFormat": "application/json", "Data": NOTE}',
     "/api/layout/blobs"),
    ("marbeck", "POST", "/api/layout/blobs",
     '{"DataFormat": "text/plain", "Data": "", "Metadata": {"Note": NOTE}}', "/api/layout/blobs"),
    ("ferrodin", "POST", "/ferrodin/services",
     '{"Path": "/p", "Action": "a", "Enable": false, "Note": NOTE}', "/ferrodin/services"),
    ("ferrodin", "POST", "/ferrodin/tokens", '{"Name": "t", "Note": NOTE}', "/ferrodin/tokens"),
]


def with_note(body, note):
    return body.replace("NOTE", note).encode()


def long_note(body, length):
    return with_note(body, '"' + "x" * (length - len(with_note(body, '""'))) + '"')


def deep_note(body, levels):
    """The body, nested `levels` deep in all."""
    before = body.partition("NOTE")[0]
    around = sum(before.count(c) for c in "[{") - sum(before.count(c) for c in "]}")
    return with_note(body, "[" * (levels - around) + "]" * (levels - around))


FORMS = {
    "longest": lambda body: long_note(body, LONGEST),
    "deepest": lambda body: deep_note(body, DEEPEST),
    "too deep": lambda body: deep_note(body, DEEPEST + 1),
    "yaml in json's place": lambda body: b" " + with_note(body, "{}"),
}


def count(api, listing):
    """The number of records that a listing answers; the module json, not what requests may use,
    whose reader may have limits of its own."""
    reply = api.get(listing)
    assert reply.status_code == 200, (listing, reply.text[:200])
    # Python's reader takes a level of its stack for each level of the document.
    limit = sys.getrecursionlimit()
    sys.setrecursionlimit(limit + 10 * DEEPEST)
    try:
        return len(json.loads(reply.text))
    finally:
        sys.setrecursionlimit(limit)


def start(hub, program):
    if program == "marbeck":
        hub.start("doverin")
    if program == "ferrodin":
        return Ferrodin(hub).admin
    hub.start(program)
    return hub.api(program)


@pytest.mark.parametrize("form", FORMS)
def test_whatever_is_stored_is_listed_before_and_after_a_restart(hub, form):
    apis = {program: start(hub, program) for program in ("marbeck", "ferrodin")}
    stored = {}
    for program, method, path, body, listing in STORES:
        reply = apis[program].request(method, path, data=FORMS[form](body),
                                      headers={"Content-Type": "application/json"})
        assert reply.status_code < 500 or "error" in reply.json(), (path, reply.text[:200])
        if reply.status_code < 300:
            stored[program, listing] = stored.get((program, listing), 0) + 1
        assert count(apis[program], listing) == stored.get((program, listing), 0), (path, form)

    for process in reversed(hub.processes):
        assert process.stop() == 0
    apis = {program: start(hub, program) for program in ("marbeck", "ferrodin")}
    for program, method, path, body, listing in STORES:
        assert count(apis[program], listing) == stored.get((program, listing), 0), path
    # And the action manager loads the stored action.
    if stored.get(("marbeck", "/api/actions")):
        run = apis["marbeck"].post("/api/actions/run", json={"action": "edge"})
        assert run.status_code == 200 and run.json()["success"], run.text[:300]


# The stores whose listings the control manager writes as it reads them.
LISTED = [store for store in STORES if store[0] == "marbeck"]


def test_a_listing_holds_one_record_at_a_time(hub):
    """Records at the edge, a dozen of each kind, are listed whole, while the listing takes no more
    memory than a few of them would."""
    hub.start("doverin")
    marbeck = hub.start("marbeck")
    api = hub.api("marbeck")
    for _, method, path, body, listing in LISTED:
        for number in range(12):
            reply = api.request(method, path.replace("edge", f"edge{number}"),
                                data=long_note(body, LONGEST),
                                headers={"Content-Type": "application/json"})
            assert reply.status_code < 300, (path, reply.text[:200])
    before = marbeck.peak_megabytes()
    listings = [store[4] for store in LISTED]
    for listing in set(listings):
        assert count(api, listing) == 12 * listings.count(listing), listing
    assert marbeck.peak_megabytes() - before < 48 * memory_factor()
