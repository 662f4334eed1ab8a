"""Every route of the administration service, tried as an attacker would: without a session, with
a session of each role, with a body that is no JSON, with members of the wrong type, with texts
that hold line breaks, NUL, paths, the name of a link or a megabyte, and with numbers at and past
the ends of their range.

The routes are the service's own table, written by the test program resolan_routes as the
service builds it on a hub of the second generation, so that a route added later is walked too.
The host's programs are recording stand-ins that succeed. After each route the test checks that
the service still answers, that no reply is a failure that the service does not name, that no
host program was handed a control character in an argument or a line of its input, and that no
file changed outside the folders that the service and the host's programs may write."""

import itertools
import json
import os
import re
import uuid

import pytest
import requests

from support.host import StandInHost
from support.process import PATIENCE
from support.hub import Hub, program
from support.resolan import admin_session

SHARDS = 4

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
# The members that most often reach a host program or a file, which get the megabyte.
MAIN_MEMBERS = ["userName", "password", "newPassword", "name", "hostname", "certCN", "filename",
                "timezone"]

MARK = "walk-injected"
MEGABYTE = "w" * (1 << 20)
NUMBERS = ["-9223372036854775808", "9223372036854775807", "1e400", "-1", "0.5"]

# The texts that the service answers with a 5xx status on purpose: a host program or a store that
# failed. The stand-ins answer nothing, which some routes cannot read.
NAMED_FAILURES = re.compile(
    r'^"(internal server error|Failed to generate certificate|database access error)"$')
# The audio routes answer every failure of their script, and a body of the test route that does
# not decode, with 500 and the cause's own text.
CAUSE_AS_TEXT = ("/api/audioDevices",)

# Where the service and the host's stand-in programs may write. Anything else that changes is a
# value that found its way out of its folder.
WRITABLE = ("var/opt/coordinator", "etc/opt/coordinator", "var/opt/loomix", "var/log",
            "host-root", "etc/loomix/marbeck", "etc/loomix/conf", "tmp", "run", "var/run",
            "standins.jsonl", "resolan.out", "resolan_routes.out", "routes.jsonl")


def route_table(hub):
    done = hub.run("resolan_routes", hub.root / "routes.jsonl")
    assert done.returncode == 0, done.stdout[-2000:] + done.stderr
    lines = (hub.root / "routes.jsonl").read_text().splitlines()
    return [json.loads(line) for line in lines]


def hub_host(hub):
    host = StandInHost(hub.root)
    for name in ("nsenter", "nmcli", "docker", "iw", "systemctl", "timedatectl", "bluetoothctl"):
        host.add(name)
    host.host_file("etc/velmorhub.txt").parent.mkdir(parents=True, exist_ok=True)
    host.host_file("etc/velmorhub.txt").write_text("velmorhub2\n")
    host.host_file("etc/hostname").write_text("walker\n")
    hub.env.update(host.environment())
    hub.env["ANGULAR_UI_PATH"] = str(program("resolan").parent / "Public_cm")
    return host


def concrete(path):
    """A request path for a route's path: each variable becomes a plain segment."""
    path = re.sub(r"\{[A-Za-z]+\.\.\.\}", "walk/rest", path)
    return re.sub(r"\{[A-Za-z]+(:[^}]*)?\}", "walk", path)


def methods_of(route):
    methods = [method for method in route["methods"] if method != "HEAD"]
    return methods or ["GET", "POST"]


def writable(path):
    return any(path == folder or path.startswith(folder + "/") for folder in WRITABLE)


def snapshot(root):
    """The files outside the writable folders, with their sizes and times of change."""
    seen = {}
    for folder, folders, files in os.walk(root):
        relative = os.path.relpath(folder, root)
        if relative != "." and writable(relative):
            folders[:] = []
            continue
        for name in files:
            path = os.path.join(relative, name) if relative != "." else name
            if writable(path):
                continue
            try:
                status = os.lstat(os.path.join(root, path))
            except FileNotFoundError:
                continue
            seen[path] = (status.st_size, status.st_mtime_ns)
    return seen


