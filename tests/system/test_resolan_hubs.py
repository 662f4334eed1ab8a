"""The coordinator's managed hubs: registration by administrators and by nodes, hub accounts,
changes and removal, status reports under the one-time token, per-hub settings, the server registry
and business calendars, as hubs and people use them over HTTPS."""

import base64
import concurrent.futures
import datetime
import hashlib
import json
import struct

import pytest

from support.federation import Federation
from support.hub import Hub, faked_clock
from support.process import wait_for

TOKEN_HEADER = "Velmor-OTT"

pytestmark = pytest.mark.coordinator_stores


def secret(hub, file, name):
    return hub.secret(file, name)


def one_time_token(subject, minutes_ago=0):
    moment = datetime.datetime.now(datetime.timezone.utc) - datetime.timedelta(minutes=minutes_ago)
    return hashlib.sha256((subject + moment.strftime("%y%m%d%H%M")).encode()).hexdigest()


def node_token(hub, text, minutes_ago=0):
    return one_time_token(secret(hub, "federation.conf", "NodeSubject") + text, minutes_ago)


def status_token(hub, hub_id):
    return one_time_token(secret(hub, "federation.conf", "StatusSubject") + hub_id)


def rows(hub, query, *arguments):
    return hub.store.rows("primary", query, *arguments)


def login(session, path, name, password, **more):
    reply = session.post(path, json={"userName": name, "password": password, **more})
    assert reply.status_code == 200, reply.text
    return reply.json()


@pytest.fixture
def coordinator(hub):
    # Hub accounts log in with the client application's login, which a node coordinator would
    # send on to its main coordinator.
    hub.write("/var/opt/loomix/resolan/resolan.dat", {"coordinatorRole": "main"})
    hub.start("resolan")
    return hub


@pytest.fixture
def admin(coordinator):
    session = coordinator.api("resolan")
    password = secret(coordinator, "admin.conf", "AdminPassword")
    assert login(session, "/api/webLogin", "velmor", password)["code"] == 200
    return session


def register(admin, hub_id, password="hub-secret", **more):
    return admin.post("/api/registerTrustedServer",
                      json={"name": f"{hub_id} hub", "vssId": hub_id, "host": f"{hub_id.strip()}.local",
                            "hubAccountPassword": password, **more})


def hub_account_session(coordinator, hub_id, password="hub-secret"):
    session = coordinator.api("resolan")
    answer = login(session, "/api/login", hub_id, password, vssId=hub_id)
    assert answer["code"] == 200, answer
    return session


def test_registration_checks_the_host_and_password_and_makes_a_hub_account(coordinator, admin):
    refused = [
        ({"host": "", "ipv4Addr": None}, "invalid DNS name or IP address"),
        ({"host": "-bad-.local"}, "invalid DNS name or IP address"),
        ({"ipv4Addr": "fe80::1"}, "invalid DNS name or IP address"),
        ({"hubAccountPassword": None}, "missing hub account password"),
        ({"hubAccountPassword": " abc "}, "invalid hub account password length"),
        ({"hubAccountPassword": "x" * 33}, "invalid hub account password length"),
        ({"vssId": "  "}, "missing Hub ID"),
    ]
    for change, message in refused:
        body = {"name": "n", "vssId": "hub-x", "host": "hub-x.local", "hubAccountPassword": "abcd",
                **change}
        reply = admin.post("/api/registerTrustedServer", json=body)
        assert (reply.status_code, reply.json()) == (400, message), change
    assert rows(coordinator, "SELECT count(*) FROM vsses") == [(0,)]

    made = register(admin, " hub-a ", password=" abcd ")
    assert made.status_code == 200, made.text
    view = made.json()
    assert view["vssId"] == "hub-a" and view["hubAccountPassword"] is None
    assert (view["host"], view["ipv4Addr"], view["ipv6Addr"]) == ("hub-a.local", "hub-a.local", None)
    assert "isMain" not in view and "managedBy" not in view and "needActivatedUntil" not in view
    ((role, verified, bindings, account_id),) = rows(
        coordinator, "SELECT role, verified, vss_bindings, user_id FROM users WHERE username = ?",
        "hub-a")
    assert (role, verified, bindings, account_id) == ("vss", 1, "hub-a", view["hubAccountId"])
    # The trimmed password opens the account; the hub's certificate is on file.
    hub_account_session(coordinator, "hub-a", "abcd")
    ((fingerprint,),) = rows(coordinator, "SELECT fingerprint FROM vsses WHERE loomix_id = 'hub-a'")
    assert rows(coordinator, "SELECT loomix_id FROM loomix_certs WHERE fingerprint = ?",
                fingerprint) == [("hub-a",)]

    zoned = register(admin, "hub-b", host=None, ipv6Addr="fe80::1%eth0").json()
    assert (zoned["host"], zoned["ipv4Addr"], zoned["ipv6Addr"]) == ("[fe80::1]", "[fe80::1]",
                                                                     "fe80::1")
    plain = register(admin, "hub-c", host=None, ipv4Addr="10.1.2.3").json()
    assert (plain["host"], plain["ipv4Addr"]) == ("10.1.2.3", "10.1.2.3")

    again = register(admin, "hub-a")
    assert (again.status_code, again.json()) == (400, "already exists")
    listed = admin.get("/api/getTrustedServerList").json()
    assert [entry["vssId"] for entry in listed] == ["hub-a", "hub-b", "hub-c"]
    assert all(entry["isMain"] is False and entry["managedBy"] == "" for entry in listed)


