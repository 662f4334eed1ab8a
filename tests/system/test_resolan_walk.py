"""Every route of the administration service, tried as an attacker would: without a session, with
a session of each role, with a body that is no JSON, with members of the wrong type, with texts
that hold line breaks, NUL, paths, the name of a link or a megabyte, and with numbers at and past
the ends of their range.

The routes are the service's own table, written by the test program resolan_routes as the
service builds it on a hub of the second generation, so that a route added later is walked too.
The host's programs and the program folder's scripts are recording stand-ins that succeed. After
each route the test checks that the service still answers, that no reply is a failure that the
service does not name, that a visitor without a session has no success outside the open routes,
that no host program was handed a control character in an argument or a line of its input, and
that no file changed outside the folders that the service and the host's programs may write."""

import re

import pytest

from support.host import StandInHost
from support.hub import Hub, program
from support.resolan import admin_session
from support.walk import Walk, concrete, methods_of, one_at_a_time, route_table, succeeded

SHARDS = 8

# The names of the members of the service's request records, by the type they have there. A
# member that no route reads is ignored by the routes, so each body holds them all at once.
TEXT_MEMBERS = [
    "ContractNo", "Description", "DeviceId", "Hostname", "HubId", "IPAddr", "Id", "LoomixVersion",
    "Name", "OrgID", "PlatformOS", "ServerId", "Subdomain", "TimeZoneName", "Title", "Type", "Url",
    "accessToken", "acmeDomain", "addr", "address", "apn", "areaId", "areaName", "auth",
    "backupFile", "blockchainCredential", "cert", "certCN", "certDNS", "certIPs", "certName",
    "chartType", "color", "containsText", "contractNo", "coordinatorHost", "coordinatorRole",
    "country", "dataType", "date", "detail", "deviceId", "deviceName", "displayName", "dns",
    "domain", "encpwd", "engine", "enterPIN", "fileName", "filePath", "filename", "fingerprint",
    "firstName", "fontName", "gateway", "gropuName", "groupId", "groupName", "historyDataType",
    "hostname", "hubAccountId", "hubName", "hubPassword", "icon", "idName", "image", "key",
    "keyName", "kindId", "kindName", "label", "lang", "language", "lastName", "layerId",
    "layerName", "loomixId", "loomixVersion", "macAddr", "magic", "managedBy", "method",
    "modelName", "name", "newPassword", "oldPassword", "operation", "orderBy", "orderRule",
    "orgId", "orgName", "outputFormat", "ownerId", "parentId", "password", "path", "plat",
    "privateKey", "profileImage", "publicKey", "recognitionTask", "refreshToken", "role",
    "selectedAPN", "source", "ssid", "status", "subdomain", "text", "time", "timeUnit",
    "timezone", "tokenHash", "transition", "type", "unitText", "url", "userId", "userName",
    "username", "usrname", "uuid", "velmorLanguage", "velmorUser", "velmorVersion", "viewMode",
    "vver", "vssId", "hubAccountPassword", "wallpaperFilename", "wallpaperMimeType",
    "workgroupId", "version", "file", "folder", "mode", "interface", "zone", "description",
]
NUMBER_MEMBERS = [
    "FreeSpace", "Index", "Major", "Minor", "Patch", "channel", "code", "cosdInterval",
    "currentData", "expiry", "fileSize", "fontSize", "historyDataNumber", "httpPort", "httpsPort",
    "id", "lastRecords", "lastRowId", "layoutColumn", "layoutRow", "limit", "offset", "opacity",
    "order", "page", "per", "pid", "size", "slideDuration", "year",
]
MEMBERS = {**dict.fromkeys(TEXT_MEMBERS, "text"), **dict.fromkeys(NUMBER_MEMBERS, "number")}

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


def hub_host(hub):
    host = StandInHost(hub.root)
    for name in ("nsenter", "nmcli", "docker", "iw", "systemctl", "timedatectl", "bluetoothctl"):
        host.add(name)
    # The scripts of the program folder are recorded too, in place of the shipped ones.
    for script in host.scripts.glob("*.sh"):
        host.add(script.name, folder=host.scripts)
    host.host_file("etc/velmorhub.txt").parent.mkdir(parents=True, exist_ok=True)
    host.host_file("etc/velmorhub.txt").write_text("velmorhub2\n")
    host.host_file("etc/hostname").write_text("walker\n")
    hub.env.update(host.environment())
    hub.env["ANGULAR_UI_PATH"] = str(program("resolan").parent / "Public_cm")
    # The appliance's fixed pauses (the reboot after a reply, the Bluetooth controller's) at 1 %.
    hub.env["HOST_WAIT_PERCENT"] = "1"
    return host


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


def make_accounts(admin):
    """The accounts of every role but the built-in administrator's, with their passwords."""
    accounts = {}
    for role in ("maintainer", "normal", "vss", "mqtt"):
        name, password = f"walk-{role}", f"walk-{role}-pass"
        body = {"userName": name, "password": password, "role": role}
        if role == "vss":
            body["vssBindings"] = ["walk-hub"]
        made = admin.post("/api/createUser", json=body).json()
        assert made["code"] == 200, made
        accounts[role] = (name, password)
    return accounts


def signed_in(session):
    reply = session.get("/api/user/tokens")
    return reply.status_code != 401 and reply.json().get("code") != 401


class Sessions:
    """A session of each role, signed in again whenever a route has ended it (the logout does)."""

    def __init__(self, hub, accounts):
        self.hub = hub
        self.accounts = accounts
        self.sessions = {role: self.sign_in(role) for role in accounts}
        # The roles that may sign in through the web login at all.
        self.lasting = {role for role, session in self.sessions.items() if signed_in(session)}
        assert "admin" in self.lasting

    def sign_in(self, role):
        session = self.hub.api("resolan")
        name, password = self.accounts[role]
        session.post("/api/webLogin", json={"userName": name, "password": password})
        return session

    def renew(self):
        for role in self.lasting:
            if not signed_in(self.sessions[role]):
                self.sessions[role] = self.sign_in(role)

    def admin(self):
        self.renew()
        return self.sessions["admin"]


def test_the_walk_covers_the_whole_table(routes):
    paths = {route["path"] for route in routes}
    # Routes of the core, of hubs of both generations, of the relays and of the pages are there.
    for path in ("/api/createUser", "/api/setHostname", "/api/updateLTEAPN",
                 "/api/regenerateMQTTCert", "/api/generateServerPkcs12", "/public/v1/action/run",
                 "/mcp", "/"):
        assert path in paths, path
    assert len(routes) > 200


@pytest.mark.parametrize("shard", range(SHARDS))
def test_every_route_refuses_what_it_cannot_take(hub, routes, shard):
    host = hub_host(hub)
    walk = Walk(hub, "resolan", MEMBERS, WRITABLE, host=host, named=named, long=MAIN_MEMBERS)
    walk.begin(hub.start("resolan"))
    accounts = {"admin": ("velmor", hub.secret("admin.conf", "AdminPassword")),
                **make_accounts(admin_session(hub))}
    sessions = Sessions(hub, accounts)
    stranger = hub.api("resolan")
    for route in routes[shard::SHARDS]:
        path = concrete(route["path"])
        for method in methods_of(route):
            reply = walk.send(stranger, method, path, "no session", b"{}", "application/json")
            if reply is not None and route["path"] not in OPEN and succeeded(reply):
                walk.faults.append(f"{method} {path} (no session): a success, "
                                   f"{reply.text[:120]!r}")
            for role, session in sessions.sessions.items():
                walk.send(session, method, path, f"a session of role {role}", b"{}",
                          "application/json")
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
    walk.finish()
