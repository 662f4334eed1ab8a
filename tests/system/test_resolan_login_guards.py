"""What ends a session of the administration service, what a login writes back, who a main
coordinator's word admits on a node, and how the guesses of a password are slowed wherever it is
checked."""

import threading
import time

from support.hub import Hub
from support.process import PATIENCE, wait_for
from support.resolan import admin_session, sign_in
from test_resolan_users import encrypt_for_web_login


def create_user(admin, name, password, **fields):
    made = admin.post("/api/createUser", json={"userName": name, "password": password, **fields})
    assert made.json()["code"] == 200, made.text


def holding(hub, cookie):
    """A client of resolan that sends a copy of the session cookie `cookie`."""
    copy = hub.api("resolan")
    copy.cookies.set("coordinator-session", cookie)
    return copy


def test_a_logout_a_new_password_and_a_new_role_end_the_sessions_they_concern(hub):
    hub.start("resolan")
    admin = admin_session(hub)
    create_user(admin, "user-b", "user-b-pass1")

    kept = sign_in(hub, "user-b", "user-b-pass1")
    token = kept.post("/api/user/tokens", json={"displayName": "ci", "expiry": 0}).json()
    token = token["response"]["token"]
    copy = holding(hub, kept.cookies["coordinator-session"])
    assert copy.post("/api/listUser").json()["code"] == 200
    assert kept.get("/api/logout").json() == "success"
    assert copy.post("/api/listUser").json()["code"] == 401

    # The session that changes the password goes on; a copy of it, taken before, does not.
    owner = sign_in(hub, "user-b", "user-b-pass1")
    copy = holding(hub, owner.cookies["coordinator-session"])
    changed = owner.post("/api/changePassword",
                         json={"oldPassword": "user-b-pass1", "newPassword": "user-b-pass2"})
    assert changed.json()["code"] == 200, changed.text
    assert owner.post("/api/listUser").json()["code"] == 200
    again = copy.post("/api/changePassword",
                      json={"oldPassword": "user-b-pass2", "newPassword": "user-b-pass3"})
    assert again.json()["code"] == 401, again.text
    assert copy.post("/api/listUser").json()["code"] == 401

    # A new role, given by an administrator, ends every session of the user.
    demoted = admin.post("/api/modifyUser", json={"userName": "user-b", "role": "admin"})
    assert demoted.json()["code"] == 200, demoted.text
    assert owner.post("/api/listUser").json()["code"] == 401
    assert admin.post("/api/listUser").json()["code"] == 200
    sign_in(hub, "user-b", "user-b-pass2")

    # The public API's tokens are no sessions, and stay.
    with hub.api("resolan") as program:
        called = program.get("/public/v1/actions", timeout=PATIENCE,
                             headers={"Authorization": "Bearer " + token})
    assert called.status_code != 401, called.text


def test_a_login_leaves_a_password_changed_meanwhile_as_it_was_changed(hub):
    hub.start("resolan")
    admin = admin_session(hub)
    create_user(admin, "user-c", "user-c-old1", language="ja")
    owner = sign_in(hub, "user-c", "user-c-old1")

    def login(name, password, language, answers):
        with hub.api("resolan", client="127.0.0.9") as session:
            reply = session.post("/api/webLogin", timeout=PATIENCE, json={
                "userName": name, "password": password, "language": language})
            answers.append(reply.json()["code"])

    # The client's earlier logins hold its turns for the password checks, so that its login of
    # user-c, which reads the account at once, checks and writes back some seconds later.
    fillers = []
    ahead = [threading.Thread(target=login, args=(f"nobody-{n}", "guess", "en", fillers))
             for n in range(10)]
    for thread in ahead:
        thread.start()
    wait_for(lambda: fillers, "the first of the client's checks")
    answers = []
    late = threading.Thread(target=login, args=("user-c", "user-c-old1", "en", answers))
    late.start()
    changed = owner.post("/api/changePassword",
                         json={"oldPassword": "user-c-old1", "newPassword": "user-c-new1"})
    assert changed.json()["code"] == 200, changed.text
    for thread in [*ahead, late]:
        thread.join(PATIENCE)
    assert len(fillers) == 10 and len(answers) == 1

    with hub.api("resolan") as session:
        refused = session.post("/api/webLogin",
                               json={"userName": "user-c", "password": "user-c-old1"})
    assert refused.json()["code"] == 401, refused.text
    sign_in(hub, "user-c", "user-c-new1")


def test_a_long_user_name_is_refused_before_any_check(hub):
    hub.start("resolan")
    name = "n" * 300
    with hub.api("resolan") as session:
        web = session.post("/api/webLogin", json={"userName": name, "password": "guess"}).json()
        assert (web["code"], web["message"]) == (400, "username too long")
        client = session.post("/api/login", json={
            "userName": name, "encpwd": encrypt_for_web_login(hub, "guess")}).json()
        assert client["code"] == 400, client


