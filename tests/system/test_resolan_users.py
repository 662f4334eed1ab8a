"""The administration service's users: the built-in administrator and its first login, sessions,
users and their key stores, client-application logins and personal access tokens."""

import base64
import datetime
import json
import os
import sqlite3
import statistics
import subprocess
import tempfile
import threading
import time

import bcrypt
import pytest
from cryptography.hazmat.primitives.ciphers.aead import AESGCM

from support.broker import BrokerHost
from support.hub import Hub
from support.process import PATIENCE, wait_for
from support.web import WebServer

PRIMARY = "/var/opt/coordinator/db/coordinator.sqlite3"
NEW_YEAR = datetime.datetime(2026, 1, 1, tzinfo=datetime.timezone.utc)

pytestmark = pytest.mark.coordinator_stores


def secret(hub, file, name):
    return hub.secret(file, name)


def encrypt_for_web_login(hub, password):
    key = base64.b64decode(secret(hub, "federation.conf", "WebLoginKey"))
    nonce = os.urandom(12)
    return base64.b64encode(nonce + AESGCM(key).encrypt(nonce, password.encode(), None)).decode()


def rows(hub, query, *arguments):
    return hub.store.rows("primary", query, *arguments)


def start(hub, role=None):
    if role:
        hub.write("/var/opt/loomix/resolan/resolan.dat", {"coordinatorRole": role})
    hub.start("resolan")
    return hub.api("resolan")


def web_login(session, name, password, headers=None, **more):
    reply = session.post("/api/webLogin", json={"userName": name, "password": password, **more},
                         headers=headers)
    assert reply.status_code == 200, reply.text
    return reply.json()


@pytest.fixture
def host(hub):
    """The host's programs, which the service must reach before it starts."""
    with BrokerHost(hub) as stand_in:
        yield stand_in


@pytest.fixture
def admin(hub):
    session = start(hub)
    password = secret(hub, "admin.conf", "AdminPassword")
    assert web_login(session, "Velmor", password)["code"] == 200
    return session


def test_the_first_login_asks_for_a_new_password_and_the_change_is_a_bcrypt_hash(hub):
    session = start(hub)
    password = secret(hub, "admin.conf", "AdminPassword")

    assert web_login(session, "velmor", "")["message"] == "username or password missing"
    assert web_login(session, "velmor", password + "x")["code"] == 401
    first = web_login(session, "VELMOR", password)
    assert (first["code"], first["isFirstTimeLogin"], first["timeSyncStat"]) == (200, True, "true")
    (user,) = first["response"]
    assert (user["userName"], user["role"], user["password"], user["groups"]) == (
        "velmor", "admin", "", None)
    # The first login replaces the older digest by a hash.
    ((digest, hashed),) = rows(hub, "SELECT password, password_hash FROM users")
    assert digest is None and bcrypt.checkpw(password.encode(), hashed.encode())

    changed = session.post("/api/modifyUser", json={
        "userName": "velmor", "oldPassword": password, "newPassword": "a new secret"}).json()
    assert changed["code"] == 200, changed
    ((hashed,),) = rows(hub, "SELECT password_hash FROM users WHERE username = 'velmor'")
    assert bcrypt.checkpw(b"a new secret", hashed.encode())

    created = session.post("/api/createUser", json={"userName": "kim", "password": "kim-pass1"})
    assert created.json()["code"] == 200
    for name, secret_text in ("velmor", "a new secret"), ("kim", "kim-pass1"):
        with hub.api("resolan") as other:
            assert web_login(other, name, secret_text)["isFirstTimeLogin"] is False


def test_sessions_gate_the_routes_and_a_broken_cookie_gives_way_to_a_new_one(hub, admin):
    assert admin.post("/api/listUser").json()["code"] == 200
    with hub.api("resolan") as stranger:
        assert stranger.post("/api/listUser").json()["code"] == 401
        forged = {"Cookie": "coordinator-session=forged.value"}
        assert stranger.post("/api/listUser", headers=forged).json()["code"] == 401
        password = secret(hub, "admin.conf", "AdminPassword")
        assert web_login(stranger, "velmor", password, headers=forged)["code"] == 200
        assert stranger.post("/api/listUser").json()["code"] == 200
        # Only the cookie signs in on these routes.
        bearer = stranger.post("/api/listUser", headers={"Authorization": "Bearer x"})
        assert bearer.json()["code"] == 200
        assert stranger.get("/api/logout").json() == "success"
        assert stranger.post("/api/listUser").json()["code"] == 401
    # A logout ends every session of its user, in every browser.
    assert admin.post("/api/listUser").json()["code"] == 401
    assert web_login(admin, "velmor", password)["code"] == 200

    admin.post("/api/createUser", json={"userName": "lee", "password": "lee-pass1"})
    with hub.api("resolan") as lee:
        web_login(lee, "lee", "lee-pass1")
        assert lee.post("/api/createUser", json={
            "userName": "x2", "password": "12345678"}).json()["code"] == 403
        listed = lee.post("/api/listUser").json()["response"]
        assert [user["userName"] for user in listed] == ["lee"]
        # A change of role by the user is ignored, and the body's other name too.
        lee.post("/api/changePassword", json={
            "userName": "velmor", "role": "admin", "oldPassword": "lee-pass1",
            "newPassword": "lee-pass2"})
        assert rows(hub, "SELECT role FROM users WHERE username = 'lee'") == [("normal",)]
        assert web_login(lee, "lee", "lee-pass2")["code"] == 200


