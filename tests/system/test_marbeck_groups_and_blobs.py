"""Resource groups and blobs."""

import concurrent.futures
import json

from support.control import AREAS, JPEG, PNG, expect, failure, make_area, upload

GROUPS = "/api/layout/groups"
BLOBS = "/api/layout/blobs"
GROUP = {"Name": "Doors", "Icon": "door.png", "Color": "ff00ff00"}
JSON = "application/json"


def make_group(api, **members):
    return expect(api.post(GROUPS, json={**GROUP, **members}), 201)


def test_put_replaces_the_members_of_a_group_and_patch_changes_them(control):
    assert control.get(GROUPS).text == "[]\n"
    assert failure(control.post(GROUPS, json={"Name": "Doors"})) == (
        400, "icon filename must contain at a minimum of 5 characters")

    group = make_group(control, Members=["a", "b", "a"])
    path = f"{GROUPS}/{group['Id']}"
    assert group == {**GROUP, "Id": group["Id"], "Color": "FF00FF00", "Unit": "",
                     "IconUpload": False, "Members": ["a", "b"]}

    patch = {"AddMembers": ["c", "d"], "RemoveMembers": ["a", "d", "x"], "Name": "ignored"}
    assert expect(control.patch(path, json=patch)) == {**group, "Members": ["b", "c"]}
    assert control.put(path, json={"Name": "Gates", "Color": "red"}).status_code == 400
    expect(control.put(path, json={"Unit": "m"}))
    assert expect(control.get(GROUPS)) == [{**group, "Unit": "m", "Members": []}]

    deleted = control.delete(path)
    assert (deleted.status_code, deleted.text) == (200, "")
    assert failure(control.delete(path)) == (404, f"resource group {group['Id']} not found")


def test_a_list_of_patches_is_checked_before_it_applies(control):
    group = make_group(control)
    add = {"Id": group["Id"], "AddMembers": ["a"]}

    assert failure(control.patch(GROUPS, json=[add, {}])) == (400, "id is required")
    assert control.patch(GROUPS, json=[add, {"Id": "none"}]).status_code == 404
    assert expect(control.get(GROUPS)) == [group]
    assert expect(control.patch(GROUPS, json=[add])) == [{**group, "Members": ["a"]}]


def test_a_list_that_names_a_group_many_times_costs_and_answers_it_once(control):
    # 100 patches in a body of 5 KB answered 100 copies of a group of 1.2 MB: 120 MB, built whole.
    large = make_group(control, Members=[f"member-{number:06}" for number in range(60_000)])
    small = make_group(control)
    patches = [{"Id": large["Id"], "AddMembers": ["x"]},
               {"Id": small["Id"], "AddMembers": ["z"]},
               {"Id": large["Id"], "RemoveMembers": ["x", "member-000000"], "AddMembers": ["y"]},
               *[{"Id": large["Id"]}] * 96,
               {"Id": large["Id"], "AddMembers": ["x"]}]
    reply = control.patch(GROUPS, json=patches)
    changed = expect(reply)
    assert [group["Id"] for group in changed] == [large["Id"], small["Id"]]
    assert len(reply.content) < 2 * len(control.get(f"{GROUPS}/{large['Id']}").content)
    assert sorted(changed[0]["Members"]) == sorted(large["Members"][1:] + ["x", "y"])
    assert changed[1]["Members"] == ["z"]
    assert expect(control.get(GROUPS)) == changed

def test_the_groups_are_listed_one_at_a_time(hub, control):
    # Each group is a body's worth of members, and there may be any number of them.
    large = json.dumps({**GROUP, "Members": [f"member-{number:07}" for number in range(400_000)]})
    made = [expect(control.post(GROUPS, data=large), 201)["Id"] for _ in range(8)]
    [marbeck] = [process for process in hub.processes if process.name == "marbeck"]
    before = marbeck.peak_megabytes()

    with control.get(GROUPS, stream=True, timeout=120) as reply:
        assert reply.status_code == 200
        listed = json.loads(b"".join(reply.iter_content(1 << 20)))
    assert [group["Id"] for group in listed] == made
    assert all(len(group["Members"]) == 400_000 for group in listed)
    print(f"marbeck's peak grew by {marbeck.peak_megabytes() - before:.0f} MB")
    assert marbeck.peak_megabytes() - before < 40

def test_simultaneous_patches_all_count(hub, control):
    path = f"{GROUPS}/{make_group(control)['Id']}"
    members = [f"{number:02}" for number in range(16)]

    def add(member):
        expect(hub.api("marbeck").patch(path, json={"AddMembers": [member]}))

    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        list(pool.map(add, members))
    assert sorted(expect(control.get(path))["Members"]) == members


