"""The readings of a hub on their way to its coordinator: the hub's administration service pushes
what its trigger manager stored, with its labels, to a second administration service, which keeps
them, lists them and charts them; the coordinator's ingest as other senders speak it; and what a
coordinator killed during an ingest keeps."""

import concurrent.futures
import datetime
import gzip
import hashlib
import json
import os
import socket
import stat
import ssl
import struct
import threading
import time
import uuid

import msgpack
import pytest

from support.actions import Actions
from support.busy_hub import COORDINATOR_READINGS, database_opens
from support.coordinator_store import SQLITE
from support.federation import Federation, SETTINGS
from support.hub import CHECKOUT, Hub, memory_factor
from support.process import PATIENCE, wait_for
from support.relay import Relay
from support.triggers import reading
from support.resolan import hub_host
from support.walk import concrete, methods_of, route_table
from support.web import WebServer

from test_resolan_federation import tinyproxy  # noqa: F401 (a fixture)
from test_resolan_hubs import hub_account_session, login, register

HUB_ID = "hub-7"
IDMAP = "/var/opt/loomix/doverin/devices/idmap.json"
LABELS = "/var/opt/loomix/doverin/devices/idmapLayout.json"
PUSH_RECORD = "/var/opt/loomix/resolan/sensorpushexec.json"

pytestmark = pytest.mark.coordinator_stores


def one_time_token(subject):
    minute = datetime.datetime.now(datetime.timezone.utc).strftime("%y%m%d%H%M")
    return hashlib.sha256((subject + minute).encode()).hexdigest()


def listed(session, **options):
    reply = session.get("/api/listSensorData", json=options, headers={"Accept-Encoding": "gzip"})
    assert reply.headers["Content-Type"] == "application/x-json-sensordata", reply.text
    return reply.json()


@pytest.fixture
def linked(hub):
    """A hub whose "wcm.config" names its coordinator, both with their administration services;
    the hub's trigger manager runs, and its service is started by the test."""
    with Federation(hub) as federation:
        federation.start_coordinator()
        hub.write(SETTINGS, {"ServerId": HUB_ID, "Coordinator": {
            "Host": f"https://{federation.coordinator_host}/"}})
        # The layout is the control manager's, and so is the identifier map that names it.
        control = hub.api("marbeck")
        federation.start_control_manager()
        area = control.post("/api/layout/areas", json={"DisplayName": "Kitchen"})
        area.raise_for_status()
        area = area.json()["Id"]
        layer = control.post(f"/api/layout/areas/{area}/layers",
                             json={"DisplayName": "Warmth", "KindId": "kind"})
        layer.raise_for_status()
        layer = layer.json()["Id"]
        wait_for(lambda: hub.path(IDMAP).exists() and layer in hub.path(IDMAP).read_text(),
                 "the identifier map")
        # The control manager names no devices or kinds of its own here, so the test adds them.
        # It rewrites the map after each change of its layout, and would drop names written
        # meanwhile, so they are written while it is stopped; it keeps them once it runs again.
        def name_device_and_kind():
            names = json.loads(hub.path(IDMAP).read_text())
            names["PhysicalDeviceId"] = {"device": "Stove sensor"}
            names["KindId"] = {"kind": "Temperature"}
            hub.write(IDMAP, names)

        federation.restart_control_manager(meanwhile=name_device_and_kind)
        hub.start("kindrel")
        kindrel = hub.api("kindrel")
        federation.post = lambda data, time: kindrel.post("/datareadings", json=reading(
            data, data_type="double", Timestamp=time, AreaId=area, LayerId=layer)).raise_for_status()
        federation.area, federation.layer = area, layer
        federation.window_end = None
        yield federation


def pushed(federation):
    """Waits until a push has recorded a run since the last call."""
    path = federation.hub.path(PUSH_RECORD)

    def recorded():
        return path.exists() and json.loads(path.read_text())["execTime"] != federation.window_end

    wait_for(recorded, "the push's record")
    federation.window_end = json.loads(path.read_text())["execTime"]


def labels_recorded(hub):
    """Whether the hub's push record holds the hash of the labels that it sent."""
    path = hub.path(PUSH_RECORD)
    return path.exists() and json.loads(path.read_text()).get("metaHash")


def restart_hub_service(federation):
    """Each start of the hub's administration service runs a push at once."""
    hub = federation.hub
    (service,) = [process for process in hub.processes if process.name == "resolan"]
    hub.processes.remove(service)
    service.stop()
    hub.start("resolan", env={"SSL_CERT_FILE": str(federation.certificate)})


