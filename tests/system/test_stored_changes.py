"""Changes of one stored thing at once, through the routes of the programs that store what clients
send (see support/pairs.py): two creations of one name, a change and a deletion, two renames onto
one name, two changes of different fields. Each ends as one order of the two would, and no reply
says done for a change that is not there.

The pairs are made from each daemon's own route table, so that a store's routes added later, or a
file area, a kind of trigger, are tried too; a changing route of a store that no pair tries fails
the coverage check until it is given one or a reason."""

import base64
import contextlib
import json
import re
import sqlite3
import time
import uuid

import pytest

from support.actions import DATA
from support.cloud_account import CloudAccountService
from support.control import expect, snapshot
from support.host import StandInHost
from support.pairs import Pair, at_once, check_pairs
from support.hub import Hub
from support.resolan import admin_session, hub_host
from support.triggers import FOLDER as TRIGGERS
from support.walk import route_table, succeeded, table_fixture

CHANGING = {"POST", "PUT", "PATCH", "DELETE"}
MEDIA = "/var/opt/loomix/mediadata"
DOVERIN = "/var/opt/loomix/doverin"

# The folders of the control manager's file areas, by the key in their routes.
AREAS = {"mediadata": MEDIA, "actiondata": DATA}
# The folders of the kinds of trigger, and a trigger of each kind.
TRIGGER_KINDS = {
    "event": ("events", {"Name": "e", "Enable": False, "Action": "a", "KeyCondition": {
        "LayerId": "l", "Comparator": "int", "int": {"Type": "Any"}}}),
    "timer": ("timers", {"Name": "t", "Enable": False, "Action": "a", "Schedule": "@daily"}),
}

# The control manager's stores of what clients send, by the prefix of their routes. A changing
# route under one of them is tried by a pair, or named below with the reason why it is not.
STORES = ("/api/eventtriggers", "/api/timertriggers", "/api/baseproperties", "/api/actions/",
          "/api/fs/", "/api/action/data/")
# Routes of other stores that pairs try as well.
ALSO_PAIRED = ("/api/layout/areas/{area}",)
UNPAIRED = {
    ("POST", "/api/actions/run"): "runs an action and stores nothing",
    ("POST", "/api/actions/run-async"): "runs an action and stores nothing",
    ("POST", "/api/eventtriggers"): "makes a new identifier each time, so two never meet",
    ("POST", "/api/timertriggers"): "makes a new identifier each time, so two never meet",
    ("POST", "/api/baseproperties"): "makes a new identifier each time, so two never meet",
}


def stored_file(file, ident):
    """The file's content with its own identifier taken out, so that rounds compare; or None."""
    return file.read_bytes().replace(ident.encode(), b"ID") if file.exists() else None


def frozen(tree):
    return tuple(sorted(tree.items()))


def file_form(name, content, parent=""):
    return {"data": {"fileInfo": json.dumps({"Name": name, "ParentFolderPath": parent})},
            "files": {"fileContent": ("ignored", content)}}


def data_form(name, content, folder=""):
    return {"data": {"fileName": name, "folderPath": folder},
            "files": {"fileContent": ("ignored", content)}}


def renaming(old, new):
    return {"OldName": old, "NewName": new, "ParentFolderPath": "", "FolderPath": ""}


class Cases:
    """Fresh names for each round, below the folders that the pairs look at."""

    def __init__(self, hub):
        self.hub, self.count = hub, 0

    def fresh(self, folder):
        self.count += 1
        path = self.hub.path(f"{folder}/case{self.count}")
        path.mkdir(parents=True)
        return path, f"case{self.count}"


def trigger_pairs(hub, api, kind):
    folder, body = TRIGGER_KINDS[kind]
    root = f"/api/{kind}triggers"
    stored = hub.path(f"{TRIGGERS}/{folder}")

    def setup():
        made = expect(api.post(root, json=body), 201)
        return made["Id"]

    def state(ident):
        return stored_file(stored / f"{ident}.json", ident)

    def listen(session, ident):
        return session.put(f"{root}/{ident}/listen")

    def unlisten(session, ident):
        return session.put(f"{root}/{ident}/unlisten")

    def delete(session, ident):
        return session.delete(f"{root}/{ident}")

    def rename(session, ident):
        return session.put(f"{root}/{ident}", json={**body, "Name": "renamed"})

    return {
        ("PUT", f"{root}/{{id}}/listen"): Pair(f"{kind} listen vs delete", setup, listen, delete,
                                                state),
        ("PUT", f"{root}/{{id}}/unlisten"): Pair(f"{kind} unlisten vs delete", setup, unlisten,
                                                  delete, state),
        ("DELETE", f"{root}/{{id}}"): Pair(f"{kind} change vs delete", setup, rename, delete,
                                           state),
        ("PUT", f"{root}/{{id}}"): Pair(f"{kind} change vs listen", setup, rename, listen, state),
    }


def base_property_pairs(hub, api):
    stored = hub.path(f"{DOVERIN}/bases")

    def setup():
        return expect(api.post("/api/baseproperties", json={"Properties": {}}))["Id"]

    def state(ident):
        return stored_file(stored / f"{ident}.basp", ident)

    def change(session, ident):
        return session.put(f"/api/baseproperties/{ident}", json={"Name": "changed"})

    def delete(session, ident):
        return session.delete(f"/api/baseproperties/{ident}")

    return {("PUT", "/api/baseproperties/{id}"): Pair("base property change vs delete", setup,
                                                     change, delete, state),
            ("DELETE", "/api/baseproperties/{id}"): None}


def action_pairs(hub, api):
    stored = hub.path(f"{DOVERIN}/actions")
    cases = iter(range(1_000_000))

    def setup():
        ident = f"race{next(cases)}"
        expect(api.put(f"/api/actions/{ident}", json={"Components": []}))
        return ident

    def state(ident):
        return stored_file(stored / f"{ident}.acs", ident)

    def change(session, ident):
        return session.put(f"/api/actions/{ident}", json={"Components": [], "Name": "changed"})

    def delete(session, ident):
        return session.delete(f"/api/actions/{ident}")

    return {("PUT", "/api/actions/{id}"): Pair("action change vs delete", setup, change, delete,
                                              state),
            ("DELETE", "/api/actions/{id}"): None}