def test_a_hub_id_that_names_a_person_takes_nothing_over(coordinator, admin):
    password = secret(coordinator, "admin.conf", "AdminPassword")
    admin.post("/api/modifyUser", json={"userName": "velmor", "oldPassword": password,
                                        "newPassword": "the admin's own"})
    taken = register(admin, "velmor")
    assert (taken.status_code, taken.json()) == (400, "already exists")
    assert rows(coordinator, "SELECT count(*) FROM vsses") == [(0,)]
    assert rows(coordinator, "SELECT role FROM users WHERE username = 'velmor'") == [("admin",)]
    session = coordinator.api("resolan")
    assert login(session, "/api/webLogin", "velmor", "the admin's own")["code"] == 200

    # Nor does unregistering a hub of that name, had there been one, remove the person.
    gone = admin.post("/api/unregisterTrustedServer", json={"vssId": "velmor"})
    assert (gone.status_code, gone.json()) == (404, "not found")
    assert rows(coordinator, "SELECT count(*) FROM users WHERE username = 'velmor'") == [(1,)]

    # Nor can a hub be renamed to a person's name, in any letter case: its account would be found
    # as that person, and the hub could neither log in nor leave with its account.
    hub = register(admin, "hub-p").json()
    for name in "velmor", "VELMOR":
        renamed = admin.post("/api/updateTrustedServer", json={"id": hub["id"], "vssId": name})
        assert (renamed.status_code, renamed.json()) == (403, "operation not allowed"), name
    assert rows(coordinator, "SELECT username FROM users WHERE user_id = ?",
                hub["hubAccountId"]) == [("hub-p",)]
    hub_account_session(coordinator, "hub-p")
    assert admin.post("/api/updateTrustedServer",
                      json={"id": hub["id"], "vssId": "HUB-P"}).status_code == 200
    hub_account_session(coordinator, "HUB-P")


def test_twenty_registrations_of_one_hub_at_once_make_one_hub_and_one_account(coordinator):
    body = {"name": "node-1", "vssId": "hub-twenty", "host": "node-1.local",
            "hubAccountPassword": "secret-1"}

    def attempt(_):
        reply = coordinator.api("resolan").post(
            "/api/registerNode", json={**body, "accessToken": node_token(coordinator, "node-1")})
        return reply.status_code, reply.json()

    with concurrent.futures.ThreadPoolExecutor(20) as pool:
        outcomes = list(pool.map(attempt, range(20)))
    assert sorted(status for status, _ in outcomes) == [200] + [400] * 19, outcomes
    assert {answer for status, answer in outcomes if status == 400} == {"already exists"}
    assert rows(coordinator, "SELECT count(*) FROM vsses WHERE loomix_id = 'hub-twenty'") == [(1,)]
    assert rows(coordinator, "SELECT count(*) FROM users WHERE username = 'hub-twenty'") == [(1,)]
    assert rows(coordinator, "SELECT count(*) FROM loomix_certs") == [(1,)]


