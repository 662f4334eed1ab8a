"""Subscriptions, with a stand-in for the MQTT manager."""

import json

import pytest

from support.control import AREAS, expect, failure
from support.device_manager import DeviceManager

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
