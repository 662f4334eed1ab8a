"""The administration service's logins under pressure, and its sessions and tokens taken to another
installation."""

import contextlib
import http.client
import json
import ssl
import statistics
import subprocess
import threading

import pytest
import requests

from support.hub import Hub
from support.process import PATIENCE, wait_for
from support.resolan import admin_session, sign_in
from support.walk import concrete, methods_of
from test_resolan_users import encrypt_for_web_login
from test_resolan_walk import hub_host, routes  # noqa: F401  (a fixture)

# Within the 256 connections that the server keeps of one client address: past them it sheds the
# client's idle connections, and the flood's would end before they are used.
FLOOD = 200


def timed_login(hub, name, password, code=200, client="127.0.0.1"):
    """The seconds that a login answered with `code` takes from connecting to the last byte of the
    reply, as curl measures them in a process of its own, away from the threads of the test; it
    connects from the loopback address `client`."""
    body = json.dumps({"userName": name, "password": password})
    done = subprocess.run(
        ["curl", "-sS", "--noproxy", "*", "--interface", client,
         "--cacert", str(hub.coordinator_certificate),
         "-H", "Content-Type: application/json", "-d", body, "-w", "\n%{time_total}",
         hub.url("resolan") + "/api/webLogin"],
        capture_output=True, text=True, timeout=PATIENCE, check=True)
    reply, seconds = done.stdout.rsplit("\n", 1)
    assert json.loads(reply)["code"] == code, reply
    return float(seconds)


def test_a_flood_of_wrong_passwords_from_one_client_does_not_slow_another_clients_login(hub):
    hub.start("resolan")
    admin = admin_session(hub)
    for name in "ann", "bob":
        made = admin.post("/api/createUser", json={"userName": name, "password": name + "-pass1"})
        assert made.json()["code"] == 200, made.text
    alone = statistics.median(timed_login(hub, "bob", "bob-pass1") for _ in range(3))

    # Each guess has its connection open before they all go at once; the good login starts once
    # every guess has been sent.
    ready = threading.Barrier(FLOOD + 1, timeout=PATIENCE)
    sent, answers = [], []
    tls = ssl.create_default_context(cafile=str(hub.coordinator_certificate))

    def guess(index):
        connection = http.client.HTTPSConnection("127.0.0.1", hub.ports["resolan"],
                                                 timeout=PATIENCE, context=tls,
                                                 source_address=("127.0.0.2", 0))
        with contextlib.closing(connection):
            connection.connect()
            ready.wait()
            body = json.dumps({"userName": "ann", "password": f"guess-{index}"})
            connection.request("POST", "/api/webLogin", body,
                               {"Content-Type": "application/json"})
            sent.append(index)
            reply = connection.getresponse()
            envelope = json.loads(reply.read())
            answers.append((reply.status, envelope["code"], envelope["message"]))

    flood = [threading.Thread(target=guess, args=(index,)) for index in range(FLOOD)]
    for thread in flood:
        thread.start()
    ready.wait()
    wait_for(lambda: len(sent) == FLOOD, "every guess sent")
    under_flood = timed_login(hub, "bob", "bob-pass1")
    for thread in flood:
        thread.join(PATIENCE)

    # Each check of a password is a bcrypt hash of about a quarter of a second on one core. Were
    # the two hundred checks of the flood to share the processors with bob's, his login would take
    # some 50 core-seconds divided by the cores: many times longer than alone. The flood's client
    # has a few checks waiting at a time and the rest refused at once, and bob's check takes the
    # next free seat in turn, so a few times its lone duration is ample on a busy machine.
    assert len(answers) == FLOOD
    assert set(answers) == {(200, 401, "fail to login")}
    wait_for(lambda: "fail to login, too many requests of this client wait already"
             in hub.log("coordinator"), "the log line")
    # Ann's own password still opens, from her own client.
    sign_in(hub, "ann", "ann-pass1")
    bound = 5 * alone + 0.5
    assert under_flood < bound, (under_flood, alone)


