"""Fills a hub's reading store directly, once the trigger manager has made it."""

import contextlib
import sqlite3
import time

from support.triggers import STORE

# One a second from `start` on. `layer` is an SQL expression in the row's number, n.
_FILL = """
WITH RECURSIVE numbers(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM numbers WHERE n + 1 < :count)
INSERT INTO SensorData(AreaId, LayerId, KindId, Timestamp, Data, DataType, DataId,
                       VirtualDeviceId, PhysicalDeviceId)
SELECT 'area', {layer}, 'kind',
       strftime('%Y-%m-%dT%H:%M:%S.000000000Z', :start, '+' || n || ' seconds'),
       n, 'int', 'id', 'binding of ' || {layer}, 'device'
FROM numbers
"""


# A row as the trigger manager stores it, numbered by n.
ROW = "'area', 'layer', 'kind', printf('2024-01-01T00:00:00.%09dZ', n), n, 'int', n, 'b', 'd'"


def bare_commits(hub, seconds, row=ROW):
    """The floor of storing readings: a loop that commits one row at a time, for `seconds`, into a
    copy of the store with its schema and settings. Gives how long each commit took, in ms."""
    with contextlib.closing(sqlite3.connect(hub.path(STORE), isolation_level=None)) as store, \
            contextlib.closing(sqlite3.connect(hub.root / "bare.db", isolation_level=None)) as bare:
        store.backup(bare)
        bare.executescript("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL")
        times, end = [], time.monotonic() + seconds
        while time.monotonic() < end:
            started = time.perf_counter()
            bare.execute(f"INSERT INTO SensorData SELECT NULL, {row} FROM (SELECT ? AS n)",
                         [len(times)])
            times.append((time.perf_counter() - started) * 1000)
    (hub.root / "bare.db").unlink()
    return times


def execute(hub, statement, arguments=()):
    with contextlib.closing(sqlite3.connect(hub.path(STORE), timeout=60)) as store, store:
        return store.execute(statement, arguments).fetchall()


def fill(hub, count, start="2020-01-01", layer="'layer'"):
    execute(hub, _FILL.format(layer=layer), {"count": count, "start": start})