def test_node_registration_update_and_leaving_under_the_node_token(coordinator, admin):
    api = coordinator.api("resolan")
    body = {"name": "node-1", "vssId": "hub-n", "host": "node-1.local",
            "hubAccountPassword": "secret-1", "LoomixVersion": "6.1"}
    for change, message in [({"name": ""}, "'name' missing"),
                            ({"accessToken": node_token(coordinator, "node-2")},
                             "'accessToken' invalid"),
                            ({"accessToken": node_token(coordinator, "node-1", 6)},
                             "'accessToken' invalid")]:
        reply = api.post("/api/registerNode",
                         json={**body, "accessToken": node_token(coordinator, "node-1"), **change})
        assert (reply.status_code, reply.json()) == (400, message), change
    bad = api.post("/api/registerNode", data="{")
    assert bad.status_code == 400 and bad.json().startswith("invalid request parameters, ")

    made = api.post("/api/registerNode",
                    json={**body, "accessToken": node_token(coordinator, "node-1", 5)})
    assert made.status_code == 200, made.text
    hub_account_session(coordinator, "hub-n", "secret-1")

    # The node's own update names its hub; the "id" of another hub is not looked at.
    other = register(admin, "hub-o").json()
    moved = api.post("/api/updateTrustedServer", json={
        "accessToken": node_token(coordinator, "hub-n"), "vssId": "hub-n", "id": other["id"],
        "name": "node-1b", "host": "10.0.0.7", "ipv4Addr": "10.0.0.7"})
    assert moved.status_code == 200, moved.text
    assert (moved.json()["name"], moved.json()["host"]) == ("node-1b", "10.0.0.7")
    assert admin.post("/api/sortTrustedServerList", json={}).json()[1]["name"] == "hub-o hub"
    forged = api.post("/api/updateTrustedServer", json={
        "accessToken": node_token(coordinator, "hub-o"), "vssId": "hub-n", "name": "x"})
    assert (forged.status_code, forged.json()) == (400, "invalid request parameters")

    # The hub's ID in other letters names the same hub: no rename, and no new key pair.
    def identity():
        return rows(coordinator, "SELECT loomix_id, fingerprint FROM vsses WHERE id = ?",
                    moved.json()["id"])
    before = identity()
    for spelled in ("HUB-N", "hub-n"):
        again = api.post("/api/updateTrustedServer", json={
            "accessToken": node_token(coordinator, spelled), "vssId": spelled, "name": "node-1c"})
        assert again.status_code == 200, again.text
        assert again.json()["vssId"] == "hub-n"
        assert identity() == before

    missing = api.post("/api/unregisterNode", json={"accessToken": "x"})
    assert missing.status_code == 400 and missing.json().startswith("invalid request parameters, ")
    left = api.post("/api/unregisterNode",
                    json={"accessToken": node_token(coordinator, "hub-n"), "hubId": "hub-n"})
    assert (left.status_code, left.json()) == (200, "success")
    again = api.post("/api/unregisterNode",
                     json={"accessToken": node_token(coordinator, "hub-n"), "hubId": "hub-n"})
    assert (again.status_code, again.json()) == (404, "not found")
    assert rows(coordinator, "SELECT count(*) FROM users WHERE username = 'hub-n'") == [(0,)]
    # The record stays, marked deleted, and a new registration makes a new one.
    assert api.post("/api/registerNode", json={
        **body, "accessToken": node_token(coordinator, "node-1")}).status_code == 200
    assert rows(coordinator, "SELECT count(*) FROM vsses WHERE loomix_id = 'hub-n'") == [(2,)]


def test_updates_rename_the_hub_account_and_keep_what_they_do_not_name(coordinator, admin):
    first = register(admin, "hub-a", useBlockChain=True).json()
    register(admin, "hub-b")
    unknown = admin.post("/api/updateTrustedServer", json={"id": 999, "name": "x"})
    assert (unknown.status_code, unknown.json()) == (404, "not found")
    neither = admin.post("/api/updateTrustedServer", json={"name": "x"})
    assert (neither.status_code, neither.json()) == (400, "both id and vssId missing")

    kept = admin.post("/api/updateTrustedServer", json={"id": first["id"], "name": "renamed"})
    assert kept.status_code == 200, kept.text
    assert (kept.json()["vssId"], kept.json()["name"], kept.json()["host"],
            kept.json()["useBlockChain"]) == ("hub-a", "renamed", "hub-a.local", False)

    taken = admin.post("/api/updateTrustedServer", json={"id": first["id"], "vssId": "hub-b"})
    assert (taken.status_code, taken.json()) == (403, "operation not allowed")

    ((old_fingerprint,),) = rows(coordinator, "SELECT fingerprint FROM vsses WHERE id = ?",
                                 first["id"])
    renamed = admin.post("/api/updateTrustedServer", json={
        "id": first["id"], "vssId": "hub-z", "hubAccountPassword": "new-secret"})
    assert renamed.status_code == 200, renamed.text
    assert rows(coordinator, "SELECT username, vss_bindings FROM users WHERE user_id = ?",
                first["hubAccountId"]) == [("hub-z", "hub-z")]
    ((fingerprint,),) = rows(coordinator, "SELECT fingerprint FROM vsses WHERE id = ?", first["id"])
    assert fingerprint != old_fingerprint
    hub_account_session(coordinator, "hub-z", "new-secret")


