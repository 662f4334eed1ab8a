"""A store of two million readings of 200 bindings: the control manager's latest reading of each
binding, and what the trigger manager spends to store one more reading."""

import statistics
import time

from support.hub import Hub
from support.process import cpu_seconds
from support.reading_store import execute, fill
from support.triggers import reading

ROWS = 2_000_000
BINDINGS = 200
REQUESTS = 20
POSTS = 2000


def latest(hub):
    api = hub.api("marbeck")
    marbeck = hub.processes[-1]
    assert len(api.get("/api/summary/readings").json()["Result"]) == BINDINGS
    processor, wall = [], []
    for _ in range(REQUESTS):
        spent, start = cpu_seconds(marbeck.pid), time.monotonic()
        assert len(api.get("/api/summary/readings").json()["Result"]) == BINDINGS
        wall.append((time.monotonic() - start) * 1000)
        processor.append((cpu_seconds(marbeck.pid) - spent) * 1000)
    print(f"latest readings of {BINDINGS} bindings in {ROWS:,} rows: "
          f"{statistics.median(processor):.0f} ms of processor and "
          f"{statistics.median(wall):.0f} ms a request (medians of {REQUESTS})")


def stored(hub, kindrel):
    api = hub.api("kindrel")
    waits, spent = [], cpu_seconds(kindrel.pid)
    for number in range(POSTS):
        sent = time.monotonic()
        api.post("/datareadings", json=reading(
            data=number, VirtualDeviceId=f"binding of layer-{number % BINDINGS}")).raise_for_status()
        waits.append((time.monotonic() - sent) * 1000)
    each = (cpu_seconds(kindrel.pid) - spent) / POSTS * 1e6
    print(f"a reading stored one at a time: {each:.0f} µs of kindrel's processor, "
          f"{statistics.median(waits):.2f} ms a post (median of {POSTS})")


if __name__ == "__main__":
    with Hub() as installation:
        trigger_manager = installation.start("kindrel")
        fill(installation, ROWS, layer=f"'layer-' || (n % {BINDINGS})")
        # As a store of the version before the index of binding and stamp, which the trigger
        # manager then makes when it opens the store.
        trigger_manager.stop()
        installation.processes.remove(trigger_manager)
        execute(installation, 'DROP INDEX IF EXISTS "VirtualDeviceTimestampIndex"')
        execute(installation, "UPDATE schema_migrations SET version=min(version, 4)")
        started = time.monotonic()
        trigger_manager = installation.start("kindrel")
        print(f"the trigger manager's first start on {ROWS:,} rows: "
              f"{time.monotonic() - started:.1f} s")
        [(indexes,)] = execute(installation,
                               "SELECT group_concat(name, ', ') FROM sqlite_master WHERE type='index'"
                               " AND tbl_name='SensorData'")
        print(f"indexes: {indexes}")
        installation.start("marbeck", env={"TZ": "UTC"})
        latest(installation)
        stored(installation, trigger_manager)