def tree_setup(cases, folder):
    """Makes, for each round, a fresh folder below `folder` with the files a and b and the folders x
    and y, and gives its path and its name as the API gives it."""
    def setup():
        path, name = cases.fresh(folder)
        (path / "a").write_bytes(b"a")
        (path / "b").write_bytes(b"b")
        (path / "x").mkdir()
        (path / "y").mkdir()
        return path, name
    return setup


def tree_state(case):
    return frozen(snapshot(case[0]))


def browsing_pairs(hub, key, cases):
    """The routes "/api/fs/KEY/...", which name a file by its folder and name."""
    root, folder = f"/api/fs/{key}", AREAS[key]
    big = 8 << 20  # Long enough to write that the two overlap.

    setup, state = tree_setup(cases, folder), tree_state

    def upload(content):
        def send(session, case):
            return session.post(f"{root}/file", **file_form("new.bin", content, case[1]))
        return send

    def rename(kind, old, new):
        def send(session, case):
            body = renaming(old, new)
            body["ParentFolderPath"] = case[1]
            return session.put(f"{root}/{kind}/rename", json=body)
        return send

    def make_folder(session, case):
        return session.post(f"{root}/folder", json={"Name": "new", "ParentFolderPath": case[1]})

    def delete_file(session, case):
        return session.delete(f"{root}/file", params={"path": f"{case[1]}/a"})

    def replace_file(session, case):
        return session.put(f"{root}/file", **file_form("a", b"replaced", case[1]))

    return {
        ("POST", f"{root}/file"): Pair(f"{key}: two uploads of one new name", setup,
                                       upload(b"A" * big), upload(b"B" * big), state, rounds=12),
        ("PUT", f"{root}/file/rename"): Pair(f"{key}: two file renames onto one name", setup,
                                             rename("file", "a", "c"), rename("file", "b", "c"),
                                             state),
        ("PUT", f"{root}/folder/rename"): Pair(f"{key}: two folder renames onto one name", setup,
                                               rename("folder", "x", "z"),
                                               rename("folder", "y", "z"), state),
        ("POST", f"{root}/folder"): Pair(f"{key}: two folders of one new name", setup,
                                         make_folder, make_folder, state),
        ("DELETE", f"{root}/file"): Pair(f"{key}: a replacement vs a deletion", setup,
                                         replace_file, delete_file, state),
        ("PUT", f"{root}/file"): None,
        ("DELETE", f"{root}/folder"): None,
    }


def action_data_pairs(hub, cases):
    """The routes "/api/action/data/...", the other face of the action data folder."""
    root = "/api/action/data"
    big = 8 << 20

    setup, state = tree_setup(cases, DATA), tree_state

    def upload(content):
        def send(session, case):
            return session.post(f"{root}/file", **data_form("new.bin", content, case[1]))
        return send

    def rename(kind, old, new):
        def send(session, case):
            body = {"OldName": old, "NewName": new, "FolderPath": case[1],
                    "ParentFolderPath": case[1]}
            return session.put(f"{root}/{kind}/rename", json=body)
        return send

    def make_folder(session, case):
        return session.post(f"{root}/folders", json={"Name": "new", "Path": case[1]})

    return {
        ("POST", f"{root}/file"): Pair("action data: two uploads of one new name", setup,
                                       upload(b"A" * big), upload(b"B" * big), state, rounds=12),
        ("PUT", f"{root}/file/rename"): Pair("action data: two file renames onto one name", setup,
                                             rename("file", "a", "c"), rename("file", "b", "c"),
                                             state),
        ("PUT", f"{root}/folders/rename"): Pair("action data: two folder renames onto one name",
                                                setup, rename("folders", "x", "z"),
                                                rename("folders", "y", "z"), state),
        ("POST", f"{root}/folders"): Pair("action data: two folders of one new name", setup,
                                          make_folder, make_folder, state),
        ("PUT", f"{root}/file"): None,
        ("DELETE", f"{root}/file"): None,
        ("DELETE", f"{root}/folders"): None,
    }


def area_pairs(hub, api):
    """The areas of the layout, whose changes name the fields that they change."""
    root = "/api/layout/areas"

    def setup():
        return expect(api.post(root, json={"DisplayName": "area", "NumOrder": 1}), 201)["Id"]

    def state(ident):
        reply = api.get(f"{root}/{ident}")
        if reply.status_code == 404:
            return None
        area = expect(reply)
        return (area["DisplayName"], area["NumOrder"])

    def rename(session, ident):
        return session.put(f"{root}/{ident}", json={"DisplayName": "renamed"})

    def reorder(session, ident):
        return session.put(f"{root}/{ident}", json={"NumOrder": 7})

    def delete(session, ident):
        return session.delete(f"{root}/{ident}")

    return {("PUT", f"{root}/{{area}}"): Pair("an area's name and order at once", setup, rename,
                                             reorder, state),
            ("DELETE", f"{root}/{{area}}"): Pair("an area changed and deleted at once", setup,
                                                rename, delete, state)}


routes = table_fixture("marbeck")


def changing_routes(routes, prefixes):
    return {(method, route["path"]) for route in routes for method in route["methods"]
            if method in CHANGING and route["path"].startswith(prefixes)}


def assert_every_change_is_paired(routes, stores, pairs, unpaired=()):
    """Each route of `routes` whose whole path `stores` matches, under a method that changes, has a
    pair or a stated reason for none, and each pair has its route."""
    changing = {(method, route["path"]) for route in routes for method in route["methods"]
                if method in CHANGING and stores.fullmatch(route["path"])}
    assert changing - set(pairs) - set(unpaired) == set()
    assert set(pairs) - changing == set()


