"""Values that would end early or split in two on their way to the host: passwords read as a line
by passwd, by the broker's user script and by the key store's openssl, and names that go into the
broker's certificate. The service refuses them as bad parameters and runs nothing with them."""

import base64
import subprocess

import pytest

from support.broker import BrokerHost
from support.process import PATIENCE
from support.resolan import admin_session, sign_in

BAD = "invalid request parameters"


@pytest.fixture
def host(hub):
    with BrokerHost(hub) as stand_in:
        yield stand_in


@pytest.fixture
def admin(hub, host):
    hub.start("resolan")
    return admin_session(hub)


def refused(reply):
    body = reply.json()
    return (body["code"], body["message"]) == (400, BAD)


def host_programs(host):
    return [call[0].rsplit("/", 1)[-1] for call in host.on_host()]


def test_passwords_with_a_line_break_or_nul_reach_no_host_program(hub, host, admin):
    password = hub.secret("admin.conf", "AdminPassword")
    assert admin.post("/api/createUser", json={
        "userName": "meter", "password": "meter-pass", "role": "mqtt"}).json()["code"] == 200
    assert host.broker_users() == ["meter"]
    host.forget()
    with hub.api("resolan") as meter:
        sign_in_reply = meter.post("/api/webLogin",
                                   json={"userName": "meter", "password": "meter-pass"})
        assert sign_in_reply.json()["code"] == 200
        for bad in ("abcdefgh\nabcdefgh", "abcdefgh\rabcdefgh", "abcd\0efgh"):
            for session, path, body in (
                    (admin, "/api/modifyUser", {"userName": "velmor", "oldPassword": password,
                                                "newPassword": bad}),
                    (admin, "/api/changePassword", {"oldPassword": password, "newPassword": bad}),
                    (admin, "/api/modifyUser", {"userName": "meter", "password": bad}),
                    (meter, "/api/changePassword", {"oldPassword": "meter-pass",
                                                    "newPassword": bad}),
                    (admin, "/api/createUser", {"userName": "gauge", "password": bad,
                                                "role": "mqtt"})):
                assert refused(session.post(path, json=body)), (path, bad)
        # A name goes to the broker's scripts as an argument.
        assert refused(admin.post("/api/createUser", json={
            "userName": "gauge\nx", "password": "gauge-pass", "role": "mqtt"}))
    assert host.on_host() == []
    assert host.broker_users() == ["meter"]
    assert admin.post("/api/getUser", json={"userName": "gauge"}).json()["code"] == 404
    # Every password is still the one it was.
    sign_in(hub, "velmor", password)
    sign_in(hub, "meter", "meter-pass")


def test_broker_certificate_names_hold_no_control_character(hub, host, admin):
    for body in ({"certCN": "hub\n/CN=bank.example.com/O=Evil Corp", "certDNS": "hub.local"},
                 {"certCN": "hub", "certDNS": "hub.local\nextendedKeyUsage=codeSigning"},
                 {"certCN": "hub", "certIPs": "127.0.0.1\r"},
                 {"certCN": "hub\tx"}):
        reply = admin.post("/api/regenerateMQTTCert", json=body)
        assert (reply.status_code, reply.json()) == (400, BAD), body
    assert "regenerate-self-signed-cert.sh" not in host_programs(host)
    assert not (host.broker_folder / "certs/cert.pem").exists()
    assert not [line for line in hub.log("resolan").splitlines() if line.startswith("/CN=")]

    # The script itself refuses them too, whoever calls it.
    script = host.broker_folder / "scripts/regenerate-self-signed-cert.sh"
    for arguments in (["-c", "hub\n/CN=bank.example.com"], ["-c", "hub", "--dns", "a\nb"],
                      ["-c", "hub", "--ip", "127.0.0.1\n::1"], ["-c", "hub\x1b"]):
        done = subprocess.run([script, *arguments], capture_output=True, text=True,
                              timeout=PATIENCE)
        assert done.returncode == 2 and "control character" in done.stderr, arguments
    assert not (host.broker_folder / "certs/cert.pem").exists()
    done = subprocess.run([script, "-c", "hub.local", "--dns", "hub.local"], capture_output=True,
                          text=True, timeout=PATIENCE)
    assert done.returncode == 0, done.stderr
    subject = subprocess.run(["openssl", "x509", "-noout", "-subject", "-in",
                              host.broker_folder / "certs/cert.pem"],
                             capture_output=True, text=True, timeout=PATIENCE).stdout
    assert subject.strip() == "subject=CN = hub.local"


def test_a_key_store_password_that_openssl_would_not_read_whole_is_refused(hub, admin, tmp_path):
    # openssl keeps the first 1,023 bytes of a password read from its input, and stops at a line
    # break: the store would open with less than the password given.
    for bad in ("ab\0cd", "ab\ncd", "ab\rcd", "p" * 1024, "p" * 1034):
        assert refused(admin.post("/api/generateServerPkcs12", json={"password": bad})), bad[:8]
    for password in ("ab cd", "p" * 1023):
        made = admin.post("/api/generateServerPkcs12", json={"password": password}).json()
        assert made["code"] == 200, made
        store = tmp_path / "server.p12"
        store.write_bytes(base64.b64decode(made["response"][0]["serverPkcs12"]))
        for given, opens in ((password, True), (password[:-1], False)):
            done = subprocess.run(["openssl", "pkcs12", "-in", store, "-nodes", "-passin",
                                   "stdin"], input=given + "\n", capture_output=True, text=True,
                                  timeout=PATIENCE)
            assert (done.returncode == 0) == opens, (len(given), done.stderr)
