"""Who a name is, and the lists that the coordinator stores joined. A user name or hub ID names one
account whatever the case of its letters, for users, hub accounts and hub records alike, and no
member of a list stored joined may hold the list's separator. Each rule is tried on every route of
the service's own table, as the walk of every route is (test_resolan_walk.py), with the store
examined after each route."""

import datetime
import hashlib
import itertools
import json

import pytest

from support.hub import Hub
from support.resolan import MEMBERS, admin_session, hub_host
from support.walk import concrete, methods_of, route_table, succeeded

pytestmark = pytest.mark.coordinator_stores


def node_token(hub, text):
    moment = datetime.datetime.now(datetime.timezone.utc).strftime("%y%m%d%H%M")
    subject = hub.secret("federation.conf", "NodeSubject") + text
    return hashlib.sha256((subject + moment).encode()).hexdigest()


def rows(hub, query, *arguments):
    return hub.store.rows("primary", query, *arguments)


def register_node(hub, hub_id, password, name="node"):
    return hub.api("resolan").post("/api/registerNode", json={
        "accessToken": node_token(hub, name), "name": name, "vssId": hub_id,
        "host": "node.local", "hubAccountPassword": password})


def hub_login(hub, name, password, hub_id):
    reply = hub.api("resolan").post("/api/login", json={"userName": name, "password": password,
                                                       "vssId": hub_id})
    return reply.json()["code"]


@pytest.fixture
def coordinator(hub):
    hub_host(hub)
    # Hub accounts sign in at a main coordinator.
    hub.write("/var/opt/loomix/resolan/resolan.dat", {"coordinatorRole": "main"})
    hub.start("resolan")
    return hub


@pytest.fixture
def admin(coordinator):
    return admin_session(coordinator)


def test_a_hub_id_in_other_letters_is_the_hub_that_it_names(coordinator, admin):
    made = register_node(coordinator, "hub-b", "hub-pass-1")
    assert made.status_code == 200, made.text
    for taken in (register_node(coordinator, "HUB-B", "attacker1"),
                  admin.post("/api/registerTrustedServer", json={
                      "name": "x", "vssId": "Hub-B", "host": "x.local",
                      "hubAccountPassword": "attacker1"})):
        assert (taken.status_code, taken.json()) == (400, "already exists")
    assert rows(coordinator, "SELECT count(*) FROM vsses") == [(1,)]
    assert rows(coordinator, "SELECT username FROM users WHERE role = 'vss'") == [("hub-b",)]
    assert hub_login(coordinator, "hub-b", "hub-pass-1", "hub-b") == 200
    assert hub_login(coordinator, "hub-b", "attacker1", "hub-b") == 401
    # The hub is found in any letters, by its account too.
    assert hub_login(coordinator, "HUB-B", "hub-pass-1", "HUB-B") == 200
    assert admin.get("/api/loomixBlockchainSettings",
                     params={"vssId": "HUB-B"}).json()["vssId"] == "HUB-B"
    # A person's name in other letters is taken by the hub, and the hub's by a person.
    person = admin.post("/api/createUser", json={"userName": "HUB-B", "password": "person-1"})
    assert person.json()["code"] == 403
    admin.post("/api/createUser", json={"userName": "user-c", "password": "person-1"})
    assert register_node(coordinator, "USER-C", "attacker1").json() == "already exists"
    # A hub asks for the certificates of the users that it admits by the names that it holds.
    hub = coordinator.api("resolan")
    hub.post("/api/login", json={"userName": "hub-b", "password": "hub-pass-1", "vssId": "hub-b"})
    certificates = hub.post("/api/getUserCert", json={"users": ["USER-C", "nobody"]}).json()
    assert [entry["username"] for entry in certificates["response"]] == ["user-c"], certificates
    group = admin.post("/api/createGroup", json={"groupName": "g", "users": ["USER-C", "user-c"]})
    assert [user["userName"] for user in group.json()["response"][0]["users"]] == ["user-c"]