def marbeck_pairs(hub, api, routes):
    """The pairs for the routes of the table; None marks a route that another route's pair tries
    with it."""
    paths = {route["path"] for route in routes}
    pairs, cases = {}, Cases(hub)
    for path in paths:
        if match := re.fullmatch(r"/api/(\w+)triggers/\{id\}/listen", path):
            pairs.update(trigger_pairs(hub, api, match.group(1)))
        if match := re.fullmatch(r"/api/fs/(\w+)/file", path):
            pairs.update(browsing_pairs(hub, match.group(1), cases))
    pairs.update(base_property_pairs(hub, api))
    pairs.update(action_pairs(hub, api))
    pairs.update(action_data_pairs(hub, cases))
    pairs.update(area_pairs(hub, api))
    return pairs


def test_every_changing_route_of_the_control_managers_stores_is_paired(hub, routes):
    pairs = marbeck_pairs(hub, None, routes)
    changing = changing_routes(routes, STORES)
    assert changing - set(pairs) - set(UNPAIRED) == set()
    changing |= {(method, path) for method, path in changing_routes(routes, ALSO_PAIRED)
                 if path in ALSO_PAIRED}
    # A pair of a route that is gone tries nothing.
    assert set(pairs) - changing == set()
    kinds = {match.group(1) for _, path in changing
             if (match := re.match(r"/api/(\w+)triggers", path))}
    assert kinds == set(TRIGGER_KINDS)


def test_changes_at_once_of_the_control_managers_stores_end_as_one_order(hub, routes):
    hub.start("marbeck")
    api = hub.api("marbeck")
    pairs = [pair for pair in marbeck_pairs(hub, api, routes).values() if pair]
    check_pairs([hub.api("marbeck"), hub.api("marbeck")], *pairs)


# The administration service's records that its routes change, by their changing routes, and the
# LTE access-point names, whose routes exist only on a hub with a modem.
ORGANIZATION = ("/api/uploadCompanyLogo", "/api/clearCompanyLogo", "/api/uploadWallpaper",
                "/api/clearWallpaper", "/api/setVelmorComAccount")
@pytest.fixture(scope="module")
def resolan_routes():
    with Hub() as hub:
        hub_host(hub)
        return route_table(hub, "resolan")


def envelope(reply):
    """The "response" of a successful envelope."""
    body = reply.json()
    assert (reply.status_code, body["code"]) == (200, 200), body
    return body["response"]


def organization_pairs(reader, cloud):
    """The organisation's pictures and cloud account, each written by a route of its own; `reader`
    is an administrator's session."""
    picture = {"logo": b"L" * (2 << 20), "wallpaper": b"W" * (2 << 20)}

    def setup():
        for name in ("CompanyLogo", "Wallpaper"):
            assert succeeded(reader.post(f"/api/clear{name}"))
        assert succeeded(reader.post("/api/setVelmorComAccount", json={"userName": ""}))

    def state(_):
        found = []
        for name in ("CompanyLogo", "Wallpaper"):
            reply = reader.get(f"/api/get{name}")
            found.append(reply.json()["response"][0]["image"] if succeeded(reply) else None)
        account = envelope(reader.get("/api/getVelmorComAccount"))[0]["userName"]
        return tuple(found) + (account,)

    def upload(name, content):
        def send(session, _):
            return session.post(f"/api/upload{name}",
                                json={"image": base64.b64encode(content).decode()})
        return send

    def set_account(session, _):
        return session.post("/api/setVelmorComAccount", json={
            "userName": cloud.user, "password": cloud.password})

    return {
        ("POST", "/api/uploadCompanyLogo"): Pair("a logo and a wallpaper at once", setup,
                                                 upload("CompanyLogo", picture["logo"]),
                                                 upload("Wallpaper", picture["wallpaper"]), state,
                                                 rounds=6),
        ("POST", "/api/setVelmorComAccount"): Pair("a logo while the cloud account is set", setup,
                                                   set_account,
                                                   upload("CompanyLogo", picture["logo"]), state,
                                                   rounds=2),
        ("POST", "/api/uploadWallpaper"): None,
        ("POST", "/api/clearCompanyLogo"): None,
        ("POST", "/api/clearWallpaper"): None,
    }


def cloud_account_pair(reader, cloud):
    """What the cloud calls sign in as after the account is checked and removed at once."""

    def setup():
        assert envelope(reader.post("/api/setVelmorComAccount", json={
            "userName": cloud.user, "password": cloud.password}))[0]["isValid"] is True

    def state(_):
        # Without an account the service sends nothing and lists nothing.
        return tuple(envelope(reader.get("/api/getModelList")) or ())

    def check(session, _):
        return session.get("/api/getVelmorComAccount")

    def remove(session, _):
        return session.post("/api/setVelmorComAccount", json={"userName": ""})

    return Pair("a removal of the cloud account during its check", setup, check, remove, state,
                rounds=2)


def cloud_login_pair(reader, cloud):
    """A web login through the cloud account while an administrator removes the account."""

    def logins():
        return sum(request.path == "/login" for request in cloud.requests)

    def setup():
        assert envelope(reader.post("/api/setVelmorComAccount", json={
            "userName": cloud.user, "password": cloud.password}))[0]["isValid"] is True
        return logins()

    def state(_):
        account = envelope(reader.get("/api/getVelmorComAccount"))[0]["userName"]
        return account, tuple(envelope(reader.get("/api/getModelList")) or ())

    def log_in(session, _):
        return session.post("/api/webLogin",
                            json={"userName": cloud.user, "password": cloud.password})

    def remove(session, logins_before):
        # While the login waits for the cloud, when it is under way; else at once.
        deadline = time.monotonic() + 5
        while logins() == logins_before and time.monotonic() < deadline:
            time.sleep(0.01)
        return session.post("/api/setVelmorComAccount", json={"userName": ""})

    return Pair("a removal of the cloud account during a web login through it", setup, log_in,
                remove, state, rounds=2)


# The administration service's records, by the changing routes of their stores: a verb that
# changes, then the record's name. A route of these that no pair tries is named below with why.
RESOLAN_RECORDS = re.compile(
    r"/api/(create|modify|update|delete|duplicate|save|upload|register|unregister)"
    r"(Group|SensorChart|BizCal|Kiosk\w*|Server|TrustedServer|User|(Organization|Feedback)?(Upload)?File)"
    r"|/api/(loomixBlockchainSettings|loomixAccessControlSettings|regenerateLoomixKeyPair)")
