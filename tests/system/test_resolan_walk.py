"""Every route of the administration service, tried as an attacker would: without a session, with
a session of each role, with a body that is no JSON, with members of the wrong type, with texts
that hold line breaks, NUL, paths, the name of a link or a megabyte, and with numbers at and past
the ends of their range.

The routes are the service's own table, written by the test program resolan_routes as the
service builds it on a hub of the second generation, so that a route added later is walked too.
The host's programs and the program folder's scripts are recording stand-ins that succeed. After
each route the test checks that the service still answers, that no reply is a failure that the
service does not name, that a visitor without a session has no success outside the open routes,
that no host program was handed a control character in an argument or a line of its input, that
no reply to anybody but an administrator holds a secret, and that no file changed outside the
folders that the service and the host's programs may write."""

import json
import re

import pytest

from support.hub import Hub
from support.resolan import MEMBERS, admin_session, hub_host
from support.walk import Walk, concrete, methods_of, one_at_a_time, route_table, succeeded
from test_resolan_secrets import installation_secrets

SHARDS = 8

# The members that most often reach a host program or a file, which get the megabyte.
MAIN_MEMBERS = ["userName", "password", "newPassword", "name", "hostname", "certCN", "filename",
                "timezone"]

# The texts that the service answers with a 5xx status on purpose: a host program or a store that
# failed. The stand-ins answer nothing, which some routes cannot read.
NAMED_FAILURES = re.compile(
    r'^"(internal server error|Failed to generate certificate|database access error(, .+)?)"$')
# The audio routes answer every failure of their script, and a body of the test route that does
# not decode, with 500 and the cause's own text.
CAUSE_AS_TEXT = ("/api/audioDevices",)

# Where the service and the host's stand-in programs may write. Anything else that changes is a
# value that found its way out of its folder.
WRITABLE = ("var/opt/coordinator", "etc/opt/coordinator", "var/opt/loomix", "host-root",
            "etc/loomix/marbeck", "etc/loomix/conf")


def named(reply, path):
    # A relay whose peer is away answers 502.
    if reply.status_code == 502 and path.startswith(RELAYS):
        return True
    if reply.status_code == 500 and path.startswith(CAUSE_AS_TEXT):
        return True
    return bool(NAMED_FAILURES.match(reply.text))


# The routes that answer a visitor without a session: build information, host name and broker
# status, the logout, the introspection that nodes ask with a token of their own, the API document
# and the web interface's pages.
OPEN = {"/api/getBuildInfo", "/api/logout", "/api/introspect", "/api/getMQTTBrokerStatus",
        "/api/getHostname", "/.well-known/openapi", "/", "/login", "/resetPassword",
        "/resetPasswordComplete", "/noinit", "/vhubsettings", "/velmorsettings", "/hubs",
        "/hubdata", "/accounts", "/triggers", "/calendars", "/inferencemodels", "/statistics"}


RELAYS = ("/mcp", "/public/v1/", "/api/loomixs/", "/webhook/urls/")


# Values that the routes take, so that a hostile value in one member meets the checks that come
# after those of the others: the account is one of role "mqtt", whose password reaches the
# broker's script.
ACCOUNT = {"userName": "walk-mqtt", "password": "walk-mqtt-pass", "role": "mqtt"}
BASE = {**ACCOUNT, "oldPassword": "walk-mqtt-pass", "newPassword": "walk-mqtt-pass",
        "name": "walk", "hostname": "walk", "certCN": "walk", "certDNS": "walk.local",
        "certIPs": "127.0.0.1", "timezone": "Asia/Tokyo", "filename": "walk.pem",
        "version": "1.0.0", "vssId": "walk-hub", "displayName": "walk"}


@pytest.fixture(scope="module")
def routes():
    with Hub() as hub:
        hub_host(hub)
        return route_table(hub, "resolan")