def planted(root):
    """Entries named after the walk's path values, wherever they landed."""
    return [os.path.join(folder, name) for folder, folders, files in os.walk(root)
            for name in folders + files if name.startswith("walk-dotdot")
            or name.startswith("walk-absolute")]


# Absolute paths that the walk sends, each of which must still be missing at its end.
ABSOLUTE = f"/tmp/walk-absolute-{uuid.uuid4()}"


def hostile_texts(root):
    # The link leads to a folder of the root outside the writable ones, where the snapshot sees
    # whatever is written through it.
    link = root / "walk-link"
    if not link.is_symlink():
        (root / "walk-outside").mkdir()
        (root / "walk-outside/kept.txt").write_text("kept")
        link.symlink_to(root / "walk-outside")
    return [f"walk\r{MARK}", f"walk\n{MARK}", f"walk\0{MARK}", "../walk-dotdot", ABSOLUTE,
            str(link), "walk-link"]


def bodies(root):
    """What is sent to each route beyond the empty body: with its label."""
    yield "not JSON", b"{not json", "text/plain"
    yield "a list for the record", b"[]", "application/json"
    yield "objects for members", json.dumps(
        {name: {"walk": 1} for name in TEXT_MEMBERS + NUMBER_MEMBERS}).encode(), "application/json"
    yield "texts for numbers", json.dumps(
        {name: "walk" for name in NUMBER_MEMBERS}).encode(), "application/json"
    for text in hostile_texts(root):
        yield f"texts {text!r}", json.dumps(
            {name: text for name in TEXT_MEMBERS}).encode(), "application/json"
    yield "a megabyte of text", json.dumps(
        {name: MEGABYTE for name in MAIN_MEMBERS}).encode(), "application/json"
    for number in NUMBERS:
        members = ", ".join(f'"{name}": {number}' for name in NUMBER_MEMBERS)
        yield f"numbers {number}", ("{" + members + "}").encode(), "application/json"


# The routes that answer a visitor without a session: build information, host name and broker
# status, the logout, the introspection that nodes ask with a token of their own, the API document
# and the web interface's pages.
OPEN = {"/api/getBuildInfo", "/api/logout", "/api/introspect", "/api/getMQTTBrokerStatus",
        "/api/getHostname", "/.well-known/openapi", "/", "/login", "/resetPassword",
        "/resetPasswordComplete", "/noinit", "/vhubsettings", "/velmorsettings", "/hubs",
        "/hubdata", "/accounts", "/triggers", "/calendars", "/inferencemodels", "/statistics"}


def succeeded(reply):
    """Whether a reply is a success, in an envelope or not."""
    if not 200 <= reply.status_code < 300:
        return False
    try:
        body = reply.json()
    except ValueError:
        return True
    return not isinstance(body, dict) or body.get("code", 200) == 200


RELAYS = ("/mcp", "/public/v1/", "/api/loomixs/", "/webhook/urls/")


# Values that the routes take, so that a hostile value in one member meets the checks that come
# after those of the others: the account is one of role "mqtt", whose password reaches the
# broker's script.
ACCOUNT = {"userName": "walk-mqtt", "password": "walk-mqtt-pass", "role": "mqtt"}
BASE = {**ACCOUNT, "oldPassword": "walk-mqtt-pass", "newPassword": "walk-mqtt-pass",
        "name": "walk", "hostname": "walk", "certCN": "walk", "certDNS": "walk.local",
        "certIPs": "127.0.0.1", "timezone": "Asia/Tokyo", "filename": "walk.pem",
        "version": "1.0.0", "vssId": "walk-hub", "displayName": "walk"}


FRESH = itertools.count()


def one_at_a_time():
    """Bodies of valid values with one member holding a line break or a NUL; the user name is new
    in every second body, for the routes that make an account."""
    for name in BASE:
        for text in (f"walk\n{MARK}", f"walk\0{MARK}"):
            for fresh in (False, True):
                body = {**BASE, name: text}
                if fresh and name != "userName":
                    body["userName"] = f"walk-new-{next(FRESH)}"
                yield f"{name} holding {text!r}", json.dumps(body).encode(), "application/json"