RESOLAN_UNPAIRED = {
    ("POST", "/api/createSensorChart"): "makes a new identifier each time, so two never meet",
    ("POST", "/api/duplicateSensorChart"): "makes a new identifier each time, so two never meet",
    ("POST", "/api/createBizCal"): "makes a new identifier each time, so two never meet",
    ("POST", "/api/duplicateBizCal"): "makes a new identifier each time, so two never meet",
    ("POST", "/api/registerServer"): "makes a new identifier each time, so two never meet",
}


def rows_of(hub, query, *arguments):
    return tuple(hub.store.rows("primary", query, *arguments))


def record_pairs(hub, reader):
    """The pairs of the records' routes; `reader` is an administrator's session that lays each
    case. None marks a route that another route's pair tries with it."""
    numbers = iter(range(1_000_000))

    def group(name, **links):
        body = envelope(reader.post("/api/createGroup", json={"groupName": name, **links}))
        return body[0]["groupId"]

    def group_state(ids):
        return tuple(rows_of(hub, "SELECT gropu_name, supers, subords FROM user_groups "
                                  "WHERE group_id = ?", ident) for ident in ids)

    def fresh_name():
        return f"case{next(numbers)}"

    def two_creations():
        return fresh_name()

    def create_group(session, name):
        return session.post("/api/createGroup", json={"groupName": name})

    def created_groups(name):
        return rows_of(hub, "SELECT count(*) FROM user_groups WHERE gropu_name = ?", name)

    def linked_group():
        top = group(fresh_name())
        return top, group(fresh_name(), supers=[top])

    def rename_group(session, case):
        return session.post("/api/modifyGroup", json={
            "groupId": case[1], "groupName": fresh_name() + "-renamed", "supers": [case[0]]})

    def delete_group(session, case):
        return session.post("/api/deleteGroup", json={"groupId": case[1]})

    def named(text, case):
        """The text with the case's own identifiers and names put as their places in it."""
        for place, ident in enumerate(case):
            text = text.replace(ident, str(place))
        return re.sub(r"case\d+", "name", text)

    def renamed_state(case):
        return named(repr(group_state(case)), case)

    def two_below():
        return group(fresh_name()), group(fresh_name()), group(fresh_name())

    def link_below(index):
        def send(session, case):
            return session.post("/api/modifyGroup", json={
                "groupId": case[index], "groupName": rows_of(
                    hub, "SELECT gropu_name FROM user_groups WHERE group_id = ?",
                    case[index])[0][0], "supers": [case[0]]})
        return send

    def below_state(case):
        ((top,),) = group_state([case[0]])
        return tuple(sorted(named(top[2] or "", case).split(",")))

    def chart():
        return envelope(reader.post("/api/createSensorChart", json={"title": "chart"}))[0]["uuid"]

    def change_chart(session, ident):
        return session.post("/api/updateSensorChart", json={"uuid": ident, "title": "changed"})

    def delete_chart(session, ident):
        return session.post("/api/deleteSensorChart", json={"uuid": ident})

    def chart_state(ident):
        return rows_of(hub, "SELECT title FROM user_sensor_charts WHERE uuid = ?", ident)

    def calendar():
        return envelope(reader.post("/api/createBizCal", json={"name": "calendar"}))[0]["uuid"]

    def change_calendar(session, ident):
        return session.post("/api/updateBizCal", json={"uuid": ident, "name": "changed"})

    def delete_calendar(session, ident):
        return session.post("/api/deleteBizCal", json={"uuid": ident})

    def calendar_state(ident):
        return rows_of(hub, "SELECT name, deleted_at IS NULL FROM biz_cal_models WHERE uuid = ?",
                       ident)

    def kiosk():
        hub.store.execute("primary", "DELETE FROM user_kiosk_settings")

    def save_kiosk(session, _):
        return session.post("/api/saveKioskSettings", json={"title": {"text": "Lobby"}})

    def upload_wallpaper(session, _):
        return session.post("/api/uploadKioskWallpaper",
                            data={"fileName": "sea.png", "mimeType": "image/png"},
                            files={"fileContent": ("x", b"\x89PNG picture")})

    def kiosk_state(_):
        return rows_of(hub, "SELECT title_text, wallpaper_filename FROM user_kiosk_settings")

    def server():
        return envelope(reader.post("/api/registerServer", json={
            "name": "edge", "property": {"vssId": fresh_name()}}))[0]["id"]

    def change_server(session, ident):
        return session.post("/api/updateServer", json={"id": ident, "name": "changed"})

    def delete_server(session, ident):
        return session.post("/api/unregisterServer", json={"id": ident})

    def server_state(ident):
        return rows_of(hub, "SELECT name, deleted_at IS NULL FROM vsses WHERE uuid = ?", ident)

    def create_user(session, name):
        return session.post("/api/createUser", json={"userName": name, "password": "pass-word1"})

    def created_users(name):
        return rows_of(hub, "SELECT count(*) FROM users WHERE username = ?", name)

    def user():
        name = fresh_name()
        assert succeeded(create_user(reader, name))
        return name

    def change_user(key):
        def send(session, name):
            return session.post("/api/modifyUser", json={"userName": name, key: "changed"})
        return send

    def delete_user(session, name):
        return session.post("/api/deleteUser", json={"userName": name})

    def user_state(name):
        return rows_of(hub, "SELECT first_name, last_name FROM users WHERE username = ?", name)

    def orphans():
        """The stored files that no record names."""
        named = {row[0] for row in rows_of(hub, "SELECT uuid FROM file_infos")}
        return sum(1 for path in hub.path("/var/opt/coordinator/data").rglob("*")
                   if path.is_file() and path.stem not in named)

    def file_pairs(kind):
        upload_route = f"/api/upload{kind}File"

        def upload(content):
            def send(session, name):
                return session.post(upload_route, data={
                    "filePath": "docs/", "fileName": name, "mimeType": "text/plain"},
                    files={"fileContent": ("ignored", content)})
            return send

        def uploaded():
            name = fresh_name()
            assert succeeded(upload(b"first")(reader, name))
            return name

        def delete(session, name):
            return session.post(f"/api/delete{kind}UploadFile",
                                json={"filePath": "docs/", "fileName": name})

        def state(name):
            return (rows_of(hub, "SELECT file_size FROM file_infos WHERE filename = ?", name),
                    orphans())

        big = 4 << 20
        pairs = {("POST", upload_route): Pair(f"two uploads of one new name ({kind or 'own'})",
                                              two_creations, upload(b"A" * big),
                                              upload(b"B" * (big + 1)), state, rounds=10)}
        if kind != "Feedback":
            pairs[("POST", f"/api/delete{kind}UploadFile")] = Pair(
                f"an upload replaced and deleted at once ({kind or 'own'})", uploaded,
                upload(b"C" * big), delete, state, rounds=10)
        return pairs

    def register_hub(session, hub_id):
        return session.post("/api/registerTrustedServer", json={
            "name": "hub", "vssId": hub_id, "host": f"{hub_id}.local",
            "hubAccountPassword": "hub-secret"})

    def registered(hub_id):
        return (rows_of(hub, "SELECT name FROM vsses WHERE loomix_id = ? AND deleted_at IS NULL",
                        hub_id),
                rows_of(hub, "SELECT count(*) FROM users WHERE username = ?", hub_id))

    def managed_hub():
        hub_id = fresh_name()
        assert succeeded(register_hub(reader, hub_id))
        return hub_id

    def rename_hub(session, hub_id):
        return session.post("/api/updateTrustedServer", json={"vssId": hub_id, "name": "renamed"})

    def unregister_hub(session, hub_id):
        return session.post("/api/unregisterTrustedServer", json={"vssId": hub_id})

    def blockchain(session, hub_id):
        return session.post("/api/loomixBlockchainSettings",
                            json={"vssId": hub_id, "sensorBlockEnabled": True})

    def access_control(session, hub_id):
        return session.post("/api/loomixAccessControlSettings",
                            json={"vssId": hub_id, "clientCertificateEnabled": True})

    def settings_state(hub_id):
        chain = reader.get("/api/loomixBlockchainSettings", params={"vssId": hub_id}).json()
        access = reader.get("/api/loomixAccessControlSettings", params={"vssId": hub_id}).json()
        return chain["sensorBlockEnabled"], access["clientCertificateEnabled"]

    def keyed_hub():
        hub_id = managed_hub()
        return hub_id, reader.get("/api/loomixBlockchainSettings",
                                  params={"vssId": hub_id}).json()["fingerprint"]

    def regenerate(session, case):
        return session.post("/api/regenerateLoomixKeyPair", json={"vssId": case[0]})

    def keyed_state(case):
        chain = reader.get("/api/loomixBlockchainSettings", params={"vssId": case[0]}).json()
        return chain["sensorBlockEnabled"], chain["fingerprint"] != case[1]

    return {
        ("POST", "/api/loomixBlockchainSettings"): Pair(
            "a hub's ledger and access settings at once", managed_hub, blockchain,
            access_control, settings_state, rounds=3),
        ("POST", "/api/loomixAccessControlSettings"): None,
        ("POST", "/api/regenerateLoomixKeyPair"): Pair(
            "a hub's key pair made anew beside its ledger settings", keyed_hub, regenerate,
            lambda session, case: blockchain(session, case[0]), keyed_state, rounds=3),
        # Each registration makes a key pair, which takes a while.
        ("POST", "/api/registerTrustedServer"): Pair("two hubs of one new hub ID", two_creations,
                                                     register_hub, register_hub, registered,
                                                     rounds=3),
        ("POST", "/api/updateTrustedServer"): Pair("a hub changed and unregistered at once",
                                                   managed_hub, rename_hub, unregister_hub,
                                                   registered, rounds=3),
        ("POST", "/api/unregisterTrustedServer"): None,
        **file_pairs(""), **file_pairs("Organization"), **file_pairs("Feedback"),
        ("POST", "/api/createUser"): Pair("two users of one new name", two_creations, create_user,
                                          create_user, created_users, rounds=3),
        ("POST", "/api/modifyUser"): Pair("two fields of a user changed at once", user,
                                          change_user("firstName"), change_user("lastName"),
                                          user_state, rounds=3),
        ("POST", "/api/deleteUser"): Pair("a user changed and deleted at once", user,
                                          change_user("firstName"), delete_user, user_state,
                                          rounds=3),
        ("POST", "/api/createGroup"): Pair("two groups of one new name", two_creations,
                                           create_group, create_group, created_groups),
        ("POST", "/api/modifyGroup"): Pair("two groups linked below one group at once", two_below,
                                           link_below(1), link_below(2), below_state),
        ("POST", "/api/deleteGroup"): Pair("a linked group changed and deleted at once",
                                           linked_group, rename_group, delete_group,
                                           renamed_state),
        ("POST", "/api/updateSensorChart"): Pair("a chart changed and deleted at once", chart,
                                                 change_chart, delete_chart, chart_state),
        ("POST", "/api/deleteSensorChart"): None,
        ("POST", "/api/updateBizCal"): Pair("a calendar changed and deleted at once", calendar,
                                            change_calendar, delete_calendar, calendar_state),
        ("POST", "/api/deleteBizCal"): None,
        ("POST", "/api/saveKioskSettings"): Pair("kiosk settings and wallpaper at once", kiosk,
                                                 save_kiosk, upload_wallpaper, kiosk_state),
        ("POST", "/api/uploadKioskWallpaper"): None,
        ("POST", "/api/updateServer"): Pair("a server changed and unregistered at once", server,
                                            change_server, delete_server, server_state),
        ("POST", "/api/unregisterServer"): None,
    }


