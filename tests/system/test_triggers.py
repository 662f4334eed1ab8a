"""kindrel as a whole: from a reading or the clock to the action, under load and when it stops."""

import collections
import concurrent.futures
import contextlib
import itertools
import json
import os
import socket
import sqlite3
import threading

import pytest
import requests

from support.actions import component
from support.bus import BusClient
from support.process import PATIENCE, wait_for
from support.triggers import STORE, reading, write_event_trigger, write_timer_trigger
from support.web import WebServer

IN_FLIGHT_PER_ACTION = 200


def start_without_bus(hub):
    return hub.start("kindrel", env={"FWK_TRIGGER_USEMB": "false"})


def threads_of(process):
    return len(os.listdir(f"/proc/{process.pid}/task"))


def post(api, *arguments, **members):
    reply = api.post("/datareadings", json=reading(*arguments, **members))
    assert (reply.status_code, reply.text) == (200, "")


@pytest.mark.parametrize("use_bus", ["true", "false"])
def test_a_posted_or_published_reading_is_stored_and_runs_its_action(hub, actions, use_bus):
    note = component("FileWrite", pre={"cp.Filename": "tp.Prefix + tv.DataId"})
    actions.install("note", [note])
    write_event_trigger(hub, "note", comparator="string", tp={"Prefix": "note-"},
                        parameters={"Type": "Expr", "Value": "ToUpper(Data) == 'OPEN'"})
    hub.start("marbeck")
    hub.start("doverin")
    hub.start("kindrel", "trigger", "start", f"--usemb={use_bus}")

    post(hub.api("kindrel"), "shut", "string", DataId="unmet")
    post(hub.api("kindrel"), "open", "string", DataId="posted")
    with BusClient(hub) as bus:
        record = reading("Open", "string", DataId="published")
        bus.publish("/kindrel/datareadings", body=json.dumps(record).encode())
        for name, content in ("note-posted", "open"), ("note-published", "Open"):
            file = actions.data(name)
            wait_for(lambda: file.exists() and file.read_text() == content, name)

    assert not actions.data("note-unmet").exists()
    assert [row["DataId"] for row in hub.readings()] == ["unmet", "posted", "published"]
    assert hub.readings()[0]["Timestamp"] == "2024-05-01T03:04:05.120000000Z"


def test_a_refused_reading_leaves_nothing_and_a_reload_counts_at_once(hub):
    with WebServer.instead_of(hub, "doverin") as doverin:
        start_without_bus(hub)
        api = hub.api("kindrel")
        write_event_trigger(hub, "new")
        assert api.get("/triggers/reload").status_code == 200

        refusal = api.post("/datareadings", json=reading("1.5"))
        assert refusal.status_code == 400
        assert refusal.headers["Content-Type"] == "application/json"
        assert refusal.json()["error"].startswith("invalid int data: ")
        # Times whose stored form, in UTC, would not read back.
        for timestamp in "0000-01-01T00:00:00+01:00", "9999-12-31T23:30:00-01:00":
            refusal = api.post("/datareadings", json=reading(7, Timestamp=timestamp))
            assert (refusal.status_code, refusal.json()["error"]) == (
                400, "invalid DR 'Timestamp"), timestamp
        assert hub.readings() == []

        post(api, 7)
        assert [request.json()["in"] for request in doverin.wait_for_requests()] == [{"Payload": 7}]
        assert api.get("/health").json()["ServiceState"] == "up"


def test_a_reader_of_the_store_does_not_hold_up_a_reading(hub):
    start_without_bus(hub)
    api = hub.api("kindrel")
    post(api, 1)
    with contextlib.closing(sqlite3.connect(hub.path(STORE), isolation_level=None)) as reader:
        reader.execute("BEGIN")
        reader.execute("SELECT * FROM SensorData").fetchone()
        post(api, 2)
        assert [row["Data"] for row in hub.readings()] == ["1", "2"]


def test_a_reading_that_the_locked_store_cannot_take_is_answered_503_and_taken_when_sent_again(
        hub):
    with WebServer.instead_of(hub, "doverin") as doverin:
        start_without_bus(hub)
        api = hub.api("kindrel")
        write_event_trigger(hub, "new")
        assert api.get("/triggers/reload").status_code == 200
        # Another program holds the store's write lock for longer than the insert waits.
        with contextlib.closing(sqlite3.connect(hub.path(STORE), isolation_level=None)) as other:
            other.execute("BEGIN IMMEDIATE")
            refusal = api.post("/datareadings", json=reading(7))
        assert (refusal.status_code, refusal.json()) == (
            503, {"error": "failed to insert db: database is locked"})
        assert hub.readings() == []

        post(api, 7)
        assert [row["Data"] for row in hub.readings()] == ["7"]
        # The reading was evaluated both times.
        assert [request.json()["in"] for request in doverin.wait_for_requests(2)] == [
            {"Payload": 7}, {"Payload": 7}]


