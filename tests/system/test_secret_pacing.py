"""Every check of a secret that the network reaches slows the client that keeps failing it, and
nobody else: a table of those checks over the programs' route tables, each guessed at from an
address of its own at the same time."""

import datetime
import hashlib
import json
import subprocess
import threading

from support.actions import component
from support.ferrodin import Ferrodin
from support.mqtt import MqttManager
from support.namespace import isolated
from support.process import PATIENCE
from support.resolan import admin_session, hub_host, sign_in
from support.walk import route_table
from test_resolan_users import encrypt_for_web_login

GUESSES = 12
# After five failures each attempt waits 0.1 s, doubling up to 5 s: the twelfth waits 5 s beyond
# its check. A costly check shares the processors with all the others, and with whatever else runs
# on the machine, and may take a second or two longer than the first ones did, so the bound leaves
# room for that.
LAST_WAIT = 3.0

WRONG_OTT = {"Velmor-OTT": "0" * 64}
TOKEN_BODY = {"accessToken": "0" * 64, "name": "hub-x", "hubId": "hub-x", "vssId": "hub-x",
              "username": "walker"}


def timed(url, client, cacert=None, method="POST", headers=None, body=None, user=None):
    """The seconds that one request takes, as curl measures them in a process of its own; it
    connects from the loopback address `client`."""
    command = ["curl", "-sS", "-g", "--noproxy", "*", "--interface", client, "-o", "/dev/null",
               "-X", method, "-w", "%{http_code} %{time_total}"]
    if cacert:
        command += ["--cacert", str(cacert)]
    for name, value in (headers or {}).items():
        command += ["-H", f"{name}: {value}"]
    if body is not None:
        command += ["-H", "Content-Type: application/json", "-d", json.dumps(body)]
    if user:
        command += ["-u", user]
    done = subprocess.run(command + [url], capture_output=True, text=True, timeout=PATIENCE,
                          check=True)
    status, seconds = done.stdout.split()
    assert status not in ("200", "201") or body is not None, (url, status)
    return float(seconds)


def paced(times):
    """Whether the last guess waited beyond what the first five, which pass without a wait, took."""
    return times[-1] > min(times[:5]) + LAST_WAIT


def guess_all(checks):
    """Sends GUESSES wrong secrets to each check, each from its own address, all at the same time;
    gives the checks whose last guess did not wait."""
    times = {}

    def guess(name, send, client):
        times[name] = [send(client) for _ in range(GUESSES)]

    threads = [threading.Thread(target=guess, args=(name, send, f"127.0.3.{10 + index}"))
               for index, (name, send) in enumerate(checks.items())]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(PATIENCE * 2)
    assert set(times) == set(checks)
    return {name: [round(t, 3) for t in each] for name, each in times.items() if not paced(each)}


def table_paths(hub, daemon):
    return {(method, route["path"]) for route in route_table(hub, daemon)
            for method in route["methods"] or ["*"]}


