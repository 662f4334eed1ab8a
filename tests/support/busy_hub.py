"""Every daemon of a hub, started as a service is, with work for each of them, and a coordinator
that the hub pushes its readings to. The tests of faults kill, stop and starve them.

    with contextlib.closing(BusyHub(hub)) as busy:
        for name in DAEMONS:
            busy.start(name)
        busy.automate()
        busy.start_load()
        busy.restart("pellory", kill=True)
        busy.resume("pellory", "after")
"""

import contextlib
import datetime
import itertools
import json
import os
import shutil
import sqlite3
import threading
import time

import requests

from support.actions import component
from support.bluez import FakeBluez
from support.control import expect, make_layer
from support.federation import SETTINGS, Federation
from support.ferrodin import USER_PORT_VARIABLE
from support.logs import NAME as LOGS_MANAGER
from support.logs import LogsManager
from support.lumbrack import LPR, lpr_event
from support.mqtt import WEBHOOK_INT
from support.pellory import CAMERA, CAMERA_KIND, CHELSEA, MEDIA
from support.process import free_port, is_bound_udp, is_listening, wait_for
from support.serial_hub import CONFIGURATION as SERIAL_CONFIGURATION
from support.serial_hub import BARCODE, SerialHub
from support.serial_peer import SerialPeer
from support.triggers import STORE, reading

# The daemons of a hub, in the order in which the `hub` script starts them.
DAEMONS = [LOGS_MANAGER, "marbeck", "doverin", "kindrel", "sandrow", "tollick", "ferrodin",
           "wembrel", "lumbrack", "pellory", "resolan"]
# The coordinator's administration service, which takes the hub's pushes.
COORDINATOR = "coordinator"
WEBHOOK = "/webhook/urls/meters/in"
SCANNER = "/serial/devices/ttyUSB0"
HUB_ID = "hub-7"
PUSH_RECORD = "/var/opt/loomix/resolan/sensorpushexec.json"
COORDINATOR_READINGS = "/var/opt/coordinator/db/coordinatorSensorDB.sqlite3"
ANALYTICS_SERVER = "ivar-1"
BLUETOOTH_DEVICE = "/bles/AA:BB:CC:DD:EE:02"


def now():
    return datetime.datetime.now(datetime.timezone.utc)


def stamp(moment, precision="milliseconds"):
    return moment.isoformat(timespec=precision).replace("+00:00", "Z")


def database_opens(path):
    """Whether the SQLite database passes its integrity check."""
    with contextlib.closing(sqlite3.connect(path, timeout=30)) as database:
        return database.execute("PRAGMA integrity_check").fetchall() == [("ok",)]