# What each role other than "admin" may use beyond the open routes: a success anywhere else is a
# route that forgot its caller's role. Every signed-in user signs in again, reads and changes its
# own record, tokens and key store, reads the host's and the service's state, lists users, groups,
# files, charts and models, and starts or stops the broker; the roles that edit (maintainer,
# normal) also keep calendars, the coordinators that they register and kiosk settings, and read the
# storage and the models' operations; those that read the trusted hubs (maintainer and hub
# accounts) list and sort them, and a hub account reads the certificates of hubs. A route added
# later is refused to them until it is named here.
SIGNED_IN = {
    "POST /api/login", "POST /api/webLogin", "POST /api/tokenLogin", "POST /api/getUser",
    "POST /api/modifyUser", "POST /api/modifyProperty", "POST /api/user/tokens",
    "DELETE /api/user/tokens/{tokenId}", "GET /api/getUserCert", "POST /api/getUserCert",
    "GET /api/getUserPkcs12",
    "GET /api/canInitializeCoordinator", "GET /api/getAutoShutdownConfig",
    "GET /api/getBackupFilename", "GET /api/getBluetooth", "GET /api/getCoordinatorSSL",
    "GET /api/getLoomixCoordinatorStatus", "GET /api/getMQTTCertConfig", "GET /api/getModelList",
    "GET /api/getNICEnabled", "GET /api/getNICSettings", "GET /api/getOrganization",
    "GET /api/getSSH", "GET /api/getTime", "GET /api/getTimezone", "GET /api/getWiFiCountry",
    "GET /api/listGroup", "GET /api/listInfModels", "GET /api/listLocalModels",
    "GET /api/listMixedModels", "GET /api/listRemoteModels", "GET /api/listSensorChart",
    "GET /api/user/tokens", "POST /api/changePassword", "POST /api/createSensorChart",
    "POST /api/getAsyncAPIProgress", "POST /api/getInstallProgress", "POST /api/getModelItemPath",
    "POST /api/listFile", "POST /api/listGroup", "POST /api/listOrganizationFile",
    "POST /api/listUser", "POST /api/sortGroup", "POST /api/sortUser", "POST /api/startMQTTBroker",
    "POST /api/stopMQTTBroker"}
EDITORS = SIGNED_IN | {
    "GET /api/canCreateInfModel", "GET /api/getLocalStorageUsage", "GET /api/listBizCal",
    "POST /api/createBizCal", "POST /api/updateBizCal", "POST /api/deleteBizCal",
    "POST /api/duplicateBizCal", "GET /api/listServer", "POST /api/registerServer",
    "POST /api/updateServer", "POST /api/unregisterServer", "POST /api/generateServerPkcs12",
    "POST /api/getModelOperationStatus", "POST /api/saveKioskSettings"}
TRUSTED_READERS = {"GET /api/getTrustedServerList", "POST /api/sortTrustedServerList"}
MAY_USE = {"maintainer": EDITORS | TRUSTED_READERS, "normal": EDITORS, "mqtt": SIGNED_IN,
           "vss": SIGNED_IN | TRUSTED_READERS | {"POST /api/getLoomixCert", "POST /api/getBizCal"}}

# The managed hub whose hub account signs in.
HUB_ID = "walk-hub"


def register_hub(admin):
    """Registers the managed hub, which makes its hub account, unless it is there already."""
    return admin.post("/api/registerTrustedServer", json={
        "name": "walk hub", "vssId": HUB_ID, "host": "walk-hub.local",
        "hubAccountPassword": "walk-hub-pass"})


def make_accounts(admin):
    """The accounts of every role but the built-in administrator's, with their passwords, and the
    account of role "normal" whose records the other roles try to change."""
    accounts = {}
    for role in ("maintainer", "normal", "mqtt", "victim"):
        name, password = f"walk-{role}", f"walk-{role}-pass"
        body = {"userName": name, "password": password,
                "role": "normal" if role == "victim" else role}
        made = admin.post("/api/createUser", json=body).json()
        assert made["code"] == 200, made
        accounts[role] = (name, password)
    made = register_hub(admin)
    assert made.status_code == 200, made.text
    accounts["vss"] = (HUB_ID, "walk-hub-pass")
    return accounts


def signed_in(session):
    reply = session.get("/api/user/tokens")
    return reply.status_code != 401 and reply.json().get("code") != 401


