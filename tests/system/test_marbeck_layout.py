"""Areas, layers and cover images, with no device manager running."""

import concurrent.futures
import contextlib
import json
import sqlite3
import threading

import urllib3

from support.control import (AREAS, JPEG, PNG, expect, failure, id_map, make_area, make_layer,
                             upload)
from support.process import wait_for

ALL_LAYERS = f"{AREAS}/-/layers"
LAYOUT_DATABASE = "/var/opt/loomix/marbeck/db/layout.db"


def test_an_area_from_creation_to_deletion(control):
    area = make_area(control, Id="mine", DisplayName="Porch", NumOrder=2)
    path = f"{AREAS}/{area['Id']}"
    assert len(area["Id"]) == 36
    assert control.get(path).text == (
        f'{{"Id":"{area["Id"]}","DisplayName":"Porch","NumOrder":2,"Cover":0,"Layers":[]}}')

    layer = expect(control.post(f"{path}/layers", json={"SensorTypeUUID": "heat"}), 201)
    assert layer == {"Id": layer["Id"], "DisplayName": "", "NumOrder": 0, "SensorTypeUUID": "heat",
                     "KindId": "heat", "AreaId": area["Id"], "VirtualDevices": []}
    changed = expect(control.put(path, json={"DisplayName": None, "NumOrder": 0, "Cover": 3}))
    assert changed == {**area, "NumOrder": 0, "Cover": 3, "Layers": [layer]}
    assert expect(control.get(AREAS)) == [changed]

    assert expect(control.delete(path)) == ""
    assert failure(control.get(path)) == (404, "area not found")
    assert expect(control.get(ALL_LAYERS)) == []


def test_a_layer_is_read_only_through_its_own_area_but_changed_through_any(control):
    layer, other = make_layer(control), make_area(control)
    elsewhere = f"{AREAS}/{other['Id']}/layers/{layer['Id']}"

    assert failure(control.get(elsewhere)) == (404, "layer not found")
    changed = expect(control.put(elsewhere, json={"KindId": "new", "SensorTypeUUID": "old"}))
    assert changed == {**layer, "KindId": "new", "SensorTypeUUID": "new"}
    assert expect(control.get(f"{ALL_LAYERS}/{layer['Id']}")) == changed
    assert expect(control.delete(elsewhere)) == ""
    assert expect(control.get(ALL_LAYERS)) == []


def test_a_list_of_changes_applies_whole_or_not_at_all(control):
    for path, record in (AREAS, make_area(control)), (ALL_LAYERS, make_layer(control)):
        rename = {"Id": record["Id"], "DisplayName": "first"}
        assert control.patch(path, json=[rename, {"Id": "unknown"}]).status_code == 404
        assert expect(control.get(f"{path}/{record['Id']}")) == record

        later = {"Id": record["Id"], "NumOrder": 5}
        assert expect(control.patch(path, json=[rename, {}, later])) == [{**record, "NumOrder": 5}]
        assert expect(control.patch(path, data="[{}] and more")) == []


def test_bad_requests_change_nothing(control):
    area = make_area(control)
    path = f"{AREAS}/{area['Id']}"
    for method, target, body, status, message in [
        ("POST", AREAS, "", 400, None),
        ("POST", AREAS, "{} and more", 400, None),
        ("POST", AREAS, "[" * 100_000, 400, None),
        ("PUT", path, '{"DisplayName": "x", "NumOrder": 1.5}', 400, None),
        ("PUT", f"{AREAS}/none", "{", 400, None),
        ("PUT", f"{AREAS}/none", "{}", 404, "area not found"),
        ("POST", f"{AREAS}/none/layers", "{}", 400, "empty kind id"),
        ("POST", f"{path}/layers", '{"KindId": "", "SensorTypeUUID": "x"}', 400, "empty kind id"),
        ("POST", ALL_LAYERS, '{"KindId": "x"}', 404, "area not found"),
        ("PATCH", f"{AREAS}/none/layers", "[]", 404, "area not found"),
        ("DELETE", f"{path}/layers/none", "", 404, "layer not found"),
        ("PUT", f"{path}/image", "no form", 400, None),
        ("DELETE", f"{path}/image", "", 404, "image not found"),
        ("GET", f"{AREAS}/%2e%2e/image", "", 404, "area not found"),
    ]:
        got_status, got_message = failure(control.request(method, target, data=body))
        assert (got_status, got_message) == (status, message or got_message), (method, target)
    assert expect(control.get(AREAS)) == [area]