def test_status_reports_under_the_token_or_an_api_session(coordinator, admin):
    register(admin, "hub-a")
    register(admin, "hub-b")
    api = coordinator.api("resolan")
    figures = {"updateTime": "2001-01-01T00:00:00Z", "systemUptime": 61, "cpuUser": 12.34,
               "usedMemory": 0.1, "layers": [{"areaName": "A", "layerName": "L", "deviceCount": 2}],
               "dbRecordCount": 7}

    def report(hub_id, token_for=None, session=api):
        headers = {TOKEN_HEADER: status_token(coordinator, token_for or hub_id)}
        return session.post("/api/updateServerStatus", json={"vssId": hub_id, "status": figures},
                            headers=headers if token_for != "" else {})

    stranger = report("hub-a", token_for="")
    assert (stranger.status_code, stranger.json()["code"], stranger.json()["message"]) == (
        200, 401, "Not logged in")
    forged = report("hub-a", token_for="hub-b")
    assert (forged.status_code, forged.json()["code"]) == (200, 400)
    assert report("nobody").json()["code"] == 404
    bad = api.post("/api/updateServerStatus", json={"status": figures})
    assert (bad.status_code, bad.json()) == (400, "invalid request parameters")

    answer = report("hub-a")
    assert (answer.status_code, answer.json()) == (200, {"calendar_last_updated_at": ""})
    (hub,) = [entry for entry in admin.get("/api/getTrustedServerList").json()
              if entry["vssId"] == "hub-a"]
    status = hub["severStatus"]
    assert (status["cpuUser"], status["usedMemory"], status["cpuSystem"]) == (12.34, 0.1, None)
    assert (status["systemUptime"], status["dbRecordCount"], status["layers"]) == (
        61, 7, figures["layers"])
    stamped = datetime.datetime.fromisoformat(status["updateTime"])
    assert abs(stamped - datetime.datetime.now(datetime.timezone.utc)).total_seconds() < 60
    # The figures are kept as 32-bit floats, and written in the shortest form that reads back.
    (stored,) = rows(coordinator, "SELECT property FROM vsses WHERE loomix_id = 'hub-a'")
    kept = json.loads(json.loads(stored[0])["status"])
    assert '"cpuUser":12.34,' in json.loads(stored[0])["status"]
    assert kept["usedMemory"] == 0.1 != struct.unpack("f", struct.pack("f", 0.1))[0]

    # A hub account's session speaks for its own hub alone; a web login is no API session.
    session = hub_account_session(coordinator, "hub-a")
    assert report("hub-a", token_for="", session=session).json() == {
        "calendar_last_updated_at": ""}
    other = report("hub-b", token_for="", session=session).json()
    assert (other["code"], other["message"]) == (403, "operation not allowed")
    assert report("hub-a", token_for="", session=admin).json()["code"] == 401
    rows_before = rows(coordinator, "SELECT property FROM vsses WHERE loomix_id = 'hub-b'")
    assert b'"status"' not in rows_before[0][0]

    # Leaving takes the hub account along; an account without its managed hub is answered
    # directly.
    admin.post("/api/unregisterTrustedServer", json={"vssId": "hub-b"})
    assert (report("hub-b").status_code, report("hub-b").json()["code"]) == (200, 404)
    admin.post("/api/createUser", json={"userName": "hub-c", "password": "hub-c-pw",
                                        "role": "vss", "vssBindings": ["hub-c"]})
    orphan = report("hub-c")
    assert (orphan.status_code, orphan.json()) == (404, "not found")
    # A token speaks only for a hub account, never for a person who bears the hub ID as name.
    admin.post("/api/createUser", json={"userName": "hub-d", "password": "hub-d-pw"})
    assert (report("hub-d").status_code, report("hub-d").json()["code"]) == (200, 404)