def test_timers_fire_on_their_grid_and_schedule(hub):
    write_timer_trigger(hub, "grid", Interval=2)
    write_timer_trigger(hub, "schedule", Schedule="* * * * * *")
    with WebServer.instead_of(hub, "doverin") as doverin:
        start_without_bus(hub)
        for action in "grid", "schedule":
            expected = {"action": action, "tv": {"TriggerType": "Timer"}, "in": {"Payload": ""}}
            wait_for(lambda: [sent.json() for sent in doverin.requests].count(expected) >= 2, action)


@pytest.mark.parametrize("ending", ["kill", "stop"])
def test_no_answered_reading_is_lost_when_it_ends_under_load(hub, ending):
    answered = []
    numbers = itertools.count()

    def send():
        api = hub.api("kindrel")
        with contextlib.suppress(requests.RequestException):
            for number in numbers:
                if api.post("/datareadings", json=reading(number)).status_code != 200:
                    return
                answered.append(str(number))

    for _ in range(3):
        kindrel = hub.start("kindrel")
        enough = len(answered) + 100
        with concurrent.futures.ThreadPoolExecutor() as pool:
            for _ in range(8):
                pool.submit(send)
            try:
                wait_for(lambda: len(answered) >= enough, "readings to be answered")
            finally:
                status = getattr(kindrel, ending)()
        assert ending == "kill" or status == 0

    hub.start("kindrel")
    assert set(answered) <= {row["Data"] for row in hub.readings()}


def test_a_burst_for_a_slow_action_waits_without_threads_and_delays_nothing_else(hub):
    burst = 4 * IN_FLIGHT_PER_ACTION
    arrived = collections.defaultdict(list)
    release = threading.Event()

    def answer(request):
        body = request.json()
        arrived[body["action"]].append(body["in"]["Payload"])
        if body["action"] == "slow":
            release.wait(PATIENCE)
        return 200, ""

    write_event_trigger(hub, "slow", layer="busy")
    write_event_trigger(hub, "quick", layer="calm")
    with WebServer(answer) as doverin:
        kindrel = hub.start("kindrel", "trigger", "start", "--usemb=false", "--action", doverin.url)
        api = hub.api("kindrel")
        for number in range(burst):
            post(api, number, layer="busy")
        post(api, layer="calm")

        wait_for(lambda: arrived["quick"] and len(arrived["slow"]) >= IN_FLIGHT_PER_ACTION)
        assert sorted(arrived["slow"]) == list(range(IN_FLIGHT_PER_ACTION))
        assert threads_of(kindrel) < IN_FLIGHT_PER_ACTION + 50

        release.set()
        wait_for(lambda: len(arrived["slow"]) >= burst, "the backlog")
        wait_for(lambda: hub.log("kindrel").count("action executed") > burst, "the replies")
        assert sorted(arrived["slow"]) == list(range(burst))


def test_a_burst_of_publications_is_stored_whole_by_few_threads(hub):
    burst = [str(number) for number in range(5000)]
    daemons = [hub.start("marbeck"), hub.start("kindrel")]
    with BusClient(hub) as bus:
        for data in burst:
            bus.publish("/kindrel/datareadings", body=json.dumps(reading(data)).encode())

    wait_for(lambda: len(hub.readings()) >= len(burst), "the burst")
    assert sorted((row["Data"] for row in hub.readings()), key=int) == burst
    assert max(map(threads_of, daemons)) < 200


def test_it_stops_on_request_without_waiting_for_an_action(hub):
    write_event_trigger(hub, "endless", SkipStillRunning=True)
    hub.start("marbeck")
    with BusClient(hub) as doverin:
        doverin.handle("/doverin/action")
        kindrel = hub.start("kindrel")
        post(hub.api("kindrel"))
        assert json.loads(doverin.accept().read_message().body)["action"] == "endless"

        assert hub.run("kindrel", "trigger", "stop").returncode == 0
        assert kindrel.wait() == 0
    assert 'action execute "endless": failed to do: ' in hub.log("kindrel")
    assert "stopped trigger server" in hub.log("kindrel")


@pytest.mark.parametrize("settings, message", [
    ({}, "address already in use"),
    ({"CERTKEY": ""}, "stopped trigger server"),
    ({"CERT": "", "CERTKEY": ""}, "no Certificate and Key"),
    ({"STOREDB": "/dev/null/sensordata.db"}, "failed to initialize storedb: "),
    ({"SOURCE": "/dev/null"}, "failed to mkdir: "),
    ({"USEMB": "false", "ACTION": ""}, "no action servers"),
])
def test_a_server_that_cannot_start_ends_with_status_1(hub, settings, message):
    env = {f"FWK_TRIGGER_{key}": value for key, value in settings.items()}
    with socket.create_server(("127.0.0.1", hub.ports["kindrel"])):
        for command in [], ["trigger", "start"]:
            result = hub.run("kindrel", *command, env=env)
            assert result.returncode == 1
            assert message in hub.log("kindrel") + result.stderr