def test_a_hub_pushes_its_readings_and_labels_once_each_and_catches_up_after_an_outage(linked):
    for second in range(3):
        linked.post(20 + second, f"2024-05-01T12:00:0{second}Z")
    linked.hub.start("resolan", env={"SSL_CERT_FILE": str(linked.certificate)})
    coordinator = linked.coordinator_admin
    wait_for(lambda: len(listed(coordinator, hubId=HUB_ID)) == 3, "the first push")

    # The labels follow the rows, and the coordinator stores them piece by piece: they are all
    # there once the hub has recorded their hash, which it does only after the coordinator took
    # them. Should the first push have found no labels, they come with the next one.
    wait_for(lambda: labels_recorded(linked.hub), "the labels", timeout=2 * PATIENCE)
    query = {"hubId": HUB_ID, "areaId": linked.area, "layerId": linked.layer, "deviceIds": [""],
             "from": "2024-05-01T00:00:00Z", "to": "2024-05-02T00:00:00Z"}
    chart = coordinator.post("/api/querySensorData", json=query).json()
    (area,) = chart["response"]
    (layer,) = area["layers"]
    (device,) = layer["devices"]
    assert (area["areaName"], layer["layerName"], device["deviceName"], chart["dataCount"]) == (
        "Kitchen", "Warmth", "Stove sensor", 3)
    assert [point["d"] for point in device["data"]] == ["20", "21", "22"]
    (area,) = coordinator.post("/api/getHubAreaLayer", json={"hubId": HUB_ID}).json()["response"]
    assert (area["areaName"], area["layers"][0]["layerName"], area["layers"][0]["kindName"]) == (
        "Kitchen", "Warmth", "Temperature")

    # The automation engine's reading store asks the coordinator for its rows.
    linked.hub.env["SSL_CERT_FILE"] = str(linked.certificate)
    newest = Actions(linked.hub).run("SensorDataDB", {
        "IsCoordinator": True, "Timescale": "Records", "FromPrevious": 10})
    assert (newest["HubID"], newest["RowID"], newest["Data"], newest["AreaId"]) == (
        HUB_ID, 3, 22, linked.area)

    # A reading posted later comes with the next push, and nothing comes twice, though its time
    # stamp is older than every push so far.
    pushed(linked)
    linked.post(30, "2024-04-30T00:00:00Z")
    restart_hub_service(linked)
    wait_for(lambda: len(listed(coordinator, hubId=HUB_ID)) == 4, "the next push")
    rows = listed(coordinator, hubId=HUB_ID, lastRecords=10)
    assert {row["rowId"]: row["data"] for row in rows} == {1: "20", 2: "21", 3: "22", 4: "30"}

    # What the hub stored while the coordinator was down arrives once it is back.
    (coordinator_service,) = linked.coordinator.processes
    linked.coordinator.processes.remove(coordinator_service)
    coordinator_service.stop()
    pushed(linked)
    linked.post(40, "2024-05-01T12:00:03Z")
    restart_hub_service(linked)
    wait_for(lambda: "sensor push failed, " in linked.hub.path("/resolan.out").read_text(),
             "the failed push")
    linked.start_coordinator()
    restart_hub_service(linked)
    wait_for(lambda: len(listed(linked.coordinator_admin, hubId=HUB_ID)) == 5, "the missed rows")
    record = json.loads(linked.hub.path(PUSH_RECORD).read_text())
    assert record["host"] == f"https://{linked.coordinator_host}/"


def test_a_pipe_at_the_name_of_the_identifier_map_holds_up_no_push(linked):
    """The map lies in the action manager's folder, which actions write too."""
    names = linked.hub.path(IDMAP)
    names.unlink()
    os.mkfifo(names)
    linked.post(20, "2024-05-01T12:00:00Z")
    linked.hub.start("resolan", env={"SSL_CERT_FILE": str(linked.certificate)})
    wait_for(lambda: len(listed(linked.coordinator_admin, hubId=HUB_ID)) == 1, "the push")
    assert stat.S_ISFIFO(names.lstat().st_mode)


def test_a_link_at_the_name_of_the_label_document_leads_its_write_nowhere_else(linked):
    victim = linked.hub.write("/etc/loomix/victim.conf", "kept")
    labels = linked.hub.path(LABELS)
    labels.unlink(missing_ok=True)
    labels.symlink_to(victim)
    linked.post(20, "2024-05-01T12:00:00Z")
    linked.hub.start("resolan", env={"SSL_CERT_FILE": str(linked.certificate)})
    # The labels are written before any row is sent.
    wait_for(lambda: len(listed(linked.coordinator_admin, hubId=HUB_ID)) == 1, "the push")
    assert victim.read_text() == "kept"
    assert labels.is_symlink()


def test_a_push_answered_by_a_page_instead_of_an_envelope_is_sent_again(hub):
    """A proxy's page or another server's at the coordinator's address says 200 but stores no
    rows: the hub keeps them for its next push."""
    answer = lambda request: (200, "<html>fine</html>", {"Content-Type": "text/html"})  # noqa: E731
    with Federation(hub), WebServer(answer, tls=(hub.certificate, hub.key)) as page:
        hub.write(SETTINGS, {"ServerId": HUB_ID, "Coordinator": {"Host": page.url}})
        hub.start("kindrel")
        hub.api("kindrel").post("/datareadings", json=reading(20)).raise_for_status()
        hub.start("resolan", env={"SSL_CERT_FILE": str(hub.certificate)})
        record = hub.path(PUSH_RECORD)
        log = hub.path("/resolan.out")
        wait_for(lambda: record.exists() or "sensor push failed, " in log.read_text(),
                 "the end of the push")
        (push,) = [request for request in page.requests if "SensorData" in request.path]
        assert push.path == "/api/upsertSensorData"
        assert "invalid response type" in log.read_text().partition("sensor push failed, ")[2]
        assert not record.exists()