# The failures are made with SQLite's own trigger and view.
@pytest.mark.coordinator_stores("sqlite")
def test_a_login_refused_after_its_password_passed_leaves_no_session(hub, admin):
    # The store refuses to change users, so the login's language cannot be stored.
    with sqlite3.connect(hub.path(PRIMARY)) as connection:
        connection.execute("CREATE TRIGGER frozen BEFORE UPDATE ON users "
                           "BEGIN SELECT RAISE(ABORT, 'frozen'); END")
    password = secret(hub, "admin.conf", "AdminPassword")
    refused = web_login(admin, "velmor", password, language="en")
    assert (refused["code"], refused["message"]) == (500, "database access error")
    assert admin.post("/api/listUser").json()["code"] == 401


def test_users_are_made_changed_and_deleted_with_their_key_stores(hub, admin):
    refused = [admin.post("/api/createUser", json=body).json()
               for body in ({"userName": "a/b", "password": "12345678"},
                            {"userName": "../x", "password": "12345678"},
                            {"userName": "short", "password": "1234567"},
                            {"userName": "long", "password": "x" * 33},
                            {"userName": "velmor", "password": "12345678"})]
    assert [reply["code"] for reply in refused] == [400, 400, 400, 400, 403]
    # A body of the wrong form gets the bare message under the status 400.
    for path in ("/api/createUser", "/api/modifyUser", "/api/deleteUser"):
        reply = admin.post(path, json={"userName": 5})
        assert (reply.status_code, reply.json()["message"]) == (
            400, "invalid request parameters"), path
    assert not list(hub.path("/etc/opt/coordinator/cert").glob("x.cer"))

    made = admin.post("/api/createUser", json={
        "userName": "  Kim ", "password": " 12345678 ", "lastName": "Lee"}).json()
    assert made["code"] == 200, made
    (kim,) = made["response"]
    assert (kim["userName"], kim["role"], kim["active"], kim["lastName"]) == (
        "kim", "normal", True, "Lee")
    certificate = admin.get("/api/getUserCert", params={"userId": kim["userId"]})
    assert certificate.headers["content-disposition"] == "attachment; filename=kim.cer"
    assert hub.path("/etc/opt/coordinator/cert/user/kim.cer").read_text() == certificate.text
    # A change is checked against the user that it names first.
    changes = [admin.post("/api/modifyUser", json=body).json() for body in (
        {"userName": "nobody", "oldPassword": "12345678", "newPassword": "short"},
        {"userName": "kim", "newPassword": "23456789"},
        {"userName": "kim", "oldPassword": "12345678", "newPassword": "short"},
        {"userName": "kim", "oldPassword": "wrong-pass", "newPassword": "23456789"},
        {"userName": "kim", "password": "1234567"})]
    assert [(reply["code"], reply["message"]) for reply in changes] == [
        (404, "not found"), (400, "invalid request parameters"),
        (400, "invalid request parameters"), (404, "not found"),
        (400, "invalid request parameters")]
    unnamed = admin.get("/api/getUserCert")
    assert (unnamed.status_code, unnamed.json()) == (400, "invalid request parameters")
    wait_for(lambda: "userId missing" in hub.log("coordinator"), "the refusal in the log")

    with hub.api("resolan") as session:
        web_login(session, "kim", "12345678")
        reply = session.get("/api/getUserPkcs12").json()
        assert reply["code"] == 200
        store = base64.b64decode(reply["response"][0])
        with tempfile.NamedTemporaryFile() as file:
            file.write(store)
            file.flush()
            opened = subprocess.run(
                ["openssl", "pkcs12", "-in", file.name, "-nokeys", "-passin",
                 "pass:" + kim["userId"]], capture_output=True, text=True, check=True)
        assert certificate.text.strip() in opened.stdout
        other = session.get("/api/getUserCert", params={"userId": "someone"})
        assert other.status_code == 403

    deactivated = admin.post("/api/modifyUser", json={"userName": "kim", "active": False}).json()
    assert deactivated["code"] == 200
    with hub.api("resolan") as session:
        assert web_login(session, "kim", "12345678")["code"] == 401
        assert session.post("/api/listUser").json()["code"] == 401

    # The last administrator stays one.
    assert admin.post("/api/modifyUser", json={
        "userName": "velmor", "role": "normal"}).json()["code"] == 403
    assert admin.post("/api/deleteUser", json={"userName": "velmor"}).json()["code"] == 403
    gone = admin.post("/api/deleteUser", json={"userName": "KIM"}).json()
    assert gone["code"] == 200
    assert not hub.path("/etc/opt/coordinator/cert/user/kim.cer").exists()
    assert admin.post("/api/getUser", json={"userName": "kim"}).json()["code"] == 404


