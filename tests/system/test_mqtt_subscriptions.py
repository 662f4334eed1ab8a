"""Messages of a real broker become readings in the real trigger manager."""

import concurrent.futures
import contextlib
import itertools
import re
import socket
import sqlite3
import time

import pytest

from support.hub import memory_factor
from support.mqtt import (MQTT_JSON, PASSWORD, USER, WEBHOOK_INT, Identity, Mosquitto, MqttManager,
                          openssl)
from support.mqtt_recorder import LoginRecorder
from support.process import cpu_seconds, free_port, wait_for
from support.relay import Relay
from support.triggers import STORE


@pytest.fixture
def broker(hub):
    return Mosquitto(hub)


@pytest.fixture
def kindrel(hub):
    return hub.start("kindrel")


@pytest.fixture
def manager(hub, kindrel):
    return MqttManager(hub)


def plain(broker):
    return {"URL": "127.0.0.1", "Port": broker.ports["tcp"]}


def data_by_layer(readings):
    layers = {}
    for reading in readings:
        layers.setdefault(reading["LayerId"], []).append(reading["Data"])
    return layers


def test_every_scheme_and_login_delivers(broker, manager):
    roots = manager.create("/mqtt/certificates", RootCA=broker.server.certificate)
    pair = manager.create("/mqtt/certificates", RootCA=broker.server.certificate,
                          Certificate=broker.client.certificate,
                          PrivateKey=broker.client.encrypted_key("phrase"),
                          Password=manager.seal("phrase"))
    ways = {
        "bare": plain(broker),
        "mqtt": {"URL": "mqtt://localhost", "Port": str(broker.ports["tcp"])},
        "login": {"URL": "tcp://127.0.0.1", "Port": broker.ports["login"], "Username": USER,
                  "Password": manager.seal(PASSWORD)},
        "ws": {"URL": "ws://127.0.0.1/mqtt", "Port": broker.ports["ws"]},
        "wss": {"URL": "wss://127.0.0.1", "Port": broker.ports["wss"], "CertificateId": roots},
        "unix": {"URL": f"unix://{broker.socket}", "Port": 0},
    }
    for scheme in "ssl", "tls", "tcps", "mqtts", "mqtt+ssl":
        ways[scheme] = {"URL": f"{scheme}://127.0.0.1", "Port": broker.ports["tls"],
                        "CertificateId": pair}
    for name, record in ways.items():
        manager.bind(name, manager.add_topic(record, "hall/#"))
    manager.wait_for_log('subscribed topic: "hall/#"', len(ways))

    large = "0123456789" * 30_000
    broker.publish("hall/door", ["open", large])

    readings = manager.wait_for_readings(2 * len(ways))
    assert data_by_layer(readings) == {name: ["open", large] for name in ways}
    assert PASSWORD not in manager.log()


def test_devices_of_one_topic_share_a_connection_and_each_get_a_reading(broker, manager):
    topic = manager.add_topic(plain(broker), "meter", ClientId="shared", QOS=2)
    text = manager.bind("text", topic)
    manager.bind("json", topic, MQTT_JSON)
    manager.bind("number", topic, WEBHOOK_INT)
    manager.wait_for_log("subscribed topic", 3)
    assert broker.subscriptions()[-1] == ("shared", 2, "meter")

    for payload in b"", b"a\0b\xff\n", b'{"kWh":7}':
        broker.publish("meter", payload, qos=2)

    readings = manager.wait_for_readings(4)
    assert data_by_layer(readings) == {"text": ["", "a\0b\ufffd\n", '{"kWh":7}'],
                                       "json": ['{"kWh":7}']}
    assert (readings[0]["VirtualDeviceId"], readings[0]["PhysicalDeviceId"]) == (text, topic)
    manager.wait_for_log("error occureed on SetData: data should be int", 3)
    manager.wait_for_log("postDatareadings: failed to post: http status: ", 2)
    assert "text: received message [a.b\ufffd.]" in manager.log()
    assert "connection lost" not in manager.log()