def test_every_changing_route_of_the_administration_services_records_is_paired(resolan_routes):
    assert_every_change_is_paired(resolan_routes, RESOLAN_RECORDS, record_pairs(None, None),
                                  RESOLAN_UNPAIRED)


@pytest.mark.parametrize("route", sorted(path for (_, path), pair in record_pairs(None, None).items()
                                         if pair))
def test_changes_at_once_of_the_administration_services_records_end_as_one_order(hub, route):
    # A main coordinator, which registers hubs.
    hub.write("/var/opt/loomix/resolan/resolan.dat", {"coordinatorRole": "main"})
    hub.start("resolan")
    pair = record_pairs(hub, admin_session(hub))[("POST", route)]
    check_pairs([admin_session(hub), admin_session(hub)], pair)


def test_every_changing_route_of_the_organisation_is_paired(resolan_routes):
    organization = {("POST", path) for path in ORGANIZATION}
    assert changing_routes(resolan_routes, ORGANIZATION) == organization
    assert set(organization_pairs(None, None)) == organization


def test_changes_at_once_of_the_organisation_end_as_one_order(hub):
    with CloudAccountService(hub) as cloud:
        hub.start("resolan", env={"VELMOR_COM_URL": cloud.url,
                                  "SSL_CERT_FILE": str(hub.certificate)})
        sessions = [admin_session(hub), admin_session(hub)]
        pairs = [pair for pair in organization_pairs(admin_session(hub), cloud).values() if pair]
        check_pairs(sessions, pairs[0])
        # Each login of the cloud account takes long enough for the other request to come between.
        cloud.login_delay = 1
        check_pairs(sessions, *pairs[1:], cloud_account_pair(admin_session(hub), cloud),
                    cloud_login_pair(admin_session(hub), cloud))