@contextlib.contextmanager
def guessing(login, senders, guesses):
    """`senders` anonymous clients, each of its own loopback address, that send `login(client,
    password)` with a wrong password until the block ends; the block starts once they have sent
    `guesses` of them, and gets the list of their answers."""
    stop = threading.Event()
    answers = []

    def guess(client):
        while not stop.is_set():
            answers.append(login(client, "wrong-guess"))

    threads = [threading.Thread(target=guess, args=(f"127.0.0.{2 + index}",))
               for index in range(senders)]
    for thread in threads:
        thread.start()
    try:
        wait_for(lambda: len(answers) >= guesses, "the guesses under way")
        yield answers
    finally:
        stop.set()
        for thread in threads:
            thread.join(PATIENCE)


def test_nobody_without_its_password_makes_a_users_correct_logins_fail(hub):
    hub.start("resolan")
    admin = admin_session(hub)
    made = admin.post("/api/createUser", json={"userName": "user-c", "password": "user-c-pass"})
    assert made.json()["code"] == 200, made.text

    def login(client, password):
        with hub.api("resolan", client=client) as session:
            reply = session.post("/api/webLogin",
                                 json={"userName": "user-c", "password": password})
            return reply.json()["code"]

    # Six correct logins at the same moment, from one client.
    together = threading.Barrier(6, timeout=PATIENCE)
    codes = []

    def correct():
        together.wait()
        codes.append(login("127.0.0.1", "user-c-pass"))

    logins = [threading.Thread(target=correct) for _ in range(6)]
    for thread in logins:
        thread.start()
    for thread in logins:
        thread.join(PATIENCE)
    assert codes == [200] * 6

    # Six anonymous senders, each of its own address, guess the account's password all along.
    with guessing(login, senders=6, guesses=12) as guesses:
        owner = [login("127.0.0.1", "user-c-pass") for _ in range(5)]
    assert owner == [200] * 5
    assert set(guesses) == {401}


def test_guesses_at_a_node_keep_no_other_client_of_it_out_of_its_main_coordinator(hub):
    """A node sends the logins of its client applications on to its main coordinator, and asks it
    about the tokens it does not hold, all of which the main sees come from the node: the guesses
    of a few clients at the node must not earn every other client of the node the main's waits."""
    with Hub() as main_hub:
        main_hub.write("/var/opt/loomix/resolan/resolan.dat", {"coordinatorRole": "main"})
        main_hub.start("resolan")
        made = admin_session(main_hub).post("/api/createUser",
                                            json={"userName": "kim", "password": "kim-pass1"})
        assert made.json()["code"] == 200, made.text
        hub.write("/etc/loomix/secrets/federation.conf",
                  main_hub.path("/etc/loomix/secrets/federation.conf").read_text())
        hub.write("/etc/loomix/marbeck/conf/wcm.config",
                  {"Coordinator": {"Host": f"https://127.0.0.1:{main_hub.ports['resolan']}/"}})
        hub.start("resolan", env={"SSL_CERT_FILE": str(main_hub.coordinator_certificate)})

        def login(client, password):
            with hub.api("resolan", client=client) as session:
                return session.post("/api/login", json={
                    "userName": "kim", "encpwd": encrypt_for_web_login(hub, password)},
                    timeout=PATIENCE).json()["code"]

        # Past the failures that pass without a wait, for each sender and for the node.
        with guessing(login, senders=8, guesses=60) as guesses:
            owner = [login(f"127.0.1.{1 + index}", "kim-pass1") for index in range(4)]
        assert owner == [200] * 4
        assert set(guesses) == {401}

        # The node asks its main coordinator about the personal access tokens that it does not
        # hold itself, and guesses at them keep nobody else's token out either.
        token = sign_in(main_hub, "kim", "kim-pass1").post(
            "/api/user/tokens", json={"displayName": "ci"}).json()["response"]["token"]

        def public_call(client, secret_text):
            with hub.api("resolan", client=client) as program:
                return program.get("/public/v1/actions", timeout=PATIENCE,
                                   headers={"Authorization": "Bearer " + secret_text}).status_code

        def wrong_token(client, _):
            return public_call(client, token[:-4] + "0000")

        with guessing(wrong_token, senders=8, guesses=60) as guesses:
            owner = [public_call(f"127.0.1.{1 + index}", token) for index in range(4)]
        assert 401 not in owner, owner
        assert set(guesses) == {401}


