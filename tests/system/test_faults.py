"""The whole hub under faults: daemons killed or stopped while busy, and started in any order."""

import concurrent.futures
import contextlib
import itertools
import json
import random
import resource
import shutil
import socket
import sqlite3
import ssl
import subprocess
import threading
import time

import pytest
import requests

from support.actions import component
from support.control import expect, make_layer
from support.logs import NAME as LOGS_MANAGER
from support.logs import LogsManager
from support.mqtt import WEBHOOK_INT
from support.namespace import isolated
from support.process import wait_for
from support.serial_hub import CONFIGURATION as SERIAL_CONFIGURATION
from support.serial_hub import BARCODE, SerialHub
from support.serial_peer import SerialPeer
from support.triggers import reading

DAEMONS = [LOGS_MANAGER, "marbeck", "doverin", "kindrel", "sandrow", "tollick"]
WEBHOOK = "/webhook/urls/meters/in"
SCANNER = "/serial/devices/ttyUSB0"


class BusyHub:
    """Every daemon of the road, started as a service is, with work for each of them.

    `start()` and `kill()` take the name of a daemon. A reading on the layer `road` runs an action
    that writes a file named after the reading's DataId; readings on `load` run one that takes a
    minute, so that the action manager always has runs in progress.
    """

    def __init__(self, hub):
        self.hub = hub
        self.processes = {}
        self.answered = []
        self.numbers = itertools.count()
        self._stop = threading.Event()
        self._workers = []
        # A simulated barcode scanner, and a lister of the serial port manager's own.
        self._serial = SerialHub(hub, real_receiver=True)
        self.scanner = self._serial.plug(SerialPeer(), BARCODE)
        hub.write(SERIAL_CONFIGURATION, self._serial.settings)
        hub.env["SSL_CERT_FILE"] = str(hub.certificate)
        # The logs manager's settings may come from the environment; a service has no arguments.
        hub.env["NetworkAddress"] = "127.0.0.1"

    def close(self):
        self.stop_load()
        self._serial.__exit__()

    def start(self, name):
        process = self.hub.start(name)
        if name == LOGS_MANAGER:
            process.wait_for(LogsManager(self.hub)._takes_datagrams, "the syslog port")
        self.processes[name] = process
        return process

    def kill(self, name):
        self.processes[name].kill()

    def automate(self):
        """Sets up both actions and their triggers through the control manager's API."""
        api = self.hub.api("marbeck")
        road, load = make_layer(api), make_layer(api)
        self.road, self.load = road["Id"], load["Id"]
        for action, layer, pause, name in (
                ("note", self.road, 0, "tv.DataId"), ("busy", self.load, 60000, "'latest'")):
            steps = [component("Sleep", {"Time": pause}),
                     component("FileWrite", pre={"cp.Filename": name})]
            expect(api.put(f"/api/actions/{action}", json={"Components": steps}))
            condition = {"LayerId": layer, "Comparator": "int", "int": {"Type": "Any"}}
            assert api.post("/api/eventtriggers", json={
                "Name": action, "Enable": True, "Action": action, "KeyCondition": condition}).ok
        if "tollick" in self.processes:
            record = self._serial.wait_for_device(SCANNER, lambda record: record["SupportedKindIds"])
            kind = record["SupportedKindIds"][0]
            scans = make_layer(api, kind, area={"Id": load["AreaId"]})
            binding = expect(api.post("/api/serial/bind", json={
                "DeviceId": "ttyUSB0", "KindId": kind, "AreaId": load["AreaId"],
                "LayerId": scans["Id"]}), 201)
            expect(api.put(f"/api/layout/areas/-/layers/-/virtualDevices/{binding['Id']}/listen"))
        mqtt = self.hub.api("sandrow")
        endpoint = expect(mqtt.post("/webhook/endpoints", json={
            "CustomPath": "meters/in", "PayloadFormat": "plaintext"}), 201)
        expect(mqtt.post("/mqtt/virtuals", json={
            "Name": "meter", "AreaId": load["AreaId"],
            "LayerId": make_layer(api, WEBHOOK_INT, area={"Id": load["AreaId"]})["Id"], "KindId": WEBHOOK_INT,
            "PhysicalDeviceId": endpoint["Id"]}), 201)

    def post(self, api, layer, **members):
        number = next(self.numbers)
        reply = api.post("/datareadings", json=reading(number, layer=layer, **members))
        if reply.status_code == 200:
            self.answered.append(str(number))
        return reply

    def drive_road(self, tag):
        """Posts readings on the road until one of them has run its action, whatever is down."""
        api = self.hub.api("kindrel")
        data = self.hub.path("/var/opt/loomix/doverin/data")
        names = (f"{tag}-{attempt}" for attempt in itertools.count())

        def arrived():
            with contextlib.suppress(requests.RequestException):
                self.post(api, self.road, DataId=next(names))
            time.sleep(0.05)
            return any(data.glob(f"{tag}-*"))

        wait_for(arrived, f"the road to run after {tag}")

    def start_load(self):
        def keep(work):
            def loop():
                while not self._stop.is_set():
                    try:
                        work()
                    except (requests.RequestException, OSError):
                        time.sleep(0.02)
            self._workers.append(threading.Thread(target=loop, daemon=True))
            self._workers[-1].start()

        for _ in range(4):
            keep(lambda api=self.hub.api("kindrel"): self.post(api, self.load))
        control = self.hub.api("marbeck")
        keep(lambda: control.post("/api/layout/areas", json={"DisplayName": "spare"}))
        spare = {"Components": [component("Empty")]}
        keep(lambda: control.put("/api/actions/spare", json=spare))
        mqtt = self.hub.api("sandrow")
        keep(lambda: mqtt.post(WEBHOOK, data=str(next(self.numbers))))
        serial = self.hub.api("tollick")
        keep(lambda: serial.get(SCANNER))

        def scan():
            self.scanner.send(b"%d\r" % next(self.numbers))
            time.sleep(0.05)
        keep(scan)

    def stop_load(self):
        self._stop.set()
        for worker in self._workers:
            worker.join()
        self._workers.clear()
        self._stop.clear()

    def stored(self):
        return {row["Data"] for row in self.hub.readings()}

    def check_files(self):
        """Every database passes its integrity check and every JSON file reads."""
        databases = [path for pattern in ("*.db", "*.sqlite")
                     for path in self.hub.root.rglob(pattern) if path.stat().st_size]
        assert len(databases) >= 4, databases
        for path in databases:
            with contextlib.closing(sqlite3.connect(path, timeout=30)) as database:
                assert database.execute("PRAGMA integrity_check").fetchall() == [("ok",)], path
        for pattern in "*.json", "*.acs", "*.sdd":
            for path in self.hub.root.rglob(pattern):
                json.loads(path.read_text())