def test_the_push_goes_through_the_hubs_proxy(linked, tinyproxy):
    proxy, port = tinyproxy
    hub = linked.hub
    hub.write("/var/opt/loomix/conf/proxy.conf", {"Properties": {
        "HTTPSProxyEnable": True, "HTTPSProxyURL": f"127.0.0.1:{port}"}})
    # By the machine's name, which the loopback exemption of proxies does not cover.
    coordinator = f"{socket.gethostname()}:{linked.coordinator.ports['resolan']}"
    settings = json.loads(hub.path(SETTINGS).read_text())
    settings["Coordinator"]["Host"] = f"https://{coordinator}/"
    hub.write(SETTINGS, settings)
    linked.post(20, "2024-05-01T12:00:00Z")
    hub.start("resolan", env={"SSL_CERT_FILE": str(linked.certificate)})

    admin = linked.coordinator_admin
    wait_for(lambda: len(listed(admin, hubId=HUB_ID)) == 1, "the readings")
    wait_for(lambda: admin.post("/api/getHubAreaLayer", json={"hubId": HUB_ID}).json()["response"],
             "the labels")
    wait_for(lambda: f"CONNECT {coordinator}" in proxy.output(), "the proxy's tunnel")


def msgpack_row(hub_id, row_id, time_extension, data="1"):
    values = msgpack.packb(hub_id) + msgpack.packb(row_id) + b"".join(
        msgpack.packb(text) for text in ("area", "layer", "kind")) + time_extension + b"".join(
        msgpack.packb(text) for text in (data, "int", "id", "binding", "device"))
    return msgpack.packb(len(values)) + values


def time_extension(seconds, nanoseconds=0, kind=5):
    return bytes([0xC7, 0x0C, kind & 0xFF]) + struct.pack(">qI", seconds, nanoseconds)


def test_the_ingest_takes_three_body_forms_and_stores_nothing_of_a_bad_one(hub):
    with Federation(hub) as federation:
        session = federation.start_coordinator()
        token = {"Velmor-OTT": one_time_token(hub.secret("federation.conf", "PushSubject"))}
        with federation.coordinator.api("resolan") as hub_side:
            def send(body, content_type, **headers):
                return hub_side.post("/api/upsertSensorData", data=body, headers={
                    "Content-Type": content_type, **token, **headers}).json()

            # A sender's "id" is not the table's key: neither the largest number nor a taken one
            # stops the rows that follow.
            for number, row_id in ((9223372036854775807, 1), (9223372036854775807, 2)):
                taken = hub_side.post("/api/insertSensorData", data=json.dumps([{
                    "id": number, "hubId": "hubP", "rowId": row_id,
                    "timestamp": "2024-01-01T00:00:00Z", "data": "x"}]), headers={
                        "Content-Type": "application/x-json-sensordata", **token}).json()
                assert (taken["code"], taken["response"]) == (200, 1), taken
            unreadable = send(b"xyz", "application/x-json-sensordata")
            assert (unreadable["code"], unreadable["message"]) == (
                400, "invalid request parameters, "
                     "invalid character 'x' looking for beginning of value")
            assert send(b"{}", "application/x-json-sensordata")["message"] == (
                "invalid request parameters, invalid request body. shoud be json array")

            row = {"hubId": "h1", "rowId": 1, "areaId": "area", "layerId": "layer",
                   "kindId": "kind", "timestamp": "2024-05-01T12:00:00Z", "data": "1"}
            plain = send(gzip.compress(json.dumps([row]).encode()), "application/x-json-sensordata",
                         **{"Content-Encoding": "gzip"})
            assert (plain["code"], plain["response"]) == (200, 1)

            text = json.dumps({**row, "rowId": 2}).encode() + b"\n"
            chunked = send(gzip.compress(b"1\n%d\n%s0\n" % (len(text), text)),
                           "application/x-chunked-json-sensordata")
            assert (chunked["code"], chunked["response"]) == (200, 1)

            stamp = time_extension(1714564800, 500_000_000)
            body = msgpack.packb(0) + msgpack_row("h1", 3, stamp) + msgpack_row("h1", 4, stamp)
            for _ in range(2):
                packed = send(gzip.compress(body + msgpack.packb(0)),
                              "application/x-chunked-msgp-sensordata; v=1")
                assert (packed["code"], packed["response"]) == (200, 2)

            cut = send(gzip.compress(msgpack.packb(0) + msgpack_row("h1", 5, stamp)),
                       "application/x-chunked-msgp-sensordata")
            standard = send(gzip.compress(msgpack.packb(0) + msgpack_row("h1", 6, stamp) +
                                          msgpack_row("h1", 7, time_extension(1, kind=-1)) +
                                          msgpack.packb(0)),
                            "application/x-chunked-msgp-sensordata")
            assert (cut["code"], standard["code"]) == (500, 500)
            assert standard["message"].startswith("database access error, ")

            # An option object or a label document that does not decode: the envelope, under 200.
            for method, path in (("GET", "/api/listSensorData"), ("POST", "/api/upsertSensorLabels")):
                bad = hub_side.request(method, path, data=b"{", headers=token)
                assert (bad.status_code, bad.json()["code"]) == (200, 400), bad.text
                assert bad.json()["message"].startswith("invalid request parameters, ")

            refused = hub_side.post("/api/upsertSensorData", data=b"[]", headers={
                "Velmor-OTT": "0" * 64}).json()
            assert (refused["code"], refused["message"]) == (400, "invalid request parameters")
            assert hub_side.post("/api/upsertSensorData", data=b"[]").json()["code"] == 401

        assert [row["rowId"] for row in listed(session, hubId="hubP")] == [1, 2]
        rows = listed(session, hubId="h1")
        assert [row["rowId"] for row in rows] == [1, 2, 3, 4]
        assert rows[2]["timestamp"].startswith("2024-05-01T12:00:00.5")