def test_per_hub_settings_for_editors_and_for_the_hub_itself(coordinator, admin):
    register(admin, "hub-a")
    register(admin, "hub-b")
    missing = admin.get("/api/loomixBlockchainSettings")
    assert (missing.status_code, missing.json()) == (400, "invalid request parameters")
    unknown = admin.get("/api/loomixBlockchainSettings", params={"vssId": "nobody"})
    assert (unknown.status_code, unknown.json()) == (404, "not found")

    changed = admin.post("/api/loomixBlockchainSettings", json={
        "vssId": "hub-a", "sensorBlockEnabled": True, "blockchainCredential": "ledger-key"})
    assert (changed.status_code, changed.json()) == (200, "success")
    read = admin.get("/api/loomixBlockchainSettings", params={"vssId": "hub-a"}).json()
    assert (read["sensorBlockEnabled"], read["actionStepsBlockEnabled"],
            read["blockchainCredential"]) == (True, False, "ledger-key")
    assert read["publicKey"].startswith("-----BEGIN CERTIFICATE-----") and read["fingerprint"]

    own = hub_account_session(coordinator, "hub-a")
    digest = base64.b64encode(hashlib.sha256(b"ledger-key").digest()).decode()
    assert own.get("/api/loomixBlockchainSettings",
                   params={"vssId": "hub-a"}).json()["blockchainCredential"] == digest
    foreign = own.get("/api/loomixBlockchainSettings", params={"vssId": "hub-b"})
    assert (foreign.status_code, foreign.json()) == (403, "operation not allowed")
    assert own.post("/api/loomixBlockchainSettings", json={"vssId": "hub-a"}).status_code == 403

    # A change without a credential removes it.
    admin.post("/api/loomixBlockchainSettings", json={"vssId": "hub-a"})
    assert admin.get("/api/loomixBlockchainSettings",
                     params={"vssId": "hub-a"}).json()["blockchainCredential"] == ""

    regenerated = admin.post("/api/regenerateLoomixKeyPair", json={"vssId": "hub-a"}).json()
    assert regenerated["fingerprint"] != read["fingerprint"]
    again = admin.get("/api/loomixBlockchainSettings", params={"vssId": "hub-a"}).json()
    assert (again["publicKey"], again["fingerprint"]) == (regenerated["publicKey"],
                                                          regenerated["fingerprint"])

    admin.post("/api/createUser", json={"userName": "worker", "password": "worker-pw"})
    assert admin.post("/api/loomixAccessControlSettings", json={
        "vssId": "hub-a", "clientCertificateEnabled": True, "accessibleUsers": ["worker"]
    }).json() == "success"
    access = own.get("/api/loomixAccessControlSettings", params={"vssId": "hub-a"}).json()
    assert (access["clientCertificateEnabled"], access["accessibleAllUsers"],
            access["accessibleUsers"]) == (True, False, ["worker"])
    # The list is stored joined with commas: a name that holds one would let two others in.
    split = admin.post("/api/loomixAccessControlSettings",
                       json={"vssId": "hub-a", "accessibleUsers": ["worker,velmor"]})
    assert (split.status_code, split.json()) == (400, "invalid request parameters")
    assert own.get("/api/loomixAccessControlSettings",
                   params={"vssId": "hub-a"}).json()["accessibleUsers"] == ["worker"]
    admin.post("/api/loomixAccessControlSettings",
               json={"vssId": "hub-a", "accessibleAllUsers": True, "accessibleUsers": ["x"]})
    everyone = admin.get("/api/loomixAccessControlSettings", params={"vssId": "hub-a"}).json()
    assert everyone["accessibleUsers"] == ["velmor", "worker"]


