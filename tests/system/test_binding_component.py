"""BindingOnOff: from doverin through marbeck to the manager that owns the bindings."""

from support.control import make_layer
from support.device_manager import DeviceManager
from support.process import wait_for
from support.serial_hub import ZIGBEE_V1
from support.zigbee_v1 import DongleV1

NODE = "00-0D-0A-11-13-03-00-0A"
TEMPERATURE = "f89179b7-3604-49f5-a124-d48e408fa4f0"
HUMIDITY = "de2d6001-c213-4849-9911-f24fbc914329"


def of_device(device, state="on"):
    return "BindingOnOff", {"Match": "deviceid", "DeviceId": device, "OnOff": state}


def of_binding(binding, state="on"):
    return "BindingOnOff", {"Match": "LogicalDeviceId", "LogicalDeviceId": binding, "OnOff": state}


def test_the_bindings_of_a_sensor_are_switched(serial_hub, control, actions):
    dongle = serial_hub.plug(DongleV1(), ZIGBEE_V1)
    dongle.add(NODE, "TS0201")
    serial_hub.start().wait_for_device(f"/zigbee/dongles/-/devices/{NODE}")

    def bind(kind):
        layer = make_layer(control, kind)
        return serial_hub.api.post("/zigbee/virtuals", json={
            "DeviceId": NODE, "KindId": kind, "AreaId": layer["AreaId"], "LayerId": layer["Id"]}).json()["Id"]

    def states(bindings):
        return {binding["Id"]: binding["Enabled"] for binding in bindings}

    first, second = bind(TEMPERATURE), bind(HUMIDITY)
    report = actions.run(*of_device(NODE.lower(), "ON"))
    assert states(report.pop("ModifiedBindings")) == {first: True, second: True}
    assert report == {"Changed": True, "SetOn": True, "SetOff": False}

    assert actions.run(*of_binding(first, "off")) == {
        "ModifiedBindings": [{"Id": first, "DeviceId": NODE, "Enabled": False}],
        "Changed": True, "SetOn": False, "SetOff": True}
    assert states(serial_hub.get("/virtuals")) == {first: False, second: True}


def test_a_run_fails_only_when_no_binding_could_be_switched(hub, control, actions):
    with DeviceManager(hub, "tollick", {"kind": "Zigbee"}) as manager:
        layer = make_layer(control)
        manager.bind("a", layer)
        manager.bind("b", layer)
        manager.stuck.add("b")
        assert actions.run(*of_device("device"))["ModifiedBindings"] == [
            {"Id": "a", "DeviceId": "device", "Enabled": True}]
        wait_for(lambda: "failed to switch binding b: " in actions.log(), "the warning")

        manager.refused.add("POST")
        assert actions.fail(*of_binding("b")).startswith("request binding service: ")
        assert actions.fail(*of_device("device")) == actions.fail(*of_binding("a"))


def test_identifiers_reach_no_other_binding(hub, control, actions):
    with DeviceManager(hub, "tollick", {"kind": "Zigbee"}) as manager:
        manager.bind("b", make_layer(control))
        assert actions.fail(*of_device("x")) == "no binding found for device id x"
        assert actions.fail(*of_binding("b?")) == "no binding found for logical device id b?"
        assert actions.fail(*of_binding("..")) == 'request binding service: invalid identifier ".."'
        actions.fail(*of_binding("x/../b"))
        assert manager.changes() == []


def test_no_change_and_wrong_properties_need_no_manager(actions):
    assert actions.run(*of_device("x", "no-change")) == {
        "ModifiedBindings": [], "Changed": False, "SetOn": False, "SetOff": False}
    assert actions.fail("BindingOnOff", {"Match": "Name"}) == (
        "component: BindingOnOff: must be either matching DeviceId or LogicalDeviceId")
    assert actions.fail("BindingOnOff", {"Match": "LogicalDeviceId", "DeviceId": "x"}) == (
        "component: BindingOnOff: either device id or logical device id must be specified")
    assert actions.fail(*of_device("x")).startswith("request binding service: ")