def test_a_faulty_subscription_is_logged_and_disturbs_no_other(hub, broker, manager):
    def tls(host="127.0.0.1", **certificate):
        return {"URL": f"ssl://{host}", "Port": broker.ports["tls"],
                "CertificateId": manager.create("/mqtt/certificates", **certificate)}

    pair = {"Certificate": broker.client.certificate + broker.client.key}
    login = {"URL": "127.0.0.1", "Port": broker.ports["login"], "Username": USER}
    distrust = "failed to connect: .*certificate"
    faults = {
        "password": ({**login, "Password": manager.seal("wrong")},
                     "failed to connect: connection refused: not authorized"),
        "unsealed": ({**login, "Password": PASSWORD}, "failed to decrypt: "),
        "no roots": (tls(RootCA="", **pair), distrust),
        "system roots": (tls(**pair), distrust),
        "host name": (tls("localhost", RootCA=broker.server.certificate, **pair), distrust),
        "anonymous": (tls(RootCA=broker.server.certificate), "failed to connect: "),
        "mismatch": (tls(Certificate=broker.client.certificate, PrivateKey=broker.server.key),
                     "failed to make cert and key: "),
        "lost": ({**plain(broker), "CertificateId": "x"}, 'failed to read certificate "x": '),
        "cloud": ({**plain(broker), "Username": "google"},
                  "need private key for connecting google"),
        "scheme": ({"URL": "gopher://127.0.0.1", "Port": 70},
                   "failed to connect: unknown protocol"),
    }
    for name, (record, _) in faults.items():
        manager.bind(name, manager.add_topic(record, "door"))
    manager.bind("filter", manager.add_topic(plain(broker), "a/#/b"))
    manager.bind("sound", manager.add_topic(plain(broker), "door"))

    manager.wait_for_log("sound: subscribed topic")
    manager.wait_for_log('filter: failed to subscribe: invalid topic filter "a/#/b"')
    for name, (_, pattern) in faults.items():
        wait_for(lambda: re.search(f"{name}: {pattern}", manager.log()), f"the fault {name}")
    broker.publish("door", "open")
    assert data_by_layer(manager.wait_for_readings(1)) == {"sound": ["open"]}
    log = manager.log()  # The last refused subscription holds until the next reload.
    assert "filter: disconnected broker" not in log[log.rindex("filter: failed to subscribe"):]


def test_readings_resume_after_the_broker_or_the_trigger_manager_restarts(hub, broker, kindrel,
                                                                          manager):
    manager.bind("door", manager.add_topic(plain(broker), "door"))
    manager.wait_for_log("subscribed topic")

    broker.process.kill()
    manager.wait_for_log("door: connection lost: ")
    broker.start()
    manager.wait_for_log("subscribed topic", 2)
    broker.publish("door", "first")
    manager.wait_for_readings(1)

    kindrel.stop()
    broker.publish("door", "dropped")
    manager.wait_for_log("failed to post")
    hub.start("kindrel")
    broker.publish("door", "second")
    assert data_by_layer(manager.wait_for_readings(2)) == {"door": ["first", "second"]}


@pytest.mark.parametrize("qos", [1, 2])
def test_a_kept_session_loses_nothing_to_reloads_or_a_restart(hub, broker, manager, qos):
    manager.bind("count", manager.add_topic(plain(broker), "count", ClientId="keeper", QOS=qos))
    manager.wait_for_log("subscribed topic")
    assert manager.process.stop() == 0
    numbers = [str(number) for number in range(600)]
    broker.publish("count", numbers, qos)

    manager = MqttManager(hub)
    # So many that some reloads come while a connection is being made, or while the broker sends
    # again what the session left unfinished.
    for stored in range(20, 560, 20):
        manager.wait_for_readings(stored)
        assert manager.api.get("/mqtt/reload").status_code == 200

    assert data_by_layer(manager.wait_for_readings(len(numbers))) == {"count": numbers}