def test_a_body_that_costs_more_to_decode_than_its_bound_is_too_large_on_every_route(control):
    area = make_area(control)
    # 4 MB of empty records, each of which costs many times its two bytes once decoded.
    records = "[" + ",".join(["{}"] * ((4 << 20) // 3)) + "]"
    for target in [AREAS, f"{AREAS}/{area['Id']}/layers", "/api/layout/groups"]:
        reply = control.patch(target, data=records)
        assert failure(reply) == (413, "json: document too large to decode"), target
    assert expect(control.get(AREAS)) == [area]


def test_a_name_past_the_bound_is_refused_and_one_stored_before_still_lists(hub, control):
    area = make_area(control, DisplayName="Porch")
    layer = make_layer(control, area=area, DisplayName="Heat")
    area_path, layers = f"{AREAS}/{area['Id']}", f"{AREAS}/{area['Id']}/layers"
    longer = "x" * 1001
    for method, target, body, field in [
        ("POST", AREAS, {"DisplayName": longer}, "DisplayName"),
        ("PUT", area_path, {"DisplayName": longer}, "DisplayName"),
        ("PATCH", AREAS, [{"Id": area["Id"], "DisplayName": longer}], "DisplayName"),
        ("POST", layers, {"KindId": "kind", "DisplayName": longer}, "DisplayName"),
        ("POST", layers, {"KindId": longer}, "KindId"),
        ("PUT", f"{layers}/{layer['Id']}", {"DisplayName": longer}, "DisplayName"),
        ("PATCH", layers, [{"Id": layer["Id"], "SensorTypeUUID": longer}], "KindId"),
    ]:
        assert failure(control.request(method, target, json=body)) == (
            400, f"{field} must contain at a maximum of 1000 characters"), (method, target)
    assert expect(control.get(AREAS)) == [{**area, "Layers": [layer]}]
    assert expect(control.put(area_path, json={"DisplayName": "x" * 1000}))["DisplayName"] == (
        "x" * 1000)

    # What an installation stored before names were bounded still lists, changes and is named.
    stored = "y" * 100_000
    with contextlib.closing(sqlite3.connect(hub.path(LAYOUT_DATABASE))) as database, database:
        database.execute("UPDATE Areas SET display_name = ?", (stored,))
    assert expect(control.get(area_path))["DisplayName"] == stored
    assert expect(control.put(area_path, json={"NumOrder": 4}))["DisplayName"] == stored
    wait_for(lambda: id_map(hub)["AreaId"].get(area["Id"]) == stored, "the stored name")


def test_a_layout_that_cannot_be_read_is_a_failure_and_not_an_empty_or_missing_one(hub, control):
    layer = make_layer(control)
    area_path = f"{AREAS}/{layer['AreaId']}"
    requests = [("GET", AREAS), ("GET", ALL_LAYERS), ("GET", f"{area_path}/layers"),
                ("GET", area_path), ("DELETE", area_path), ("PUT", f"{area_path}/layers/x")]
    # Another program holds the file for longer than the control manager waits for it.
    with contextlib.closing(sqlite3.connect(hub.path(LAYOUT_DATABASE), isolation_level=None)) as held:
        held.execute("BEGIN EXCLUSIVE")
        with concurrent.futures.ThreadPoolExecutor(len(requests)) as pool:
            statuses = list(pool.map(lambda request: control.request(*request, json={}).status_code,
                                     requests))
        held.execute("ROLLBACK")
    assert statuses == [500] * len(requests)
    assert expect(control.get(area_path))["Layers"] == [layer]


def test_a_record_that_goes_between_its_check_and_its_change_is_not_found(hub, control):
    layer = make_layer(control)
    area = f"{AREAS}/{layer['AreaId']}"
    # The file drops every change, as if another request had deleted the record meanwhile.
    with contextlib.closing(sqlite3.connect(hub.path(LAYOUT_DATABASE))) as database, database:
        for table in "Areas", "Layers":
            for event in "INSERT", "UPDATE":
                database.execute(f"CREATE TRIGGER Gone{table}{event} BEFORE {event} ON {table}"
                                 " BEGIN SELECT RAISE(IGNORE); END")
    for method, path, body, message in [
        ("PATCH", AREAS, [{"Id": layer["AreaId"], "NumOrder": 1}], "area not found"),
        ("PUT", area, {"NumOrder": 1}, "area not found"),
        ("POST", f"{area}/layers", {"KindId": "kind"}, "area not found"),
        ("PATCH", f"{area}/layers", [{"Id": layer["Id"], "NumOrder": 1}], "layer not found"),
        ("PUT", f"{area}/layers/{layer['Id']}", {"NumOrder": 1}, "layer not found"),
    ]:
        assert failure(control.request(method, path, json=body)) == (404, message), (method, path)

def test_the_areas_are_listed_one_at_a_time(hub, control):
    # Names as long as an installation may have stored before they were bounded: 64 MB in all.
    areas = [make_area(control, NumOrder=number) for number in range(8)]
    with contextlib.closing(sqlite3.connect(hub.path(LAYOUT_DATABASE))) as database, database:
        database.execute("UPDATE Areas SET display_name = printf('%.8000000c', 'n')")
    [marbeck] = [process for process in hub.processes if process.name == "marbeck"]
    before = marbeck.peak_megabytes()

    with control.get(AREAS, stream=True, timeout=120) as reply:
        assert reply.status_code == 200
        listed = json.loads(b"".join(reply.iter_content(1 << 20)))
    assert listed == [{**area, "DisplayName": "n" * 8_000_000} for area in areas]
    print(f"marbeck's peak grew by {marbeck.peak_megabytes() - before:.0f} MB")
    assert marbeck.peak_megabytes() - before < 40


def test_the_cover_follows_the_image(hub, control):
    area = make_area(control, Cover=3)
    path = f"{AREAS}/{area['Id']}"
    image = f"{path}/image"

    for content, cause in (b"text", "format not support"), (b"", "empty content"):
        assert failure(upload(control, image, content)) == (
            500, f"fail to update area image {area['Id']}: {cause}")
    assert expect(control.get(path))["Cover"] == 3

    assert expect(upload(control, image, PNG)) == ""
    assert expect(control.put(path, json={"DisplayName": "renamed"}))["Cover"] == -1
    served = control.get(image)
    assert (served.content, served.headers["Content-Type"]) == (PNG, "image/png")
    assert served.headers["Content-Disposition"] == f"attachment;filename={area['Id']}.png"

    assert expect(control.delete(image)) == ""
    assert expect(control.get(path))["Cover"] == 0

    upload(control, image, JPEG)
    assert expect(control.patch(AREAS, json=[{"Id": area["Id"], "Cover": 1}]))[0]["Cover"] == 1
    assert failure(control.get(image)) == (404, "image not found")

    upload(control, image, JPEG)
    control.delete(path)
    assert not list(hub.path("/var/opt/loomix/marbeck/images").iterdir())


class HeldBody:
    """A request body of known length whose rest is sent once `go_on` is set."""

    def __init__(self, content, held_after):
        self.content, self.held_after, self.sent = content, held_after, 0
        self.held, self.go_on = threading.Event(), threading.Event()

    def __len__(self):
        return len(self.content) - self.sent

    def read(self, size=-1):
        if self.sent == self.held_after:
            self.held.set()
            self.go_on.wait(30)
        end = len(self.content) if self.sent >= self.held_after else self.held_after
        if size >= 0:
            end = min(end, self.sent + size)
        piece, self.sent = self.content[self.sent:end], end
        return piece


def test_an_upload_for_an_area_deleted_meanwhile_leaves_no_file(hub, control):
    area = make_area(control)
    content, content_type = urllib3.encode_multipart_formdata(
        {"fileContent": ("upload", PNG + bytes(4 << 20))})
    body = HeldBody(content, 1000)
    with concurrent.futures.ThreadPoolExecutor(1) as pool:
        reply = pool.submit(control.put, f"{AREAS}/{area['Id']}/image", data=body,
                            headers={"Content-Type": content_type})
        assert body.held.wait(30)
        assert expect(control.delete(f"{AREAS}/{area['Id']}")) == ""
        body.go_on.set()
        assert failure(reply.result()) == (404, "area not found")
    assert not list(hub.path("/var/opt/loomix/marbeck/images").iterdir())


def test_an_upload_and_a_change_of_cover_at_once_leave_them_agreeing(control):
    def race(_):
        path = f"{AREAS}/{make_area(control)['Id']}"
        with concurrent.futures.ThreadPoolExecutor(2) as pool:
            uploaded = pool.submit(upload, control, f"{path}/image", PNG)
            changed = pool.submit(control.put, path, json={"Cover": 3})
            assert (uploaded.result().status_code, changed.result().status_code) == (200, 200)
        # Whichever came last decides: the image with the cover -1, or the cover 3 without it.
        return expect(control.get(path))["Cover"], control.get(f"{path}/image").status_code

    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        outcomes = set(pool.map(race, range(60)))
    assert outcomes <= {(-1, 200), (3, 404)}
