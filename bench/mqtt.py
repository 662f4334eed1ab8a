"""A burst of QoS 1 messages from mosquitto through sandrow into the store of kindrel, beside its
floor: the same rows committed one at a time in a bare loop, with the store's schema and settings."""

import contextlib
import sqlite3
import statistics
import time

from support import reading_store
from support.hub import Hub
from support.mqtt import Mosquitto, MqttManager
from support.process import wait_for
from support.triggers import STORE

MESSAGES = 10_000
FLOOR_SECONDS = 5
# A message's reading as sandrow makes it: its payload as text, a new identifier.
ROW = ("'area', 'layer', 'kind', strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), printf('%d', n), "
       "'string', lower(hex(randomblob(16))), 'binding', 'topic'")


def main():
    with Hub() as hub:
        broker = Mosquitto(hub)
        hub.start("kindrel")
        manager = MqttManager(hub)
        record = {"URL": "127.0.0.1", "Port": broker.ports["tcp"]}
        manager.bind("burst", manager.add_topic(record, "burst", QOS=1))
        manager.wait_for_log("subscribed topic")

        commits = reading_store.bare_commits(hub, FLOOR_SECONDS, ROW)
        floor = len(commits) / FLOOR_SECONDS
        print(f"floor, a bare loop that commits each row: {floor:,.0f} a second, one commit: "
              f"median {statistics.median(commits):.2f} ms")

        sent = [str(number) for number in range(MESSAGES)]
        with contextlib.closing(sqlite3.connect(hub.path(STORE))) as store:
            def all_stored():
                return store.execute("SELECT COUNT(*) FROM SensorData").fetchall()[0][0] >= MESSAGES

            start = time.monotonic()
            broker.publish("burst", sent, qos=1)
            wait_for(all_stored, "all readings", timeout=600)
            seconds = time.monotonic() - start

        assert [reading["Data"] for reading in hub.readings()] == sent, "lost or out of order"
        rate = MESSAGES / seconds
        print(f"burst: {MESSAGES:,} QoS 1 messages stored in order in {seconds:.1f} s, "
              f"{rate:,.0f} a second, {rate / floor:.0%} of the bare loop")


main()