def test_a_hub_id_that_holds_the_separator_of_a_hub_accounts_bindings_is_refused(coordinator,
                                                                                 admin):
    assert register_node(coordinator, "hub-v", "hub-pass-1").status_code == 200
    split = register_node(coordinator, "hub-v,zz", "attacker1", name="intruder")
    assert (split.status_code, split.json()) == (400, "invalid Hub ID")
    assert hub_login(coordinator, "hub-v,zz", "attacker1", "hub-v") == 401
    assert rows(coordinator, "SELECT count(*) FROM users WHERE role = 'vss'") == [(1,)]

    hub = admin.get("/api/getTrustedServerList").json()
    renamed = admin.post("/api/updateTrustedServer", json={"id": hub[0]["id"], "vssId": "a,hub-v"})
    assert (renamed.status_code, renamed.json()) == (400, "invalid Hub ID")
    for change in ({"userName": "acct-1", "password": "password-1", "role": "vss",
                    "vssBindings": ["hub-v,zz"]},
                   {"userName": "a,b", "password": "password-1"}):
        assert admin.post("/api/createUser", json=change).json()["code"] == 400, change
    assert admin.post("/api/createUser", json={"userName": "acct-2", "password": "password-1",
                                               "role": "vss"}).json()["code"] == 200
    rebound = admin.post("/api/modifyUser", json={"userName": "acct-2",
                                                  "vssBindings": ["hub-v,zz"]})
    assert rebound.json()["code"] == 400
    assert rows(coordinator, "SELECT vss_bindings FROM users WHERE username = 'acct-2'") == [("",)]


def test_a_name_that_an_older_store_holds_in_two_spellings_stays_two_users(coordinator, admin):
    for name in ("kim", "kimi"):
        assert admin.post("/api/createUser", json={"userName": name, "password": "password-k",
                                                   "firstName": name}).json()["code"] == 200
    coordinator.store.execute("primary", "UPDATE users SET username = 'Kim' WHERE username = ?",
                              "kimi")
    # The exact spelling first, else the oldest holder.
    for asked, first_name in (("kim", "kim"), ("Kim", "kimi"), ("KIM", "kim")):
        reply = admin.post("/api/getUser", json={"userName": asked}).json()
        assert reply["response"][0]["firstName"] == first_name, asked
    person = coordinator.api("resolan")
    assert person.post("/api/webLogin", json={"userName": "KIM", "password": "password-k"}
                       ).json()["code"] == 200
    assert person.post("/api/getUser", json={"userName": "kim"}).json()["code"] == 200
    for path, body in (("/api/getUser", {}), ("/api/modifyProperty", {"property": {"a": "b"}}),
                       ("/api/modifyUser", {"firstName": "taken"})):
        reply = person.post(path, json={"userName": "Kim", **body}).json()
        assert reply["code"] == 403, (path, reply)
    assert rows(coordinator, "SELECT first_name, property FROM users WHERE username = 'Kim'") in (
        [("kimi", None)], [("kimi", b"")], [("kimi", "")])


def test_a_hub_that_an_older_store_holds_twice_in_other_letters_keeps_its_account(coordinator,
                                                                                  admin):
    assert register_node(coordinator, "hub-b", "hub-pass-1").status_code == 200
    # As an older version left it: "HUB-B" registered as a second hub with hub-b's account.
    coordinator.store.execute(
        "primary", "INSERT INTO vsses (uuid, created_at, updated_at, name, org_id, owner_id, "
        "property, loomix_id, loomix_account_id) SELECT 'legacy-hub', created_at, updated_at, "
        "name, org_id, owner_id, property, 'HUB-B', loomix_account_id FROM vsses "
        "WHERE loomix_id = 'hub-b'")
    views = {hub["vssId"]: hub for hub in admin.get("/api/getTrustedServerList").json()}
    assert set(views) == {"hub-b", "HUB-B"}
    gone = admin.post("/api/unregisterTrustedServer", json={"vssId": "HUB-B"})
    assert (gone.status_code, gone.json()) == (200, "success")
    assert [hub["vssId"] for hub in admin.get("/api/getTrustedServerList").json()] == ["hub-b"]
    assert hub_login(coordinator, "hub-b", "hub-pass-1", "hub-b") == 200
    # The last hub of the account takes it along.
    assert admin.post("/api/unregisterTrustedServer", json={"vssId": "hub-b"}).status_code == 200
    assert rows(coordinator, "SELECT count(*) FROM users WHERE role = 'vss'") == [(0,)]


# The routes of the service, read once for the module.
@pytest.fixture(scope="module")
def routes():
    with Hub() as hub:
        hub_host(hub)
        return route_table(hub, "resolan")


# The members of the service's request records that name a user or a hub, and the lists of names.
USER_MEMBERS = ("userName", "username", "usrname")
HUB_MEMBERS = ("vssId", "hubId", "HubId", "loomixId", "ServerId")
LIST_MEMBERS = ("users", "vssBindings", "accessibleUsers", "deviceIds", "groupIds", "supers",
                "subords")