def test_a_hubs_private_key_and_ledger_credential_go_only_to_administrators(coordinator, admin):
    register(admin, "hub-a")
    admin.post("/api/loomixBlockchainSettings", json={"vssId": "hub-a",
                                                      "blockchainCredential": "ledger-key"})
    whole = admin.get("/api/loomixBlockchainSettings", params={"vssId": "hub-a"}).json()
    assert whole["privateKey"] and whole["blockchainCredential"] == "ledger-key"
    digest = base64.b64encode(hashlib.sha256(b"ledger-key").digest()).decode()
    own = hub_account_session(coordinator, "hub-a")
    assert own.get("/api/loomixBlockchainSettings",
                   params={"vssId": "hub-a"}).json()["privateKey"] == whole["privateKey"]
    for role in ("normal", "maintainer"):
        made = admin.post("/api/createUser", json={"userName": f"{role}-1",
                                                   "password": "editor-pw", "role": role})
        assert made.json()["code"] == 200, made.text
        editor = coordinator.api("resolan")
        assert login(editor, "/api/webLogin", f"{role}-1", "editor-pw")["code"] == 200
        # An editor sees whether a credential is set, and changes the settings, but gets neither.
        read = editor.get("/api/loomixBlockchainSettings", params={"vssId": "hub-a"}).json()
        assert (read["privateKey"], read["blockchainCredential"]) == (None, digest), role
        assert read["publicKey"] == whole["publicKey"]
        written = editor.post("/api/loomixBlockchainSettings",
                              json={**read, "sensorBlockEnabled": True})
        assert (written.status_code, written.json()) == (200, "success")
        after = admin.get("/api/loomixBlockchainSettings", params={"vssId": "hub-a"}).json()
        assert (after["blockchainCredential"], after["sensorBlockEnabled"]) == ("ledger-key", True)
        remade = editor.post("/api/regenerateLoomixKeyPair", json={"vssId": "hub-a"})
        assert remade.status_code == 200 and not remade.json()["pkcs12"], role
        assert remade.json()["fingerprint"]
        whole = admin.get("/api/loomixBlockchainSettings", params={"vssId": "hub-a"}).json()
        assert whole["privateKey"] and whole["fingerprint"] == remade.json()["fingerprint"]
    # The new credential that an editor sends is taken as sent.
    editor.post("/api/loomixBlockchainSettings", json={"vssId": "hub-a",
                                                       "blockchainCredential": "other-key"})
    assert admin.get("/api/loomixBlockchainSettings",
                     params={"vssId": "hub-a"}).json()["blockchainCredential"] == "other-key"


def test_the_server_registry_hides_and_keeps_the_protected_keys(coordinator, admin):
    hub = register(admin, "hub-a", useBlockChain=True).json()
    made = admin.post("/api/registerServer", json={
        "name": "edge", "property": {"vssId": "srv-1", "status": "x", "useBlockChain": "true",
                                     "site": "north"}}).json()
    assert made["code"] == 200, made
    (server,) = made["response"]
    assert (server["property"], server["isManaged"], server["users"]) == (
        {"vssId": "srv-1", "site": "north"}, False, [])
    listed = admin.get("/api/listServer").json()["response"]
    assert [entry["name"] for entry in listed] == ["hub-a hub"]
    (managed,) = listed
    assert "useBlockChain" not in managed["property"] and managed["ownerId"] is None

    updated = admin.post("/api/updateServer", json={
        "id": managed["id"], "name": "other", "property": {"vssId": "moved", "site": "south"}})
    (view,) = updated.json()["response"]
    assert (view["name"], view["property"]["vssId"], view["property"]["site"]) == (
        "hub-a hub", "hub-a", "south")
    assert admin.post("/api/unregisterServer", json={"id": managed["id"]}).json()["code"] == 403
    assert admin.post("/api/unregisterServer", json={"id": server["id"]}).json()["code"] == 200

    pair = admin.post("/api/generateServerPkcs12", json={"password": "p"}).json()["response"][0]
    assert pair["serverPublicKey"].startswith("-----BEGIN CERTIFICATE-----")
    assert admin.post("/api/generateServerPkcs12", json={}).json()["code"] == 400
    ((fingerprint,),) = rows(coordinator, "SELECT fingerprint FROM vsses WHERE id = ?", hub["id"])
    certificates = admin.post("/api/getLoomixCert", json={"fingerprint": fingerprint}).json()
    assert certificates["response"][0].startswith("-----BEGIN CERTIFICATE-----")
    assert admin.post("/api/getLoomixCert",
                      json={"fingerprint": "00"}).json()["response"] == []