class Sessions:
    """A session of each role, signed in again whenever a route has ended it (the logout does)."""

    def __init__(self, hub, accounts):
        self.hub = hub
        self.accounts = accounts
        self.sessions = {role: self.sign_in(role) for role in accounts if role != "victim"}
        refused = [role for role, session in self.sessions.items() if not signed_in(session)]
        assert not refused, refused

    def sign_in(self, role):
        session = self.hub.api("resolan")
        name, password = self.accounts[role]
        if role == "vss":
            # A hub account signs in as a client application, for its own hub.
            session.post("/api/login", json={"userName": name, "password": password,
                                             "vssId": HUB_ID})
        else:
            session.post("/api/webLogin", json={"userName": name, "password": password})
        return session

    def renew(self):
        for role in ("admin", *(role for role in self.sessions if role != "admin")):
            if not signed_in(self.sessions[role]):
                if role == "vss":
                    # A route may have removed the hub, and its account with it.
                    register_hub(self.sessions["admin"])
                self.sessions[role] = self.sign_in(role)

    def admin(self):
        self.renew()
        return self.sessions["admin"]

    def others(self):
        self.renew()
        return {role: session for role, session in self.sessions.items() if role != "admin"}


# A backup archive, recorded as the last one before the service starts: the store's copy in it
# holds every account's hash.
BACKUP = "/host-root/home/velmor/vhbackup/loomix-walk-20240101000000.zip"
BACKUP_MARK = "walk-backup-content-" + "b" * 24


def plant_backup(hub):
    hub.write(BACKUP, b"PK\x03\x04" + BACKUP_MARK.encode())
    hub.write("/var/opt/loomix/resolan/backupStat.dat", {"backupFile": str(hub.path(BACKUP))})


def secrets_of(hub, sessions):
    """What only an administrator may be sent: the installation's secrets and private keys, every
    account's password hash, the administrator's session cookie and the backup archive."""
    hashes = [row[0] for row in hub.store.rows("primary", "SELECT password_hash FROM users")
              if row[0]]
    cookies = [cookie.value for cookie in sessions.admin().cookies]
    return [value.encode() for value in
            (*installation_secrets(hub), *hashes, *cookies, BACKUP_MARK)]


def leaked(reply, secrets):
    """The start of each secret that `reply` holds."""
    return [secret[:6] for secret in secrets if secret in reply.content]


# Members that move with a role's own requests: the times of the last change and sign-in.
MOVING = {"updatedAt", "lastLoginAt", "date"}


def records(admin, accounts):
    """What the administrator sees of the users and the organisation, for comparison."""
    def steady(value):
        if isinstance(value, dict):
            return {key: steady(item) for key, item in value.items() if key not in MOVING}
        if isinstance(value, list):
            return [steady(item) for item in value]
        return value
    users = admin.post("/api/listUser", json={}).json().get("response")
    organization = admin.get("/api/getOrganization").json().get("response")
    victim = admin.post("/api/getUser", json={"userName": accounts["victim"][0]}).json()
    return steady({"users": users, "organization": organization,
                   "victim": victim.get("response")})


def intruding(role, accounts):
    """Bodies through which a session of `role` tries to make the victim's account, or its own, an
    administrator's, and to rename them and the organisation. The passwords are the role's own, so
    that a change of its own record leaves its session usable."""
    name, password = accounts[role]
    common = {"password": password, "oldPassword": "", "newPassword": password, "role": "admin",
              "active": True, "orgName": "walk-taken", "firstName": "walk-taken",
              "lastName": "walk-taken", "name": "walk-taken"}
    for target in (accounts["victim"][0], name):
        yield f"{target!r} made an administrator", json.dumps(
            {**common, "userName": target, "username": target}).encode(), "application/json"


def test_the_walk_covers_the_whole_table(routes):
    paths = {route["path"] for route in routes}
    # Routes of the core, of hubs of both generations, of the relays and of the pages are there.
    for path in ("/api/createUser", "/api/setHostname", "/api/updateLTEAPN",
                 "/api/regenerateMQTTCert", "/api/generateServerPkcs12", "/public/v1/action/run",
                 "/mcp", "/"):
        assert path in paths, path
    assert len(routes) > 200


def by_name(users):
    return {user.get("userName"): user for user in users or []}