def test_readings_that_kindrel_could_not_store_are_posted_again_and_no_other(hub, broker, manager):
    manager.bind("count", manager.add_topic(plain(broker), "count", ClientId="keeper", QOS=1))
    manager.wait_for_log("subscribed topic")
    assert manager.process.stop() == 0
    # Sent while the manager is down, the messages come in a rush, and so in lists.
    messages = [f"bad {number}" if number % 10 == 5 else str(number) for number in range(300)]
    broker.publish("count", messages)
    with contextlib.closing(sqlite3.connect(hub.path(STORE), isolation_level=None)) as store:
        store.execute("CREATE TRIGGER Refuse BEFORE INSERT ON SensorData WHEN new.Data LIKE 'bad%' "
                      "BEGIN SELECT raise(ABORT, 'full'); END")

    manager = MqttManager(hub)
    # Each reading that kindrel could not store is posted again once, alone, and refused again.
    manager.wait_for_log("postDatareadings: failed to post: http status: 500", 30)
    good = [message for message in messages if not message.startswith("bad")]
    assert data_by_layer(manager.wait_for_readings(len(good))) == {"count": good}


def test_a_reload_that_cannot_read_the_records_keeps_the_subscriptions(hub, broker, manager):
    manager.bind("meter", manager.add_topic(plain(broker), "meter"))
    manager.wait_for_log("meter: subscribed topic")
    # Another program holds the records' store longer than the manager waits for it.
    store = hub.path("/var/opt/loomix/sandrow/db/mqttsettings.db")
    with contextlib.closing(sqlite3.connect(store, isolation_level=None)) as other:
        other.execute("BEGIN EXCLUSIVE")
        assert manager.api.get("/mqtt/reload").status_code == 200
        manager.wait_for_log("loadAll: failed to open virtuals: ")
        other.execute("COMMIT")

    broker.publish("meter", "7 kWh")
    assert data_by_layer(manager.wait_for_readings(1)) == {"meter": ["7 kWh"]}
    assert "meter: disconnected broker" not in manager.log()


def test_dead_brokers_do_not_hold_up_the_api(manager):
    with socket.create_server(("127.0.0.1", 0)) as silent:
        port = silent.getsockname()[1]
        for scheme in "tcp", "ssl", "ws":
            record = {"URL": f"{scheme}://127.0.0.1", "Port": port}
            manager.bind(scheme, manager.add_topic(record, "t"))
        manager.bind("hasty", manager.add_topic(record, "t", Timeout=100))
        manager.bind("refused", manager.add_topic({"URL": "127.0.0.1", "Port": free_port()}, "t"))
        manager.wait_for_log("hasty: failed to connect: wait token timeout")
        manager.wait_for_log("refused: failed to connect: ")

        # The three attempts that hang would by themselves last for 30 seconds.
        assert manager.api.delete("/mqtt/topics/none", timeout=15).status_code == 200


def test_the_cloud_login_signs_a_new_token_for_each_connection(hub, manager):
    identity = Identity(hub.root, "device")
    with LoginRecorder() as cloud:
        key = manager.create("/mqtt/certificates", PrivateKey=identity.key)
        record = {"URL": "127.0.0.1", "Port": cloud.port, "Username": "google",
                  "Password": manager.seal("project"), "CertificateId": key}
        manager.bind("cloud", manager.add_topic(record, "t"))

        first, second = (cloud.next_token(identity, "ES256", "project") for _ in range(2))
    assert first["exp"] - first["iat"] == 1200
    assert second["iat"] > first["iat"]


@pytest.mark.parametrize("qos", [0, 1, 2])
def test_a_message_past_the_bound_is_dropped_and_acknowledged(broker, manager, qos):
    manager.bind("door", manager.add_topic(plain(broker), "door", ClientId="bounded", QOS=qos))
    manager.wait_for_log("subscribed topic")
    before = manager.process.peak_megabytes()

    broker.publish("door", "x" * (32 << 20), qos)
    broker.publish("door", "after", qos)
    assert data_by_layer(manager.wait_for_readings(1)) == {"door": ["after"]}
    manager.wait_for_log("door: dropped a message of 3355444")
    assert "bytes, more than the 1048576 that one may be" in manager.log()
    assert manager.process.peak_megabytes() - before < 16 * memory_factor()
    assert "connection lost" not in manager.log()