# The LTE access-point names, one list file of the modem, whose routes a hub with a modem has.
APN_LIST = "/home/velmor/eg25g/eg25gctl.json"


def apn_pair(hub):
    listed = hub.path(APN_LIST)
    original = listed.read_text()

    def setup():
        listed.write_text(original)

    def state(_):
        return tuple(sorted(apn["apn name"] for apn in json.loads(listed.read_text())["apn list"]))

    def add(name):
        def send(session, _):
            return session.post("/api/updateLTEAPN", json={"apn name": name, "apn": f"{name}.x"})
        return send

    return Pair("two access-point names added at once", setup, add("first"), add("second"), state,
                rounds=20)


def test_changes_at_once_of_the_access_point_names_are_all_kept(hub):
    hub.write("/host-root/etc/velmorhub.txt", "velmorhub2\n")
    host = StandInHost(hub.root)
    hub.env.update(host.environment())
    hub.start("resolan")
    sessions = [admin_session(hub) for _ in range(12)]
    check_pairs(sessions[:2], apn_pair(hub))

    names = [f"carrier{n}" for n in range(12)]
    replies = at_once(sessions, [lambda session, _, n=n: session.post(
        "/api/updateLTEAPN", json={"apn name": names[n], "apn": "x"}) for n in range(12)], None)
    assert [reply.status_code for reply in replies] == [200] * 12
    listed = json.loads(hub.path(APN_LIST).read_text())["apn list"]
    assert set(names) <= {apn["apn name"] for apn in listed}


# The MQTT manager's records, by their routes. Creations make a new identifier each time, so that
# two never meet, except a webhook endpoint's path, which two endpoints may not share. The
# webhooks' own calls store readings, not records.
SANDROW_RECORDS = re.compile(r"/(mqtt/\w+|webhook/endpoints|virtuals)(/\{id\}.*)?")
SANDROW_UNPAIRED = {
    ("POST", path): "makes a new identifier each time, so two never meet"
    for path in ("/mqtt/certificates", "/mqtt/brokers", "/mqtt/topics", "/mqtt/virtuals",
                 "/virtuals")}
sandrow_routes = table_fixture("sandrow")


def sandrow_pairs(hub, api):
    """A pair for each changing route of the records but their creations: two changes of different
    fields, a change and a deletion, and for bindings a switch and a deletion."""
    def record_state(root):
        """The record as stored, without what differs from round to round."""
        def state(ident):
            reply = api.get(f"{root}/{ident}")
            if reply.status_code != 200:
                return reply.status_code, None
            record = {key: value for key, value in reply.json().items()
                      if key not in ("Id", "CustomPath", "Path", "BrokerId")}
            return reply.status_code, json.dumps(record, sort_keys=True)
        return state

    def make(root, body):
        return lambda: expect(api.post(root, json=body() if callable(body) else body), 201)["Id"]

    def change(root, body):
        return lambda session, ident: session.put(f"{root}/{ident}", json=body(ident))

    def delete(root):
        return lambda session, ident: session.delete(f"{root}/{ident}")

    # A topic's change is a whole record, which names its broker.
    brokers = {}

    def new_topic():
        broker = expect(api.post("/mqtt/brokers", json={"URL": "host", "Port": 1883}), 201)["Id"]
        made = expect(api.post("/mqtt/topics", json={"Topic": "t", "BrokerId": broker, "QOS": 1}),
                      201)["Id"]
        brokers[made] = broker
        return made

    def topic(ident, **changes):
        return {"Topic": "t", "BrokerId": brokers[ident], "QOS": 1, **changes}

    def binding(device):
        return lambda: {"Name": "b", "AreaId": "a", "LayerId": "l", "KindId": "k",
                        "PhysicalDeviceId": device, "DeviceId": device}

    def endpoint(path):
        return {"Name": "n", "CustomPath": path, "PayloadFormat": "json"}

    records = {
        "/mqtt/brokers": ({"URL": "host", "Port": 1883},
                          lambda ident: {"URL": "other", "Port": 1883},
                          lambda ident: {"URL": "host", "Port": 1884}),
        "/mqtt/topics": (None, lambda ident: topic(ident, Topic="other"),
                         lambda ident: topic(ident, QOS=2)),
        "/mqtt/certificates": ({"RootCA": ""}, lambda ident: {"RootCA": ""},
                               lambda ident: {"Name": "other"}),
        "/mqtt/virtuals": (binding("d"), lambda ident: {"Name": "other"},
                           lambda ident: {"LayerId": "other"}),
        "/virtuals": (binding("d"), lambda ident: {"Name": "other"},
                      lambda ident: {"LayerId": "other"}),
    }
    pairs = {}
    for root, (body, first_change, second_change) in records.items():
        state = record_state(root)
        setup = new_topic if body is None else make(root, body)
        pairs[("PUT", f"{root}/{{id}}")] = Pair(
            f"{root}: two fields at once", setup, change(root, first_change),
            change(root, second_change), state)
        pairs[("DELETE", f"{root}/{{id}}")] = Pair(
            f"{root}: a change and a deletion", setup, change(root, first_change),
            delete(root), state)
        if root.endswith("virtuals"):
            for verb in ("listen", "unlisten"):
                pairs[("POST", f"{root}/{{id}}/{verb}")] = Pair(
                    f"{root}: {verb} and a deletion", setup,
                    lambda session, ident, root=root, verb=verb: session.post(
                        f"{root}/{ident}/{verb}"),
                    delete(root), state)

    endpoints = "/webhook/endpoints"
    paths = iter(range(10**6))

    def fresh_endpoint():
        return make(endpoints, endpoint(f"endpoint{next(paths)}"))()

    def two_new():
        # Two endpoints of one new path: one is made, the other refused.
        return f"sharedpath{next(paths)}"

    def create(session, path):
        return session.post(endpoints, json=endpoint(path))

    def endpoint_paths(path):
        return sum(found["CustomPath"] == path for found in api.get(endpoints).json())

    pairs.update({
        ("POST", endpoints): Pair("two endpoints of one path", two_new, create,
                                  create, endpoint_paths),
        ("PUT", f"{endpoints}/{{id}}"): Pair(
            "an endpoint's two fields at once", fresh_endpoint,
            change(endpoints, lambda ident: {"Name": "other"}),
            change(endpoints, lambda ident: {"PayloadFormat": "plaintext"}),
            record_state(endpoints)),
        ("DELETE", f"{endpoints}/{{id}}"): Pair(
            "an endpoint changed and deleted", fresh_endpoint,
            change(endpoints, lambda ident: {"Name": "other"}), delete(endpoints),
            record_state(endpoints)),
    })
    return pairs