@pytest.fixture
def busy(hub):
    installation = BusyHub(hub)
    with contextlib.closing(installation):
        yield installation


def test_no_answered_reading_or_file_is_lost_when_daemons_are_killed_under_load(busy):
    for name in DAEMONS:
        busy.start(name)
    busy.automate()
    busy.drive_road("first")
    busy.start_load()
    victims = DAEMONS * 3 + random.sample(DAEMONS, 2)
    random.shuffle(victims)
    for number, name in enumerate(victims):
        time.sleep(random.uniform(0.05, 0.4))
        busy.kill(name)
        busy.start(name)
        busy.drive_road(f"{number}-{name}")
    busy.stop_load()

    assert len(busy.answered) > 1000
    assert set(busy.answered) <= busy.stored()
    busy.check_files()
    # The MQTT manager's webhook and the serial port manager's scanner still reach the store.
    expect(busy.hub.api("sandrow").post(WEBHOOK, data="123456789"), 201)
    busy.scanner.send_alone(b"987654321\r")
    wait_for(lambda: {"123456789", "987654321"} <= busy.stored(), "the readings of both")


@pytest.mark.parametrize("order", [
    DAEMONS, DAEMONS[::-1], ["kindrel", "doverin", "tollick", "marbeck", "sandrow", LOGS_MANAGER]])
def test_the_daemons_start_in_any_order_and_end_soon_after_sigterm_while_busy(busy, order):
    for name in order:
        busy.start(name)
    busy.automate()
    busy.drive_road("first")
    busy.start_load()
    wait_for(lambda: len(busy.answered) > 200, "the load")
    for name in order:
        process = busy.processes[name]
        started = time.monotonic()
        assert process.stop() == 0, name
        assert time.monotonic() - started < 5, name
    busy.stop_load()
    assert set(busy.answered) <= busy.stored()


def fill(folder):
    """Takes every free byte of the file system that holds `folder`, and gives the filler."""
    filler = folder / "filler"
    with filler.open("wb", buffering=0) as output:
        for block in 1 << 16, 1:
            with contextlib.suppress(OSError):
                while output.write(bytes(block)):
                    pass
    return filler