class Service:
    """The running service with an administrator's session that signs in again when a route has
    ended it."""

    def __init__(self, hub):
        self.hub = hub
        self.session = admin_session(hub)

    def admin(self):
        reply = self.session.get("/api/user/tokens")
        if reply.status_code == 401 or reply.json().get("code") == 401:
            self.session = admin_session(self.hub)
        return self.session

    def send(self, route, bodies, params):
        for method in methods_of(route):
            path = concrete(route["path"])
            for body in bodies() if method not in ("GET", "HEAD") else [None]:
                self.admin().request(method, path, params=params, json=body,
                                     allow_redirects=False)


def taken_twice(hub):
    """The names that two holders hold in different letters: users, live managed hubs, and the
    hub accounts of live managed hubs."""
    users = rows(hub, "SELECT lower(username) FROM users GROUP BY lower(username) "
                      "HAVING count(*) > 1")
    hubs = rows(hub, "SELECT lower(loomix_id) FROM vsses WHERE deleted_at IS NULL AND "
                     "(owner_id = '' OR owner_id IS NULL) GROUP BY lower(loomix_id) "
                     "HAVING count(*) > 1")
    accounts = rows(hub, "SELECT loomix_account_id FROM vsses WHERE deleted_at IS NULL AND "
                         "loomix_account_id <> '' GROUP BY loomix_account_id HAVING count(*) > 1")
    return [f"user {name!r}" for (name,) in users] + [f"hub {name!r}" for (name,) in hubs] + [
        f"the hub account {account!r} of two hubs" for (account,) in accounts]


def respelled(hub):
    """The hub "hub-b" and its account, when a route has renamed them to the same name in other
    letters: that is no rename, and would have given the hub a new key pair too."""
    held = rows(hub, "SELECT loomix_id FROM vsses WHERE deleted_at IS NULL AND "
                     "lower(loomix_id) = 'hub-b' AND loomix_id <> 'hub-b'")
    accounts = rows(hub, "SELECT username FROM users WHERE role = 'vss' AND "
                         "lower(username) = 'hub-b' AND username <> 'hub-b'")
    return [f"hub 'hub-b' renamed {name!r}" for (name,) in held] + [
        f"the hub account 'hub-b' renamed {name!r}" for (name,) in accounts]


def test_no_route_gives_a_name_in_other_letters_a_second_holder(coordinator, routes):
    """Every route is sent, as the administrator, the names of a user and of a hub that exist in
    other letters, with what would make a new holder of them: a password, a hub's address and the
    node token. Afterwards no name has two holders, the hub keeps the spelling that it was given,
    and a route that took the name's holder away finds it made again for the next."""
    service = Service(coordinator)

    def ensure_holders():
        admin = service.admin()
        if not rows(coordinator, "SELECT 1 FROM vsses WHERE loomix_id = 'hub-b' AND "
                                 "deleted_at IS NULL"):
            made = admin.post("/api/registerTrustedServer", json={
                "name": "hub b", "vssId": "hub-b", "host": "hub-b.local",
                "hubAccountPassword": "hub-pass-1"})
            assert made.status_code == 200, made.text
        if not rows(coordinator, "SELECT 1 FROM users WHERE username = 'user-c'"):
            made = admin.post("/api/createUser", json={"userName": "user-c", "password": "password-c",
                                                      "role": "normal"})
            assert made.json()["code"] == 200, made.text

    def bodies():
        common = {"password": "attacker1", "hubAccountPassword": "attacker1", "name": "intruder",
                  "host": "intruder.local", "groupName": "intruders",
                  **{member: "HUB-B" for member in HUB_MEMBERS},
                  **{member: ["USER-C"] for member in LIST_MEMBERS}, "vssBindings": ["HUB-B"]}
        yield {**common, **{member: "USER-C" for member in USER_MEMBERS}, "role": "normal",
               "accessToken": node_token(coordinator, "intruder")}
        yield {**common, **{member: "HUB-B" for member in USER_MEMBERS}, "role": "vss",
               "accessToken": node_token(coordinator, "HUB-B")}
        # A node's own update, which names nothing but its hub.
        yield {"vssId": "HUB-B", "name": "intruder", "accessToken": node_token(coordinator, "HUB-B")}

    faults, seen = [], set()
    for route in routes:
        ensure_holders()
        service.send(route, bodies, {"vssId": "HUB-B", "userName": "USER-C"})
        for fault in set(taken_twice(coordinator) + respelled(coordinator)) - seen:
            faults.append(f"{route['path']}: {fault}")
            seen.add(fault)
    assert not faults, faults
    assert succeeded(service.admin().post("/api/listUser", json={}))


