"""Readings and trigger files, as kindrel takes them."""

import contextlib
import sqlite3

FOLDER = "/var/opt/loomix/kindrel/triggers"
STORE = "/var/opt/loomix/kindrel/db/sensordata.db"


def reading(data="1", data_type="int", layer="layer", **members):
    return {"AreaId": "area", "LayerId": layer, "KindId": "kind", "VirtualDeviceId": "binding",
            "PhysicalDeviceId": "device", "Timestamp": "2024-05-01T12:04:05.12+09:00",
            "DataId": "id", "DataType": data_type, "Data": str(data), **members}


def write_event_trigger(hub, action, layer="layer", comparator="int", parameters=None, **members):
    """A trigger named like its action, with one condition; by default any integer meets it."""
    condition = {"LayerId": layer, "Comparator": comparator,
                 comparator: parameters or {"Type": "Any"}}
    hub.write(f"{FOLDER}/events/{action}.json",
              {"Name": action, "Action": action, "Conditions": [condition], **members})


def write_timer_trigger(hub, action, **members):
    hub.write(f"{FOLDER}/timers/{action}.json", {"Name": action, "Action": action, **members})


@contextlib.contextmanager
def store_locked(hub):
    """Another program holds the write lock of kindrel's reading store, which must exist, for longer
    than kindrel waits for it: kindrel answers each reading 503 meanwhile."""
    with contextlib.closing(sqlite3.connect(hub.path(STORE), isolation_level=None)) as other:
        other.execute("BEGIN IMMEDIATE")
        yield
