"""User groups: links that no member can split, and lists of any stored length that still list."""

import pytest

from support.resolan import admin_session


@pytest.fixture
def admin(hub):
    hub.start("resolan")
    return admin_session(hub)


def envelope(reply):
    assert reply.status_code in (200, 400), reply.text
    return reply.json()


def create(admin, name, **links):
    reply = envelope(admin.post("/api/createGroup", json={"groupName": name, **links}))
    assert reply["code"] == 200, reply
    return reply["response"][0]["groupId"]


def links(admin, group):
    reply = envelope(admin.post("/api/getGroup", json={"groupId": group}))
    assert reply["code"] == 200, reply
    found = reply["response"][0]
    return ([link["groupId"] for link in found.get("supers", [])],
            [link["groupId"] for link in found.get("subords", [])])


def test_a_link_that_holds_the_separator_is_refused_and_splits_nothing(hub, admin):
    a, b, s = create(admin, "A"), create(admin, "B"), create(admin, "S")
    joined = envelope(admin.post("/api/createGroup",
                                 json={"groupName": "C", "supers": [f"{a},{b}"]}))
    assert joined["code"] == 400, joined
    names = [group["groupName"] for group in envelope(admin.get(
        "/api/listGroup", params={"listUsers": "0"}))["response"]]
    assert names == ["A", "B", "S"]
    assert links(admin, a) == links(admin, b) == ([], [])

    for key in ("supers", "subords"):
        itself = envelope(admin.post("/api/modifyGroup", json={
            "groupId": s, "groupName": "S", key: [f"zz,{s}"]}))
        assert itself["code"] == 400, itself
        assert links(admin, s) == ([], [])
    # A list too long to be a group's links is refused, with nothing stored.
    many = envelope(admin.post("/api/createGroup", json={
        "groupName": "D", "subords": [f"g{number}" for number in range(20_000)]}))
    assert many["code"] == 400, many
    assert len(envelope(admin.get("/api/listGroup"))["response"]) == 3


def test_a_group_with_a_stored_list_of_any_length_lists_changes_and_deletes(hub, admin):
    a = create(admin, "A")
    big = create(admin, "Big", supers=[a])
    # As a group stored before the lists were bounded may hold them: far more identifiers than
    # one statement may bind, among them one that names a group.
    hub.store.execute("primary", "UPDATE user_groups SET subords = ? WHERE group_id = ?",
                      ",".join([f"gone{number}" for number in range(300_000)] + [a]), big)
    listed = envelope(admin.get("/api/listGroup"))
    assert listed["code"] == 200, listed
    assert {group["groupName"] for group in listed["response"]} == {"A", "Big"}
    for body in ({}, {"orderBy": "groupName", "orderRule": "asc", "page": 1, "per": 5}):
        sorted_reply = envelope(admin.post("/api/sortGroup", json=body))
        assert sorted_reply["code"] == 200, sorted_reply
    assert links(admin, big) == ([a], [a])

    changed = envelope(admin.post("/api/modifyGroup", json={
        "groupId": big, "groupName": "Big", "supers": [a]}))
    assert changed["code"] == 200, changed
    assert links(admin, big) == ([a], [])
    gone = envelope(admin.post("/api/deleteGroup", json={"groupId": big}))
    assert gone["code"] == 200, gone
    assert links(admin, a) == ([], [])
