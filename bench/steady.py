"""A day of steady work, shortened: the eleven daemons of `./hub run`, each started as a service is,
with a coordinator that the hub reports and pushes to, under the mixed load of a busy hub for
STEADY_MINUTES minutes (30 by default, 8 at least).

The load: readings posted to the trigger manager and to the MQTT manager's webhook, and messages
through a real MQTT broker, a few hundred a second in all; one reading in ten meets a trigger that
runs an action; timer triggers each minute; a picture into the folder camera every few seconds,
with a model bound; log queries, calls of a user service, analytics events, barcode scans and a
listing of the layout now and then. The status reports and pushes to the coordinator run as they
do on a hub.

Each minute it takes each daemon's private memory (the pages that it alone holds), threads and open
descriptors, and the size of the hub's logs, reading store and media on disk. At the end it prints
how the daemons' figures grew from the median of minutes 5 to 7 to that of the last three, how fast
the disk filled, the processor share of the whole hub beside the work done, and whether every
answered reading is in the store. In a network namespace of its own, so that the video manager's discovery
stays on the machine.
"""

import contextlib
import itertools
import os
import statistics
import sys
import threading
import time

import requests

from support.actions import component
from support.busy_hub import COORDINATOR, DAEMONS, HUB_ID, BusyHub
from support.control import AREAS, expect, make_layer
from support.federation import log_in_as_administrator
from support.hub import Hub
from support.logs import NAME as LOGS_MANAGER
from support.mqtt import MQTT_STRING, Mosquitto, Publisher
from support.namespace import enter_isolation
from support.pellory import CAMERA
from support.process import (cpu_seconds, open_descriptors, private_megabytes, status_figure,
                             wait_for)
from system.test_pellory_readings import install_model

MINUTES = max(8, int(os.environ.get("STEADY_MINUTES", "30")))
# Readings a second from each source.
POSTED_RATE, WEBHOOK_RATE, MQTT_RATE = 100, 100, 100
# Of the readings posted, so many go to the layer whose trigger runs an action: one in ten of all.
TRIGGERED_SHARE = 0.3
PICTURE_SECONDS = 3
TIMER_TRIGGERS = 3
MEMORY_REACH = 2  # MB of growth for each daemon
MODEL = "ssd"
LOG_QUERIES = ["VelmorTriggerManager", "VelmorActionManager", "VelmorControlManager"]
# What the hub keeps on disk, by folder.
FOLDERS = {"logs": "/var/log/loomix", "reading store": "/var/opt/loomix/kindrel/db",
           "media": "/var/opt/loomix/mediadata", "other data": "/var/opt/loomix"}


class Load:
    """Loops that each do one kind of work at a steady pace until the load's end, and count it."""

    def __init__(self, seconds):
        self.seconds = seconds
        self.deadline = time.monotonic() + seconds
        self.stop = threading.Event()
        self.done = {}
        self.failed = {}
        self.lock = threading.Lock()
        self.threads = []

    def every(self, name, interval, work):
        """Calls `work` every `interval` seconds, in a thread of its own, until the load's time is
        up or it has been called as often as that time allows."""
        self.done.setdefault(name, 0)
        self.failed.setdefault(name, 0)

        def loop():
            start = time.monotonic()
            for number in range(int(self.seconds / interval) + 1):
                pause = start + number * interval - time.monotonic()
                if self.stop.wait(max(0.0, pause)) or time.monotonic() >= self.deadline:
                    return
                try:
                    succeeded = work() is not False
                except (requests.RequestException, OSError):
                    succeeded = False
                with self.lock:
                    self.done[name] += succeeded
                    self.failed[name] += not succeeded

        self.threads.append(threading.Thread(target=loop, name=name, daemon=True))
        self.threads[-1].start()

    def end(self):
        self.stop.set()
        for thread in self.threads:
            thread.join()