def test_no_change_leaves_no_administrator_who_can_sign_in(hub, admin):
    made = admin.post("/api/createUser", json={
        "userName": "admin2", "password": "admin2-pass", "role": "admin"}).json()
    assert made["code"] == 200, made
    second = hub.api("resolan")
    assert web_login(second, "admin2", "admin2-pass")["code"] == 200

    # Two administrators who deactivate each other at the same moment: one of them stays.
    sessions = {"velmor": admin, "admin2": second}
    start = threading.Barrier(2, timeout=PATIENCE)
    codes = {}

    def deactivate(caller, target):
        start.wait()
        codes[target] = sessions[caller].post(
            "/api/modifyUser", json={"userName": target, "active": False}).json()["code"]

    both = [threading.Thread(target=deactivate, args=pair)
            for pair in (("velmor", "admin2"), ("admin2", "velmor"))]
    for thread in both:
        thread.start()
    for thread in both:
        thread.join(PATIENCE)
    # The one whose change comes second is refused, by the rule or, once deactivated, at the gate.
    (gone,) = [name for name, code in codes.items() if code == 200]
    (left,) = [name for name, code in codes.items() if code in (401, 403)]

    # A deactivated administrator counts for nothing: the one left can neither be deactivated,
    # demoted nor deleted, and still signs in.
    for path, body in (("/api/modifyUser", {"userName": left, "active": False}),
                       ("/api/modifyUser", {"userName": left, "role": "normal"}),
                       ("/api/deleteUser", {"userName": left})):
        reply = sessions[left].post(path, json=body).json()
        assert (reply["code"], reply["message"]) == (403, "operation not allowed"), (path, body)
    password = {"velmor": secret(hub, "admin.conf", "AdminPassword"), "admin2": "admin2-pass"}
    with hub.api("resolan") as session:
        assert web_login(session, left, password[left])["code"] == 200
        assert web_login(session, gone, password[gone])["code"] == 401
    # A store that an earlier version left without one gets the built-in administrator back.
    hub.store.execute("primary", "UPDATE users SET active = 0 WHERE role = 'admin'")
    service = hub.processes.pop()
    assert service.stop() == 0
    hub.start("resolan")
    wait_for(lambda: "the built-in administrator velmor signs in again" in hub.log("coordinator"),
             "the log line")
    sessions["velmor"] = hub.api("resolan")
    assert web_login(sessions["velmor"], "velmor", password["velmor"])["code"] == 200
    left, gone = "velmor", "admin2"
    # Once the other can sign in again, either may go.
    assert sessions[left].post("/api/modifyUser", json={
        "userName": gone, "active": True}).json()["code"] == 200
    assert sessions[left].post("/api/modifyUser", json={
        "userName": left, "role": "normal"}).json()["code"] == 200


LOOPERS = 8


def change_own_password(session, index, count):
    return session.post("/api/modifyUser", json={
        "userName": "looper", "oldPassword": "looper-pass", "newPassword": "looper-pass"})


def create_a_user(session, index, count):
    return session.post("/api/createUser", json={
        "userName": f"made-{index}-{count}", "password": "made-pass"})


@pytest.mark.parametrize("work", [change_own_password, create_a_user])
def test_a_client_that_changes_passwords_or_creates_users_in_a_loop_holds_up_nobody_else(
        hub, admin, work):
    for body in ({"userName": "looper", "password": "looper-pass", "role": "admin"},
                 {"userName": "bob", "password": "bob-pass-1"}):
        made = admin.post("/api/createUser", json=body).json()
        assert made["code"] == 200, made

    def timed(send):
        begun = time.monotonic()
        send()
        return time.monotonic() - begun

    def change_bob():
        reply = admin.post("/api/modifyUser", json={"userName": "bob", "firstName": "Bob"}).json()
        assert reply["code"] == 200, reply

    def login_bob():
        with hub.api("resolan", client="127.0.0.3") as session:
            assert web_login(session, "bob", "bob-pass-1")["code"] == 200

    alone = [statistics.median(timed(send) for _ in range(3)) for send in (change_bob, login_bob)]

    # One signed-in administrator, from one address, on many connections at once, over and over:
    # each password change is a check of the old password and a hash of the new, each new user a
    # hash and a key pair.
    stop = threading.Event()
    answers = []

    def loop(index):
        with hub.api("resolan", client="127.0.0.2") as session:
            assert web_login(session, "looper", "looper-pass")["code"] == 200
            count = 0
            while not stop.is_set():
                answers.append(work(session, index, count).json()["code"])
                count += 1

    loopers = [threading.Thread(target=loop, args=(index,)) for index in range(LOOPERS)]
    for thread in loopers:
        thread.start()
    try:
        wait_for(lambda: len(answers) >= LOOPERS, "the loop under way")
        busy = [statistics.median(timed(send) for _ in range(3))
                for send in (change_bob, login_bob)]
    finally:
        stop.set()
        for thread in loopers:
            thread.join(PATIENCE)
    print(f"alone {alone}, under the loop {busy}")
    assert set(answers) == {200}
    # Were the costly work done under the users' lock, bob's change would wait behind the loop's
    # eight connections, each a few tenths of a second; his login would wait behind the loop's
    # work for a processor. Each takes a seat in turn, and none waits behind the loop.
    for duration, lone in zip(busy, alone):
        assert duration < 3 * lone + 0.2, (busy, alone)
    with hub.api("resolan") as session:
        assert web_login(session, "looper", "looper-pass")["code"] == 200


def test_a_search_finds_names_in_any_letter_case_and_takes_the_text_as_a_pattern(hub, admin):
    for body in ({"userName": "kim", "lastName": "Lee"},
                 {"userName": "ana", "firstName": "Ana_Maria \U0001F600"},
                 {"userName": "anatol", "lastName": "O'Neil 100%"}):
        made = admin.post("/api/createUser", json={**body, "password": "12345678"}).json()
        assert made["code"] == 200, made

    def found(text):
        reply = admin.post("/api/sortUser", json={"containsText": text, "orderBy": "userName",
                                                  "orderRule": "asc"}).json()
        assert reply["code"] == 200, reply
        return [user["userName"] for user in reply["response"]]

    assert found("LEE") == ["kim"]
    assert found("KIM") == ["kim"]
    assert found("aNa") == ["ana", "anatol"]
    assert found("a_m") == ["ana"]
    assert found("\U0001F600") == ["ana"]
    assert found("o'n") == ["anatol"]
    assert found("0%") == ["anatol"]
    assert found("x\\y") == []