def test_custom_icons(hub, control):
    path = f"{GROUPS}/{make_group(control, IconUpload=True)['Id']}"
    icon = f"{path}/custom-icon"
    assert failure(control.get(icon)) == (500, "image file not found")
    assert failure(upload(control, icon, b"GIF89a")) == (500, "format not support")

    assert control.delete(icon).status_code == 200
    assert failure(control.get(icon)) == (404, "custom icon not found")
    assert expect(upload(control, icon, JPEG)) == ""
    assert control.get(icon).content == JPEG

    control.delete(path)
    assert not list(hub.path("/var/opt/loomix/marbeck/images").iterdir())


def test_an_icon_changes_one_request_at_a_time_with_its_group(hub, control):
    images = hub.path("/var/opt/loomix/marbeck/images")

    def race(deletes_group):
        group = make_group(control)["Id"]
        path = f"{GROUPS}/{group}"
        with concurrent.futures.ThreadPoolExecutor(2) as pool:
            uploaded = pool.submit(upload, hub.api("marbeck"), f"{path}/custom-icon", JPEG)
            pool.submit(hub.api("marbeck").delete, path if deletes_group else f"{path}/custom-icon")
            uploaded.result()
        kept = bool(list(images.glob(f"{group}*")))
        if deletes_group:
            return "group deleted", kept
        shown = expect(control.get(path))["IconUpload"]
        return shown, control.get(f"{path}/custom-icon").status_code, kept

    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        outcomes = set(pool.map(race, [False, True] * 60))
    # Whichever came last decides; a deleted group leaves no icon behind.
    assert outcomes <= {(True, 200, True), (False, 404, False), ("group deleted", False)}


def test_the_icon_route_cannot_delete_the_image_of_an_area(control):
    area = make_area(control)["Id"]
    upload(control, f"{AREAS}/{area}/image", PNG)

    assert control.delete(f"{GROUPS}/{area}/custom-icon").status_code == 404
    assert control.get(f"{AREAS}/{area}/image").content == PNG


def test_json_data_keeps_its_spelling_and_metadata_does_not(control):
    document = '{"z": 1.50, "a": [12345678901234567890, "<\\u00e9"]}'
    body = f'{{"DataFormat": "{JSON}", "Data": {document}, "Metadata": {{"z": 1.50, "a": 1}}}}'
    blob = expect(control.post(BLOBS, data=body), 201)

    text = control.get(f"{BLOBS}/{blob['Id']}").text
    assert '"Metadata":{"a":1,"z":1.5}' in text
    assert text.endswith('"Data":{"z":1.50,"a":[12345678901234567890,"\\u003c\\u00e9"]}}\n')


def test_put_replaces_the_metadata_of_a_blob_and_patch_changes_it(control):
    body = {"DataFormat": "image/png", "Data": "AP8=", "Metadata": {"a": 1, "b": 2}}
    blob = expect(control.post(BLOBS, json=body), 201)
    path = f"{BLOBS}/{blob['Id']}"
    assert body.items() <= blob.items()

    patch = {"MetadataSetKeyValues": {"c": 3, "d": 4}, "MetadataUnsetKeys": ["a", "d"],
             "DataFormat": "unused", "Data": None}
    assert expect(control.patch(path, json=patch)) == {**blob, "Metadata": {"b": 2, "c": 3}}

    emptied = expect(control.put(path, json={"DataFormat": "text/plain", "Data": ""}))
    assert emptied["DataUpdatedAt"] != blob["DataUpdatedAt"]
    assert expect(control.get(BLOBS)) == [{**blob, "Metadata": {}, "DataFormat": "text/plain",
                                           "Data": "", "DataUpdatedAt": emptied["DataUpdatedAt"]}]

    assert control.delete(path).status_code == 200
    assert failure(control.get(path)) == (404, f"blob {blob['Id']} not found")


def test_bad_blobs_are_refused(control):
    not_base64 = f"blob data must be an base64 encoded string for non {JSON} data"
    for body, message in [
        ({"Data": "AA=="}, "blob mime cannot be empty"),
        ({"DataFormat": JSON}, f"blob data is not in valid for {JSON}"),
        ({"DataFormat": "text/plain", "Data": "AA"}, not_base64),
        ({"DataFormat": "text/plain", "Data": [1]}, not_base64),
        ({"DataFormat": 1}, 'body contains an invalid number value for the "DataFormat" field'),
    ]:
        assert failure(control.post(BLOBS, json=body)) == (400, message)
    assert failure(control.put(f"{BLOBS}/any", json={"Data": 1})) == (400, "blob mime is required")
    assert expect(control.get(BLOBS)) == []