def test_every_changing_route_of_the_mqtt_managers_records_is_paired(sandrow_routes):
    assert_every_change_is_paired(sandrow_routes, SANDROW_RECORDS, sandrow_pairs(None, None),
                                  SANDROW_UNPAIRED)


def test_changes_at_once_of_the_mqtt_managers_records_end_as_one_order(hub):
    hub.start("sandrow")
    pairs = sandrow_pairs(hub, hub.api("sandrow")).values()
    check_pairs([hub.api("sandrow"), hub.api("sandrow")], *pairs)


# The Bluetooth manager's and the serial port manager's stores: the records of devices, by their
# ids, and the bindings. Only a device in range can be bound through the API, so the pairs' bindings
# are laid in the store itself, each of its own kind.
DEVICE_MANAGERS = {
    "wembrel": {"store": "wembrel_reg.db", "records": "/bles", "families": {"": "virtual_ble_devices"},
                "stores": re.compile(r"/(bles/\{deviceId\}|virtuals(/\{vDevIdent\}.*)?)")},
    "tollick": {"store": "tollick_reg.db", "records": "/serial/devices",
                "families": {"/zigbee": "VirtualZigbeeDevices", "/serial": "VirtualSerialDevices"},
                "stores": re.compile(
                    r"/(serial/devices/\{deviceId\}|(zigbee|serial)/virtuals(/\{vDevIdent\}.*)?)")},
}
DEVICE_MANAGERS_UNPAIRED = {
    ("POST", "/virtuals"): "binds only a device in range",
    ("POST", "/zigbee/virtuals"): "binds only a device in range",
    ("POST", "/serial/virtuals"): "binds only a device in range",
}
wembrel_routes = table_fixture("wembrel")
tollick_routes = table_fixture("tollick")


def device_manager_pairs(hub, daemon, api):
    """Two changes of one binding, a change or a switch and a deletion; and of a device's record two
    changes, or a change and a deletion."""
    manager = DEVICE_MANAGERS[daemon]
    count = iter(range(10**6))

    def query(sql, *arguments):
        [store] = hub.root.glob(f"**/{manager['store']}")
        with contextlib.closing(sqlite3.connect(store, timeout=30)) as database, database:
            return database.execute(sql, arguments).fetchall()

    pairs = {}
    for prefix, table in manager["families"].items():
        root = f"{prefix}/virtuals"
        repeats_id = daemon == "tollick"

        def setup(table=table):
            ident = str(uuid.uuid4())
            query(f"INSERT INTO {table} (ident,device_id,kind_id,enabled,area_ident,layer_ident,"
                  "display_name,num_order) VALUES (?,'D',?,0,'a','l','n',0)", ident,
                  f"k{next(count)}")
            return ident

        def state(ident, root=root):
            reply = api.get(f"{root}/{ident}")
            if reply.status_code != 200:
                return reply.status_code, None
            record = {key: value for key, value in reply.json().items()
                      if key not in ("Id", "KindId")}
            return reply.status_code, json.dumps(record, sort_keys=True)

        def change(root=root, repeats_id=repeats_id, **fields):
            def send(session, ident):
                body = {"Id": ident, **fields} if repeats_id else fields
                return session.put(f"{root}/{ident}", json=body)
            return send

        def delete(session, ident, root=root):
            return session.delete(f"{root}/{ident}")

        def switch(verb, root=root):
            return lambda session, ident: session.post(f"{root}/{ident}/{verb}")

        path = f"{root}/{{vDevIdent}}"
        pairs[("PUT", path)] = Pair(f"{root}: two fields at once", setup, change(Name="other"),
                                    change(LayerId="other"), state)
        pairs[("DELETE", path)] = Pair(f"{root}: a change and a deletion", setup,
                                       change(Name="other"), delete, state)
        for verb in ("listen", "unlisten"):
            pairs[("POST", f"{path}/{verb}")] = Pair(f"{root}: {verb} and a deletion", setup,
                                                     switch(verb), delete, state)
        if daemon == "tollick":
            pairs[("PATCH", root)] = Pair(
                f"{root}: a batch and a deletion", setup,
                lambda session, ident, root=root: session.patch(
                    root, json=[{"Id": ident, "Name": "other"}, {"Id": "absent"}]),
                delete, state)

    records = manager["records"]
    record_table, property_table = (("device_informations", "device_properties")
                                    if daemon == "wembrel" else ("DeviceBasics", "DeviceProperties"))

    def new_record():
        device = f"AA:BB:CC:00:{next(count) // 256 % 256:02X}:{next(count) % 256:02X}"
        api.put(f"{records}/{device}", json={"Name": "n"})
        return device

    def record_state(device):
        rows = query(f"SELECT id,display_name FROM {record_table} WHERE device_id=?", device)
        properties = query(f"SELECT name,value FROM {property_table} WHERE info_id IN "
                           f"(SELECT id FROM {record_table} WHERE device_id=?) ORDER BY name",
                           device)
        return tuple(name for _, name in rows), tuple(properties)

    def save(**body):
        return lambda session, device: session.put(f"{records}/{device}", json=body)

    def forget(session, device):
        return session.delete(f"{records}/{device}")

    second = (save(DeviceProperties=[{"Name": "p", "Value": "v", "PropertyType": 0,
                                      "DisplayType": 0}])
              if daemon == "wembrel" else save(Name="second"))
    pairs[("PUT", f"{records}/{{deviceId}}")] = Pair(
        f"{records}: two changes of a record at once", new_record, save(Name="first"), second,
        record_state)
    pairs[("DELETE", f"{records}/{{deviceId}}")] = Pair(
        f"{records}: a change and a deletion of a record", new_record, save(Name="first"), forget,
        record_state)
    return pairs