def test_a_refused_login_takes_as_long_for_an_unknown_name_as_for_a_wrong_password(hub):
    hub.start("resolan")
    admin = admin_session(hub)
    made = admin.post("/api/createUser", json={"userName": "ann", "password": "ann-pass1"})
    assert made.json()["code"] == 200, made.text
    # Each login from an address of its own, so that no earlier failure slows it.
    wrong = statistics.median(timed_login(hub, "ann", "guess-pass", 401, f"127.0.0.{10 + n}")
                              for n in range(5))
    unknown = statistics.median(timed_login(hub, "nobody", "guess-pass", 401, f"127.0.0.{20 + n}")
                                for n in range(5))
    print(f"wrong password {wrong:.3f} s, unknown name {unknown:.3f} s")
    # Each is one bcrypt hash of about a quarter of a second; a refusal without a hash takes a few
    # milliseconds, so the two medians would lie some hundred times apart.
    assert unknown > wrong / 2, (unknown, wrong)


@pytest.mark.coordinator_stores
def test_a_session_or_token_of_one_installation_opens_nothing_on_another(hub):
    hub.start("resolan")
    first = admin_session(hub)
    token = first.post("/api/user/tokens", json={"displayName": "ci", "expiry": 0}).json()
    token = token["response"]["token"]
    cookie = first.cookies["coordinator-session"]
    assert first.post("/api/listUser").json()["code"] == 200

    with Hub() as other:
        other.start("resolan")
        # Give the second installation's administrator the first one's identity, so that only the
        # session's signature can tell the two apart.
        ((user_id,),) = hub.store.rows(
            "primary", "SELECT user_id FROM users WHERE username = 'velmor'")
        other.store.execute(
            "primary", "UPDATE users SET user_id = ? WHERE username = 'velmor'", user_id)
        own = admin_session(other)
        assert own.post("/api/listUser").json()["code"] == 200

        with other.api("resolan") as stranger:
            stranger.cookies.set("coordinator-session", cookie)
            listed = stranger.post("/api/listUser")
            assert listed.json()["code"] == 401, listed.text
            assert stranger.get("/api/user/tokens").json()["code"] == 401
        with other.api("resolan") as program:
            bearer = {"Authorization": "Bearer " + token}
            assert program.get("/public/v1/actions", headers=bearer).status_code == 401
            assert program.post("/api/introspect", json={"token": token}).json()["response"] == {
                "active": False}
        with hub.api("resolan") as program:
            opened = program.post("/api/introspect", json={"token": token}).json()["response"]
            assert opened["active"] is True


def test_a_page_of_another_site_cannot_act_with_an_administrators_session(hub):
    hub.start("resolan")
    admin = admin_session(hub)
    cookie = admin.cookies.get("coordinator-session")
    assert cookie
    (set_cookie,) = [header for header in (admin.post("/api/webLogin", json={
        "userName": "velmor", "password": hub.secret("admin.conf", "AdminPassword")})
        .raw.headers.getlist("Set-Cookie"))]
    assert "; HttpOnly; Secure; SameSite=Lax" in set_cookie, set_cookie

    own = hub.url("resolan")
    intruder = json.dumps({"userName": "intruder", "password": "intruder-pass-1", "role": "admin"})
    # What a form of another site sends: a body that needs no preflight, and the page's origin.
    for headers in ({"Origin": "https://evil.example"}, {"Origin": "null"},
                    {"Referer": "https://evil.example/page.html"}):
        refused = admin.post("/api/createUser", data=intruder,
                             headers={"Content-Type": "text/plain", **headers})
        assert (refused.status_code, refused.json()) == (403, "operation not allowed"), headers
        made = admin.post("/api/user/tokens", data=json.dumps({"displayName": "x"}),
                          headers={"Content-Type": "text/plain", **headers})
        assert made.status_code == 403, headers
    wait_for(lambda: "cross-site request refused, POST /api/createUser from "
                     '"https://evil.example"' in hub.log("coordinator"), "the refusal in the log")
    with hub.api("resolan") as stranger:
        reply = stranger.post("/api/webLogin",
                              json={"userName": "intruder", "password": "intruder-pass-1"})
        assert reply.json()["code"] == 401
    assert admin.get("/api/user/tokens").json()["response"] == []

    # The service's own pages, and clients that name no page, such as hubs and scripts, whatever
    # the type of their bodies.
    for name, headers in (("page", {"Origin": own}), ("referred", {"Referer": own + "/users"}),
                          ("script", {"Content-Type": "text/plain"})):
        made = admin.post("/api/createUser", headers=headers, data=json.dumps(
            {"userName": name, "password": name + "-pass-1"})).json()
        assert made["code"] == 200, (name, made)


