"""Subscriptions, with a stand-in for the MQTT manager."""

import json
import sqlite3
import threading

import pytest

from support.control import AREAS, expect, failure
from support.device_manager import DeviceManager
from support.process import PATIENCE, wait_for

SUBSCRIPTIONS = "/api/subscriptions"
TRIGGER_FILE = "/var/opt/loomix/kindrel/triggers/events/alarm.json"
TRIGGER = {"Name": "Alarm", "Enable": False, "Action": "ring",
           "KeyCondition": {"LayerId": "before", "Comparator": "int", "int": {}}}


@pytest.fixture
def sandrow(hub):
    with DeviceManager(hub, "sandrow", {"hook": "Webhook", "heat": "Zigbee"}) as manager:
        yield manager


def subscribe(api, **members):
    return api.post(f"{SUBSCRIPTIONS}/subscribe",
                    json={"Name": "Door", "DeviceId": "bell", "KindId": "hook", **members})


def unsubscribe(api, identifier):
    return api.post(f"{SUBSCRIPTIONS}/unsubscribe", json={"SubscriptionId": identifier})


def test_a_subscription_makes_its_parts_and_takes_them_away(hub, sandrow, control):
    trigger_file = hub.write(TRIGGER_FILE, TRIGGER)
    subscription = expect(subscribe(control, AssociateToTrigger="alarm"))
    assert expect(control.get(SUBSCRIPTIONS)) == [{"Id": subscription["Id"], "Name": "Door"}]

    [area] = expect(control.get(AREAS))
    [layer] = area["Layers"]
    [binding] = layer["VirtualDevices"]
    assert (area["DisplayName"], layer["DisplayName"], binding["Name"]) == (
        "Sub(Area): Door", "Sub(Layer): Door", "Sub(Binding): Door")
    assert (binding["DeviceId"], binding["Enabled"]) == ("bell", True)

    trigger = json.loads(trigger_file.read_text())
    assert (trigger["Enable"], trigger["KeyCondition"]["LayerId"]) == (True, layer["Id"])
    [group] = expect(control.get("/api/layout/groups"))
    assert group["Id"] == subscription["Id"].replace("sub-", "grp-")
    assert set(group["Members"]) == {f"sub:area:{area['Id']}", f"sub:layer:{layer['Id']}",
                                     f"sub:virtualdevice:{binding['Id']}", "sub:event-trigger:alarm"}

    assert expect(unsubscribe(control, subscription["Id"])) == {
        "SubscriptionDeleted": subscription["Id"], "AreaDeleted": area["Id"],
        "LayerDeleted": layer["Id"], "VirtualDeviceDeleted": binding["Id"]}
    assert (expect(control.get(AREAS)), sandrow.bindings) == ([], {})
    assert unsubscribe(control, subscription["Id"]).status_code == 404


def test_a_layer_with_another_binding_stays(sandrow, control):
    subscription = expect(subscribe(control))
    [layer] = expect(control.get(f"{AREAS}/-/layers"))
    other = sandrow.bind("other", layer)

    deleted = expect(unsubscribe(control, subscription["Id"]))
    assert (deleted["LayerDeleted"], deleted["AreaDeleted"]) == ("", "")
    assert expect(control.get(f"{AREAS}/-/layers")) == [{**layer, "VirtualDevices": [other]}]


def test_a_failure_at_any_step_leaves_nothing_behind(hub, sandrow, control):
    trigger_file = hub.write(TRIGGER_FILE, TRIGGER)
    before = trigger_file.read_bytes()

    for members, refused, expected in [
        ({"KindId": "none"}, set(), (404, "Datakind none not found")),
        ({"KindId": "heat"}, set(), (500, "unsupported device type")),
        ({}, {"POST"}, (500, "out of order")),
        ({}, {"PUT"}, (500, "out of order")),
        ({"AssociateToTrigger": "none"}, set(), (500, "get: error occurred on read: not found")),
        ({"AssociateToTrigger": "alarm", "Name": "n" * 1000}, set(),
         (400, "name must contain at a maximum of 1000 characters")),
    ]:
        sandrow.refused = refused
        assert failure(subscribe(control, **members)) == expected
        assert expect(control.get(AREAS)) == expect(control.get(SUBSCRIPTIONS)) == []
        assert (sandrow.bindings, trigger_file.read_bytes()) == ({}, before)


@pytest.mark.parametrize("renamed", ["Renamed", None])
def test_a_failed_subscription_leaves_a_change_of_its_trigger_made_meanwhile(
        hub, sandrow, control, renamed):
    """The subscription fails at its last step, while the layout's store is locked, after it has
    pointed the trigger at its layer; meanwhile another request may rename the trigger. Taking back
    its own change must not take back the rename."""
    trigger_file = hub.write(TRIGGER_FILE, TRIGGER)
    [layout] = hub.root.glob("**/layout.db")
    binding_changed, go_on = sandrow.hold("PUT")
    rolled_back, delete = sandrow.hold("DELETE")
    replies = []
    subscribing = threading.Thread(
        target=lambda: replies.append(subscribe(control, AssociateToTrigger="alarm")))
    subscribing.start()
    database = sqlite3.connect(layout, timeout=PATIENCE, isolation_level=None)
    try:
        assert binding_changed.wait(PATIENCE)
        database.execute("BEGIN EXCLUSIVE")
        go_on.set()
        wait_for(lambda: json.loads(trigger_file.read_text())["Enable"], "the subscription's change")
        if renamed:
            expect(control.put("/api/eventtriggers/alarm", json={**TRIGGER, "Name": renamed}))
        # The rollback deletes the binding after it has seen to the trigger.
        assert rolled_back.wait(PATIENCE)
    finally:
        database.close()
        go_on.set()
        delete.set()
        subscribing.join()
    assert failure(replies[0])[0] == 500
    trigger = json.loads(trigger_file.read_text())
    assert (trigger["Name"], trigger["Enable"], trigger["KeyCondition"]["LayerId"]) == (
        renamed or "Alarm", False, "before")
    logged = "trigger alarm was changed during the subscription" in hub.log("marbeck")
    assert logged == bool(renamed)
    assert (expect(control.get(AREAS)), sandrow.bindings) == ([], {})