# The checks of a secret on the routes of resolan, a main coordinator here: a password, an old
# password, a personal access token, a one-time token. Each is the route as its table names it.
RESOLAN = {
    ("POST", "/api/webLogin"): lambda hub, session: dict(
        body={"userName": "velmor", "password": "wrong-guess"}),
    ("POST", "/api/login"): lambda hub, session: dict(
        body={"userName": "velmor", "encpwd": encrypt_for_web_login(hub, "wrong-guess")}),
    ("POST", "/api/tokenLogin"): lambda hub, session: dict(
        body={"userName": "velmor", "encpwd": encrypt_for_web_login(hub, "wrong-guess")}),
    ("POST", "/api/changePassword"): lambda hub, session: dict(
        body={"oldPassword": "wrong-guess", "newPassword": "pace-pass2"}, headers=session),
    ("POST", "/api/modifyUser"): lambda hub, session: dict(
        body={"userName": "pace", "oldPassword": "wrong-guess", "newPassword": "pace-pass2"},
        headers=session),
    ("POST", "/api/introspect"): lambda hub, session: dict(body={"token": "wrong-guess"}),
    ("*", "/public/v1/actions"): lambda hub, session: dict(
        method="GET", headers={"Authorization": "Bearer wrong-guess"}),
    ("POST", "/api/upsertSensorData"): lambda hub, session: dict(headers=WRONG_OTT, body={}),
    ("POST", "/api/insertSensorData"): lambda hub, session: dict(headers=WRONG_OTT, body={}),
    ("POST", "/api/updateServerStatus"): lambda hub, session: dict(
        headers=WRONG_OTT, body={"vssId": "hub-x", "status": {}}),
    ("POST", "/api/getBizCal"): lambda hub, session: dict(
        headers=WRONG_OTT, body={"hubId": "hub-x", "since": "2024-01-01T00:00:00Z"}),
    ("POST", "/api/registerNode"): lambda hub, session: dict(body=TOKEN_BODY),
    ("POST", "/api/unregisterNode"): lambda hub, session: dict(body=TOKEN_BODY),
    ("POST", "/api/updateTrustedServer"): lambda hub, session: dict(body=TOKEN_BODY),
    ("POST", "/api/updateCoordinatorUserCert"): lambda hub, session: dict(body=TOKEN_BODY),
}


def test_every_secret_that_resolan_checks_slows_the_client_that_guesses_it(hub):
    hub_host(hub)
    hub.write("/var/opt/loomix/resolan/resolan.dat", {"coordinatorRole": "main"})
    assert set(RESOLAN) <= table_paths(hub, "resolan")
    hub.start("resolan")
    made = admin_session(hub).post("/api/createUser",
                                   json={"userName": "pace", "password": "pace-pass1"})
    assert made.json()["code"] == 200, made.text
    cookie = sign_in(hub, "pace", "pace-pass1").cookies["coordinator-session"]
    session = {"Cookie": f"coordinator-session={cookie}"}

    def sender(path, request):
        options = request(hub, session)
        return lambda client: timed(hub.url("resolan") + path, client,
                                    cacert=hub.coordinator_certificate, **options)

    unpaced = guess_all({f"{method} {path}": sender(path, request)
                         for (method, path), request in RESOLAN.items()})
    assert unpaced == {}, json.dumps(unpaced)
    # The pace user still signs in, from an address that guessed nothing.
    sign_in(hub, "pace", "pace-pass1")


def test_the_ipv6_clients_that_a_node_names_are_paced_by_their_network(hub):
    """A node names the client of each call that it relays; guesses named from new addresses of one
    IPv6 network are slowed together, as those sent from them directly are."""
    hub_host(hub)
    hub.start("resolan")
    subject = hub.secret("federation.conf", "NodeSubject")

    def relayed(address):
        moment = datetime.datetime.now(datetime.timezone.utc).strftime("%y%m%d%H%M")
        token = hashlib.sha256(f"{subject}{address}{moment}".encode()).hexdigest()
        return timed(hub.url("resolan") + "/api/introspect", "127.0.0.1",
                     cacert=hub.coordinator_certificate, body={"token": "wrong-guess"},
                     headers={"Velmor-Forwarded-Client": address, "Velmor-OTT": token})

    # The tenth waits 1.6 s: enough to tell, and cheaper than waiting for the longest delay.
    times = [relayed(f"2001:db8::{n + 16:x}") for n in range(10)]
    assert times[-1] > min(times[:5]) + 1, times
    # A client of another network goes on at once.
    assert relayed("2001:db8:0:1::10") < 1


