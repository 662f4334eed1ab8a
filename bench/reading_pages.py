"""A store of a million readings: the newest page of one layer, and the deletion of them all while
new readings arrive."""

import datetime
import statistics
import time

from support.hub import Hub
from support.reading_store import execute, fill
from support.triggers import reading

ROWS = 1_000_000
REQUESTS = 20

# Layers of very different shares, which need different ways through the store.
LAYER = """CASE WHEN n % 100000 = 1 THEN 'rare' WHEN n % 900 = 1 THEN 'slow'
                WHEN n % 100 = 3 THEN 'common' WHEN n % 2 = 0 THEN 'busy' ELSE 'other' END"""


def newest_pages(hub):
    api = hub.api("marbeck")
    for layer in "busy", "common", "slow", "rare":
        [(rows,)] = execute(hub, "SELECT count(*) FROM SensorData WHERE LayerId=?", [layer])
        figures = []
        for target, member in [(f"data?layer={layer}", "Rows"),
                               (f"records?layerid={layer}&count=50", "Result")]:
            times = []
            for _ in range(REQUESTS):
                start = time.monotonic()
                assert len(api.get(f"/api/view/{target}").json()[member]) == min(rows, 50)
                times.append((time.monotonic() - start) * 1000)
            figures.append(f"/view/{target.split('?')[0]} {statistics.median(times):.1f} ms")
        print(f"newest page of a layer with {rows:,} of {ROWS:,} rows: {', '.join(figures)}")


def deletion(hub):
    start = datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(seconds=65)
    hub.api("marbeck").put("/api/settings/maintenance",
                           json={"StartTimeHour": start.hour, "StartTimeMinutes": start.minute})
    while "Deleting sensor readings" not in hub.log("marbeck"):
        time.sleep(0.1)

    kindrel, waits, began = hub.api("kindrel"), [], time.monotonic()
    while "Storage maintenance completed." not in hub.log("marbeck"):
        sent = time.monotonic()
        kindrel.post("/datareadings", json=reading(Timestamp=start.isoformat())).raise_for_status()
        waits.append((time.monotonic() - sent) * 1000)
        time.sleep(0.01)

    [(kept,)] = execute(hub, "SELECT count(*) FROM SensorData")
    print(f"deletion of {ROWS:,} rows: {time.monotonic() - began:.0f} s; {kept:,} rows left of "
          f"{len(waits):,} readings posted meanwhile, the slowest taking {max(waits):.0f} ms")


if __name__ == "__main__":
    with Hub() as installation:
        installation.start("kindrel")
        fill(installation, ROWS, layer=LAYER)
        installation.start("marbeck", env={"TZ": "UTC"})
        newest_pages(installation)
        deletion(installation)
