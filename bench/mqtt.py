"""A burst of QoS 1 messages from mosquitto through sandrow into the store of kindrel, and a flood
of the same number of webhook calls through sandrow, beside their floor: the same rows committed
one at a time in a bare loop, with the store's schema and settings. Beside each rate it prints the
processor time (user and system) that sandrow and kindrel spend on each message or call."""

import contextlib
import re
import signal
import sqlite3
import statistics
import subprocess
import time

from support import reading_store
from support.hub import Hub
from support.mqtt import WEBHOOK_INT, Mosquitto, MqttManager, Publisher
from support.process import PATIENCE, ProcessorTime, wait_for
from support.triggers import STORE

MESSAGES = 10_000
FLOOR_SECONDS = 5
# A message's reading as sandrow makes it: its payload as text, a new identifier.
ROW = ("'area', 'layer', 'kind', strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), printf('%d', n), "
       "'string', lower(hex(randomblob(16))), 'binding', 'topic'")

# Messages at the pace of a busy hub's meters, each alone in its post.
PACED_MESSAGES, PACED_RATE = 1000, 100

WEBHOOK = "/webhook/urls/meters/in"
WEBHOOK_CONNECTIONS = 16
# Each call carries a number of its own, as a meter's would.
WEBHOOK_SCRIPT = """
wrk.method = "POST"
local sent = 0
request = function()
  sent = sent + 1
  return wrk.format(nil, "{path}", nil, tostring(sent))
end
"""


def stored(store):
    return store.execute("SELECT COUNT(*) FROM SensorData").fetchone()[0]


def settled(store):
    """Waits until the count of stored readings has not moved for half a second, and gives it."""
    last = stored(store)
    deadline = time.monotonic() + PATIENCE
    while time.monotonic() < deadline:
        time.sleep(0.5)
        if (now := stored(store)) == last:
            return now
        last = now
    raise AssertionError("the store keeps growing")


def measure_burst(hub, broker, daemons, floor):
    sent = [str(number) for number in range(MESSAGES)]
    with contextlib.closing(sqlite3.connect(hub.path(STORE))) as store:
        spent = ProcessorTime(daemons)
        start = time.monotonic()
        broker.publish("burst", sent, qos=1)
        wait_for(lambda: stored(store) >= MESSAGES, "all readings", timeout=600)
        seconds = time.monotonic() - start

    assert [reading["Data"] for reading in hub.readings()] == sent, "lost or out of order"
    rate = MESSAGES / seconds
    print(f"burst: {MESSAGES:,} QoS 1 messages stored in order in {seconds:.1f} s, "
          f"{rate:,.0f} a second, {rate / floor:.0%} of the bare loop")
    spent.cost(MESSAGES, "message")


def measure_paced(hub, broker, daemons):
    publisher = Publisher(broker, "burst")
    with contextlib.closing(sqlite3.connect(hub.path(STORE))) as store:
        before = stored(store)
        spent = ProcessorTime(daemons)
        start = time.monotonic()
        for number in range(PACED_MESSAGES):
            time.sleep(max(0.0, start + number / PACED_RATE - time.monotonic()))
            publisher.send()
        publisher.close()
        wait_for(lambda: stored(store) - before >= PACED_MESSAGES, "all readings")
        spent.cost(PACED_MESSAGES, f"message at {PACED_RATE} a second")
    assert [reading["Data"] for reading in hub.readings()[before:]] == publisher.sent


def measure_webhook(hub, manager, daemons, floor):
    endpoint = manager.create("/webhook/endpoints", CustomPath="meters/in",
                              PayloadFormat="plaintext")
    manager.bind("meters", endpoint, WEBHOOK_INT)
    script = hub.write("webhook.lua", WEBHOOK_SCRIPT.format(path=WEBHOOK))
    with contextlib.closing(sqlite3.connect(hub.path(STORE))) as store:
        before = stored(store)
        spent = ProcessorTime(daemons)
        start = time.monotonic()
        # wrk runs until it is interrupted, and then reports.
        flood = subprocess.Popen(
            ["wrk", "-t2", f"-c{WEBHOOK_CONNECTIONS}", "-d600s", "--timeout", "30s",
             "-s", script, hub.url("sandrow") + WEBHOOK], stdout=subprocess.PIPE, text=True)
        try:
            wait_for(lambda: stored(store) - before >= MESSAGES, "the calls' readings", timeout=600)
        finally:
            flood.send_signal(signal.SIGINT)
            report = flood.communicate(timeout=PATIENCE)[0]
        seconds = time.monotonic() - start
        # Calls still open when wrk stopped may add their readings later.
        readings = settled(store) - before
    assert "Non-2xx" not in report and "Socket errors" not in report, report
    answered = int(re.search(r"(\d+) requests in", report)[1])
    assert readings >= answered >= MESSAGES, (readings, answered)
    rate = answered / seconds
    print(f"webhook: {answered:,} calls answered at {WEBHOOK_CONNECTIONS} connections in "
          f"{seconds:.1f} s, {rate:,.0f} a second, {rate / floor:.0%} of the bare loop")
    spent.cost(readings, "call")


def main():
    with Hub() as hub:
        broker = Mosquitto(hub)
        hub.start("VelmorLogsManager")  # As on a hub: every log line goes to it too.
        kindrel = hub.start("kindrel")
        manager = MqttManager(hub)
        record = {"URL": "127.0.0.1", "Port": broker.ports["tcp"]}
        manager.bind("burst", manager.add_topic(record, "burst", QOS=1))
        manager.wait_for_log("subscribed topic")

        commits = reading_store.bare_commits(hub, FLOOR_SECONDS, ROW)
        floor = len(commits) / FLOOR_SECONDS
        print(f"floor, a bare loop that commits each row: {floor:,.0f} a second, one commit: "
              f"median {statistics.median(commits):.2f} ms")

        daemons = [manager.process, kindrel]
        measure_burst(hub, broker, daemons, floor)
        measure_paced(hub, broker, daemons)
        measure_webhook(hub, manager, daemons, floor)


main()
