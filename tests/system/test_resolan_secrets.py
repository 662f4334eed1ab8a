"""No secret of the administration service reaches its log files, its output, its backups or its
replies: passwords, access tokens, the federation's and the installation's secrets, the first
password and the private keys. The service runs in its default debug mode, which also writes the
request bodies to the log."""

import io
import json
import time
import zipfile

import pytest

from support.federation import Federation
from support.hub import Hub
from support.process import PATIENCE
from support.resolan import admin_session, hub_host, sign_in
from support.walk import concrete, methods_of, route_table
from test_resolan_backup import appliance, back_up  # noqa: F401  (a fixture)
from test_resolan_users import encrypt_for_web_login

# Shorter values could turn up in a log by chance.
SHORTEST = 7


def installation_secrets(installation):
    """The values of the installation's secret files, and the bodies of its private keys."""
    found = []
    for file in installation.path("/etc/loomix/secrets").iterdir():
        for line in file.read_text().splitlines():
            found.append(line.partition("=")[2])
    for key in installation.root.rglob("*.key"):
        found += [line for line in key.read_text().splitlines() if not line.startswith("-----")]
    return [value for value in found if len(value) >= SHORTEST]


def recording(session, replies):
    """Keeps the text of every reply that `session` receives."""
    session.hooks["response"].append(lambda reply, *_, **__: replies.append(reply.text))
    return session


def written_by_the_service(installation):
    """What the service has written to its log files and to its output."""
    return installation.log("coordinator") + (installation.root / "resolan.out").read_text()


def assert_hidden(secrets, places):
    for name, text in places.items():
        for value in secrets:
            assert value not in text, f"a secret {value[:3]}... in {name}"


@pytest.mark.coordinator_stores
def test_logins_tokens_and_a_federation_leave_no_secret_behind(hub):
    replies = []
    with Federation(hub) as federation:
        coordinator = recording(federation.start_coordinator(), replies)
        made = coordinator.post("/api/createUser",
                                json={"userName": "kim", "password": "kim-secret-1"})
        assert made.json()["code"] == 200, made.text
        federation.start_hub()
        admin = recording(federation.admin, replies)
        first_password = hub.secret("admin.conf", "AdminPassword")
        changed = admin.post("/api/modifyUser", json={
            "userName": "velmor", "oldPassword": first_password, "newPassword": "velmor-secret-2"})
        assert changed.json()["code"] == 200, changed.text

        made = admin.post("/api/user/tokens", json={"displayName": "ci", "expiry": 0})
        token = made.json()["response"]["token"]
        # The token is shown once, in the reply that makes it.
        replies.remove(made.text)

        joined = federation.join(password="hub-secret-3")
        assert joined.status_code == 200, joined.text
        with recording(hub.api("resolan"), replies) as person:
            admitted = person.post("/api/login", json={
                "userName": "kim", "encpwd": encrypt_for_web_login(hub, "kim-secret-1")})
            assert admitted.json()["code"] == 200, admitted.text
            person.post("/api/webLogin", json={"userName": "kim", "password": "kim-wrong-4"})
        for path in "/api/listUser", "/api/getTrustedServerList":
            coordinator.post(path)
            coordinator.get(path)
        admin.post("/api/listUser")
        admin.get("/api/user/tokens")
        admin.get("/api/canInitializeCoordinator")
        left = admin.post("/api/unregisterNodeFromMain", timeout=PATIENCE)
        assert left.status_code == 200, left.text

        # The bodies were written to the log, with their secrets masked.
        assert '"hubPassword": "****"' in written_by_the_service(hub)
        secrets = ["kim-secret-1", "velmor-secret-2", "hub-secret-3", "kim-wrong-4", token,
                   *installation_secrets(hub), *installation_secrets(federation.coordinator),
                   # The password of a store on a database server.
                   *{getattr(installation.store, "password", None)
                     for installation in (hub, federation.coordinator)} - {None}]
        assert_hidden(secrets, {
            "the hub's service": written_by_the_service(hub),
            "the coordinator's service": written_by_the_service(federation.coordinator),
            "the replies": "\n".join(replies)})


