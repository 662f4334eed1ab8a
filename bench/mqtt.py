"""A burst of QoS 1 messages from mosquitto through sandrow into the store of kindrel."""

import contextlib
import sqlite3
import time

from support.hub import Hub
from support.mqtt import Mosquitto, MqttManager
from support.process import wait_for
from support.triggers import STORE

MESSAGES = 10_000


def main():
    with Hub() as hub:
        broker = Mosquitto(hub)
        hub.start("kindrel")
        manager = MqttManager(hub)
        record = {"URL": "127.0.0.1", "Port": broker.ports["tcp"]}
        manager.bind("burst", manager.add_topic(record, "burst", QOS=1))
        manager.wait_for_log("subscribed topic")

        sent = [str(number) for number in range(MESSAGES)]
        with contextlib.closing(sqlite3.connect(hub.path(STORE))) as store:
            def all_stored():
                return store.execute("SELECT COUNT(*) FROM SensorData").fetchall()[0][0] >= MESSAGES

            start = time.monotonic()
            broker.publish("burst", sent, qos=1)
            wait_for(all_stored, "all readings", timeout=600)
            seconds = time.monotonic() - start

        assert [reading["Data"] for reading in hub.readings()] == sent, "lost or out of order"
        print(f"burst: {MESSAGES:,} QoS 1 messages stored in order in {seconds:.1f} s, "
              f"{MESSAGES / seconds:,.0f} a second")


main()
