"""The component MQTTPublish in the real doverin, against a real broker."""

import socket

import pytest

from support.actions import component
from support.mqtt import PASSWORD, USER, Identity, Mosquitto
from support.mqtt_recorder import LoginRecorder
from support.process import free_port


@pytest.fixture
def broker(hub):
    return Mosquitto(hub)


def at(broker, listener="tcp", scheme="tcp", **properties):
    return {"URL": f"{scheme}://127.0.0.1", "Port": broker.ports[listener], "Topic": "out",
            **properties}


def test_every_transport_at_every_quality(actions, broker):
    roots = {"RootCA": broker.server.certificate}
    ways = [
        at(broker),
        at(broker, "login", Username=USER, Password=actions.encrypt(PASSWORD)),
        at(broker, "tls", "ssl", **roots, Certificate=broker.client.certificate,
           PrivateKey=actions.encrypt(broker.client.encrypted_key("phrase")),
           PrivateKeyPassword=actions.encrypt("phrase")),
        at(broker, "tls", "mqtts", **roots,
           Certificate=broker.client.certificate + broker.client.key),
        at(broker, "ws", "ws"),
        at(broker, "wss", "wss", **roots),
    ]
    messages = broker.watch()
    expected = []
    for way in ways:
        for qos, payload, sent in [(0, "x" * 300_000, b"x" * 300_000), (1, {"a": 1}, b'{"a":1}'),
                                   (2, 2.5, b"2.5")]:
            assert actions.run("MQTTPublish", {**way, "QOS": qos}, payload=payload) == payload
            expected.append(("out", qos, False, sent))
            assert messages(len(expected)) == expected
    log = actions.log()
    secrets = [PASSWORD, "phrase", broker.client.key.splitlines()[1]]
    assert not [secret for secret in secrets if secret in log]


def test_inputs_share_a_connection_until_a_property_is_written(actions, broker):
    def publish_three(**mappings):
        before = len(broker.clients())
        actions.run([component("Generator", {"Count": 3, "Expr": "Index"}),
                     component("MQTTPublish", at(broker, ClientId="", QOS=1), **mappings)])
        return broker.clients()[before:]

    messages = broker.watch()
    assert [len(client) for client in publish_three()] == [22]
    assert len(set(publish_three(pre={"cp.Topic": "'other'"}))) == 3
    assert [topic for topic, *_ in messages(6)] == ["out"] * 3 + ["other"] * 3


def test_a_retained_message_reaches_later_subscribers(actions, broker):
    actions.run("MQTTPublish", at(broker, Retain=True, QOS=1, ClientId="hub"), payload="on")

    assert broker.clients() == ["hub"]
    assert broker.watch()(1) == [("out", 1, True, b"on")]


@pytest.mark.parametrize("algorithm", ["RS256", "ES256"])
def test_the_cloud_login(hub, actions, algorithm):
    identity = Identity(hub.root, "device", rsa=algorithm == "RS256")
    with LoginRecorder() as cloud:
        actions.run("MQTTPublish", {"URL": "127.0.0.1", "Port": cloud.port, "Topic": "t",
                                    "Username": "google", "Password": actions.encrypt("project"),
                                    "PrivateKey": actions.encrypt(identity.key)}, payload="x")
        claims = cloud.next_token(identity, algorithm, "project")
    assert claims["exp"] - claims["iat"] == 60


def test_failures(actions, broker):
    certificate = broker.client.certificate
    damaged = "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n"
    untrusted = "failed to connect broker: tls: failed to verify certificate"
    with socket.create_server(("127.0.0.1", 0)) as silent:
        for properties, error in [
            (at(broker, QOS=3), "invalid QOS 3"),
            (at(broker, Topic="a/#"), 'failed to publish: invalid topic "a/#"'),
            (at(broker, "login"), "failed to connect broker: connection refused: not authorized"),
            (at(broker, "wss", "wss"), "failed to connect broker: "),
            (at(broker, "tls", "ssl"), untrusted),
            (at(broker, "tls", "ssl", RootCA=broker.client.certificate), untrusted),
            (at(broker, "tls", "ssl", RootCA=broker.server.certificate, URL="ssl://localhost"),
             untrusted),
            (at(broker, Port=free_port()), "failed to connect broker: dial tcp 127.0.0.1:"),
            (at(broker, "tcp", "ws"), "failed to connect broker: websocket: bad handshake"),
            (at(broker, Port=70000), "failed to connect broker: invalid port"),
            (at(broker, Port=silent.getsockname()[1], Timeout=1),
             "failed to connect broker: wait token timeout"),
            (at(broker, Certificate=certificate + broker.client.encrypted_key("phrase")),
             "failed to normalize private key: "),
            (at(broker, Certificate=certificate + broker.server.key),
             "failed to make cert and key: "),
            (at(broker, Certificate=damaged + certificate + broker.client.key),
             "failed to parse cert"),
            (at(broker, Username="google"), "private key is not rsa and ecdsa"),
        ]:
            failure = actions.fail("MQTTPublish", properties, payload="x")
            assert failure.startswith(f"component: MQTTPublish: {error}")
    assert "Port" in actions.fail("MQTTPublish", {"Topic": "t", "URL": "127.0.0.1"})


def test_without_a_limit_of_its_own_a_silent_broker_holds_a_run_until_the_runs_limit(actions):
    with socket.create_server(("127.0.0.1", 0)) as silent:
        publish = component("MQTTPublish", {"URL": "127.0.0.1", "Port": silent.getsockname()[1],
                                            "Topic": "t", "Timeout": 0})
        request = {"actiondef": {"Timeout": 300, "Components": [publish]}, "in": {"Payload": "x"}}
        failure = actions.api.post("/action", json=request).json()["err"]
    assert "component: MQTTPublish: failed to connect broker: context deadline exceeded" in failure