def test_a_backup_and_its_log_hold_no_secret(hub, appliance):  # noqa: F811
    _, _, admin = appliance
    made = admin.post("/api/createUser", json={"userName": "lee", "password": "lee-secret-1"})
    assert made.json()["code"] == 200, made.text
    token = admin.post("/api/user/tokens", json={"displayName": "ci"}).json()["response"]["token"]
    download = back_up(admin)

    archive = zipfile.ZipFile(io.BytesIO(download.content))
    places = {name: archive.read(name).decode("latin-1") for name in archive.namelist()}
    places["the service"] = written_by_the_service(hub)
    assert_hidden(["lee-secret-1", token, *installation_secrets(hub)], places)


WRONG = "0" * 64
SENSOR_DATA = {"Content-Type": "application/x-json-sensordata"}

# Every check of a secret that a client presents without a session: the passwords of the logins,
# the one-time tokens over each subject of the federation, and the personal access tokens.
SECRET_CHECKS = [
    ("/api/webLogin", {"userName": "velmor", "password": "wrong-password"}, {}),
    ("/api/login", {"userName": "velmor", "password": "wrong-password"}, {}),
    ("/api/tokenLogin", {"userName": "velmor", "password": "wrong-password"}, {}),
    ("/api/registerNode", {"name": "node", "accessToken": WRONG}, {}),
    ("/api/unregisterNode", {"hubId": "hub-x", "accessToken": WRONG}, {}),
    ("/api/updateTrustedServer", {"vssId": "hub-x", "name": "node", "accessToken": WRONG}, {}),
    ("/api/updateServerStatus", {"vssId": "hub-x", "status": {}}, {"Velmor-OTT": WRONG}),
    ("/api/getBizCal", {"hubId": "hub-x", "since": "2024-01-01T00:00:00Z"}, {"Velmor-OTT": WRONG}),
    ("/api/insertSensorData", [], {"Velmor-OTT": WRONG, **SENSOR_DATA}),
    ("/api/updateCoordinatorUserCert", {"username": "kim", "accessToken": WRONG}, {}),
    ("/api/introspect", {"token": WRONG}, {}),
    ("/public/v1/cameras", None, {"Authorization": "Bearer " + WRONG}),
]


@pytest.mark.parametrize("path, body, headers", SECRET_CHECKS, ids=[row[0] for row in SECRET_CHECKS])
def test_a_clients_failed_checks_of_a_secret_slow_its_later_ones(hub, path, body, headers):
    hub.write("/var/opt/loomix/resolan/resolan.dat", {"coordinatorRole": "main"})
    hub.start("resolan")
    # A client of its own address, whose earlier failures are its own.
    client = hub.api("resolan", client="127.0.0.40")
    method = "GET" if path.startswith("/public/") else "POST"

    def attempt():
        started = time.monotonic()
        reply = client.request(method, path, data=None if body is None else json.dumps(body),
                               headers={"Content-Type": "application/json", **headers})
        assert reply.status_code != 500, reply.text
        return time.monotonic() - started

    # Past five failures, each doubles the wait of the client's next check from a tenth of a
    # second: the ninth waits 0.4 seconds, which no check takes of itself. The first check opens
    # the connection, so the quickest of the free ones is the measure of a check's own time.
    durations = [attempt() for _ in range(9)]
    assert durations[8] > min(durations[:5]) + 0.35, durations
    # Another client's right password is not refused.
    sign_in(hub, "velmor", hub.secret("admin.conf", "AdminPassword"))


def test_a_link_in_the_store_s_folders_leads_no_download_out_of_them(hub):
    # A container that writes the repository plants links in the folder of model packages, whose
    # downloads are open to anybody: one to the installation's secrets, one to a folder outside.
    models = hub.path("/var/opt/coordinator/model")
    models.mkdir(parents=True, exist_ok=True)
    (models / "leak.zip").symlink_to(hub.path("/etc/loomix/secrets/admin.conf"))
    (models / "secrets").symlink_to(hub.path("/etc/loomix/secrets"))
    (models / "real.zip").write_bytes(b"PK real")
    hub.start("resolan")
    visitor = hub.api("resolan")
    assert visitor.get("/download/model/real.zip").content == b"PK real"
    for path in ("/download/model/leak.zip", "/download/model/secrets/admin.conf"):
        reply = visitor.get(path)
        assert reply.status_code == 404, path
        assert_hidden(installation_secrets(hub), {path: reply.text})