@pytest.mark.coordinator_stores("sqlite")
def test_a_client_that_guesses_the_push_token_holds_up_no_hubs_push(hub):
    """The ingest of all hubs takes turns, and a guess of the token waits for its paced turn: the
    wait was held inside the turn, so that four threads of guesses from one address made every
    hub's push of one row take 15 to 20 s in place of 0.01 s."""
    hub.start("resolan")
    token = one_time_token(hub.secret("federation.conf", "PushSubject"))
    guessing = threading.Event()

    def guess():
        guesser = hub.api("resolan", client="127.0.0.2")
        while not guessing.is_set():
            guesser.post("/api/insertSensorData", data=b"[]", headers={"Velmor-OTT": "0" * 64})

    def push(row_id):
        row = {"hubId": "h1", "rowId": row_id, "timestamp": "2024-05-01T12:00:00Z", "data": "1"}
        begun = time.monotonic()
        reply = hub.api("resolan").post("/api/insertSensorData", data=json.dumps([row]), headers={
            "Content-Type": "application/x-json-sensordata", "Velmor-OTT": token}).json()
        assert (reply["code"], reply["response"]) == (200, 1), reply
        return time.monotonic() - begun

    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        guesses = [pool.submit(guess) for _ in range(4)]
        try:
            # Past its free failures, each guess of that address waits seconds for its turn.
            wait_for(lambda: "invalid ott" in hub.path("resolan.out").read_text(), "a guess")
            time.sleep(3)
            waited = [push(row_id) for row_id in range(1, 4)]
        finally:
            guessing.set()
        for guessed in guesses:
            guessed.result()
    assert max(waited) < 3, waited


def test_a_hub_account_writes_and_reads_rows_and_labels_of_its_own_hubs_only(hub):
    with Federation(hub) as federation:
        admin = federation.start_coordinator()
        made = register(admin, "hub-a")
        assert made.status_code == 200, made.text
        session = hub_account_session(federation.coordinator, "hub-a")
        row = {"hubId": "hub-a", "rowId": 1, "timestamp": "2024-05-01T12:00:00Z", "data": "1"}
        own = session.post("/api/upsertSensorData", json=[row]).json()
        foreign = session.post("/api/upsertSensorData",
                               json=[{**row, "rowId": 2}, {**row, "hubId": "hub-b"}]).json()
        assert (own["code"], foreign["code"], foreign["message"]) == (
            200, 403, "operation not allowed")
        labels = session.post("/api/upsertSensorLabels",
                              json={"HubId": "hub-b", "AreaId": {"a": "Hall"}}).json()
        assert labels["code"] == 403
        assert [stored["rowId"] for stored in listed(admin)] == [1]
        assert [stored["rowId"] for stored in listed(session, hubId="hub-a")] == [1]
        for options in ({"hubId": "hub-b"}, {}):
            refused = session.get("/api/listSensorData", json=options).json()
            assert (refused["code"], refused["message"]) == (403, "operation not allowed")

        # Another hub's labels, layout and charts are as closed to it as its rows, and a broker
        # account reads no hub's.
        stored = admin.post("/api/upsertSensorLabels", json={
            "HubId": "hub-b", "AreaId": {"a": "B secret plant"}, "LayerId": {"l": "B line"},
            "Areas": [{"Id": "a", "Layers": [{"Id": "l"}]}]}).json()
        assert stored["code"] == 200, stored
        made = admin.post("/api/createUser", json={
            "userName": "meter", "password": "meter-pass", "role": "mqtt"}).json()
        assert made["code"] == 200, made
        broker = federation.coordinator.api("resolan")
        assert login(broker, "/api/login", "meter", "meter-pass")["code"] == 200
        chart = {"areaId": "a", "layerId": "l", "deviceIds": [""], "from": "2024-05-01T00:00:00Z",
                 "to": "2024-05-02T00:00:00Z"}
        for reader, hub_id, allowed in ((session, "hub-b", False), (broker, "hub-b", False),
                                        (broker, "hub-a", False), (session, "hub-a", True),
                                        (admin, "hub-b", True)):
            for path, body in (("/api/getHubAreaLayer", {"hubId": hub_id}),
                               ("/api/querySensorData", {**chart, "hubId": hub_id})):
                answer = reader.post(path, json=body).json()
                assert (answer["code"] == 200) == allowed, (path, hub_id, answer)
                if not allowed:
                    assert (answer["code"], answer["message"]) == (403, "operation not allowed")
                    assert "B secret plant" not in json.dumps(answer)
        (area,) = admin.post("/api/getHubAreaLayer", json={"hubId": "hub-b"}).json()["response"]
        assert area["areaName"] == "B secret plant"


