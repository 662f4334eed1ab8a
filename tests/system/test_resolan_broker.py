"""The hub's local MQTT broker: a real mosquitto that a stand-in container engine runs from the
broker folder that `./hub init` lays down, its users mirrored from the service's accounts of role
"mqtt", its certificate made by the shipped script, and the health-check user of its container."""

import json
import os
import time

import pytest
import requests

from support.broker import BrokerHost
from support.process import wait_for
from support.resolan import admin_session

BROKER = "/opt/mosquitto"


def secret(hub, name):
    return hub.secret("admin.conf", name)


@pytest.fixture
def host(hub):
    with BrokerHost(hub) as stand_in:
        yield stand_in


@pytest.fixture
def resolan(hub, host):
    hub.start("resolan")
    return hub.api("resolan")


@pytest.fixture
def admin(hub, resolan):
    return admin_session(hub)


def status(session):
    reply = session.get("/api/getMQTTBrokerStatus")
    assert reply.status_code == 200, reply.text
    return reply.json()


def test_a_broker_is_made_ready_started_reloaded_for_users_and_stopped(hub, host, admin):
    assert status(admin) == {"running": False, "ready": False,
                             "readyMessage": "mqtt_notReady_noCert", "certExists": False}
    made = admin.post("/api/regenerateMQTTCert", json={
        "certCN": "hub.local", "certDNS": " hub.local , ,localhost", "certIPs": "127.0.0.1"})
    assert made.status_code == 200 and made.json()["code"] == 200, made.text
    (regenerate,) = [call for call in host.on_host()
                     if call[0].endswith("regenerate-self-signed-cert.sh")]
    assert regenerate[1:] == ["-c", "hub.local", "--dns", "hub.local", "--dns", "localhost",
                              "--ip", "127.0.0.1"]
    assert admin.get("/api/getMQTTCertConfig").json() == {
        "certCN": "hub.local", "certDNS": " hub.local , ,localhost", "certIPs": "127.0.0.1",
        "certExists": True}
    stored = host.broker_folder / "config/cert_config.json"
    assert json.loads(stored.read_text())["certExists"] is False
    certificate = admin.get("/api/getMQTTCert")
    assert certificate.status_code == 200
    assert certificate.headers["content-disposition"] == "attachment; filename=mqtt-cert.pem"
    assert certificate.text == (host.broker_folder / "certs/cert.pem").read_text()

    # Without users the broker may not start, and the health-check user waits for the first.
    assert status(admin)["readyMessage"] == "mqtt_notReady_noUsers"
    refused = admin.post("/api/startMQTTBroker")
    assert (refused.status_code, refused.json()) == (500, "internal server error")
    assert host.broker_users() == []

    # A user made while the broker is stopped is written, and no reload is sent.
    made = admin.post("/api/createUser", json={
        "userName": "meter", "password": "meter-pass", "role": "mqtt"}).json()
    assert made["code"] == 200, made
    assert host.broker_users() == ["meter"]
    assert not [call for call in host.on_host() if call[:2] == ["docker", "kill"]]

    # The first start adds the health-check user and loads the image from its archive.
    (host.broker_folder / "mosquitto.tar").write_bytes(b"image")
    started = admin.post("/api/startMQTTBroker")
    assert started.status_code == 200, started.text
    assert started.json() == {"running": True, "ready": True, "certExists": True}
    assert host.broker_users() == ["meter", "_healthcheck"]
    assert host.login("meter", "meter-pass")[0]
    assert host.login("_healthcheck", secret(hub, "MqttHealthcheckPassword"), "1883")[0]
    assert not host.login("meter", "wrong")[0]
    docker = [call for call in host.on_host() if call[0] == "docker"]
    assert ["docker", "load", "-i", f"{BROKER}/mosquitto.tar"] in docker
    assert ["docker", "compose", "-f", f"{BROKER}/mosquitto-docker-compose.yml", "up", "-d"] in docker

    # Users made and deleted while it runs reach it through a reload.
    assert admin.post("/api/createUser", json={
        "userName": "gauge", "password": "gauge-pass", "role": "mqtt"}).json()["code"] == 200
    assert host.login("gauge", "gauge-pass")[0]
    changed = admin.post("/api/modifyUser", json={
        "userName": "gauge", "oldPassword": "gauge-pass", "newPassword": "gauge-pass2"}).json()
    assert changed["code"] == 200, changed
    assert host.login("gauge", "gauge-pass2")[0] and not host.login("gauge", "gauge-pass")[0]
    assert admin.post("/api/deleteUser", json={"userName": "meter"}).json()["code"] == 200
    allowed, output = host.login("meter", "meter-pass")
    assert not allowed and "not authorised" in output
    assert host.broker_log().count("Reloading config") == 3

    stopped = admin.post("/api/stopMQTTBroker")
    assert stopped.status_code == 200
    assert stopped.json() == {"running": False, "ready": True, "certExists": True}
    assert host.broker_pid() is None

    # A second start finds the image and the health-check user in place.
    calls = len(host.on_host())
    assert admin.post("/api/startMQTTBroker").json()["running"] is True
    later = host.on_host()[calls:]
    assert not [call for call in later if call[:2] == ["docker", "load"]]
    assert host.broker_users() == ["_healthcheck", "gauge"]
    admin.post("/api/stopMQTTBroker")