def test_calendars_are_edited_and_pulled_with_their_deletions(coordinator, admin):
    register(admin, "hub-a")
    days = [{"year": 2027, "months": [[4, 5, 6]] + [[]] * 11}]
    refused = admin.post("/api/createBizCal", json={"uuid": "x", "name": "n"}).json()
    assert (refused["code"], refused["message"]) == (400, "invalid request parameters")
    created = admin.post("/api/createBizCal", json={"name": "Office", "businessDays": days,
                                                    "extra": 1}).json()
    (office,) = created["response"]
    assert office["extra"] == 1 and len(office["uuid"]) == 36
    copy = admin.post("/api/duplicateBizCal", json={"uuid": office["uuid"]}).json()["response"][0]
    assert copy["name"] == "Office" and copy["uuid"] != office["uuid"]
    listed = admin.get("/api/listBizCal").json()["response"]
    assert [entry["name"] for entry in listed] == ["Office", "Office"]

    hub = coordinator.api("resolan")
    headers = {TOKEN_HEADER: status_token(coordinator, "hub-a")}
    report = hub.post("/api/updateServerStatus", json={"vssId": "hub-a", "status": {}},
                      headers=headers).json()
    announced = report["calendar_last_updated_at"]
    assert announced > listed[0]["updatedAt"][:19]

    updated = admin.post("/api/updateBizCal", json={"uuid": copy["uuid"], "name": "Depot",
                                                    "businessDays": days}).json()
    assert updated["response"][0]["name"] == "Depot"
    remaining = admin.post("/api/deleteBizCal", json={"uuid": office["uuid"]}).json()["response"]
    assert [entry["name"] for entry in remaining] == ["Depot"]
    assert admin.post("/api/deleteBizCal", json={"uuid": "nothing"}).json()["code"] == 200
    later = hub.post("/api/updateServerStatus", json={"vssId": "hub-a", "status": {}},
                     headers=headers).json()["calendar_last_updated_at"]
    assert later > announced

    nothing = hub.post("/api/getBizCal", json={"hubId": "hub-a"}).json()
    assert (nothing["code"], nothing["message"]) == (400, "invalid request parameters")
    pulled = hub.post("/api/getBizCal", json={"hubId": "hub-a", "since": announced},
                      headers=headers).json()["response"]
    by_name = {calendar["name"]: calendar for calendar in pulled}
    assert set(by_name) == {"Office", "Depot"}
    assert by_name["Office"]["deleted"] is True and by_name["Depot"]["businessDays"] == days
    # The administrator sees live calendars only.
    seen = admin.post("/api/getBizCal", json={"since": "2000-01-01T09:00:00+09:00"}).json()
    assert seen["code"] == 401  # A web login is no API session.
    api_admin = coordinator.api("resolan")
    login(api_admin, "/api/login", "velmor", secret(coordinator, "admin.conf", "AdminPassword"))
    live = api_admin.post("/api/getBizCal", json={"uuids": [office["uuid"], copy["uuid"]]}).json()
    assert [calendar["name"] for calendar in live["response"]] == ["Depot"]
    both = api_admin.post("/api/getBizCal", json={"uuid": copy["uuid"], "uuids": ["x"]}).json()
    assert both["response"] == []
    unparsable = api_admin.post("/api/getBizCal", json={"since": "yesterday"}).json()
    assert unparsable["code"] == 400
    # "since" is an instant: an hour ago in a zone far ahead is still before the changes, though
    # its text sorts after theirs.
    hour_ago = (datetime.datetime.now(datetime.timezone.utc) - datetime.timedelta(hours=1))
    far_ahead = hour_ago.astimezone(datetime.timezone(datetime.timedelta(hours=14)))
    recent = api_admin.post("/api/getBizCal", json={"since": far_ahead.isoformat()}).json()
    assert [calendar["name"] for calendar in recent["response"]] == ["Depot"]


CALENDARS = "/var/opt/loomix/kindrel/triggers/calendars"
DAYS = [{"year": 2027, "months": [[1, 2]] + [[]] * 11}]


def create_calendar(admin, name):
    reply = admin.post("/api/createBizCal", json={"name": name, "businessDays": DAYS}).json()
    return reply["response"][0]["uuid"]


def reported_figures(admin):
    (entry,) = admin.get("/api/getTrustedServerList").json()
    return entry["severStatus"]