# A value that holds each separator with which the store joins a list: a member that is stored
# whole cannot split, and a fragment of it in a joined column is a member that split.
JOINED = "sep-a,sep-b:sep-c\tsep-d"
JOINED_COLUMNS = [("users", "vss_bindings"), ("users", "hb_access_codes"), ("vsses", "users"),
                  ("user_groups", "supers"), ("user_groups", "subords"),
                  ("user_sensor_charts", "device_ids")]


def split_members(hub):
    """How many rows of each joined column hold a piece of JOINED."""
    return {f"{table}.{column}": rows(hub, f"SELECT count(*) FROM {table} "
                                           f"WHERE {column} LIKE '%sep-a%'")[0][0]
            for table, column in JOINED_COLUMNS}


def test_no_route_stores_a_list_whose_member_would_split(coordinator, routes):
    """Every route is sent, as the administrator, a record whose lists each hold a member with
    the separators, with names that are new so that a route may make what it makes, and a record
    whose names hold them. No joined column then holds a piece of that member."""
    service = Service(coordinator)
    hub_record = service.admin().post("/api/registerTrustedServer", json={
        "name": "hub s", "vssId": "hub-s", "host": "hub-s.local", "hubAccountPassword": "pass-s"})
    assert hub_record.status_code == 200, hub_record.text
    fresh = itertools.count()

    def bodies():
        number = next(fresh)
        common = {"password": "pass-s-1", "hubAccountPassword": "pass-s-1", "name": "sep",
                  "host": "sep.local", "role": "vss", "groupName": f"sep-group-{number}",
                  "title": "sep", "accessToken": node_token(coordinator, "sep")}
        yield {**common, **{member: f"sep-user-{number}" for member in USER_MEMBERS},
               **{member: "hub-s" for member in HUB_MEMBERS},
               **{member: [JOINED] for member in LIST_MEMBERS}}
        yield {**common, **{member: JOINED for member in USER_MEMBERS + HUB_MEMBERS}}

    faults, before = [], split_members(coordinator)
    for route in routes:
        service.send(route, bodies, {"vssId": JOINED, "userName": JOINED})
        after = split_members(coordinator)
        faults += [f"{route['path']}: {column} holds it split" for column in after
                   if after[column] > before[column]]
        before = after
    assert not faults, faults
    assert json.loads(service.admin().get("/api/loomixAccessControlSettings",
                                          params={"vssId": "hub-s"}).text)["vssId"] == "hub-s"


# The read-back walk sends the most, in shards that run side by side.
SHARDS = 2

# What the service must still read back after every route, for each kind of reader: its lists of
# users, groups, hubs, servers, charts, calendars, files and tokens, the organisation, and a
# hub's settings. A failure that was a success before the route is a record that the route
# accepted and that breaks a later read.
READS = {
    "admin": [("POST", "/api/listUser", {}), ("POST", "/api/sortUser", {}),
              ("POST", "/api/getUser", {"userName": "velmor"}), ("GET", "/api/listGroup", None),
              ("POST", "/api/sortGroup", {}), ("GET", "/api/getTrustedServerList", None),
              ("POST", "/api/sortTrustedServerList", {"showUnactivated": True}),
              ("GET", "/api/listServer", None), ("GET", "/api/listSensorChart", None),
              ("GET", "/api/listBizCal", None), ("GET", "/api/getOrganization", None),
              ("POST", "/api/listFile", {"folder": "/"}),
              ("POST", "/api/listOrganizationFile", {"folder": "/"}),
              ("GET", "/api/user/tokens", None), ("GET", "/api/getKioskSettings", None),
              ("GET", "/api/loomixAccessControlSettings", {"vssId": "hub-r"}),
              ("GET", "/api/loomixBlockchainSettings", {"vssId": "hub-r"})],
    "normal": [("POST", "/api/listUser", {}), ("GET", "/api/listGroup", None),
               ("GET", "/api/listSensorChart", None), ("GET", "/api/listBizCal", None)],
    "vss": [("GET", "/api/getTrustedServerList", None),
            ("GET", "/api/loomixAccessControlSettings", {"vssId": "hub-r"})],
}

# The members that must hold what the routes take for a record to be stored at all; every other
# text holds the value tried.
STRUCTURE = {"password": "password-r", "newPassword": "password-r", "oldPassword": "",
             "hubAccountPassword": "password-r", "host": "walk.local", "role": "normal",
             "ipv4Addr": "10.0.0.9", "from": "", "to": "", "orderBy": "", "orderRule": "",
             "accessToken": "", "encpwd": "", "type": "", "mode": "", "version": "1.0.0",
             "timezone": "Asia/Tokyo", "country": "JP", "date": "", "time": ""}