@pytest.mark.parametrize("daemon", sorted(DEVICE_MANAGERS))
def test_every_changing_route_of_the_device_managers_stores_is_paired(
        daemon, wembrel_routes, tollick_routes):
    routes = {"wembrel": wembrel_routes, "tollick": tollick_routes}[daemon]
    assert_every_change_is_paired(routes, DEVICE_MANAGERS[daemon]["stores"],
                                  device_manager_pairs(None, daemon, None), DEVICE_MANAGERS_UNPAIRED)


@pytest.mark.parametrize("daemon", sorted(DEVICE_MANAGERS))
def test_changes_at_once_of_the_device_managers_stores_end_as_one_order(hub, daemon):
    hub.start(daemon)
    pairs = device_manager_pairs(hub, daemon, hub.api(daemon)).values()
    check_pairs([hub.api(daemon), hub.api(daemon)], *pairs)


# The video manager's cameras: their manual entries, their stored settings and properties.
PELLORY_STORES = re.compile(r"/(entries(/\{enIdent\})?|cameras(/\{deviceId\})?)")
pellory_routes = table_fixture("pellory")


def pellory_pairs(hub, api):
    """Two entries of one folder; of a folder camera's settings two changes, or a change and the
    deletion of the camera or of its entry."""
    count = iter(range(10**6))

    def query(sql, *arguments):
        store = hub.path("/var/opt/loomix/pellory/db/pellory_reg.db")
        with contextlib.closing(sqlite3.connect(store, timeout=30)) as database, database:
            return database.execute(sql, arguments).fetchall()

    def folder():
        return str(hub.path(f"/pairs/folder{next(count)}"))

    def new_camera():
        entry = expect(api.post("/entries", json={"Type": "Folder", "Target": folder()}), 201)
        return entry["Id"], entry["DeviceId"]

    def state(case):
        _, device = case
        settings = query("SELECT name,interval FROM camera_informations WHERE device_id=?", device)
        properties = query("SELECT p.name,p.value FROM camera_properties p JOIN camera_informations "
                           "i ON i.id=p.info_id WHERE i.device_id=? AND p.display_type<>1 "
                           "ORDER BY p.name", device)
        entries = query("SELECT count(*) FROM manual_entries WHERE device_id=?", device)
        return (api.get(f"/cameras/{device}").status_code, tuple(settings), tuple(properties),
                tuple(entries))

    def change(**body):
        return lambda session, case: session.put(f"/cameras/{case[1]}", json=body)

    def delete_camera(session, case):
        return session.delete(f"/cameras/{case[1]}")

    def delete_entry(session, case):
        return session.delete(f"/entries/{case[0]}")

    def add(root):
        return lambda session, target: session.post(
            root, json={"Type": "Folder", "Target": target})

    def entries_of(target):
        return query("SELECT count(*) FROM manual_entries WHERE target=?", target)[0][0]

    named = change(Name="other")
    properties = change(CameraDeviceProperties=[{"Name": "p", "Value": "v", "PropertyType": 0}])
    return {
        ("POST", "/entries"): Pair("two entries of one folder", folder, add("/entries"),
                                   add("/entries"), entries_of),
        ("POST", "/cameras"): Pair("two cameras of one folder", folder, add("/cameras"),
                                   add("/cameras"), entries_of),
        ("PUT", "/cameras/{deviceId}"): Pair("a camera's name and properties at once", new_camera,
                                            named, properties, state),
        ("DELETE", "/cameras/{deviceId}"): Pair("a camera changed and deleted", new_camera, named,
                                               delete_camera, state),
        ("DELETE", "/entries/{enIdent}"): Pair("a camera changed and its entry deleted",
                                              new_camera, named, delete_entry, state),
    }


def test_every_changing_route_of_the_video_managers_cameras_is_paired(pellory_routes):
    assert_every_change_is_paired(pellory_routes, PELLORY_STORES, pellory_pairs(None, None))


def test_changes_at_once_of_the_video_managers_cameras_end_as_one_order(hub):
    hub.start("pellory")
    pairs = pellory_pairs(hub, hub.api("pellory")).values()
    check_pairs([hub.api("pellory"), hub.api("pellory")], *pairs)