def test_a_joined_hub_reports_each_minute_and_pulls_the_calendars_that_change(hub):
    with Federation(hub) as federation:
        coordinator = federation.start_coordinator()
        office, depot = create_calendar(coordinator, "Office"), create_calendar(coordinator, "Depot")
        federation.start_hub()
        assert federation.join(password="hub-pass-1").status_code == 200
        # The control manager starts again on the settings that the join wrote, as its container
        # would.
        federation.control.stop()
        hub.processes.remove(federation.control)
        federation.control = start_reporting_soon(
            hub, SSL_CERT_FILE=str(federation.certificate))

        status = wait_for(lambda: reported_figures(coordinator), "the first report", timeout=75)
        assert status["systemUptime"] < 120 and status["usedStorage"] > 0
        assert datetime.datetime.fromisoformat(status["updateTime"]).tzinfo is not None
        files = hub.path(CALENDARS)
        wait_for(lambda: (files / f"{depot}.json").exists(), "the pulled calendars")
        pulled = json.loads((files / f"{office}.json").read_text())
        assert (pulled["name"], pulled["businessDays"], pulled["deleted"]) == ("Office", DAYS, False)

        coordinator.post("/api/updateBizCal",
                         json={"uuid": office, "name": "Head office", "businessDays": DAYS})
        coordinator.post("/api/deleteBizCal", json={"uuid": depot})
        added = create_calendar(coordinator, "Depot 2")
        wait_for(lambda: not (files / f"{depot}.json").exists(), "the deletion", timeout=75)
        wait_for(lambda: (files / f"{added}.json").exists(), "the new calendar")
        assert json.loads((files / f"{office}.json").read_text())["name"] == "Head office"
        assert reported_figures(coordinator)["updateTime"] > status["updateTime"]


def test_a_coordinator_hears_the_control_manager_that_trusts_its_certificate_on_the_loopback(
        coordinator, admin):
    register(admin, "hub-local")
    calendar = create_calendar(admin, "Office")
    with Hub() as node:
        # The node knows the coordinator's certificate as that of its own administration service,
        # and nothing else makes it trusted.
        node.write("/etc/loomix/secrets/federation.conf",
                   coordinator.path("/etc/loomix/secrets/federation.conf").read_bytes())
        node.write("/etc/opt/coordinator/cert/coordinator.crt",
                   coordinator.path("/etc/opt/coordinator/cert/coordinator.crt").read_bytes())
        node.write("/etc/loomix/marbeck/conf/wcm.config", {
            "ServerId": "hub-local",
            "Coordinator": {"Host": f"https://127.0.0.1:{coordinator.ports['resolan']}/"}})
        start_reporting_soon(node)
        wait_for(lambda: reported_figures(admin), "the first report", timeout=75)
        wait_for(lambda: node.path(f"{CALENDARS}/{calendar}.json").exists(), "the calendar")


def start_reporting_soon(node, **env):
    """Starts the control manager with its clock a few seconds before a full minute, no further
    from the true time than the one-time token allows, so that its first report comes at once."""
    now = datetime.datetime.now(datetime.timezone.utc)
    start = now.replace(second=55, microsecond=0)
    if start < now:
        start += datetime.timedelta(minutes=1)
    return node.start("marbeck", env={**faked_clock(f"{start:%Y-%m-%d %H:%M:%S}"), **env})


def test_a_hub_account_may_not_act_on_the_control_manager_through_the_relay(hub):
    # With the relays asking for a signed-in user, the user must be a person: a hub's account
    # signs in for its own routes here, and the control manager would let it run any command.
    hub.write("/etc/opt/coordinator/cert/config.json", {"Auth": {"UseExternalAuth": True}})
    hub.start("marbeck")
    marbeck = hub.api("marbeck")
    hub.write("/var/opt/loomix/resolan/resolan.dat", {"coordinatorRole": "main"})
    hub.start("resolan")
    person = hub.api("resolan")
    assert login(person, "/api/webLogin", "velmor",
                 secret(hub, "admin.conf", "AdminPassword"))["code"] == 200
    register(person, "hub-a")
    account = hub_account_session(hub, "hub-a")

    refused = account.post("/api/loomixs/local/layout/areas", json={"Name": "taken"})
    assert (refused.status_code, refused.json()) == (403, {"error": "operation not allowed"})
    assert account.get("/api/loomixs/local/layout/areas").status_code == 403
    assert b"taken" not in marbeck.get("/api/layout/areas").content
    assert person.get("/api/loomixs/local/layout/areas").content == \
        marbeck.get("/api/layout/areas").content
