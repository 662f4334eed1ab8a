"""Webhook endpoints, and calls of them that become readings in the real trigger manager."""

import contextlib
import http.client
import json
import re
import sqlite3
import ssl
import threading
import time

import pytest
import requests

from support.process import PATIENCE
from support.mqtt import WEBHOOK_DOUBLE, WEBHOOK_INT, WEBHOOK_JSON, WEBHOOK_STRING, MqttManager
from support.triggers import store_locked
from support.web import WebServer

ENDPOINTS = "/webhook/endpoints"
DATABASE = "/var/opt/loomix/sandrow/db/webhook.db"
SETTINGS = "/var/opt/loomix/sandrow/db/mqttsettings.db"
URL = "/webhook/urls/orders/new"
KINDS = {"int": WEBHOOK_INT, "double": WEBHOOK_DOUBLE, "string": WEBHOOK_STRING,
         "json": WEBHOOK_JSON.upper()}


@pytest.fixture
def manager(hub):
    return MqttManager(hub)


def outcome(reply):
    return reply.status_code, reply.json()["error"]


@pytest.mark.parametrize("payload_format, sent, answer, stored", [
    ("json", ' "3.0" {', '"3.0"', {"int": "3", "double": "3", "string": "3.0", "json": '"3.0"'}),
    ("plaintext", "a<b", r'"a\u003cb"', {"string": "a<b", "json": r'"a\u003cb"'}),
    ("query-params", "b=2&a=x+y&a=z", '{"a":"x y","b":"2"}',
     {"string": "a=x+y&b=2", "json": '{"a":"x y","b":"2"}'}),
])
def test_each_enabled_binding_gets_the_data_in_its_type(hub, manager, payload_format, sent, answer,
                                                        stored):
    hub.start("kindrel")
    endpoint = manager.create(ENDPOINTS, CustomPath="orders/new", PayloadFormat=payload_format)
    manager.bind("unknown", endpoint, "no-such-kind")
    manager.create("/virtuals", DeviceId=endpoint, KindId=WEBHOOK_STRING, AreaId="a", LayerId="off")
    for name, kind in KINDS.items():
        manager.bind(name, endpoint, kind)

    if payload_format == "query-params":
        reply = manager.api.get(f"{URL}/?{sent}")
    else:
        reply = manager.api.post(URL, data=sent)

    assert (reply.status_code, reply.text) == (201, answer + "\n")
    readings = manager.wait_for_readings(len(stored))
    assert {reading["LayerId"]: reading["Data"] for reading in readings} == stored
    assert {reading["PhysicalDeviceId"] for reading in readings} == {endpoint}
    assert "handle webhook event: datakind no-such-kind not found" in manager.log()
    assert manager.log().count("generate data reading: unable to cast") == len(KINDS) - len(stored)


def test_a_kind_with_a_line_break_stays_on_the_line_of_each_call(hub, manager):
    hub.start("kindrel")
    endpoint = manager.create(ENDPOINTS, CustomPath="orders/new", PayloadFormat="plaintext")
    manager.bind("forged", endpoint, "unknown-kind\r\nINJECTED")
    for _ in range(2):
        manager.api.post(URL, data="x")
    manager.wait_for_log("datakind unknown-kind\\r\\nINJECTED not found", count=2)
    assert not [line for line in manager.log().splitlines() if line.startswith("INJECTED")]


def test_a_call_whose_reading_was_not_stored_fails_so_that_it_is_sent_again(hub, manager):
    endpoint = manager.create(ENDPOINTS, CustomPath="orders/new", PayloadFormat="json")
    manager.bind("int", endpoint, WEBHOOK_INT)
    # Nothing listens where the trigger manager should.
    # The caller learns why, but not where the trigger manager listens: only the log says that.
    assert outcome(manager.api.post(URL, data="1")) == (
        500, "post data reading: the trigger manager could not be reached")
    assert f'"https://127.0.0.1:{hub.ports["kindrel"]}/datareadings"' in manager.log()

    # A reading refused as bad would be refused again, and the sender is told so. The stand-in
    # keeps no connection open for the real trigger manager to inherit.
    for status, told in ((400, 400), (413, 413), (404, 500)):
        refusal = status, {"error": "refused"}, {"Connection": "close"}
        with WebServer.instead_of(hub, "kindrel", lambda request: refusal) as trigger_manager:
            reply = manager.api.post(URL, data="1")
            assert len(trigger_manager.requests) == 1
        assert reply.status_code == told, (status, reply.text)
        assert reply.json()["error"].startswith(f"post data reading: http status: {status} "), status
    assert "handle webhook event: http status: 400 Bad Request" in manager.log()

    hub.start("kindrel")
    with store_locked(hub):
        assert outcome(manager.api.post(URL, data="2")) == (
            500, "post data reading: http status: 503 Service Unavailable")
    assert manager.api.post(URL, data="2").status_code == 201
    assert [(reading["LayerId"], reading["Data"]) for reading in hub.readings()] == [("int", "2")]



