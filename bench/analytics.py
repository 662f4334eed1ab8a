"""Eight video-analytics servers' worth of clients posting events through lumbrack to four enabled
virtual servers of one node, into the store of kindrel; against a floor of the same readings posted
straight to kindrel, one at a time, by one client. Then the peak memory of the manager while it
takes an event that carries 4 MiB of pictures."""

import base64
import concurrent.futures
import contextlib
import sqlite3
import time
import uuid
from datetime import datetime, timezone

from support.hub import Hub
from support.process import wait_for
from support.triggers import STORE

CLIENTS = 8
EVENTS = 800
BINDINGS = 4
READINGS = EVENTS * BINDINGS
COMMON = "D1A9BDB5-90BA-4456-903E-1CCE7AC31E3D"


def event(number, pictures=""):
    return {"id": f"event-{number}", "source": {"ivarId": "bench", "channel": 1},
            "common": {"type": "LPR", "time": number},
            "image": {"sceneImage": {"dataBase64": pictures}},
            "plate": {"text": f"{number:06d}", "confidence": 0.93}}


def main():
    with contextlib.ExitStack() as stack:
        hub = stack.enter_context(Hub())
        hub.start("kindrel")
        store = stack.enter_context(contextlib.closing(sqlite3.connect(hub.path(STORE))))

        def stored():
            return store.execute("SELECT COUNT(*) FROM SensorData").fetchone()[0]

        # The floor: the same readings, one at a time, by one client.
        kindrel = hub.api("kindrel")
        data = '{"common":{"time":0,"type":"LPR"},"id":"event-0","plate":{"text":"000000"}}'
        start = time.monotonic()
        for _ in range(READINGS):
            kindrel.post("/datareadings", json={
                "AreaId": "area", "LayerId": "layer", "KindId": COMMON,
                "VirtualDeviceId": str(uuid.uuid4()), "PhysicalDeviceId": "node",
                "Timestamp": datetime.now(timezone.utc).isoformat(), "DataId": str(uuid.uuid4()),
                "DataType": "json", "Data": data}).raise_for_status()
        wait_for(lambda: stored() >= READINGS, "the floor's readings", timeout=600)
        floor = READINGS / (time.monotonic() - start)

        manager = hub.start("lumbrack")
        api = hub.api("lumbrack")
        server = api.post("/ivar/internal/servers", json={
            "Name": "Bench", "Key": "bench", "URL": "https://bench", "TotalChannels": 1}).json()
        for layer in range(BINDINGS):
            binding = api.post("/ivar/internal/virtual/servers", json={
                "Name": f"b{layer}", "AreaId": "area", "LayerId": f"layer{layer}",
                "DataKindId": COMMON, "NodeId": server["Nodes"][0]["Id"]}).json()
            api.put(f"/ivar/internal/virtual/servers/{binding['Id']}/listen").raise_for_status()

        def post_events(client):
            session = hub.api("lumbrack")
            for number in range(client, EVENTS, CLIENTS):
                reply = session.post("/ivar/event", json=event(number))
                assert reply.status_code == 200 and reply.json() == "OK", reply.text

        start = time.monotonic()
        with concurrent.futures.ThreadPoolExecutor(CLIENTS) as pool:
            list(pool.map(post_events, range(CLIENTS)))
        wait_for(lambda: stored() >= 2 * READINGS, "the manager's readings", timeout=600)
        rate = READINGS / (time.monotonic() - start)
        layers = store.execute("SELECT LayerId, COUNT(*) FROM SensorData WHERE Id > ? "
                               "GROUP BY LayerId", (READINGS,)).fetchall()
        assert sorted(layers) == [(f"layer{n}", EVENTS) for n in range(BINDINGS)], layers

        before = manager.peak_megabytes()
        pictures = base64.b64encode(bytes(3 << 20)).decode()  # 4 MiB of base64
        reply = api.post("/ivar/event", json=event(EVENTS, pictures))
        assert reply.json() == "OK", reply.text
        wait_for(lambda: stored() >= 2 * READINGS + BINDINGS, "the pictures' readings")
        longest = store.execute("SELECT MAX(LENGTH(Data)) FROM SensorData").fetchone()[0]
        peak = manager.peak_megabytes()

        print(f"analytics: {EVENTS:,} events of {CLIENTS} clients to {BINDINGS} virtual servers, "
              f"{READINGS:,} readings, every one stored")
        print(f"analytics: {rate:,.0f} readings a second, {rate / floor:.0%} of the floor of "
              f"{floor:,.0f} posted one at a time by one client")
        print(f"analytics: an event of {len(pictures) / (1 << 20):.0f} MiB of pictures made "
              f"readings of at most {longest} bytes; peak memory {before:.1f} MB before it, "
              f"{peak:.1f} MB after")
        assert rate >= 0.8 * floor, "slower than 80 % of the floor"
        assert peak < 64, "more than 64 MB"


main()