@pytest.mark.coordinator_stores("sqlite")
def test_a_store_failure_of_a_certificate_download_keeps_its_cause_in_the_log(hub, admin):
    made = admin.post("/api/createUser", json={"userName": "kim", "password": "12345678"}).json()
    kim = made["response"][0]["userId"]
    # A view in place of the table, whose row of kim cannot be read: the caller's can.
    with sqlite3.connect(hub.path(PRIMARY)) as connection:
        columns = [row[1] for row in connection.execute("PRAGMA table_info(users)")]
        shown = ", ".join(
            f"CASE WHEN user_id = '{kim}' THEN abs(-9223372036854775808) ELSE created_at END "
            "AS created_at" if column == "created_at" else column for column in columns)
        connection.execute("ALTER TABLE users RENAME TO users_kept")
        connection.execute(f"CREATE VIEW users AS SELECT {shown} FROM users_kept")
    try:
        failed = admin.get("/api/getUserCert", params={"userId": kim})
        assert (failed.status_code, failed.json()) == (500, "database access error")
        wait_for(lambda: "database access error, integer overflow" in hub.log("coordinator"),
                 "the cause in the log")
    finally:
        with sqlite3.connect(hub.path(PRIMARY)) as connection:
            connection.execute("DROP VIEW users")
            connection.execute("ALTER TABLE users_kept RENAME TO users")


def test_accounts_of_role_mqtt_are_mirrored_on_the_broker(hub, host, admin):
    def broker_calls():
        calls = [call[0] for call in host.on_host()]
        return (calls.count("/opt/mosquitto/scripts/add_mqtt_user.sh"),
                calls.count("/opt/mosquitto/scripts/delete_mqtt_user.sh"))

    def step(path, body, counts):
        reply = admin.post(path, json={"userName": "broker", **body}).json()
        assert reply["code"] == 200, reply
        assert broker_calls() == counts, body

    step("/api/createUser", {"password": "broker-p1", "role": "mqtt"}, (1, 0))
    assert host.broker_users() == ["broker"]
    # A new password is set on the broker user, which is never removed for it.
    step("/api/modifyUser", {"password": "broker-p2"}, (2, 0))
    # Leaving the role removes the broker user, with or without a new password.
    step("/api/modifyUser", {"role": "normal"}, (2, 1))
    assert host.broker_users() == []
    # Taking the role without a password makes no broker user; with one it does.
    step("/api/modifyUser", {"role": "mqtt"}, (2, 1))
    step("/api/modifyUser", {"role": "normal", "password": "broker-p3"}, (2, 2))
    step("/api/modifyUser", {"role": "mqtt", "password": "broker-p4"}, (3, 2))
    assert host.broker_users() == ["broker"]
    step("/api/deleteUser", {}, (3, 3))
    assert host.broker_users() == []
    # Passwords reach the script on its input alone.
    adds = [run for run in host.runs("nsenter") if run["arguments"][3].endswith("add_mqtt_user.sh")]
    assert [run["input"] for run in adds] == ["broker-p1\n", "broker-p2\n", "broker-p4\n"]
    assert not [call for call in host.calls("nsenter") if any("broker-p" in word for word in call)]


@pytest.mark.parametrize("role", ["main", "node"])
def test_client_application_logins_take_the_encrypted_password(hub, role):
    session = start(hub, role)
    password = secret(hub, "admin.conf", "AdminPassword")
    reply = session.post("/api/login", json={
        "userName": "velmor", "password": "wrong", "encpwd": encrypt_for_web_login(hub, password),
        "language": "en", "platform": "win"})
    assert reply.status_code == 200
    if role == "main":
        assert reply.json()["code"] == 200, reply.text
        assert reply.json()["response"][0]["userName"] == "velmor"
    else:
        assert (reply.json()["code"], reply.json()["message"]) == (401, "fail to login")
    # No tokens are issued: a token login of a local user is refused, and so is a refresh.
    token_login = session.post("/api/tokenLogin", json={"userName": "velmor", "password": password})
    assert token_login.json()["code"] == 401
    assert session.get("/api/refresh").json()["code"] == 401
    assert session.get("/api/refresh", headers={"Authorization": "Bearer x"}).json()["code"] == 400
    with hub.api("resolan") as stranger:
        assert stranger.get("/api/logout").json() == "success"
    broken = session.post("/api/login", json={"userName": "velmor", "encpwd": "AAAA"})
    assert broken.json()["code"] == 500
    assert session.post("/api/login", data="{").status_code == 400