class BusyHub:
    """`start()`, `kill()` and `restart()` take the name of a daemon, or COORDINATOR.

    A reading on the layer `road` runs an action that writes a file named after the reading's
    DataId; readings on `load` run one that takes a minute, so that the action manager always has
    runs in progress. Readings carry the time of their post.
    """

    def __init__(self, hub):
        self.hub = hub
        self.processes = {}
        self.answered = []
        # The identifiers of the analytics events of the load that were answered "OK".
        self.answered_events = []
        self.numbers = itertools.count()
        self._stop = threading.Event()
        self._workers = []
        self.closing = contextlib.ExitStack()
        # A simulated barcode scanner, and a lister of the serial port manager's own.
        self._serial = SerialHub(hub, real_receiver=True)
        self.closing.callback(self._serial.__exit__)
        self.scanner = self._serial.plug(SerialPeer(), BARCODE)
        hub.write(SERIAL_CONFIGURATION, self._serial.settings)
        # A private system bus without Bluetooth, as on a hub that has no adapter.
        self.bus = self.closing.enter_context(FakeBluez(with_bluez=False))
        # The coordinator, a second installation, which the hub's settings name.
        self.federation = self.closing.enter_context(Federation(hub))
        self.coordinator = self.federation.coordinator
        hub.write(SETTINGS, {"ServerId": HUB_ID, "Coordinator": {
            "Host": f"https://{self.federation.coordinator_host}/"}})
        # The hub's programs trust one another and the coordinator, to which the control manager
        # reports and the administration service pushes.
        trusted = hub.write("/trusted.pem", hub.certificate.read_bytes()
                            + self.federation.certificate.read_bytes())
        hub.env["SSL_CERT_FILE"] = str(trusted)
        # The logs manager's settings may come from the environment; a service has no arguments.
        hub.env["NetworkAddress"] = "127.0.0.1"
        self.user_port = free_port()
        hub.env[USER_PORT_VARIABLE] = str(self.user_port)
        self.pictures = hub.path("/pictures")
        self.pictures.mkdir()
        self.road = self.load = None
        self._pushed_before = ""

    def close(self):
        self.stop_load()
        self.closing.close()

    # --- Starting and stopping ---

    def start(self, name):
        if name == COORDINATOR:
            process = self.coordinator.start(
                "resolan", env={"SSL_CERT_FILE": str(self.federation.certificate)})
        else:
            process = self.hub.start(name, env=self.bus.env if name == "wembrel" else None)
        if name == LOGS_MANAGER:
            process.wait_for(lambda: is_bound_udp(self.hub.ports[LOGS_MANAGER]), "the syslog port")
        elif name == "ferrodin":
            process.wait_for(lambda: is_listening(self.user_port), "the user-service port")
        elif name == "pellory":
            api = self.hub.api("pellory")
            process.wait_for(lambda: api.get(f"/cameras/{CAMERA}").status_code == 200,
                             "the folder camera")
        self.processes[name] = process
        return process

    def kill(self, name):
        self.processes[name].kill()

    def restart(self, name, kill=True):
        """Ends the daemon, with SIGKILL or SIGTERM, and starts it again."""
        process = self.processes[name]
        if kill:
            process.kill()
        else:
            process.stop()
        if name == "resolan":
            # Only once it has ended: a push that it finished while it was asked to stop is no
            # push of the next one.
            self._pushed_before = self.pushed_up_to()
        if name == "tollick":
            self.scanner.release()
        installation = self.coordinator if name == COORDINATOR else self.hub
        installation.processes.remove(process)
        return self.start(name)

    def push_begun(self):
        """Whether the hub's push has begun since the last restart of its service: the service
        holds a connection to the coordinator, or the push has already recorded that it went
        through."""
        port = f":{self.coordinator.ports['resolan']:04X}"
        folder = f"/proc/{self.processes['resolan'].pid}/fd"
        sockets = set()
        for name in os.listdir(folder):
            with contextlib.suppress(OSError):
                sockets.add(os.readlink(f"{folder}/{name}").removeprefix("socket:[").rstrip("]"))
        with open("/proc/net/tcp") as table:
            connected = any(words[2].endswith(port) and words[3] == "01" and words[9] in sockets
                            for words in map(str.split, table.readlines()[1:]))
        return connected or self.pushed_up_to() > self._pushed_before

    # --- Work ---

    def automate(self):
        """Sets up the actions, triggers and bindings of every running daemon through their APIs."""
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
            record = self._serial.wait_for_device(SCANNER,
                                                  lambda record: record["SupportedKindIds"])
            kind = record["SupportedKindIds"][0]
            scans = make_layer(api, kind, area={"Id": load["AreaId"]})
            binding = expect(api.post("/api/serial/bind", json={
                "DeviceId": "ttyUSB0", "KindId": kind, "AreaId": load["AreaId"],
                "LayerId": scans["Id"]}), 201)
            expect(api.put(f"/api/layout/areas/-/layers/-/virtualDevices/{binding['Id']}/listen"))
        if "sandrow" in self.processes:
            mqtt = self.hub.api("sandrow")
            endpoint = expect(mqtt.post("/webhook/endpoints", json={
                "CustomPath": "meters/in", "PayloadFormat": "plaintext"}), 201)
            expect(mqtt.post("/mqtt/virtuals", json={
                "Name": "meter", "AreaId": load["AreaId"],
                "LayerId": make_layer(api, WEBHOOK_INT, area={"Id": load["AreaId"]})["Id"],
                "KindId": WEBHOOK_INT, "PhysicalDeviceId": endpoint["Id"]}), 201)
        if "ferrodin" in self.processes:
            answer = [component("Call", pre={"cv.Payload": '"open"'})]
            expect(api.put("/api/actions/answer", json={"Components": answer}))
            created = self.hub.api("ferrodin").post("/ferrodin/services",
                                                    json={"Path": "/road", "Action": "answer"})
            assert created.status_code == 201, created.text
        if "lumbrack" in self.processes:
            server = expect(api.post("/api/ivar/servers", json={
                "Name": "Gate", "Key": ANALYTICS_SERVER, "URL": "https://gate",
                "TotalChannels": 1}))
            self.bind(api, "ivar", LPR, load, status=200, NodeId=server["Nodes"][0]["Id"],
                      DataKindId=LPR)
        if "pellory" in self.processes:
            self.bind(api, "cameras", CAMERA_KIND, load, DeviceId=CAMERA, KindId=CAMERA_KIND)

    @staticmethod
    def bind(api, family, kind, load, status=201, **members):
        """Binds a device through the control manager on a new layer beside `load`, and listens."""
        layer = make_layer(api, kind, area={"Id": load["AreaId"]})
        binding = expect(api.post(f"/api/{family}/bind", json={
            "Name": f"{family} binding", "AreaId": layer["AreaId"], "LayerId": layer["Id"],
            **members}), status)
        expect(api.put(f"/api/layout/areas/-/layers/-/virtualDevices/{binding['Id']}/listen"))

    def post(self, api, layer, **members):
        number = next(self.numbers)
        reply = api.post("/datareadings", json=reading(
            number, layer=layer, **{"Timestamp": stamp(now()), **members}))
        if reply.status_code == 200:
            self.answered.append(str(number))
        return reply

    def call_webhook(self, api):
        """Calls the meters' webhook; its number counts as answered when the call is answered 201,
        which it is only once the trigger manager has stored the reading."""
        number = next(self.numbers)
        reply = api.post(WEBHOOK, data=str(number))
        if reply.status_code == 201:
            self.answered.append(str(number))
        return reply

    def post_event(self, tag):
        event = {**lpr_event(ANALYTICS_SERVER, 1), "id": tag}
        return self.hub.api("lumbrack").post("/ivar/event", json=event)

    def drop_picture(self, name):
        """Puts a picture into the folder camera's folder whole, as a camera's upload ends."""
        staged = self.pictures / f"{name}.png"
        shutil.copy(CHELSEA, staged)
        os.replace(staged, self.hub.path(f"{MEDIA}/input/{name}.png"))

    def call_service(self):
        return requests.get(f"http://127.0.0.1:{self.user_port}/road", timeout=30)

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

    def resume(self, name, tag):
        """Waits until the daemon does its work again: for most, the road of a reading to its
        action; for the others, what they alone do."""
        self.drive_road(tag)
        if name == "lumbrack":
            self._retry(lambda: self.post_event(tag).text == '"OK"', f"lumbrack after {tag}")
            wait_for(lambda: self.count_stored("instr(Data, ?)", f'"{tag}"'),
                     f"the event {tag}")
        elif name == "pellory":
            before = self.pictures_stored()
            self.drop_picture(tag)
            wait_for(lambda: self.pictures_stored() > before, f"the picture {tag}")
        elif name == "ferrodin":
            self._retry(lambda: self.call_service().text == "open", f"ferrodin after {tag}")
        elif name == "wembrel":
            self._retry(lambda: self.hub.api("wembrel").get("/bles/discovery").ok,
                        f"wembrel after {tag}")
        elif name == "resolan":
            # Each start of the hub's administration service runs a push at once.
            wait_for(lambda: self.pushed_up_to() > self._pushed_before, f"a push after {tag}")

    @staticmethod
    def _retry(condition, what):
        def attempt():
            with contextlib.suppress(requests.RequestException):
                return condition()
            time.sleep(0.05)
            return False

        wait_for(attempt, what)

    def count_stored(self, condition, *arguments):
        """How many rows of the hub's reading store meet an SQL condition."""
        store = self.hub.path(STORE)
        with contextlib.closing(sqlite3.connect(f"file:{store}?mode=ro", uri=True)) as database:
            return database.execute(f"SELECT count(*) FROM SensorData WHERE {condition}",
                                    arguments).fetchone()[0]

    def events_missing(self):
        """The answered events of the load of which no reading is stored. The store is read once:
        after a long load, a scan of it for each event would take minutes."""
        store = self.hub.path(STORE)
        with contextlib.closing(sqlite3.connect(f"file:{store}?mode=ro", uri=True)) as database:
            events = "\n".join(data for data, in database.execute(
                "SELECT Data FROM SensorData WHERE Data LIKE '{%'"))
        return [tag for tag in self.answered_events if f'"{tag}"' not in events]

    def pictures_stored(self):
        return self.count_stored("KindId = ?", CAMERA_KIND)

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
        if "sandrow" in self.processes:
            mqtt = self.hub.api("sandrow")
            keep(lambda: self.call_webhook(mqtt))
        if "tollick" in self.processes:
            serial = self.hub.api("tollick")
            keep(lambda: serial.get(SCANNER))

            def scan():
                self.scanner.send(b"%d\r" % next(self.numbers))
                time.sleep(0.05)
            keep(scan)
        if "ferrodin" in self.processes:
            keep(self.call_service)
            admin = self.hub.api("ferrodin")
            keep(lambda: admin.put("/ferrodin/tokens/hall",
                                   json={"Token": str(next(self.numbers))}))
        if "wembrel" in self.processes:
            bluetooth = self.hub.api("wembrel")
            keep(lambda: bluetooth.put(BLUETOOTH_DEVICE, json={"DeviceProperties": [
                {"Name": "pin", "Value": str(next(self.numbers)), "PropertyType": 0,
                 "DisplayType": 1}]}))
        if "lumbrack" in self.processes:
            def event():
                tag = f"load-{next(self.numbers)}"
                if self.post_event(tag).text == '"OK"':
                    self.answered_events.append(tag)
                # Events go to the trigger manager one by one: a queue of them would hold up the
                # event that shows the manager at work again.
                self._stop.wait(0.05)
            keep(event)
        if "pellory" in self.processes:
            def picture():
                # One picture waits at a time, so that a picture dropped later is not held up
                # behind a queue.
                if not any(self.hub.path(f"{MEDIA}/input").glob("*.png")):
                    self.drop_picture(f"load-{next(self.numbers)}")
                self._stop.wait(0.1)
            keep(picture)

    def stop_load(self):
        self._stop.set()
        for worker in self._workers:
            worker.join()
        self._workers.clear()
        self._stop.clear()

    # --- What is kept ---

    def stored(self):
        return {row["Data"] for row in self.hub.readings()}

    def pushed_up_to(self):
        """When the hub's last successful push began, or nothing before the first."""
        path = self.hub.path(PUSH_RECORD)
        with contextlib.suppress(FileNotFoundError, ValueError, KeyError):
            return json.loads(path.read_text())["execTime"]
        return ""

    def push_everything(self):
        """Has the hub push every reading stored so far."""
        self.restart("resolan", kill=False)
        wait_for(lambda: self.pushed_up_to() > self._pushed_before, "the last push")

    def coordinator_rows(self):
        """The data, layer and DataId of the hub's rows at the coordinator, by their row at the
        hub."""
        path = self.coordinator.path(COORDINATOR_READINGS)
        with contextlib.closing(sqlite3.connect(f"file:{path}?mode=ro", uri=True)) as database:
            rows = database.execute("SELECT row_id, data, layer_id, data_id FROM sensor_data "
                                    "WHERE hub_id = ?", (HUB_ID,))
            return {row_id: tuple(rest) for row_id, *rest in rows}

    def check_files(self):
        """Every database of both installations passes its integrity check, every JSON file reads
        and every saved picture is whole."""
        installations = [(self.hub, 4)]
        if COORDINATOR in self.processes:
            installations.append((self.coordinator, 2))
        for installation, least in installations:
            databases = [path for pattern in ("*.db", "*.sqlite", "*.sqlite3")
                         for path in installation.root.rglob(pattern) if path.stat().st_size]
            assert len(databases) >= least, databases
            for path in databases:
                assert database_opens(path), path
            for pattern in "*.json", "*.acs", "*.sdd":
                for path in installation.root.rglob(pattern):
                    json.loads(path.read_text())
            # A saved picture is whole: it ends with the marker that ends a JPEG picture.
            for path in installation.path(MEDIA).rglob("*.jpg"):
                assert path.read_bytes().endswith(b"\xff\xd9"), path