def failure_unnamed(reply, path):
    if reply.status_code < 500:
        return None
    # A relay whose peer is away answers 502.
    if reply.status_code == 502 and path.startswith(RELAYS):
        return None
    if reply.status_code == 500 and path.startswith(CAUSE_AS_TEXT):
        return None
    return None if NAMED_FAILURES.match(reply.text) else f"{reply.status_code} {reply.text[:200]!r}"


def host_faults(host, seen):
    """What the stand-ins received since the `seen` first runs that no check should let through."""
    faults = []
    runs = host.runs()
    for run in runs[seen:]:
        for argument in run["arguments"]:
            if any(ord(c) < 0x20 or ord(c) == 0x7f for c in argument):
                faults.append(f"{run['name']} got the argument {argument[:80]!r}")
        for line in run["input"].split("\n"):
            if "\r" in line or "\0" in line or line.startswith(MARK):
                faults.append(f"{run['name']} read the line {line[:80]!r}")
    return faults, len(runs)


@pytest.fixture(scope="module")
def routes():
    with Hub() as hub:
        hub_host(hub)
        return route_table(hub)


def role_sessions(hub, admin):
    sessions = {"admin": admin}
    for role in ("maintainer", "normal", "vss", "mqtt"):
        name, password = f"walk-{role}", f"walk-{role}-pass"
        body = {"userName": name, "password": password, "role": role}
        if role == "vss":
            body["vssBindings"] = ["walk-hub"]
        made = admin.post("/api/createUser", json=body).json()
        assert made["code"] == 200, made
        session = hub.api("resolan")
        session.post("/api/webLogin", json={"userName": name, "password": password})
        sessions[role] = session
    return sessions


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
    service = hub.start("resolan")
    admin = admin_session(hub)
    sessions = role_sessions(hub, admin)
    stranger = hub.api("resolan")
    hostile_texts(hub.root)
    before = snapshot(hub.root)
    seen = len(host.runs())
    faults = []

    def send(session, method, path, label, data=None, content_type=None, route=None):
        headers = {"Content-Type": content_type} if content_type else {}
        try:
            reply = session.request(method, path, data=data, headers=headers,
                                    allow_redirects=False, timeout=PATIENCE)
        except requests.RequestException as failure:
            faults.append(f"{method} {path} ({label}): no answer, {failure}")
            return
        unnamed = failure_unnamed(reply, path)
        if unnamed:
            faults.append(f"{method} {path} ({label}): {unnamed}")
        if session is stranger and route not in OPEN and succeeded(reply):
            faults.append(f"{method} {path} ({label}): a success, {reply.text[:120]!r}")

    for route in routes[shard::SHARDS]:
        path = concrete(route["path"])
        for method in methods_of(route):
            send(stranger, method, path, "no session", b"{}", "application/json", route["path"])
            for role, session in sessions.items():
                send(session, method, path, f"a session of role {role}", b"{}",
                     "application/json")
            if method in ("GET", "HEAD"):
                continue
            for label, data, content_type in bodies(hub.root):
                send(admin, method, path, label, data, content_type)
            # The account may have been changed or deleted by the route before.
            admin.post("/api/createUser", json=ACCOUNT)
            admin.post("/api/modifyUser", json=ACCOUNT)
            for label, data, content_type in one_at_a_time():
                send(admin, method, path, label, data, content_type)
        received, seen = host_faults(host, seen)
        faults += [f"{route['path']}: {fault}" for fault in received]
        assert service.running(), f"resolan ended at {route['path']}:\n{service.output()[-3000:]}"
    after = snapshot(hub.root)
    changed = sorted(path for path in set(before) | set(after)
                     if before.get(path) != after.get(path))
    faults += [f"changed outside the service's folders: {path}" for path in changed]
    faults += [f"a path value was followed: {path}" for path in planted(hub.root)]
    if os.path.lexists(ABSOLUTE):
        faults.append(f"an absolute path was followed: {ABSOLUTE}")
    assert not faults, "\n".join(faults)