def test_personal_access_tokens_open_the_public_api_of_the_control_manager(hub):
    hub.start("marbeck")
    admin = start(hub)
    web_login(admin, "velmor", secret(hub, "admin.conf", "AdminPassword"))

    empty = admin.post("/api/user/tokens", json={"displayName": ""})
    assert empty.status_code == 400
    assert empty.json() == "invalid request parameters, access token name cannot be empty"
    made = admin.post("/api/user/tokens", json={"displayName": "ci", "expiry": 0}).json()
    assert made["code"] == 200
    token = made["response"]
    assert (len(token["token"]), token["expiry"]) == (71, None)
    ((stored,),) = rows(hub, "SELECT secret_hash FROM access_tokens")
    assert stored == token["tokenHash"] and token["token"] not in json.dumps(rows(
        hub, "SELECT * FROM access_tokens"), default=str)
    listed = admin.get("/api/user/tokens").json()["response"]
    assert [(entry["id"], entry["token"]) for entry in listed] == [(token["id"], "")]

    with hub.api("resolan") as program:
        opened = program.get("/public/v1/actions",
                             headers={"Authorization": "Bearer " + token["token"]})
        assert opened.status_code != 401, opened.text
        wrong = program.get("/public/v1/actions",
                            headers={"Authorization": "Bearer " + token["token"].upper()})
        assert wrong.status_code == 401
        active = program.post("/api/introspect", json={"token": token["token"]}).json()
        assert active["response"]["active"] is True
        assert program.post("/api/introspect", json={"token": "x"}).json()["response"] == {
            "active": False}

    # An expiry outside the years 1 to 9999 would be stored as a text that never expires.
    for expiry in (-9223372036854775808, -62135596801, 253402300800):
        refused = admin.post("/api/user/tokens", json={"displayName": "far", "expiry": expiry})
        assert (refused.status_code, refused.json()) == (
            400, "invalid request parameters, expiry must lie in the years 1 to 9999"), expiry
    # The year 1's first second is the time of a token without expiry, which would never expire.
    first = admin.post("/api/user/tokens", json={"displayName": "far", "expiry": -62135596800})
    assert (first.status_code, first.json()) == (400, "invalid request parameters, "
                                                 "expiry 0001-01-01T00:00:00Z would stand for no expiry")
    assert rows(hub, "SELECT count(*) FROM access_tokens WHERE display_name = 'far'") == [(0,)]
    last = admin.post("/api/user/tokens", json={"displayName": "last", "expiry": 253402300799})
    assert last.json()["response"]["expiry"] == 253402300799
    assert admin.post("/api/introspect", json={
        "token": last.json()["response"]["token"]}).json()["response"]["expiry"] == 253402300799

    past = admin.post("/api/user/tokens", json={"displayName": "old", "expiry": 1000}).json()
    assert admin.post("/api/introspect", json={
        "token": past["response"]["token"]}).json()["response"] == {"active": False}
    assert admin.delete("/api/user/tokens/tok-unknown").status_code == 500
    assert admin.delete(f"/api/user/tokens/{token['id']}").json()["code"] == 200
    with hub.api("resolan") as program:
        closed = program.get("/public/v1/actions",
                             headers={"Authorization": "Bearer " + token["token"]})
        assert closed.status_code == 401


def test_a_deactivated_user_keeps_no_session_and_no_token_that_opens_anything(hub):
    hub.start("marbeck")
    admin = start(hub)
    web_login(admin, "velmor", secret(hub, "admin.conf", "AdminPassword"))
    made = admin.post("/api/createUser", json={"userName": "leaver", "password": "leaver-pass-1",
                                                "role": "admin"}).json()
    assert made["code"] == 200, made
    leaver = hub.api("resolan")
    assert web_login(leaver, "leaver", "leaver-pass-1")["code"] == 200
    token = leaver.post("/api/user/tokens", json={"displayName": "ci"}).json()["response"]["token"]
    bearer = {"Authorization": "Bearer " + token}
    with hub.api("resolan") as program:
        assert program.get("/public/v1/actions", headers=bearer).status_code != 401

    off = admin.post("/api/modifyUser", json={"userName": "leaver", "active": False}).json()
    assert off["code"] == 200, off
    assert leaver.post("/api/listUser").json()["code"] == 401
    assert leaver.post("/api/createUser", json={
        "userName": "back", "password": "back-pass-1", "role": "admin"}).json()["code"] == 401
    with hub.api("resolan") as program:
        refused = program.get("/public/v1/actions", headers=bearer)
        assert refused.status_code == 401, refused.text
        assert refused.json()["Detail"] == "Validate provided token: invalid token"
        assert program.post("/api/introspect", json={"token": token}).json()["response"] == {
            "active": False}

    # Switched on again, the account and its token are as they were.
    assert admin.post("/api/modifyUser", json={"userName": "leaver", "active": True}).json()[
        "code"] == 200
    assert leaver.post("/api/listUser").json()["code"] == 200
    with hub.api("resolan") as program:
        assert program.get("/public/v1/actions", headers=bearer).status_code != 401