def test_messages_whose_readings_escape_long_are_posted_within_the_trigger_managers_bound(
        broker, manager):
    """A text's "<" takes six bytes in a reading: eight messages of a megabyte for four devices
    were encoded whole into one post of some 190 MB, which the trigger manager refused, and the
    manager went to 300 MB."""
    topic = manager.add_topic(plain(broker), "angles", ClientId="angles")
    for name in "abcd":
        manager.bind(name, topic)
    manager.wait_for_log("subscribed topic", 4)
    before = manager.process.peak_megabytes()

    broker.publish("angles", ["<" * ((1 << 20) - 100)] * 6)
    readings = manager.wait_for_readings(24)
    assert {len(reading["Data"]) for reading in readings} == {(1 << 20) - 100}
    assert manager.process.peak_megabytes() - before < 80 * memory_factor()


def test_a_costly_key_holds_up_no_other_request(manager):
    """A key is decrypted before its request takes its turn at the records: the derivation had
    held every other request of the manager (scrypt with p=256 for 11.5 s)."""
    key = Identity(manager.hub.root, "device").key
    # The costliest that a key may ask for, about a second here.
    encrypted = openssl("pkcs8", "-topk8", "-v2", "aes-128-cbc", "-scrypt", "-scrypt_N", 16384,
                        "-scrypt_r", 8, "-scrypt_p", 16, "-passout", "pass:phrase", input=key)
    costly = {"PrivateKey": encrypted, "Password": manager.seal("phrase")}
    start = cpu_seconds(manager.process.pid)
    posting = concurrent.futures.ThreadPoolExecutor(1)
    posted = posting.submit(manager.api.post, "/mqtt/certificates", json=costly)
    wait_for(lambda: cpu_seconds(manager.process.pid) - start > 0.1, "the derivation to begin")
    assert manager.api.get("/mqtt/brokers").status_code == 200
    assert not posted.done()
    assert posted.result().status_code == 201
    posting.shutdown()


def test_a_subscription_that_the_broker_is_slow_to_answer_is_made_again(broker, manager):
    # The broker's first answer to the subscription comes after the topic's time-out, as from a
    # broker that is busy for a while; the manager connects again and subscribes anew.
    replies = itertools.count()
    with Relay(broker.ports["tcp"], hold_replies=lambda: next(replies) >= 1) as relay:
        manager.bind("door", manager.add_topic(
            {"URL": "127.0.0.1", "Port": relay.port}, "door", Timeout=500))
        manager.wait_for_log("door: failed to subscribe: wait token timeout")
        relay.release()
        manager.wait_for_log('door: subscribed topic: "door"')
        broker.publish("door", "open")
        assert data_by_layer(manager.wait_for_readings(1)) == {"door": ["open"]}


def test_a_broker_that_never_answers_the_subscription_is_tried_less_and_less_often(broker, manager):
    # Each connection's first answer, its consent to connect, goes on; the next, the answer to the
    # subscription, never comes before the topic's time-out. Each round is a new connection.
    answers = itertools.count()
    with Relay(broker.ports["tcp"], hold_replies=lambda: next(answers) % 2 == 1) as relay:
        manager.bind("door", manager.add_topic(
            {"URL": "127.0.0.1", "Port": relay.port}, "door", Timeout=250))
        manager.wait_for_log("door: failed to subscribe: wait token timeout")
        time.sleep(6)
        tries = manager.log().rpartition("(re)load all")[2].count("door: connected broker")
    # After 1, 2 and 4 seconds, and a quarter of a second each; a try every 1.25 s made six.
    assert tries <= 3, f"{tries} connections in 6 seconds"