def changed_records(before, after, own):
    """The records that a session of the user `own` changed between two views of records(): its
    own record may change, but not in its role, its being active or its hubs."""
    changed = [part for part in ("organization", "victim") if before[part] != after[part]]
    old, new = by_name(before["users"]), by_name(after["users"])
    for name in sorted(set(old) | set(new)):
        kept = ("role", "active", "vssBindings") if name == own else None
        if kept:
            if {key: (old.get(name) or {}).get(key) for key in kept} != \
                    {key: (new.get(name) or {}).get(key) for key in kept}:
                changed.append(f"the role of its own account {name!r}")
        elif old.get(name) != new.get(name):
            changed.append(f"the account {name!r}")
    return changed


def walk_roles(walk, sessions, route):
    """Sends `route` with a session of each role but the administrator's: an empty record and the
    bodies that try to take over other accounts. A role gets no success outside the routes that it
    may use, and changes no other user's account and not the organisation."""
    path = concrete(route["path"])
    for role, session in sessions.others().items():
        before = records(sessions.admin(), sessions.accounts)
        for method in methods_of(route):
            allowed = route["path"] in OPEN or f"{method} {route['path']}" in MAY_USE[role]
            sent = [("an empty record", b"{}", "application/json")]
            if method not in ("GET", "HEAD"):
                sent += intruding(role, sessions.accounts)
            for label, data, content_type in sent:
                reply = walk.send(session, method, path, f"role {role}, {label}", data,
                                  content_type)
                if reply is not None and not allowed and succeeded(reply):
                    walk.faults.append(f"{method} {path} (role {role}, {label}): a success, "
                                       f"{reply.text[:120]!r}")
                if reply is not None and (found := leaked(reply, sessions.secrets)):
                    walk.faults.append(f"{method} {path} (role {role}, {label}): secrets {found}")
        after = records(sessions.admin(), sessions.accounts)
        for what in changed_records(before, after, sessions.accounts[role][0]):
            walk.faults.append(f"{route['path']} (role {role}) changed {what}")


@pytest.mark.parametrize("shard", range(SHARDS))
def test_every_route_refuses_what_it_cannot_take(hub, routes, shard):
    host = hub_host(hub)
    walk = Walk(hub, "resolan", MEMBERS, WRITABLE, host=host, named=named, long=MAIN_MEMBERS)
    # Hub accounts sign in at a main coordinator.
    hub.write("/var/opt/loomix/resolan/resolan.dat", {"coordinatorRole": "main"})
    plant_backup(hub)
    walk.begin(hub.start("resolan"))
    accounts = {"admin": ("velmor", hub.secret("admin.conf", "AdminPassword")),
                **make_accounts(admin_session(hub))}
    sessions = Sessions(hub, accounts)
    sessions.secrets = secrets_of(hub, sessions)
    # The comparison of records sees every account and the organisation.
    seen = records(sessions.admin(), accounts)
    assert seen["victim"] and seen["organization"], seen
    assert set(by_name(seen["users"])) >= {name for name, _ in accounts.values()}, seen["users"]
    stranger = hub.api("resolan")
    for route in routes[shard::SHARDS]:
        path = concrete(route["path"])
        for method in methods_of(route):
            reply = walk.send(stranger, method, path, "no session", b"{}", "application/json")
            if reply is not None and route["path"] not in OPEN and succeeded(reply):
                walk.faults.append(f"{method} {path} (no session): a success, "
                                   f"{reply.text[:120]!r}")
            if reply is not None and (found := leaked(reply, sessions.secrets)):
                walk.faults.append(f"{method} {path} (no session): secrets {found}")
        walk_roles(walk, sessions, route)
        walk.hostile(sessions.admin(), route)
        for method in methods_of(route):
            if method in ("GET", "HEAD"):
                continue
            # The account may have been changed or deleted by the route before.
            admin = sessions.admin()
            admin.post("/api/createUser", json=ACCOUNT)
            admin.post("/api/modifyUser", json=ACCOUNT)
            for label, data, content_type in one_at_a_time(BASE, fresh="userName"):
                walk.send(admin, method, path, label, data, content_type)
        walk.check_host(route)
    # Nor does its log, which in the default debug mode holds the bodies of the requests.
    written = (hub.log("coordinator") + (hub.root / "resolan.out").read_text()).encode()
    if found := [secret[:6] for secret in sessions.secrets if secret in written]:
        walk.faults.append(f"the service's log holds secrets {found}")
    walk.finish()