def set_up(busy):
    """The automation of BusyHub, with the action of the road made to write one file again and
    again, and with timer triggers, an MQTT topic and a model on top."""
    hub = busy.hub
    busy.automate()
    busy.drive_road("first")
    control = hub.api("marbeck")
    note = [component("FileWrite", pre={"cp.Filename": "'road'"})]
    expect(control.put("/api/actions/note", json={"Components": note}))
    tick = [component("FileWrite", pre={"cp.Filename": "'tick'"})]
    expect(control.put("/api/actions/tick", json={"Components": tick}))
    for number in range(TIMER_TRIGGERS):
        expect(control.post("/api/timertriggers", json={
            "Name": f"minute-{number}", "Enable": True, "Action": "tick",
            "Schedule": f"{number * 17} * * * * *"}), 201)

    broker = Mosquitto(hub)
    layer = make_layer(control, MQTT_STRING)
    server = expect(control.post("/api/mqtt/brokers", json={
        "URL": "tcp://127.0.0.1", "Port": broker.ports["tcp"]}), 201)
    topic = expect(control.post("/api/mqtt/topics", json={
        "BrokerId": server["Id"], "Topic": "meters/steady", "QOS": 1}), 201)
    assert control.post("/api/mqtt/bind", json={
        "Name": "Steady meters", "Enable": True, "PhysicalDeviceId": topic["Id"],
        "KindId": MQTT_STRING, "AreaId": layer["AreaId"], "LayerId": layer["Id"]}).ok
    wait_for(lambda: ("meters/steady" in str(broker.subscriptions())), "the MQTT subscription")

    wait_for(lambda: f"kind-{MODEL}" in control.get("/api/datakinds").text, "the model's kind")
    busy.bind(control, "cameras", f"kind-{MODEL}", {"AreaId": layer["AreaId"]}, DeviceId=CAMERA,
              KindId=f"kind-{MODEL}")
    return Publisher(broker, "meters/steady")


def start_load(busy, load, publisher):
    hub = busy.hub
    posts = itertools.count()

    def post(api):
        number = next(posts)
        triggered = number % 10 < TRIGGERED_SHARE * 10
        layer = busy.road if triggered else untriggered
        return busy.post(api, layer, DataId="steady").status_code == 200

    # Readings of BusyHub's load layer run actions that take a minute; these go to a layer of
    # their own that no trigger watches.
    untriggered = make_layer(hub.api("marbeck"))["Id"]

    for number in range(2):
        api = hub.api("kindrel")
        load.every(f"posted readings {number}", 2 / POSTED_RATE, lambda api=api: post(api))
        webhook = hub.api("sandrow")
        load.every(f"webhook readings {number}", 2 / WEBHOOK_RATE,
                   lambda api=webhook: busy.call_webhook(api).status_code == 201)
    load.every("MQTT messages", 1 / MQTT_RATE, publisher.send)

    def picture():
        busy.drop_picture(f"steady-{next(busy.numbers)}")
    load.every("pictures", PICTURE_SECONDS, picture)

    logs = hub.api(LOGS_MANAGER)
    queries = itertools.cycle(LOG_QUERIES)
    load.every("log queries", 5, lambda: logs.get(
        f"/api/v1/logs/{next(queries)}", params={"limit": 50, "contentsPattern": "reading|run"}).ok)
    listing = hub.api("marbeck")
    load.every("layout listings", 30, lambda: listing.get(AREAS).ok)
    load.every("user service calls", 1, lambda: busy.call_service().text == "open")

    def event():
        tag = f"steady-{next(busy.numbers)}"
        if busy.post_event(tag).text == '"OK"':
            busy.answered_events.append(tag)
            return True
        return False
    load.every("analytics events", 2, event)
    load.every("barcode scans", 5, lambda: busy.scanner.send(b"%d\r" % next(busy.numbers)))