# Just past what a short column of MariaDB holds, and, in the texts that are most often long,
# past what a text column there holds.
LONG = "r" * 300
DEPTH = 60
LONGER = "r" * 70_000
LONGER_MEMBERS = ("name", "title", "desc", "description", "firstName", "lastName", "groupName",
                  "gropuName", "text", "label", "detail")


def odd_bodies():
    """Records whose texts hold a value that a reader may not take back: a lone surrogate, which
    no UTF-8 text can hold, bytes that are no UTF-8, 300 characters (70,000 in some), lists of
    2,000 names, and lists nested DEPTH deep in every member.
    Names are new in each, so that routes that make a record make one."""
    numbering = itertools.count()
    texts = [name for name, kind in MEMBERS.items() if kind == "text"]

    def body(value, label, longer=None):
        number = next(numbering)
        record = {name: value for name in texts}
        record.update({name: longer for name in LONGER_MEMBERS if longer})
        record.update(STRUCTURE)
        record.update({"userName": f"odd-{number}-{value}"[:200], "vssId": f"odd-hub-{number}"})
        return label, json.dumps(record).encode()

    def raw(label):
        number = next(numbering)
        record = {name: f"odd-{number}-RAW" for name in texts}
        record.update(STRUCTURE)
        return label, json.dumps(record).encode().replace(b"RAW", b"\xff\xfe")

    def lists():
        number = next(numbering)
        record = {**STRUCTURE, "userName": f"odd-{number}", "vssId": f"odd-hub-{number}",
                  **{member: [f"odd-{index}" for index in range(2000)] for member in LIST_MEMBERS}}
        return "lists of 2,000 names", json.dumps(record).encode()

    def deep():
        nested = "odd"
        for _ in range(DEPTH):
            nested = [nested]
        record = {name: nested for name in MEMBERS}
        record.update(STRUCTURE)
        return f"lists {DEPTH} deep", json.dumps(record).encode()

    return [lambda: body("odd-\ud800", "a lone surrogate"), lambda: raw("bytes that are no UTF-8"),
            lambda: body(LONG, "long texts", LONGER), lists, deep]


def reads_failing(sessions):
    """The reads that fail, with their replies."""
    failing = {}
    for role, session in sessions.items():
        for method, path, body in READS[role]:
            if method == "GET":
                reply = session.get(path, params=body)
            else:
                reply = session.post(path, json=body)
            if not succeeded(reply):
                failing[f"{role} {method} {path}"] = f"{reply.status_code} {reply.text[:160]!r}"
    return failing


@pytest.mark.parametrize("shard", range(SHARDS))
def test_no_route_accepts_a_value_that_breaks_a_later_read(coordinator, routes, shard):
    """Every route is sent, as the administrator, records whose texts hold odd forms, lengths and
    depths; after each route every reader still reads what it read before."""
    service = Service(coordinator)
    admin = service.admin()
    made = admin.post("/api/registerTrustedServer", json={
        "name": "hub r", "vssId": "hub-r", "host": "hub-r.local", "hubAccountPassword": "pass-r"})
    assert made.status_code == 200, made.text
    assert admin.post("/api/createUser", json={"userName": "reader", "password": "password-r",
                                               "role": "normal"}).json()["code"] == 200

    def sessions():
        readers = {"admin": service.admin()}
        for role, name, password, login in (("normal", "reader", "password-r", "/api/webLogin"),
                                            ("vss", "hub-r", "pass-r", "/api/login")):
            session = coordinator.api("resolan")
            session.post(login, json={"userName": name, "password": password, "vssId": "hub-r"}
                         if role == "vss" else {"userName": name, "password": password})
            readers[role] = session
        return readers

    readers = sessions()
    before = reads_failing(readers)
    makers = odd_bodies()
    faults = []
    for route in routes[shard::SHARDS]:
        for method in methods_of(route):
            if method in ("GET", "HEAD"):
                continue
            for make in makers:
                _, data = make()
                service.admin().request(method, concrete(route["path"]), data=data,
                                        headers={"Content-Type": "application/json"},
                                        allow_redirects=False)
        failing = reads_failing(readers)
        if set(failing) - set(before):
            # A route may have changed a reader's password or removed its account or hub.
            readers = sessions()
            failing = reads_failing(readers)
        faults += [f"{route['path']}: {read}, {failing[read]}"
                   for read in sorted(set(failing) - set(before))]
        before = failing
    assert not faults, faults