def test_access_and_failures_answer_bare_messages(hub, host, resolan):
    for method, path in (("post", "/api/startMQTTBroker"), ("post", "/api/stopMQTTBroker"),
                         ("get", "/api/getMQTTCertConfig"), ("post", "/api/regenerateMQTTCert"),
                         ("post", "/api/deleteMQTTCert")):
        reply = getattr(resolan, method)(path)
        assert (reply.status_code, reply.json()) == (401, "Not logged in"), path

    resolan = admin_session(hub)
    resolan.post("/api/createUser", json={"userName": "kim", "password": "kim-pass1"})
    with hub.api("resolan") as kim:
        kim.post("/api/webLogin", json={"userName": "kim", "password": "kim-pass1"})
        for path in "/api/regenerateMQTTCert", "/api/deleteMQTTCert":
            reply = kim.post(path, json={"certCN": "x"})
            assert (reply.status_code, reply.json()) == (403, "operation not allowed"), path
        assert kim.get("/api/getMQTTCertConfig").json() == {
            "certCN": "", "certDNS": "", "certIPs": "", "certExists": False}

    calls = len(host.on_host())
    for body, expected in (("{", (400, "invalid request parameters")),
                           ('{"certCN": ""}', (400, "Common Name (CN) is required"))):
        reply = resolan.post("/api/regenerateMQTTCert", data=body)
        assert (reply.status_code, reply.json()) == expected
    assert len(host.on_host()) == calls
    # The script refuses a name that would add to the certificate's names.
    reply = resolan.post("/api/regenerateMQTTCert", json={"certCN": "hub", "certDNS": "a/CN=b"})
    assert (reply.status_code, reply.json()) == (500, "Failed to generate certificate")
    assert not (host.broker_folder / "certs/cert.pem").exists()

    # Deleting a certificate that is not there succeeds; a stored configuration that does not read
    # leaves the texts empty.
    assert resolan.post("/api/deleteMQTTCert").json()["code"] == 200
    missing = resolan.get("/api/getMQTTCert")
    assert (missing.status_code, missing.json()) == (500, "Failed to read MQTT certificate")
    (host.broker_folder / "config/cert_config.json").write_text("not json")
    assert resolan.get("/api/getMQTTCertConfig").json()["certCN"] == ""

    # An engine that cannot be asked leaves the rest of the status filled.
    (host.docker / "broken").touch()
    assert status(resolan) == {
        "running": False, "ready": False, "readyMessage": "mqtt_notReady_noCert",
        "certExists": False, "error": "exit status 1"}


def test_a_user_change_that_its_client_leaves_still_reaches_the_broker(hub, host, admin):
    """The account is stored before the broker's password file is written: a client that left then
    ended the write, and the broker kept the user, or its old password, that the account no longer
    had."""
    go = hub.root / "go"
    for script in "add_mqtt_user.sh", "delete_mqtt_user.sh":
        held = host.host_programs / script
        held.write_text(f'#!/bin/sh\nwhile [ ! -e {go} ]; do sleep 0.05; done\n'
                        f'exec {host.broker_folder}/scripts/{script} "$@"\n')
        held.chmod(0o755)
    passwords = host.broker_folder / "config/passwd"

    def left_by_its_client(path, body, done):
        go.unlink(missing_ok=True)
        with pytest.raises(requests.exceptions.ReadTimeout):
            admin.post(path, json=body, timeout=1)
        go.touch()
        wait_for(done, f"the broker's part of {path}")

    left_by_its_client("/api/createUser", {"userName": "meter", "password": "meter-pass",
                                           "role": "mqtt"},
                       lambda: host.broker_users() == ["meter"])
    first = passwords.read_text()
    left_by_its_client("/api/modifyUser", {"userName": "meter", "oldPassword": "meter-pass",
                                           "newPassword": "meter-pass2"},
                       lambda: passwords.read_text() != first)
    left_by_its_client("/api/deleteUser", {"userName": "meter"},
                       lambda: host.broker_users() == [])


def test_a_stop_ends_a_user_change_whose_broker_never_answers(hub, host, admin):
    """A user change waits for the broker's script even when its client leaves; at a stop the
    script ends as the service's other work does, however it answers SIGTERM."""
    running = hub.root / "add.pid"
    held = host.host_programs / "add_mqtt_user.sh"
    held.write_text(f'#!/bin/sh\ntrap "" TERM\necho $$ > {running}\n'
                    'while :; do sleep 0.05; done\n')
    held.chmod(0o755)
    with pytest.raises(requests.exceptions.ReadTimeout):
        admin.post("/api/createUser", json={"userName": "meter", "password": "meter-pass",
                                            "role": "mqtt"}, timeout=1)
    script = int(wait_for(lambda: running.exists() and running.read_text().strip(), "the script"))
    started = time.monotonic()
    assert hub.processes[-1].stop() == 0
    assert time.monotonic() - started < 5
    assert not os.path.exists(f"/proc/{script}") or " Z " in open(f"/proc/{script}/stat").read()