def test_data_that_the_trigger_manager_could_not_take_is_refused_to_its_sender(hub, manager):
    """The trigger manager takes 8 MiB of readings in one post: a webhook body past that is
    refused at once, and one whose reading would grow past it is refused before it has grown."""
    hub.start("kindrel")
    endpoint = manager.create(ENDPOINTS, CustomPath="orders/new", PayloadFormat="json")
    for name in "json", "string":
        manager.bind(name, endpoint, KINDS[name])
    assert manager.api.post(URL, data="x" * ((8 << 20) + 1)).status_code == 413
    # Each "<" of the text is written as six bytes in the reading and seven in the posted record:
    # 24 MiB of data and a record of 28 MiB.
    before = manager.process.peak_megabytes()
    reply = manager.api.post(URL, data=json.dumps("<" * (4 << 20)))
    assert reply.status_code == 413, reply.text[:200]
    assert reply.json()["error"].endswith("longer than 8388608 bytes")
    assert manager.process.peak_megabytes() - before < 40
    reply = manager.api.post(URL, data=json.dumps("<" * (1 << 20)))
    assert reply.status_code == 201
    readings = manager.wait_for_readings(2)
    assert {reading["LayerId"]: len(reading["Data"]) for reading in readings} == {
        "json": (6 << 20) + 2, "string": 1 << 20}


def test_calls_are_checked(hub, manager):
    api, login = manager.api, ("shop", "12345678")
    manager.create(ENDPOINTS, CustomPath="orders/new", PayloadFormat="json", AuthType="BASIC",
                   Username=login[0], Password=login[1])
    manager.create(ENDPOINTS, CustomPath="by/query", PayloadFormat="query-params")

    assert outcome(api.post(URL + "er")) == (404, "endpoint not found")
    assert outcome(api.get(URL)) == (400, "unmatched http method")
    for wrong in None, ("shop", "87654321"), ("Shop", "12345678"):
        assert outcome(api.post(URL, "1", auth=wrong)) == (401, "incorrect user credentials")
    assert outcome(api.post(URL, auth=login)) == (400, "cannot parse json, error: EOF")
    assert api.put(URL).status_code == 405
    assert api.post(URL + ".json").text == "404 page not found\n"

    assert api.post(URL, "[1, 2.50]", auth=login).text == "[1,2.50]\n"
    assert "received from orders/new but found no enabled binding" in manager.log()

    # The usual client would repair the escape.
    raw = http.client.HTTPSConnection("127.0.0.1", hub.ports["sandrow"],
                                      context=ssl.create_default_context(cafile=hub.certificate))
    raw.request("GET", "/webhook/urls/by/query?a=%zz")
    assert raw.getresponse().status == 500


def test_a_stored_endpoint_of_an_unknown_format_refuses_its_calls(hub, manager):
    manager.create(ENDPOINTS, CustomPath="orders/new", PayloadFormat="json")
    with contextlib.closing(sqlite3.connect(hub.path(DATABASE))) as database, database:
        database.execute("UPDATE Endpoints SET payload_format = 'xml'")
    assert outcome(manager.api.post(URL, "<a/>")) == (400, "payload format invalid")


def test_the_life_of_an_endpoint(manager):
    api = manager.api
    body = {"Name": "Orders", "CustomPath": " /orders//new/ ", "PayloadFormat": "json"}
    created = api.post(ENDPOINTS, json=body)
    endpoint = created.json()["Id"]
    path = f"{ENDPOINTS}/{endpoint}"
    assert re.fullmatch(r"ep-[-0-9a-f]{36}", endpoint)
    assert created.text == (
        f'{{"Id":"{endpoint}","Name":"Orders","HTTPMethod":"POST","CustomPath":"orders/new",'
        f'"Path":"{URL}","PayloadFormat":"json",'
        '"Auth":{"Type":"none","Username":"","PasswordPlaceHolder":""}}\n')

    assert outcome(api.post(ENDPOINTS, json=body)) == (409, "endpoint already exists")
    assert "endpoint already exists: UNIQUE constraint failed" in manager.log()
    assert outcome(api.post(ENDPOINTS)) == (400, "has empty body")
    assert outcome(api.put(path, json={"Name": "Lost", "AuthType": "basic"})) == (
        400, "username must contain at a minimum of 4 characters")

    changed = api.put(path, json={"PayloadFormat": "query-params", "AuthType": "basic",
                                  "Username": "shop", "Password": "123456789"}).json()
    assert (changed["Name"], changed["HTTPMethod"]) == ("Orders", "GET")
    assert changed["Auth"] == {"Type": "basic", "Username": "shop", "PasswordPlaceHolder": "*" * 9}
    assert api.get(ENDPOINTS).json() == [changed] == [api.get(path).json()]

    assert api.delete(path).content == b""
    for reply in api.delete(path), api.get(path), api.put(path, json={}):
        assert outcome(reply) == (404, f"endpoint {endpoint} not found")