def test_a_webhook_password_is_paced_by_the_client_also_through_resolan(hub):
    manager = MqttManager(hub)
    assert ("GET", "/webhook/urls/{path:[a-zA-Z0-9_/-]+}") in table_paths(hub, "sandrow")
    hub_host(hub)
    assert ("*", "/webhook/urls/{proxyPath...}") in table_paths(hub, "resolan")
    manager.create("/webhook/endpoints", CustomPath="orders/new", PayloadFormat="json",
                   AuthType="BASIC", Username="shop", Password="12345678")
    hub.start("marbeck")
    hub.start("resolan")

    def direct(client):
        return timed(hub.url("sandrow") + "/webhook/urls/orders/new", client,
                     cacert=hub.certificate, user="shop:wrong-guess")

    def relayed(client):
        return timed(hub.url("resolan") + "/webhook/urls/orders/new", client,
                     cacert=hub.coordinator_certificate, user="shop:wrong-guess")

    assert guess_all({"sandrow": direct, "through resolan": relayed}) == {}
    # Every relayed guess reached sandrow from the loopback; another client, relayed the same
    # way, is not slowed by them.
    right = subprocess.run(
        ["curl", "-sS", "--noproxy", "*", "--interface", "127.0.3.99", "--cacert",
         str(hub.coordinator_certificate), "-u", "shop:12345678", "-d", "[1]",
         "-w", "\n%{http_code} %{time_total}", hub.url("resolan") + "/webhook/urls/orders/new"],
        capture_output=True, text=True, timeout=PATIENCE, check=True).stdout
    status, seconds = right.rsplit("\n", 1)[1].split()
    assert status == "201", right
    assert float(seconds) < 1, right


# The routes of ferrodin's user-service server, as its table names them, with a service that
# requires a token: each check of a secret, and the routes that check none.
USER_PORT = {
    ("GET", "/api/v1/sensordata"): dict(headers={"Authorization": "Bearer wrong-guess"}),
    ("*", "/api/v1/tempurl/{id}"): dict(path="/api/v1/tempurl/" + "0" * 32),
    ("*", "/private"): dict(headers={"Authorization": "Bearer wrong-guess"}),
}
USER_PORT_WITHOUT_SECRETS = {("*", "/api"), ("*", "/api/{rest:*}")}


def test_the_user_service_port_slows_a_client_that_guesses_tokens_or_temporary_urls(hub,
                                                                                      actions):
    actions.install("plain", [component("Call", pre={"cv.Payload": '"ok"'})])
    actions.api  # Starts doverin.
    ferrodin = Ferrodin(hub)
    ferrodin.create("services", Path="/private", Action="plain", RequiredToken=True)
    ferrodin.create("tokens", Token="right-token")
    # A route that the server gains later is guessed at too, or named as one that checks nothing.
    assert table_paths(hub, "ferrodin_user") == set(USER_PORT) | USER_PORT_WITHOUT_SECRETS

    def sender(path, request):
        options = dict(request)
        target = ferrodin.user_url + options.pop("path", path)
        return lambda client: timed(target, client, method="GET", **options)

    assert guess_all({f"{method} {path}": sender(path, request)
                      for (method, path), request in USER_PORT.items()}) == {}
    # The right token, from another client, goes through at once.
    assert ferrodin.call("GET", "/private",
                         headers={"Authorization": "Bearer right-token"}).status_code == 200


@isolated
def test_an_ipv6_client_that_guesses_from_a_new_address_each_time_is_slowed_all_the_same(hub):
    """A host may take any address of its IPv6 network, so its guesses are paced together."""
    guessers = [f"2001:db8::{n + 16:x}" for n in range(GUESSES)]
    other = "2001:db8:0:1::10"
    addresses = "".join(f"address add {address}/128 dev lo nodad\n"
                        for address in ["2001:db8::1", *guessers, other])
    subprocess.run(["ip", "-batch", "-"], input=addresses, text=True, check=True)
    ferrodin = Ferrodin(hub)
    ferrodin.create("tokens", Token="right-token")
    url = f"http://[2001:db8::1]:{ferrodin.user_port}/api/v1/sensordata"
    bearer = {"Authorization": "Bearer wrong-guess"}
    times = [timed(url, client, method="GET", headers=bearer) for client in guessers]
    assert paced(times), times
    # Another network goes on at once.
    assert timed(url, other, method="GET", headers=bearer) < 1