def test_groups_keep_their_links_on_both_sides(hub, admin):
    admin.post("/api/createUser", json={"userName": "kim", "password": "kim-pass1"})

    def create(name, **links):
        reply = admin.post("/api/createGroup", json={"groupName": name, **links}).json()
        assert reply["code"] == 200, reply
        return reply["response"][0]

    a = create("A")
    b = create("B", supers=[a["groupId"]], users=["kim", "nobody"])
    assert [user["userName"] for user in b["users"]] == ["kim"]
    assert "subords" not in b and b["supers"] == [{"groupId": a["groupId"], "groupName": "A"}]

    def get(group):
        return admin.post("/api/getGroup", json={"groupId": group["groupId"]}).json()["response"][0]

    assert get(a)["subords"] == [{"groupId": b["groupId"], "groupName": "B"}]
    swapped = admin.post("/api/modifyGroup", json={
        "groupId": b["groupId"], "groupName": "B", "supers": [], "subords": [a["groupId"]],
        "users": ["kim"]}).json()
    assert swapped["code"] == 200, swapped
    assert "subords" not in get(a) and get(a)["supers"][0]["groupId"] == b["groupId"]

    refusals = [admin.post("/api/modifyGroup", json=body).json()["code"] for body in (
        {"groupId": b["groupId"], "groupName": "B", "subords": [b["groupId"]]},
        {"groupId": b["groupId"], "groupName": "B", "supers": ["x"], "subords": ["x"]},
        {"groupId": b["groupId"], "groupName": "A"},
        {"groupId": "unknown", "groupName": "C"})]
    assert refusals == [400, 400, 403, 404]
    assert admin.get("/api/listGroup", params={"listUsers": "yes"}).json()["code"] == 400
    wait_for(lambda: 'invalid listUsers, parsing "yes": invalid syntax' in hub.log("coordinator"),
             "the refusal of the flag in the log")
    bare = admin.get("/api/listGroup", params={"listUsers": "0"}).json()["response"]
    assert bare == [{"groupId": a["groupId"], "groupName": "A"},
                    {"groupId": b["groupId"], "groupName": "B"}]
    kim = admin.post("/api/getUser", json={"userName": "kim"}).json()["response"][0]
    assert kim["groups"] == [{"groupId": b["groupId"], "gropuName": "B"}]

    for number in range(18):
        create(f"G{number:02}")
    paged = admin.post("/api/sortGroup", json={
        "orderBy": "groupName", "orderRule": "asc", "page": 2, "per": 10}).json()
    assert paged["pageInfo"] == {"page": 2, "totalPage": 3, "totalNumber": 20, "per": 10}
    assert [group["groupName"] for group in paged["response"]][:2] == ["G08", "G09"]
    beyond = admin.post("/api/sortGroup", json={"page": 2 ** 62, "per": 4}).json()
    assert (beyond["code"], beyond["response"]) == (200, [])

    gone = admin.post("/api/deleteGroup", json={"groupId": b["groupId"]}).json()
    assert gone["code"] == 200 and gone["response"][0]["subords"][0]["groupId"] == a["groupId"]
    assert "supers" not in get(a)
    assert admin.post("/api/getUser", json={"userName": "kim"}).json()["response"][0][
        "groups"] is None


def test_the_organisation_shows_its_pictures_to_anybody_and_lets_administrators_change_them(
        hub, admin):
    organization = admin.get("/api/getOrganization").json()["response"][0]
    assert (organization["orgName"], organization["partner"]) == ("velmor", False)
    picture = base64.b64encode(b"\x89PNG any bytes").decode()
    assert admin.post("/api/uploadCompanyLogo", json={"image": picture}).json() == "success"
    with hub.api("resolan") as stranger:
        logo = stranger.get("/api/getCompanyLogo").json()
        assert logo["response"] == [{"image": picture}]
        refused = stranger.post("/api/uploadWallpaper", json={"image": picture})
        assert (refused.status_code, refused.json()) == (401, "Not logged in")
        assert stranger.get("/api/getOrganization").json()["code"] == 401
    empty = admin.post("/api/uploadWallpaper", json={"image": ""})
    assert (empty.status_code, empty.json()) == (400, "invalid request parameters")
    assert admin.post("/api/clearCompanyLogo").json() == "success"
    assert admin.get("/api/getCompanyLogo").json()["code"] == 404
    wait_for(lambda: "logo image not found" in hub.log("coordinator"), "the refusal in the log")


def test_a_node_signs_in_through_its_main_coordinator_as_a_hidden_account_of_its_role(hub):
    with Hub() as main_hub:
        main = start(main_hub, "main")
        web_login(main, "velmor", secret(main_hub, "admin.conf", "AdminPassword"))
        main.post("/api/createUser", json={
            "userName": "kim", "password": "kim-pass1", "firstName": "Kim"})
        # Both installations share what the federation shares, as registered hubs do.
        hub.write("/etc/loomix/secrets/federation.conf",
                  main_hub.path("/etc/loomix/secrets/federation.conf").read_text())
        hub.write("/etc/loomix/marbeck/conf/wcm.config",
                  {"Coordinator": {"Host": f"https://127.0.0.1:{main_hub.ports['resolan']}/"}})
        hub.start("resolan", env={"SSL_CERT_FILE": str(main_hub.coordinator_certificate)})
        node = hub.api("resolan")

        body = {"userName": "Kim", "encpwd": encrypt_for_web_login(hub, "kim-pass1")}
        admitted = node.post("/api/login", json=body).json()
        assert admitted["code"] == 200, admitted
        assert admitted["response"][0]["role"] == "normal"
        assert rows(hub, "SELECT username, hidden, first_name, role FROM users WHERE username = 'kim'"
                    ) == [("kim", 1, "Kim", "normal")]
        assert node.post("/api/listUser").json()["code"] == 200
        listed = node.post("/api/listUser").json()["response"]
        assert "kim" not in [user["userName"] for user in listed]

        wrong = node.post("/api/login", json={
            "userName": "kim", "encpwd": encrypt_for_web_login(hub, "wrong-pass")}).json()
        assert (wrong["code"], wrong["message"]) == (401, "fail to login")

        # The node takes the personal access tokens of its main coordinator.
        token = main.post("/api/user/tokens", json={"displayName": "ci"}).json()["response"]
        for secret_text, refused in (token["token"], False), (token["token"] + "0", True):
            with hub.api("resolan") as program:
                reply = program.get("/public/v1/actions",
                                    headers={"Authorization": "Bearer " + secret_text})
                assert (reply.status_code == 401) == refused, reply.text


