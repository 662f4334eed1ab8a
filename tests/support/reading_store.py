"""Fills a hub's reading store directly, once the trigger manager has made it."""

import contextlib
import sqlite3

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


def execute(hub, statement, arguments=()):
    with contextlib.closing(sqlite3.connect(hub.path(STORE), timeout=60)) as store, store:
        return store.execute(statement, arguments).fetchall()


def fill(hub, count, start="2020-01-01", layer="'layer'"):
    execute(hub, _FILL.format(layer=layer), {"count": count, "start": start})