def test_wrong_old_passwords_are_slowed_as_wrong_logins_are(hub):
    hub.start("resolan")
    admin = admin_session(hub)
    create_user(admin, "user-d", "user-d-pass1")
    session = sign_in(hub, "user-d", "user-d-pass1")

    def wrong_change():
        started = time.monotonic()
        reply = session.post("/api/changePassword", timeout=PATIENCE,
                             json={"oldPassword": "guess", "newPassword": "user-d-pass2"})
        assert reply.json()["code"] == 404, reply.text
        return time.monotonic() - started

    seconds = [wrong_change() for _ in range(12)]
    # After five failures each attempt waits 0.1 s, doubling up to 5 s: the twelfth waits 5 s
    # beyond its check, a bcrypt hash, which the first five show alone.
    assert seconds[-1] > min(seconds[:5]) + 3.0, seconds
    wait_for(lambda: "password incorrect" in hub.log("coordinator"), "the log line")
    # The password itself still opens, and changes.
    changed = session.post("/api/changePassword",
                           json={"oldPassword": "user-d-pass1", "newPassword": "user-d-pass2"})
    assert changed.json()["code"] == 200, changed.text


def test_a_main_coordinator_admits_people_to_a_node_in_their_own_role_and_no_hub_or_broker(hub):
    with Hub() as main_hub:
        main_hub.write("/var/opt/loomix/resolan/resolan.dat", {"coordinatorRole": "main"})
        main_hub.start("resolan")
        main_admin = admin_session(main_hub)
        create_user(main_admin, "kim", "kim-pass1")
        create_user(main_admin, "broker1", "broker1-pass1", role="mqtt")
        hub.write("/etc/loomix/secrets/federation.conf",
                  main_hub.path("/etc/loomix/secrets/federation.conf").read_text())
        hub.write("/etc/loomix/marbeck/conf/wcm.config",
                  {"Coordinator": {"Host": f"https://127.0.0.1:{main_hub.ports['resolan']}/"}})
        hub.start("resolan", env={"SSL_CERT_FILE": str(main_hub.coordinator_certificate)})

        def login(session, name, password):
            return session.post("/api/login", timeout=PATIENCE, json={
                "userName": name, "encpwd": encrypt_for_web_login(hub, password)}).json()

        with hub.api("resolan") as session:
            kim = login(session, "kim", "kim-pass1")
            assert kim["code"] == 200, kim
            assert kim["response"][0]["role"] == "normal"
            made = session.post("/api/createUser",
                                json={"userName": "intruder", "password": "intruder-pass1"})
            assert made.json()["code"] == 403, made.text

        with hub.api("resolan") as session:
            broker = login(session, "broker1", "broker1-pass1")
            assert broker["code"] == 401, broker
            made = session.post("/api/createUser",
                                json={"userName": "intruder", "password": "intruder-pass1"})
            assert made.json()["code"] == 401, made.text
        wait_for(lambda: "the main coordinator admitted an account of role \"mqtt\""
                 in hub.log("coordinator"), "the log line")


def test_new_names_that_show_as_another_are_refused_and_stored_ones_keep_working(hub):
    hub.start("resolan")
    admin = admin_session(hub)
    create_user(admin, "am\u00fd", "amy-pass1")
    create_user(admin, "\u00c9lise", "elise-pass1")
    # Only ASCII letters fold: another letter case beyond ASCII is another name.
    create_user(admin, "\u00e9lise", "elise-pass2")
    for name in ["amy\u0301", "velmor\u200b", "\uff41\uff4d\uff59", "tab\tname", "n" * 257]:
        made = admin.post("/api/createUser", json={"userName": name, "password": "same-pass1"})
        assert made.json()["code"] == 400, (name, made.text)
    for hub_id in ["hub-x/", "a/../../b", "hub\u200b", "\uff48ub"]:
        made = admin.post("/api/registerTrustedServer", json={
            "name": "n", "vssId": hub_id, "host": "hub-x.local", "hubAccountPassword": "abcd"})
        assert (made.status_code, made.json()) == (400, "invalid Hub ID"), hub_id

    wait_for(lambda: "invalid user name" in hub.log("coordinator"), "the log line")
    listed = [user["userName"] for user in admin.post("/api/listUser").json()["response"]]
    assert sorted(listed) == sorted(["velmor", "am\u00fd", "\u00c9lise", "\u00e9lise"])

    # A name that an earlier version stored signs in as before.
    hub.store.execute("primary", "UPDATE users SET username = ? WHERE username = ?",
                      "velmor\u200bold", "am\u00fd")
    sign_in(hub, "velmor\u200bold", "amy-pass1")