# The routes of the service, read once for the module.
@pytest.fixture(scope="module")
def routes():
    with Hub() as table_hub:
        hub_host(table_hub)
        return route_table(table_hub, "resolan")


# What only an administrator, or hub-b itself, may read of hub-b.
HUB_B_LABEL = "B secret plant"
HUB_B_READING = "B secret reading"
# The members of the service's request records that name a hub.
HUB_MEMBERS = ("vssId", "hubId", "HubId", "loomixId", "ServerId", "hubIds", "vssIds")


def test_no_route_shows_a_hub_account_another_hubs_data_or_a_broker_account_any(hub, routes):
    """Every route of the service's table is sent by the account of hub-a and by a broker account,
    with hub-b named in every member that names a hub and in every path variable: no reply holds
    hub-b's labels or readings."""
    with Federation(hub) as federation:
        admin = federation.start_coordinator()
        for hub_id in ("hub-a", "hub-b"):
            assert register(admin, hub_id).status_code == 200
        stored = admin.post("/api/upsertSensorLabels", json={
            "HubId": "hub-b", "AreaId": {"a": HUB_B_LABEL}, "LayerId": {"l": HUB_B_LABEL},
            "PhysicalDeviceId": {"p": HUB_B_LABEL},
            "Areas": [{"Id": "a", "Layers": [{"Id": "l", "VirtualDevices": [{"DeviceId": "p"}]}]}]})
        assert stored.json()["code"] == 200, stored.text
        row = {"hubId": "hub-b", "rowId": 1, "areaId": "a", "layerId": "l",
               "physicalDeviceId": "p", "timestamp": "2024-05-01T12:00:00Z",
               "data": HUB_B_READING, "dataType": "string"}
        assert admin.post("/api/upsertSensorData", json=[row]).json()["code"] == 200
        made = admin.post("/api/createUser", json={
            "userName": "meter", "password": "meter-pass", "role": "mqtt"}).json()
        assert made["code"] == 200, made

        def hub_account():
            return hub_account_session(federation.coordinator, "hub-a")

        def broker_account():
            session = federation.coordinator.api("resolan")
            assert login(session, "/api/login", "meter", "meter-pass")["code"] == 200
            return session

        named = {**{member: "hub-b" for member in HUB_MEMBERS}, "areaId": "a", "layerId": "l",
                 "deviceIds": [""], "from": "2024-05-01T00:00:00Z", "to": "2024-05-02T00:00:00Z",
                 "start": "2024-05-01T00:00:00Z", "end": "2024-05-02T00:00:00Z"}
        faults = []
        for sign_in in (hub_account, broker_account):
            session = sign_in()
            for route in routes:
                # The saved charts are still open to every account: see the test below.
                if "SensorChart" in route["path"]:
                    continue
                for method in methods_of(route):
                    # A route that ended the session, such as the logout, leaves the next ones a
                    # session of their own.
                    if session.get("/api/user/tokens").json().get("code") == 401:
                        session = sign_in()
                    reply = session.request(method, concrete(route["path"], value="hub-b"),
                                            params=named, json=named, allow_redirects=False)
                    if HUB_B_LABEL in reply.text or HUB_B_READING in reply.text:
                        faults.append(f"{sign_in.__name__}: {method} {route['path']}")
        assert not faults, faults
        # The administrator still reads them.
        (area,) = admin.post("/api/getHubAreaLayer", json={"hubId": "hub-b"}).json()["response"]
        assert area["areaName"] == HUB_B_LABEL


def test_a_saved_chart_shows_a_hub_account_no_other_hubs_labels(hub):
    with Federation(hub) as federation:
        admin = federation.start_coordinator()
        for hub_id in ("hub-a", "hub-b"):
            assert register(admin, hub_id).status_code == 200
        assert admin.post("/api/upsertSensorLabels", json={
            "HubId": "hub-b", "AreaId": {"a": HUB_B_LABEL},
            "Areas": [{"Id": "a", "Layers": []}]}).json()["code"] == 200
        session = hub_account_session(federation.coordinator, "hub-a")
        session.post("/api/createSensorChart", json={"hubId": "hub-b", "areaId": "a"})
        assert HUB_B_LABEL not in session.get("/api/listSensorChart").text