def test_a_link_of_another_site_cannot_trigger_a_route_that_acts_on_get(hub):
    hub.start("resolan")
    admin = admin_session(hub)
    own = hub.url("resolan")
    # What a browser sends when a page elsewhere links or redirects to the route: the cookie goes
    # with a top-level navigation, but no Origin, and a Referer only where the page lets it.
    for path in ("/api/restartLoomix", "/api/revokeCoordinatorCert", "/api/resetBackupFile",
                 "/api/logout", "/api/%6Cogout"):
        for headers in ({"Sec-Fetch-Site": "cross-site"}, {"Sec-Fetch-Site": "same-site"},
                        {"Referer": "https://evil.example/page.html"}):
            refused = admin.get(path, headers=headers, allow_redirects=False)
            assert (refused.status_code, refused.json()) == (403, "operation not allowed"), \
                (path, headers)
            assert "Set-Cookie" not in refused.headers, (path, headers)
    assert admin.post("/api/listUser").json()["code"] == 200

    # Reading routes, the service's own pages and an address typed into the browser.
    assert admin.get("/api/getOrganization", headers={"Sec-Fetch-Site": "cross-site"}) \
        .json()["code"] == 200
    for headers in ({"Sec-Fetch-Site": "same-origin", "Referer": own + "/hubs"},
                    {"Sec-Fetch-Site": "none"}, {}):
        assert admin.get("/api/restartLoomix", headers=headers).status_code != 403, headers
    left = admin.get("/api/logout", headers={"Sec-Fetch-Site": "same-origin"})
    assert left.json() == "success"
    assert "coordinator-session=" in left.headers.get("Set-Cookie", "")


# What every route is sent by the only administrator who can sign in, and by a visitor without a
# session: the administrator's own name with the changes that would lock it out, and a wrong
# password for a user's name.
LOCKING_OUT = {"userName": "velmor", "username": "velmor", "users": ["velmor"], "role": "normal",
               "active": False, "hidden": True}
GUESSING = {"userName": "victim", "username": "victim", "password": "wrong-guess",
            "oldPassword": "wrong-guess", "newPassword": "wrong-guess-2"}
SIGN_IN_ADMINS = ("SELECT username FROM users WHERE role = 'admin' AND "
                  "(hidden IS NULL OR hidden = 0) AND (active IS NULL OR active <> 0)")


def test_no_route_locks_the_last_administrator_or_a_user_out(hub, routes):
    hub_host(hub)
    hub.write("/var/opt/loomix/resolan/resolan.dat", {"coordinatorRole": "main"})
    hub.start("resolan")
    password = hub.secret("admin.conf", "AdminPassword")
    admin = admin_session(hub)
    made = admin.post("/api/createUser", json={"userName": "victim", "password": "victim-pass"})
    assert made.json()["code"] == 200, made.text
    # A second administrator, deactivated: it cannot sign in, and counts for nothing.
    for body in ({"userName": "admin2", "password": "admin2-pass", "role": "admin"},
                 {"userName": "admin2", "active": False}):
        changed = admin.post("/api/createUser" if "password" in body else "/api/modifyUser",
                             json=body)
        assert changed.json()["code"] == 200, changed.text
    stranger = hub.api("resolan", client="127.0.0.50")
    locked = []
    for route in routes:
        path = concrete(route["path"])
        for method in methods_of(route):
            if method in ("GET", "HEAD"):
                continue
            for session, body in ((admin, LOCKING_OUT), (stranger, GUESSING)):
                try:
                    session.request(method, path, json=body, timeout=PATIENCE)
                except requests.RequestException:
                    pass
            if not hub.store.rows("primary", SIGN_IN_ADMINS):
                locked.append(f"{method} {route['path']}")
                hub.store.execute("primary", "UPDATE users SET role = 'admin', active = 1, "
                                  "hidden = 0 WHERE username = 'velmor'")
            if admin.get("/api/user/tokens").json().get("code") == 401:
                admin = admin_session(hub)  # The logout ends the session, as it should.
    assert not locked, locked
    sign_in(hub, "velmor", password)
    sign_in(hub, "victim", "victim-pass")