class Samples:
    """Each daemon's figures for each minute: the least of six looks, ten seconds apart, so that
    what a push or a report holds for a few seconds each minute does not count as growth."""

    def __init__(self, hub, pids):
        self.hub = hub
        self.pids = pids
        self.rows = []
        self.disk = []

    def look(self):
        return {name: {"memory": private_megabytes(pid), "threads": status_figure(pid, "Threads"),
                       "descriptors": open_descriptors(pid), "processor": cpu_seconds(pid)}
                for name, pid in self.pids.items()}

    def keep(self, looks):
        """Keeps the figures of one minute from its looks, in the order taken."""
        row = {name: {figure: min(look[name][figure] for look in looks)
                      for figure in ("memory", "threads", "descriptors")}
               for name in self.pids}
        for name in self.pids:
            row[name]["processor"] = looks[-1][name]["processor"]
        self.rows.append((time.monotonic(), row))
        sizes = {name: folder_megabytes(self.hub.path(folder)) for name, folder in FOLDERS.items()}
        sizes["other data"] -= sizes["reading store"] + sizes["media"]
        self.disk.append(sizes)

    def settled(self, name, figure):
        """The median of minutes 5 to 7, once the daemons have warmed up."""
        return statistics.median(row[name][figure] for _, row in self.rows[5:8])

    def growth(self, name, figure):
        """From the median of minutes 5 to 7 to that of the last three minutes."""
        latest = statistics.median(row[name][figure] for _, row in self.rows[-3:])
        return latest - self.settled(name, figure)


def folder_megabytes(folder):
    total = 0
    for parent, _, files in os.walk(folder):
        for name in files:
            with contextlib.suppress(OSError):  # It has just gone.
                total += os.lstat(os.path.join(parent, name)).st_size
    return total / 1e6


def register_hub(busy):
    """Makes the hub known to the coordinator, which then keeps its status reports."""
    admin = log_in_as_administrator(busy.coordinator)
    registered = admin.post("/api/registerTrustedServer", json={
        "name": "Steady hub", "vssId": HUB_ID, "host": f"{HUB_ID}.local",
        "hubAccountPassword": "steady-hub"})
    assert registered.status_code == 200, registered.text
    return admin


def verdict(within):
    return "within" if within else "NOT within"