def load_door_readings(admin, rows):
    """Stores `rows` readings of one door, a second apart from 2024-05-01, closed and open in
    turn."""
    assert admin.post("/api/upsertSensorLabels", json={
        "HubId": "hub-a", "AreaId": {"a": "Hall"}, "PhysicalDeviceId": {"d": "Front door"},
        "KindId": {"door": "Door"}, "DataTypes": {"door": "int"},
        "Areas": [{"Id": "a", "Layers": [{"Id": "l", "KindId": "door"}]}]}).json()["code"] == 200
    start = datetime.datetime(2024, 5, 1, tzinfo=datetime.timezone.utc)
    for first in range(0, rows, 25_000):
        batch = [{"hubId": "hub-a", "rowId": n + 1, "areaId": "a", "layerId": "l",
                  "kindId": "door", "dataType": "int", "physicalDeviceId": "d",
                  "data": str(n % 2), "timestamp": (start + datetime.timedelta(seconds=n))
                  .strftime("%Y-%m-%dT%H:%M:%SZ")} for n in range(first, first + 25_000)]
        assert admin.post("/api/upsertSensorData", json=batch).json()["code"] == 200


def test_a_long_door_chart_is_sent_as_its_readings_are_read(hub):
    """A line chart of a kind that is not averaged holds every reading of its range; the service
    reads them from the store as it sends them, and holds none of them whole."""
    rows = 100_000
    with Federation(hub) as federation:
        admin = federation.start_coordinator()
        (service,) = federation.coordinator.processes
        load_door_readings(admin, rows)

        before = service.peak_megabytes()
        chart = admin.post("/api/querySensorData", json={
            "hubId": "hub-a", "areaId": "a", "layerId": "l", "deviceIds": ["d"],
            "from": "2024-05-01T00:00:00Z", "to": "2024-06-01T00:00:00Z", "chartType": "line"})
        grown = service.peak_megabytes() - before
        chart = chart.json()
        (device,) = chart["response"][0]["layers"][0]["devices"]
        assert (chart["dataCount"], device["deviceName"], device["currentData"]["d"]) == (
            rows, "Front door", "1")
        assert [point["d"] for point in device["data"]] == [str(n % 2) for n in range(rows)]
        assert device["data"][-1]["t"].startswith("2024-05-02T03:46:39")
        # The reply is about 3 MB; held whole, its rows cost some 60 MB.
        assert grown < 16 * memory_factor(), grown


