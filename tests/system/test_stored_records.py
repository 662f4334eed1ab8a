"""What a program accepts and stores it can list and load again: a record at the edge of what is
accepted, by its length or its depth, leaves every listing answering, before and after a restart."""

import json
import sys

import pytest

from support.control import expect
from support.ferrodin import Ferrodin

# The most that one request may send to the control manager, less room for the request's head.
LONGEST = (8 << 20) - 4096
DEEPEST = 999  # Levels of lists and objects, the record itself included.

TIMER = {"Name": "t", "Enable": False, "Action": "a", "Schedule": "@daily"}
EVENT = {"Name": "e", "Enable": False, "Action": "a",
         "KeyCondition": {"LayerId": "l", "Comparator": "int", "int": {"Type": "Any"}}}
# Python's reader of JSON takes a level of its stack for each level of the document.
sys.setrecursionlimit(10 * DEEPEST)

SERVICE = {"Path": "/p", "Action": "a", "Enable": False}

# Program, how a record is stored, the record without its note, and where the records are listed.
STORES = [
    ("marbeck", "PUT", "/api/actions/edge", {"Components": [{"Kind": "Pass"}]}, "/api/actions"),
    ("marbeck", "POST", "/api/baseproperties", {"Properties": {}}, "/api/baseproperties"),
    ("marbeck", "POST", "/api/timertriggers", TIMER, "/api/timertriggers"),
    ("marbeck", "POST", "/api/eventtriggers", EVENT, "/api/eventtriggers"),
    ("ferrodin", "POST", "/ferrodin/services", SERVICE, "/ferrodin/services"),
    ("ferrodin", "POST", "/ferrodin/tokens", {"Name": "t"}, "/ferrodin/tokens"),
]


def with_note(record, note):
    """The record's JSON with a member "Note" of the given JSON text."""
    return (json.dumps(record)[:-1] + ', "Note": ' + note + "}").encode()


def long_note(record, length):
    return with_note(record, '"' + "x" * (length - len(with_note(record, '""'))) + '"')


def deep_note(record, levels):
    # The record is one level, and its note holds the rest.
    return with_note(record, "[" * (levels - 1) + "]" * (levels - 1))


FORMS = {
    "longest": lambda record: long_note(record, LONGEST),
    "deepest": lambda record: deep_note(record, DEEPEST),
    "too deep": lambda record: deep_note(record, DEEPEST + 1),
    "yaml in json's place": lambda record: b" " + json.dumps(record).encode(),
}


def start(hub, program):
    if program == "ferrodin":
        return Ferrodin(hub).admin
    hub.start(program)
    return hub.api(program)


@pytest.mark.parametrize("form", FORMS)
def test_whatever_is_stored_is_listed_before_and_after_a_restart(hub, form):
    apis = {program: start(hub, program) for program in ("marbeck", "ferrodin")}
    stored = []
    for program, method, path, record, listing in STORES:
        reply = apis[program].request(method, path, data=FORMS[form](record),
                                      headers={"Content-Type": "application/json"})
        assert reply.status_code < 500 or "error" in reply.json(), (path, reply.text[:200])
        if reply.status_code < 300:
            stored.append((program, listing))
        listed = expect(apis[program].get(listing))
        assert len(listed) == ((program, listing) in stored), (path, form)

    for process in reversed(hub.processes):
        assert process.stop() == 0
    apis = {program: start(hub, program) for program in ("marbeck", "ferrodin")}
    for program, method, path, record, listing in STORES:
        assert len(expect(apis[program].get(listing))) == ((program, listing) in stored), path