def sizes(folder):
    return {path: path.stat().st_size for path in folder.rglob("*") if path.is_file()}


@isolated
def test_a_full_data_disk_empties_no_file_and_the_hub_goes_on_when_there_is_room(busy):
    hub = busy.hub
    data = hub.path("/var/opt/loomix")
    shutil.copytree(data, hub.path("/saved"))
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=8m", "data", data], check=True)
    shutil.copytree(hub.path("/saved"), data, dirs_exist_ok=True)
    for name in DAEMONS:
        busy.start(name)
    busy.automate()
    busy.drive_road("first")
    control, kindrel = hub.api("marbeck"), hub.api("kindrel")
    action = hub.path("/var/opt/loomix/doverin/actions/note.acs").read_text()
    before = sizes(data)

    filler = fill(data)
    # A reading that cannot be stored is logged, and its sender is still answered 200: senders
    # rely on that, and the reading still fires its triggers.
    answered = len(busy.answered)
    replies = [busy.post(kindrel, busy.load) for _ in range(20)]
    replies.append(busy.post(kindrel, busy.road, DataId="full"))
    assert {reply.status_code for reply in replies} == {200}
    del busy.answered[answered:]
    assert control.post("/api/layout/areas", json={"DisplayName": "spare"}).status_code == 500
    reply = control.put("/api/actions/note", json={"Components": []})
    assert reply.status_code == 500 and "no space left on device" in reply.json()["error"]
    endpoint = {"CustomPath": "meters/full", "PayloadFormat": "json"}
    assert hub.api("sandrow").post("/webhook/endpoints", json=endpoint).status_code == 500
    wait_for(lambda: "internal database error: database or disk is full" in hub.log("sandrow"),
             "the MQTT manager's log")
    wait_for(lambda: "data/full: no space left on device" in hub.log("doverin"), "the action")
    assert "ERROR (trigger) failed to insert db: database or disk is full" in hub.log("kindrel")
    assert "App - fail to create area spare - database or disk is full" in hub.log("marbeck")
    logs = LogsManager(hub)
    wait_for(lambda: any("failed to insert db: database or disk is full" in line
                         for line in logs.lines("VelmorTriggerManager_*")), "the logs manager")
    assert not [path for path, size in before.items() if size and not sizes(data).get(path)]
    assert hub.path("/var/opt/loomix/doverin/actions/note.acs").read_text() == action
    busy.check_files()

    filler.unlink()
    busy.drive_road("room")
    make_layer(control)
    expect(hub.api("sandrow").post("/webhook/endpoints", json=endpoint), 201)
    busy.scanner.send_alone(b"6666\r")
    wait_for(lambda: "6666" in busy.stored(), "the scanner's reading")
    busy.post(kindrel, busy.load).raise_for_status()
    assert set(busy.answered) <= busy.stored()


@pytest.mark.parametrize("name, path", [("kindrel", "/health"), ("marbeck", "/api/layout/areas")])
def test_a_thousand_idle_or_dribbling_connections_keep_no_good_request_waiting(hub, name, path):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    # The daemon inherits the usual small limit, and must raise it itself.
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(1024, hard), hard))
    try:
        daemon = hub.start(name)
    finally:
        resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(4096, hard)), hard))
    address = ("127.0.0.1", hub.ports[name])
    tls = ssl.create_default_context(cafile=hub.certificate)
    request = b"POST /datareadings HTTP/1.1\r\nHost: hub\r\nContent-Length: 9999\r\n\r\n"
    stop = threading.Event()
    with contextlib.ExitStack() as connections:
        def handshake(_):
            return tls.wrap_socket(socket.create_connection(address), server_hostname="localhost")

        with concurrent.futures.ThreadPoolExecutor(8) as pool:
            dribbling = [connections.enter_context(connection)
                         for connection in pool.map(handshake, range(600))]
        for _ in range(600):
            connections.enter_context(socket.create_connection(address))

        def dribble():
            for position in itertools.cycle(range(len(request))):
                for connection in dribbling:
                    # The daemon may give up on the slowest, as it should.
                    with contextlib.suppress(OSError):
                        connection.send(request[position:position + 1])
                if stop.wait(0.2):
                    return

        dribbler = threading.Thread(target=dribble)
        dribbler.start()
        try:
            api = hub.api(name)
            for _ in range(20):
                assert api.get(path, timeout=5).status_code == 200
            if name == "kindrel":
                assert api.post("/datareadings", json=reading(), timeout=5).status_code == 200
        finally:
            stop.set()
            dribbler.join()
    assert daemon.running()