def test_a_history_chart_of_any_length_is_sent_as_its_readings_are_read(hub):
    """A history chart takes as many of the newest readings as its client asks for; a number past
    the store's rows takes them all, and the service holds none of them whole."""
    rows = 100_000
    with Federation(hub) as federation:
        admin = federation.start_coordinator()
        (service,) = federation.coordinator.processes
        load_door_readings(admin, rows)

        charts = {}
        for chart_type in ("gauge", "door"):
            before = service.peak_megabytes()
            chart = admin.post("/api/querySensorData", json={
                "hubId": "hub-a", "areaId": "a", "layerId": "l", "deviceIds": ["d"],
                "from": "2024-05-01T00:00:00Z", "to": "2024-06-01T00:00:00Z",
                "chartType": chart_type, "historyDataNumber": 1_000_000_000})
            charts[chart_type] = (chart.json(), service.peak_megabytes() - before)
        for chart_type, values in (("gauge", [str(n % 2) for n in range(rows)]),
                                   ("door", ["Close", "Open"] * (rows // 2))):
            chart, grown = charts[chart_type]
            (device,) = chart["response"][0]["layers"][0]["devices"]
            assert (chart["dataCount"], device["currentData"]["d"]) == (rows, values[-1])
            assert [point["d"] for point in device["data"]] == values
            assert device["data"][-1]["t"].startswith("2024-05-02T03:46:39")
            # Each reply is about 3 MB; held whole, its rows cost far more.
            assert grown < 16 * memory_factor(), (chart_type, grown)


def test_a_chart_up_to_the_last_moment_of_year_9999_finds_the_readings_of_any_year(hub):
    """A range from the first moment of year 1 to the last of year 9999, in UTC, takes every
    reading, also where the local clock reads a later year at its end."""
    stamps = ["0001-01-02T00:00:00Z", "2024-05-01T00:00:00Z", "9999-12-30T00:00:00Z"]
    with Federation(hub) as federation:
        admin = federation.start_coordinator(TZ="Europe/Berlin")
        load_door_readings(admin, 0)
        assert admin.post("/api/upsertSensorData", json=[
            {"hubId": "hub-a", "rowId": n + 1, "areaId": "a", "layerId": "l", "kindId": "door",
             "dataType": "int", "physicalDeviceId": "d", "data": str(n % 2), "timestamp": stamp}
            for n, stamp in enumerate(stamps)]).json()["code"] == 200
        for chart_type in ("gauge", "line"):
            chart = admin.post("/api/querySensorData", json={
                "hubId": "hub-a", "areaId": "a", "layerId": "l", "deviceIds": ["d"],
                "from": "0001-01-01T00:00:00Z", "to": "9999-12-31T23:59:59Z",
                "chartType": chart_type, "historyDataNumber": 10}).json()
            assert chart["dataCount"] == 3, (chart_type, chart)
            (device,) = chart["response"][0]["layers"][0]["devices"]
            assert [point["t"][:4] for point in device["data"]] == ["0001", "2024", "9999"]


def test_an_average_takes_the_numbers_of_its_interval_only(hub):
    """Hubs hold readings as texts, and older rows of a number hold "NaN" and the infinities: an
    averaged chart leaves every text that is no number out of its averages, and an interval of
    such texts alone shows no point, as one without readings."""
    # Two readings a second, so ten in each 5-second interval of a 1000-second chart.
    mixed = ["NaN", "2", "+Inf", "abc", "", "1e400", "-Inf", "4.5", "nan", "-0.5"]
    nothing = ["NaN", "+Inf", "abc", "", "1e400", "-Inf", "Infinity", "0x1p3", " 1", "1-2"]
    texts = mixed * 50 + nothing
    with Federation(hub) as federation:
        admin = federation.start_coordinator()
        assert admin.post("/api/upsertSensorLabels", json={
            "HubId": "hub-a", "AreaId": {"a": "Hall"}, "PhysicalDeviceId": {"d": "Stove"},
            "KindId": {"warmth": "Room Temperature"}, "DataTypes": {"warmth": "double"},
            "Areas": [{"Id": "a", "Layers": [{"Id": "l", "KindId": "warmth"}]}]}).json()[
                "code"] == 200
        start = datetime.datetime(2024, 5, 1, tzinfo=datetime.timezone.utc)
        assert admin.post("/api/upsertSensorData", json=[
            {"hubId": "hub-a", "rowId": n + 1, "areaId": "a", "layerId": "l", "kindId": "warmth",
             "dataType": "double", "physicalDeviceId": "d", "data": text,
             "timestamp": (start + datetime.timedelta(seconds=n // 2)).strftime(
                 "%Y-%m-%dT%H:%M:%SZ")} for n, text in enumerate(texts)]).json()["code"] == 200

        chart = admin.post("/api/querySensorData", json={
            "hubId": "hub-a", "areaId": "a", "layerId": "l", "deviceIds": ["d"],
            "from": "2024-05-01T00:00:00Z", "to": "2024-05-01T00:16:40Z"}).json()
        (device,) = chart["response"][0]["layers"][0]["devices"]
        assert (chart["dataCount"], chart["actualCount"]) == (50, 50)
        assert [point["d"] for point in device["data"]] == ["2"] * 50
        assert device["currentData"]["d"] == "2"
        assert device["currentData"]["t"].startswith("2024-05-01T00:04:05")


@pytest.mark.parametrize("kind, unit", [
    ("24ce6d4d-ff08-46b5-ab6c-d8fdd50eea94", "°C"),   # weather sensor temperature
    ("85451330-5dc8-4c6c-9a0a-f516de856c9c", "gal"),  # the Omron sensor reports gal
    ("a7259890-c21b-477a-a4b1-f874be19f3af", "g"),    # the EnOcean multisensor reports g
    ("5986eb59-c82a-4b6c-b796-98623cb8a4de", "g"),    # raw counts of 1/8192 g
    # Readings of several quantities in one have no single unit.
    ("f01b603c-ce5e-4ec9-a145-bc7371196388", None),   # angular velocity and g-force
    ("def0f787-f3ab-4d21-8f2a-f3d5affc4982", None),   # temperature and humidity
    ("89b51f3e-f0fd-459e-b709-9b1ac74d3e39", None),   # two channels, per logger model
    ("9b48c68a-90fe-428b-a7d7-feffdfae4fca", None),   # eTVOC in ppb and eCO2 in ppm
    ("64849b0d-77e5-4d84-b7d4-4cb905e7c42c", None),
])
def test_the_shipped_units_match_what_the_device_managers_report(kind, unit):
    shipped = json.loads((CHECKOUT / "packaging/root/opt/loomix/bundled/conf/datakind.json")
                         .read_text(encoding="utf-8"))
    texts = shipped[kind]
    assert (texts[1] if len(texts) > 1 else None) == unit, texts


def unread(port):
    """The bytes of the loopback connection from local `port` that its peer has not read yet: what
    waits in this side's send queue and in the peer's receive queue."""
    waiting = 0
    with open("/proc/net/tcp") as table:
        for words in map(str.split, table.readlines()[1:]):
            local, remote, (sent, received) = words[1], words[2], words[4].split(":")
            if local.endswith(f":{port:04X}"):
                waiting += int(sent, 16)
            elif remote.endswith(f":{port:04X}"):
                waiting += int(received, 16)
    return waiting


class HttpChunks:
    """A file that sends what is written to it as HTTP chunks over `connection`."""

    def __init__(self, connection):
        self.connection = connection

    def write(self, data):
        if data:
            self.connection.sendall(b"%x\r\n%s\r\n" % (len(data), data))
        return len(data)

    def flush(self):
        pass


def open_push(connection, token):
    """Sends the head of a push of gzip-compressed MessagePack rows in chunks over `connection`,
    and gives the body to write the rows to."""
    connection.sendall(
        b"POST /api/upsertSensorData HTTP/1.1\r\nHost: coordinator\r\n"
        b"Content-Type: application/x-chunked-msgp-sensordata\r\n"
        b"Transfer-Encoding: chunked\r\nVelmor-OTT: %s\r\n\r\n" % token.encode())
    return gzip.GzipFile(fileobj=HttpChunks(connection), mode="wb")


def coordinator_rows(federation, hub_id):
    """The row numbers and data of `hub_id` at the coordinator; a sensor file must first pass its
    integrity check."""
    store = federation.coordinator.store
    if store.name == SQLITE:
        assert database_opens(store.path("sensor"))
    return store.rows("sensor", "SELECT row_id, data FROM sensor_data WHERE hub_id = ? "
                      "ORDER BY row_id", hub_id)


def kill_coordinator(federation):
    (service,) = federation.coordinator.processes
    federation.coordinator.processes.remove(service)
    service.kill()


# The rows reach SQLite's write-ahead log uncommitted; a server keeps its own log.
@pytest.mark.coordinator_stores("sqlite")
def test_a_coordinator_killed_while_a_body_is_open_keeps_none_of_its_rows(hub):
    with Federation(hub) as federation:
        federation.start_coordinator()
        token = one_time_token(hub.secret("federation.conf", "PushSubject"))
        log = federation.coordinator.path(COORDINATOR_READINGS + "-wal")
        idle = log.stat().st_size
        tls = ssl.create_default_context(cafile=federation.certificate)
        address = ("127.0.0.1", federation.coordinator.ports["resolan"])
        with tls.wrap_socket(socket.create_connection(address),
                             server_hostname="localhost") as connection:
            body = open_push(connection, token)
            stamp = time_extension(1714564800)
            body.write(msgpack.packb(0) + b"".join(
                msgpack_row("stalled", number, stamp, data=str(number))
                for number in range(1, 50001)))
            # Whole deflate blocks go out, and the body stays open: neither the 0 that ends the
            # rows nor the last chunk follows.
            body.flush()
            # The rows outgrow the database's page cache, which writes the pages of the open
            # transaction to the write-ahead log: the rows have reached the file uncommitted.
            wait_for(lambda: log.stat().st_size > idle, "the rows in the write-ahead log")
            kill_coordinator(federation)
        federation.start_coordinator()
        assert coordinator_rows(federation, "stalled") == []


def test_a_push_cut_off_by_a_killed_coordinator_comes_again_whole_and_once(hub):
    with Federation(hub) as federation:
        federation.start_coordinator()
        # The hub reaches its coordinator through a relay that lets the start of each request
        # through and holds the rest: the handshake, the head and more than two whole TLS records
        # of the body, which the coordinator can decrypt and store.
        with Relay(federation.coordinator.ports["resolan"], limit=40 << 10) as relay:
            hub.write(SETTINGS, {"ServerId": HUB_ID, "Coordinator": {
                "Host": f"https://127.0.0.1:{relay.port}/"}})
            hub.start("kindrel")
            # Readings of a minute ago, which the first push sends, in a body well beyond the
            # relay's limit: their data and DataIds hardly compress.
            moment = (datetime.datetime.now(datetime.timezone.utc)
                      - datetime.timedelta(minutes=1)).isoformat().replace("+00:00", "Z")

            def post(count):
                with hub.api("kindrel") as kindrel:
                    for _ in range(count):
                        kindrel.post("/datareadings", json=reading(
                            uuid.uuid4().hex, "string", Timestamp=moment,
                            DataId=uuid.uuid4().hex)).raise_for_status()

            with concurrent.futures.ThreadPoolExecutor(8) as posters:
                list(posters.map(post, [250] * 8))
            stored = sorted((row["Id"], row["Data"]) for row in hub.readings())
            assert len(stored) == 2000

            hub.start("resolan", env={"SSL_CERT_FILE": str(federation.certificate)})
            wait_for(relay.holding, "the push's body")
            # The coordinator has read what the relay let through, and awaits the rest.
            wait_for(lambda: all(unread(port) == 0 for port in relay.target_ports()),
                     "the coordinator to read the start of the body")
            kill_coordinator(federation)
            wait_for(lambda: "sensor push failed, " in hub.path("/resolan.out").read_text(),
                     "the failed push")
            federation.start_coordinator()
            assert coordinator_rows(federation, HUB_ID) == []

            relay.release()
            restart_hub_service(federation)
            wait_for(lambda: len(coordinator_rows(federation, HUB_ID)) == len(stored),
                     "the push once the coordinator is back")
            assert coordinator_rows(federation, HUB_ID) == stored