def test_bindings_written_by_another_program_count_from_the_next_call(hub, manager):
    hub.start("kindrel")
    endpoint = manager.create(ENDPOINTS, CustomPath="orders/new", PayloadFormat="json")
    assert manager.api.post(URL, data="1").status_code == 201
    assert manager.log().count("received from orders/new but found no enabled binding") == 1

    binding = {"Id": "planted", "Name": "p", "AreaId": "a", "LayerId": "planted",
               "KindId": WEBHOOK_INT, "PhysicalDeviceId": endpoint}
    with contextlib.closing(sqlite3.connect(hub.path(SETTINGS))) as settings, settings:
        settings.execute("INSERT INTO Vdevices VALUES('planted', ?)", (json.dumps(binding),))
    assert [found["Id"] for found in manager.api.get("/virtuals").json()] == ["planted"]
    assert manager.api.post(URL, data="2").status_code == 201
    assert [(reading["LayerId"], reading["Data"]) for reading in manager.wait_for_readings(1)] == [
        ("planted", "2")]

    with contextlib.closing(sqlite3.connect(hub.path(SETTINGS))) as settings, settings:
        settings.execute("DELETE FROM Vdevices")
    assert manager.api.get("/virtuals").json() == []
    assert manager.api.post(URL, data="3").status_code == 201
    assert manager.log().count("received from orders/new but found no enabled binding") == 2
    assert len(hub.readings()) == 1


def test_a_store_put_in_place_of_the_old_one_is_read(hub, manager):
    hub.start("kindrel")
    endpoint = manager.create(ENDPOINTS, CustomPath="orders/new", PayloadFormat="json")
    manager.bind("old", endpoint, WEBHOOK_INT)
    assert [found["LayerId"] for found in manager.api.get("/virtuals").json()] == ["old"]

    # A restore writes a copy beside the store and renames it over the store.
    settings = hub.path(SETTINGS)
    copy = settings.with_name("restored.db")
    with contextlib.closing(sqlite3.connect(settings)) as old, \
            contextlib.closing(sqlite3.connect(copy)) as new:
        old.backup(new)
        with new:
            rows = new.execute("SELECT * FROM Vdevices").fetchall()
            new.execute("DELETE FROM Vdevices")
            new.executemany("INSERT INTO Vdevices VALUES(?, ?)",
                            [(key, data.replace(b'"old"', b'"new"')) for key, data in rows])
    copy.rename(settings)

    assert [found["LayerId"] for found in manager.api.get("/virtuals").json()] == ["new"]
    assert manager.api.post(URL, data="4").status_code == 201
    assert [(reading["LayerId"], reading["Data"]) for reading in manager.wait_for_readings(1)] == [
        ("new", "4")]


def test_a_stop_ends_the_posts_of_a_call_to_a_trigger_manager_that_never_answers(hub):
    released = threading.Event()

    def never(request):
        released.wait(PATIENCE)
        return 201, ""

    with WebServer.instead_of(hub, "kindrel", never) as trigger_manager:
        manager = MqttManager(hub)
        endpoint = manager.create(ENDPOINTS, CustomPath="orders/new", PayloadFormat="json")
        for name in ("a", "b", "c"):
            manager.bind(name, endpoint, WEBHOOK_INT)
        answers = []

        def call():
            with contextlib.suppress(requests.exceptions.ConnectionError):
                answers.append(manager.api.post(URL, data="1", timeout=PATIENCE).status_code)
        caller = threading.Thread(target=call)
        caller.start()
        trigger_manager.wait_for_requests()
        started = time.monotonic()
        assert manager.process.stop() == 0
        stopped = time.monotonic() - started
        released.set()
        caller.join()
    assert stopped < 5
    assert len(trigger_manager.requests) == 1
    assert answers == [500]