def test_two_first_logins_of_one_person_through_the_main_coordinator_both_sign_in(hub):
    """Each login found no account of the name and made one: of two at once from two clients, the
    second's was refused as a name taken and the login answered 401 (9 of 40 pairs). The account is
    found or made in one change."""
    people = [f"p{number}" for number in range(40)]
    with Hub() as main_hub:
        main = start(main_hub, "main")
        web_login(main, "velmor", secret(main_hub, "admin.conf", "AdminPassword"))
        for name in people:
            assert main.post("/api/createUser", json={
                "userName": name, "password": "kim-pass1"}).json()["code"] == 200
        hub.write("/etc/loomix/secrets/federation.conf",
                  main_hub.path("/etc/loomix/secrets/federation.conf").read_text())
        hub.write("/etc/loomix/marbeck/conf/wcm.config",
                  {"Coordinator": {"Host": f"https://127.0.0.1:{main_hub.ports['resolan']}/"}})
        hub.start("resolan", env={"SSL_CERT_FILE": str(main_hub.coordinator_certificate)})
        # From two addresses, whose password checks take their turns apart.
        nodes = [hub.api("resolan", client=address) for address in ("127.0.0.2", "127.0.0.3")]
        for name in people:
            body = {"userName": name, "encpwd": encrypt_for_web_login(hub, "kim-pass1")}
            barrier = threading.Barrier(len(nodes))
            codes = []

            def login(node):
                barrier.wait(PATIENCE)
                codes.append(node.post("/api/login", json=body).json()["code"])

            threads = [threading.Thread(target=login, args=(node,)) for node in nodes]
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join()
            assert codes == [200, 200], name
            assert rows(hub, "SELECT count(*) FROM users WHERE username = ?", name) == [(1,)]


def test_a_hub_account_signs_in_for_its_own_hub_as_the_control_manager_does(hub):
    session = start(hub, "main")
    web_login(session, "velmor", secret(hub, "admin.conf", "AdminPassword"))
    made = session.post("/api/createUser", json={
        "userName": "hub-7", "password": "hub-pass-7", "role": "vss", "vssBindings": ["hub-7"]})
    assert made.json()["code"] == 200
    made_at = hub.store.stored_time(NEW_YEAR)
    hub.store.execute(
        "primary", "INSERT INTO vsses(created_at, updated_at, uuid, name, org_id, owner_id, "
        "property, users, loomix_id, loomix_version) VALUES(?, ?, 'u7', 'hub 7', '', '', ?, "
        "'kim,lee', 'hub-7', '1.0')", made_at, made_at, b'{"useClientCert":"true"}')

    def log_in(vss_id, **password):
        with hub.api("resolan") as client:
            return client.post("/api/login", json={
                "userName": "hub-7", "vssId": vss_id, **password}).json()

    sealed = {"encpwd": encrypt_for_web_login(hub, "hub-pass-7")}
    admitted = log_in("hub-7", **sealed, velmorVersion="1.2")
    assert admitted["code"] == 200, admitted
    (account,) = admitted["response"]
    assert (account["role"], account["clientCertificateEnabled"], account["accessibleUsers"]) == (
        "vss", True, ["kim", "lee"])
    assert rows(hub, "SELECT loomix_version FROM vsses") == [("1.2",)]
    assert log_in("hub-7", password="hub-pass-7")["code"] == 200
    assert log_in("hub-8", **sealed)["code"] == 401
    # A hub account made without "active" is active; deactivated, it is refused.
    session.post("/api/modifyUser", json={"userName": "hub-7", "active": False})
    assert log_in("hub-7", **sealed)["code"] == 401


def test_the_control_manager_tests_its_link_with_its_hub_account(hub):
    session = start(hub, "main")
    web_login(session, "velmor", secret(hub, "admin.conf", "AdminPassword"))
    certificate = hub.path("/etc/opt/coordinator/cert/coordinator.crt")
    hub.start("marbeck", env={"SSL_CERT_FILE": str(certificate)})
    control = hub.api("marbeck")
    hub_id = control.get("/api/loomixinfo/uuid").json()

    session.post("/api/createUser", json={
        "userName": hub_id, "password": "hub-pass-7", "role": "vss", "vssBindings": [hub_id]})
    made_at = hub.store.stored_time(NEW_YEAR)
    hub.store.execute(
        "primary", "INSERT INTO vsses(created_at, updated_at, uuid, name, org_id, owner_id, "
        "property, loomix_id) VALUES(?, ?, 'u1', 'this hub', '', '', ?, ?)", made_at, made_at,
        b"{}", hub_id)
    sealed = hub.run("doverin", "password", "--", "hub-pass-7").stdout.strip()
    link = {"Address": hub.url("resolan"), "Password": sealed}
    assert control.put("/api/settings/coordinator", json=link).status_code == 200
    tested = control.put("/api/settings/coordinator/test")
    assert (tested.status_code, tested.json()) == (200, "OK")

    wrong = hub.run("doverin", "password", "--", "another-pass").stdout.strip()
    control.put("/api/settings/coordinator", json={**link, "Password": wrong})
    assert control.put("/api/settings/coordinator/test").status_code == 401