# The routes of the service, read once for the module.
@pytest.fixture(scope="module")
def routes():
    with Hub() as hub:
        hub_host(hub)
        return route_table(hub, "resolan")


# A request member that names a hub or a user, for each spelling that the routes read.
NAMING = {**dict.fromkeys(("vssId", "hubId", "HubId", "loomixId", "ServerId", "id"), "hub-a"),
          **dict.fromkeys(("userName", "username", "usrname"), "keeper")}


def secrets_of_hub_a(admin):
    """What only an administrator and the hub itself may be sent of a managed hub: its private key,
    and its ledger credential in the clear."""
    settings = admin.get("/api/loomixBlockchainSettings", params={"vssId": "hub-a"}).json()
    return {"the private key of hub-a": settings["privateKey"],
            "the ledger credential of hub-a": settings["blockchainCredential"]}


def test_no_route_hands_a_hubs_keys_or_a_hash_to_anybody_but_an_administrator(hub, routes):
    """Every route is asked, by each role that is no administrator and by the account of another
    hub, for a hub and a user by name: no reply holds that hub's private key or ledger credential,
    or any account's password hash."""
    hub_host(hub)
    hub.write("/var/opt/loomix/resolan/resolan.dat", {"coordinatorRole": "main"})
    hub.start("resolan")
    admin = admin_session(hub)
    for name, role in (("keeper", "normal"), ("normal", "normal"), ("maintainer", "maintainer")):
        made = admin.post("/api/createUser",
                          json={"userName": name, "password": f"{name}-pw", "role": role})
        assert made.json()["code"] == 200, made.text
    accounts = {"normal": ("normal", "normal-pw", {}),
                "maintainer": ("maintainer", "maintainer-pw", {}),
                "hub-b": ("hub-b", "hub-b-pw", {"vssId": "hub-b"})}

    def ensure_hubs():
        for hub_id in ("hub-a", "hub-b"):
            if not hub.store.rows("primary", "SELECT 1 FROM vsses WHERE loomix_id = ? AND "
                                             "deleted_at IS NULL", hub_id):
                made = admin.post("/api/registerTrustedServer", json={
                    "name": hub_id, "vssId": hub_id, "host": f"{hub_id}.local",
                    "hubAccountPassword": f"{hub_id}-pw"})
                assert made.status_code == 200, made.text
        admin.post("/api/loomixBlockchainSettings", json={
            "vssId": "hub-a", "blockchainCredential": "ledger-credential-of-hub-a"})

    def session(role):
        name, password, more = accounts[role]
        client = hub.api("resolan")
        path = "/api/login" if more else "/api/webLogin"
        client.post(path, json={"userName": name, "password": password, **more})
        return client

    def signed_in(client):
        reply = client.get("/api/user/tokens")
        return reply.status_code != 401 and reply.json().get("code") != 401

    clients = {}
    faults = []
    for route in routes:
        ensure_hubs()
        if admin.get("/api/user/tokens").json().get("code") == 401:
            admin = admin_session(hub)
        secrets = secrets_of_hub_a(admin)
        secrets.update({f"the hash of {name}": value for name, value in hub.store.rows(
            "primary", "SELECT username, password_hash FROM users") if value})
        path = concrete(route["path"])
        for role in accounts:
            # The logout ends a session, as it should.
            if role not in clients or not signed_in(clients[role]):
                clients[role] = session(role)
            client = clients[role]
            for method in methods_of(route):
                if method in ("GET", "HEAD"):
                    reply = client.request(method, path, params=NAMING, allow_redirects=False)
                else:
                    reply = client.request(method, path, json=NAMING, allow_redirects=False)
                faults += [f"{method} {route['path']} (as {role}): {what}"
                           for what, value in secrets.items() if value and value in reply.text]
    assert not faults, faults
