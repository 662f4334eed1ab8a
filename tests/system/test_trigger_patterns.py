"""Patterns that event triggers search readings with, from a webhook call to the trigger manager."""

import random

from support.actions import DATA, component
from support.control import expect, make_layer
from support.mqtt import WEBHOOK_STRING, MqttManager
from support.process import cpu_seconds, wait_for

# Small, but it defeats the fast matcher: a search costs microseconds for each byte.
COSTLY = "[a-z].{0,100}[a-z].{0,100}#"


def trigger(api, name, pattern, layer):
    expect(api.put(f"/api/actions/{name}", json={
        "Components": [component("FileWrite", {"Filename": f"{name}.txt"})]}))
    condition = {"LayerId": layer, "Comparator": "string",
                 "string": {"Type": "RegExp", "Value": pattern}}
    expect(api.post("/api/eventtriggers", json={
        "Name": name, "Enable": True, "Action": name, "KeyCondition": condition}), 201)


def test_a_costly_pattern_searches_no_more_of_a_reading_than_it_can_afford(hub):
    hub.env["SSL_CERT_FILE"] = str(hub.certificate)
    hub.start("marbeck")  # It holds the message bus, which the others join.
    hub.start("doverin")
    kindrel = hub.start("kindrel")
    api = hub.api("marbeck")
    manager = MqttManager(hub)
    endpoint = manager.create("/webhook/endpoints", CustomPath="readings/big", PayloadFormat="plaintext")
    # The layer is the layout's own: the control manager removes a binding whose layer it does not
    # know, a few seconds after its start.
    layer = make_layer(api, kind=WEBHOOK_STRING)
    manager.create("/mqtt/virtuals", Name="big", AreaId=layer["AreaId"], LayerId=layer["Id"],
                   KindId=WEBHOOK_STRING, PhysicalDeviceId=endpoint)
    trigger(api, "plain", "b#$", layer["Id"])
    trigger(api, "costly", COSTLY, layer["Id"])
    written = {name: hub.path(f"{DATA}/{name}.txt") for name in ("plain", "costly")}

    letters = random.Random(7).choices("abcdefghijklmnopqrstuvwxyz ,.0123456789", k=2_400_000)
    used = cpu_seconds(kindrel.pid)
    assert manager.api.post("/webhook/urls/readings/big", data="".join(letters) + " ab#").status_code == 201
    wait_for(lambda: written["plain"].exists(), "the plain pattern's action")
    kindrel.wait_for(
        lambda: "string: text too long for the regexp: 2400004 bytes" in hub.log("kindrel"),
        "the refused search")
    print(f"kindrel spent {cpu_seconds(kindrel.pid) - used:.2f} s on a reading of 2.4 MB")
    assert not written["costly"].exists()

    # A reading that the pattern can afford is searched as before.
    written["plain"].unlink()
    assert manager.api.post("/webhook/urls/readings/big", data="x" * 1000 + " ab#").status_code == 201
    wait_for(lambda: written["costly"].exists() and written["plain"].exists(), "both actions")