def test_the_organisation_s_cloud_account_signs_its_owner_in(hub):
    def cloud(request):
        if request.path == "/logout":
            return 200, ""
        body = request.json()
        if (body["userName"], body["password"]) not in {("ann@cloud", "cloud-pass"),
                                                        ("Bob@Cloud", "cloud-pass")}:
            return 200, {"code": 401, "message": "wrong"}
        return 200, {"code": 200, "message": "success", "response": [
            {"firstName": "Ann", "lastName": "Cloud", "orgId": "o", "orgName": "O"}]}

    with WebServer(cloud, tls=(hub.certificate, hub.key)) as service:
        hub.write("/var/opt/loomix/resolan/resolan.dat", {"coordinatorRole": "main"})
        hub.start("resolan", env={"VELMOR_COM_URL": service.url,
                                  "SSL_CERT_FILE": str(hub.certificate)})
        admin = hub.api("resolan")
        web_login(admin, "velmor", secret(hub, "admin.conf", "AdminPassword"))

        refused = admin.post("/api/setVelmorComAccount", json={
            "userName": "ann@cloud", "password": "wrong"}).json()
        assert (refused["code"], refused["response"][0]["isValid"]) == (200, False)
        made = admin.post("/api/setVelmorComAccount", json={
            "userName": "ann@cloud", "password": "cloud-pass"}).json()["response"][0]
        assert made == {"userName": "ann@cloud", "velmorVersion": "6", "isValid": True}
        ((stored,),) = rows(hub, "SELECT velmor_password FROM organizations")
        assert stored and b"cloud-pass" not in stored
        assert admin.get("/api/getVelmorComAccount").json()["response"][0]["isValid"] is True

        for _ in range(2):
            with hub.api("resolan") as owner:
                signed_in = web_login(owner, "ann@cloud", "cloud-pass")
                assert signed_in["code"] == 200, signed_in
                assert owner.post("/api/listUser").json()["code"] == 200
        assert rows(hub, "SELECT hidden, role, first_name FROM users WHERE username = 'ann@cloud'"
                    ) == [(1, "admin", "Ann")]
        with hub.api("resolan") as stranger:
            assert web_login(stranger, "ann@cloud", "wrong")["code"] == 401

        # An account that the cloud knows with capitals is the owner's in any letters, and the
        # cloud is asked under the name it knows.
        assert admin.post("/api/setVelmorComAccount", json={
            "userName": "Bob@Cloud", "password": "cloud-pass"}).json()["code"] == 200
        with hub.api("resolan") as owner:
            assert web_login(owner, "BOB@cloud", "cloud-pass")["code"] == 200
        assert rows(hub, "SELECT velmor_user FROM organizations") == [("Bob@Cloud",)]

        removed = admin.post("/api/setVelmorComAccount", json={"userName": ""}).json()
        assert removed["response"][0] == {"userName": "", "velmorVersion": "", "isValid": True}
        assert rows(hub, "SELECT velmor_user, velmor_password FROM organizations") == [("", b"")]


def test_a_removed_users_feedback_files_go_with_it(hub, admin):
    def upload(session, route, name):
        reply = session.post(route, data={"filePath": "docs", "fileName": name,
                                          "mimeType": "text/plain"},
                             files={"fileContent": ("ignored", b"log")})
        assert reply.json()["code"] == 200, reply.text

    for name in ("kim", "lee"):
        assert admin.post("/api/createUser", json={"userName": name,
                                                   "password": "12345678"}).json()["code"] == 200
    kim, lee = hub.api("resolan"), hub.api("resolan")
    web_login(kim, "kim", "12345678")
    web_login(lee, "lee", "12345678")
    upload(kim, "/api/uploadFeedbackFile", "report.log")
    upload(kim, "/api/uploadFile", "note.txt")
    upload(lee, "/api/uploadFeedbackFile", "report.log")
    feedback = hub.path("/var/opt/coordinator/feedback")
    assert (feedback / "kim" / "report.log").is_file()

    assert admin.post("/api/deleteUser", json={"userName": "kim"}).json()["code"] == 200
    assert not (feedback / "kim").exists()
    assert (feedback / "lee" / "report.log").read_bytes() == b"log"


def test_a_user_removed_while_an_upload_comes_in_owns_no_file_afterwards(hub, admin):
    """An upload was checked against its sender as it began and stored as it ended: a user removed
    while the body came owned a record and a file afterwards, answered 200, which nothing could
    list or remove any more. The record is made in one change with the check of its owner."""
    assert admin.post("/api/createUser", json={"userName": "kim",
                                               "password": "12345678"}).json()["code"] == 200
    kim = hub.api("resolan")
    web_login(kim, "kim", "12345678")
    (kim_id,) = rows(hub, "SELECT user_id FROM users WHERE username = 'kim'")[0]
    boundary = "b0undary"
    head = (f'--{boundary}\r\nContent-Disposition: form-data; name="filePath"\r\n\r\ndocs\r\n'
            f'--{boundary}\r\nContent-Disposition: form-data; name="fileName"\r\n\r\nnote.txt\r\n'
            f'--{boundary}\r\nContent-Disposition: form-data; name="mimeType"\r\n\r\ntext/plain\r\n'
            f'--{boundary}\r\nContent-Disposition: form-data; name="fileContent"; '
            f'filename="note.txt"\r\nContent-Type: text/plain\r\n\r\n').encode()
    sent, released = threading.Event(), threading.Event()

    def body():
        yield head
        # More than the sockets hold: once it is sent, the service reads the body, past its login.
        for _ in range(16):
            yield b"x" * (1 << 20)
        sent.set()
        released.wait(PATIENCE)
        yield f"\r\n--{boundary}--\r\n".encode()

    replies = []
    upload = threading.Thread(target=lambda: replies.append(kim.post(
        "/api/uploadFile", data=body(),
        headers={"Content-Type": f"multipart/form-data; boundary={boundary}"})))
    upload.start()
    try:
        assert sent.wait(PATIENCE)
        assert admin.post("/api/deleteUser", json={"userName": "kim"}).json()["code"] == 200
    finally:
        released.set()
        upload.join()
    assert (replies[0].json()["code"], replies[0].json()["message"]) == (401, "Not logged in")
    assert rows(hub, "SELECT count(*) FROM file_infos WHERE owner_id = ?", kim_id) == [(0,)]
    assert not [path for path in hub.path("/var/opt/coordinator/data").rglob("*")
                if path.is_file()]
    assert not hub.path(f"/var/opt/coordinator/data/{kim_id}").exists()