def report(samples, load, busy, publisher, mqtt_stored, seconds):
    print(f"\nafter {MINUTES} minutes, growth from the median of minutes 5 to 7 to that of the"
          " last three:")
    worst = {"memory": 0.0, "threads": 0, "descriptors": 0}
    for name in samples.pids:
        memory = samples.growth(name, "memory")
        threads = samples.growth(name, "threads")
        descriptors = samples.growth(name, "descriptors")
        print(f"  {name:<18} {samples.settled(name, 'memory'):5.1f} MB {memory:+5.2f} MB,"
              f" {samples.settled(name, 'threads'):3.0f} threads {threads:+4.0f},"
              f" {samples.settled(name, 'descriptors'):3.0f} descriptors {descriptors:+4.0f}")
        if name != COORDINATOR:
            worst = {"memory": max(worst["memory"], memory),
                     "threads": max(worst["threads"], threads),
                     "descriptors": max(worst["descriptors"], descriptors)}
    print(f"the most that a daemon grew: {worst['memory']:+.2f} MB"
          f" ({verdict(worst['memory'] < MEMORY_REACH)} {MEMORY_REACH} MB),"
          f" {worst['threads']:+.0f} threads ({verdict(worst['threads'] <= 0)} none),"
          f" {worst['descriptors']:+.0f} descriptors ({verdict(worst['descriptors'] <= 0)} none)")

    (began, first), (ended, last) = samples.rows[0], samples.rows[-1]
    spent = sum(last[name]["processor"] - first[name]["processor"]
                for name in samples.pids if name != COORDINATOR)
    coordinator = last[COORDINATOR]["processor"] - first[COORDINATOR]["processor"]
    share = spent / (ended - began)
    print(f"processor: the hub's eleven daemons {share:.1%} of a core"
          f" ({share / os.cpu_count():.1%} of the machine's {os.cpu_count()}),"
          f" the coordinator {coordinator / (ended - began):.1%} of a core")

    hours = (ended - samples.rows[5][0]) / 3600
    rates = {name: (samples.disk[-1][name] - samples.disk[5][name]) / hours for name in FOLDERS}
    print("on disk at the end, and how it grew from minute 5: " + ", ".join(
        f"{name} {samples.disk[-1][name]:.0f} MB {rates[name]:+.0f} MB an hour"
        for name in FOLDERS))

    print(f"work done in {seconds / 60:.0f} minutes:")
    kinds = {}
    for name, count in load.done.items():
        kind = name.rstrip(" 0123456789")
        done, failed = kinds.get(kind, (0, 0))
        kinds[kind] = (done + count, failed + load.failed[name])
    for kind, (done, failed) in kinds.items():
        print(f"  {kind:<20} {done:9,} ({done / seconds:6.1f} a second), {failed:,} not answered")
    stored = busy.stored()
    lost = set(busy.answered) - stored
    print(f"  answered readings    {len(busy.answered):9,}, of which not stored: {len(lost):,}")
    print(f"  MQTT messages sent   {len(publisher.sent):9,}, of which stored: {mqtt_stored:,}")
    print(f"  pictures stored      {busy.pictures_stored():9,},"
          f" inferences stored: {busy.count_stored('KindId = ?', f'kind-{MODEL}'):,}")
    print(f"  analytics events     {len(busy.answered_events):9,},"
          f" of which not stored: {len(busy.events_missing()):,}")
    print(f"  rows at the coordinator {len(busy.coordinator_rows()):6,}")
    [entry] = busy.admin.get("/api/getTrustedServerList").json()
    print(f"  the last status report that the coordinator keeps: "
          f"{entry['severStatus']['updateTime']}")
    return not lost


def main():
    enter_isolation([sys.executable, "-P", __file__])
    with Hub() as hub, contextlib.closing(BusyHub(hub)) as busy:
        install_model(hub, MODEL, OutputFormat="name")
        busy.coordinator.write("/var/opt/loomix/resolan/resolan.dat", {"coordinatorRole": "main"})
        busy.start(COORDINATOR)
        busy.admin = register_hub(busy)
        for name in DAEMONS:
            busy.start(name)
        publisher = set_up(busy)

        seconds = MINUTES * 60
        load = Load(seconds)
        start_load(busy, load, publisher)
        samples = Samples(hub, {name: busy.processes[name].pid for name in (*DAEMONS, COORDINATOR)})
        began = time.monotonic()
        for minute in range(MINUTES + 1):
            looks = []
            for offset in [0] if minute == 0 else range(minute * 60 - 50, minute * 60 + 1, 10):
                load.stop.wait(max(0.0, began + offset - time.monotonic()))
                looks.append(samples.look())
            samples.keep(looks)
            row = samples.rows[-1][1]
            print(f"minute {minute:3}: {len(busy.answered):9,} answered readings;"
                  f" private MB, threads, descriptors: " + ", ".join(
                      f"{name} {row[name]['memory']:.1f} {row[name]['threads']}"
                      f" {row[name]['descriptors']}" for name in samples.pids), flush=True)
            for name, process in busy.processes.items():
                assert process.running(), f"{name} ended:\n{process.output()[-4000:]}"
        load.end()
        seconds = time.monotonic() - began
        assert publisher.close() == 0, "the MQTT publisher failed"
        # The broker has taken every message; the MQTT manager may still be storing the last.
        waited = time.monotonic() + 120
        while (mqtt_stored := len(set(publisher.sent) & busy.stored())) < len(publisher.sent) \
                and time.monotonic() < waited:
            time.sleep(1)
        kept = report(samples, load, busy, publisher, mqtt_stored, seconds)
        assert kept, "answered readings were lost"


if __name__ == "__main__":
    main()
