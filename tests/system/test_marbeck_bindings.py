"""Bindings through the layout API, with stand-ins for some device managers and the rest down."""

import contextlib
import sqlite3
import threading
from concurrent.futures import ThreadPoolExecutor

import pytest

from support.control import AREAS, expect, failure, make_area, make_layer
from support.device_manager import DeviceManager
from support.hub import memory_factor
from support.process import wait_for
from support.web import WebServer

ALL = f"{AREAS}/-/layers/-/virtualDevices"
LAYOUT_DATABASE = "/var/opt/loomix/marbeck/db/layout.db"


@pytest.fixture
def tollick(hub):
    kinds = {"heat": "Zigbee", "lower": "zigbee", "odd": "Teapot"}
    with DeviceManager(hub, "tollick", kinds) as manager:
        yield manager


@pytest.mark.parametrize("daemon, device_type, requests", [
    ("tollick", "Zigbee", ["PUT /zigbee/virtuals/b", "POST /zigbee/virtuals/b/listen",
                           "DELETE /zigbee/virtuals/b"]),
    ("pellory", "Camera", ["PUT /virtuals/b", "POST /virtuals/b/listen", "DELETE /virtuals/b"]),
    ("wembrel", "BLE", ["PUT /virtuals/b", "POST /virtuals/b/listen", "DELETE /virtuals/b"]),
    ("sandrow", "Webhook", ["PUT /virtuals/b", "POST /mqtt/virtuals/b/listen",
                            "DELETE /mqtt/virtuals/b"]),
    ("lumbrack", "ipro", ["PUT /ivar/internal/virtual/servers/b",
                          "PUT /ivar/internal/virtual/servers/b/listen",
                          "DELETE /ivar/internal/virtual/servers/b"]),
])
def test_changes_reach_the_manager_of_the_kind(hub, daemon, device_type, requests):
    # The layer is made first, since two of the clients keep the first list that they get.
    earlier = hub.start("marbeck")
    layer = make_layer(hub.api("marbeck"))
    earlier.stop()

    with DeviceManager(hub, daemon, {"kind": device_type}) as manager:
        binding = manager.bind("b", layer)
        hub.start("marbeck")
        api = hub.api("marbeck")
        assert expect(api.get(AREAS))[0]["Layers"][0]["VirtualDevices"] == [binding]

        binding["Name"] = "renamed"
        assert expect(api.put(f"{ALL}/b", json=binding)) == binding
        binding["Enabled"] = True
        assert expect(api.put(f"{ALL}/b/listen")) == binding
        assert expect(api.get(f"{ALL}/b")) == binding
        assert expect(api.delete(f"{ALL}/b")) == ""
        assert expect(api.get(ALL)) == []
        assert manager.changes() == requests


def test_lookups_and_their_odd_answers(control, tollick):
    layer, empty = make_layer(control, "heat"), make_layer(control)
    binding = tollick.bind("b", layer)
    tollick.bind("lower", make_layer(control, "lower"))
    tollick.bind("kindless", make_layer(control, "unknown"))

    def listed(area, layer):
        return control.get(f"{AREAS}/{area}/layers/{layer}/virtualDevices")

    assert expect(listed(layer["AreaId"], "-")) == [binding]
    assert expect(listed("not-looked-at", layer["Id"])) == [binding]
    assert expect(listed(empty["AreaId"], "-")) is None
    assert failure(listed("none", "-")) == (404, "area not found")
    assert failure(listed("-", "none")) == (404, "layer not found")

    tollick.refused = {"PUT", "POST"}
    for path, expected in [
        ("none", (404, "device not found")),
        ("none/unlisten", (501, "device not found")),
        ("lower", (500, "unsupported device type")),
        ("lower/listen", (501, "device not found")),
        ("kindless", (404, "Datakind unknown not found")),
        ("kindless/listen", (500, "Datakind unknown not found")),
        ("b", (500, "out of order")),
        ("b/listen", (500, "out of order")),
    ]:
        assert failure(control.put(f"{ALL}/{path}", json={})) == expected, path


@pytest.mark.parametrize("kind", ["heat", "lower", "odd", "unknown"])
def test_a_deletion_succeeds_only_if_the_manager_deletes(control, tollick, kind):
    tollick.bind("b", make_layer(control, kind))

    tollick.refused = {"DELETE"}
    assert failure(control.delete(f"{ALL}/b")) == (500, "fail to delete device (b)")
    tollick.refused = set()
    assert expect(control.delete(f"{ALL}/b")) == ""
    assert not tollick.bindings


def test_bindings_go_with_their_layer_or_area(control, tollick):
    first, second, kept = (make_layer(control, "heat") for _ in range(3))
    for name, layer in ("first", first), ("second", second), ("kept", kept):
        tollick.bind(name, layer)

    expect(control.delete(f"{AREAS}/-/layers/{first['Id']}"))
    expect(control.delete(f"{AREAS}/{second['AreaId']}"))
    assert list(tollick.bindings) == ["kept"]


def test_a_binding_moves_to_a_given_layer_or_to_a_copy_of_its_own(control, tollick):
    layer, target = make_layer(control, "heat", DisplayName="Heat", NumOrder=4), make_area(control)
    binding = tollick.bind("b", layer)
    path = f"{ALL}/b/reassign"

    assert failure(control.post(path)) == (400, "has empty body")
    assert failure(control.post(path, json={"AreaId": "none"})) == (404, "area not found")
    assert failure(control.post(path, json={"LayerId": layer["Id"]})) == (
        400, "area id must not be empty")

    areas = expect(control.post(path + "?view=ROOT", json={"AreaId": target["Id"]}))
    [copy] = areas[1]["Layers"]
    moved = {**binding, "AreaId": target["Id"], "LayerId": copy["Id"]}
    assert copy == {**layer, "Id": copy["Id"], "AreaId": target["Id"], "VirtualDevices": [moved]}

    back = {"AreaId": layer["AreaId"], "LayerId": layer["Id"]}
    assert expect(control.post(path, json=back)) == binding


def test_a_move_waits_for_the_deletion_of_its_target_layer(control, tollick):
    """The deletion's look at the bindings is slow to come back, and the move comes meanwhile; its
    change would land in the deleted layer, where the next start would delete the binding."""
    layer, target = make_layer(control, "heat"), make_layer(control, "heat")
    tollick.bind("b", layer)
    listings, moves_looked, deleted = [], threading.Event(), threading.Event()
    read = tollick._read

    def slow_first_listing(path):
        if path != "/zigbee/virtuals":
            return read(path)
        listings.append(path)
        if len(listings) == 1:  # The deletion's.
            moves_looked.wait(10)
        elif len(listings) == 2:  # The move's lookup.
            moves_looked.set()
        else:
            deleted.wait(10)
        return read(path)

    tollick._read = slow_first_listing
    with ThreadPoolExecutor(2) as pool:
        deletion = pool.submit(control.delete, f"{AREAS}/-/layers/{target['Id']}")
        deletion.add_done_callback(lambda _: deleted.set())
        wait_for(lambda: listings, "the deletion's look at the bindings")
        place = {"AreaId": target["AreaId"], "LayerId": target["Id"]}
        moved = pool.submit(control.post, f"{ALL}/b/reassign", json=place).result()
        assert expect(deletion.result()) == ""
    assert moved.status_code == 404, f"moved into the deleted layer: {moved.text}"
    assert failure(moved) == (404, "layer not found")
    assert tollick.bindings["b"]["LayerId"] == layer["Id"]


@contextlib.contextmanager
def layer_deletion_held(control, tollick, pool, layer):
    """Deletes `layer` in `pool`, and gives the deletion once its manager holds the deletion of a
    binding; the manager lets it go on at the end."""
    reached, release = tollick.hold("DELETE")
    deletion = pool.submit(control.delete, f"{AREAS}/-/layers/{layer['Id']}")
    assert reached.wait(10)
    tollick.held.pop("DELETE")
    try:
        yield deletion
    finally:
        release.set()


def test_a_binding_moved_away_while_its_layer_is_deleted_stays(control, tollick):
    layer, other = make_layer(control, "heat"), make_layer(control, "heat")
    tollick.bind("a", layer)
    tollick.bind("b", layer)
    place = {"AreaId": other["AreaId"], "LayerId": other["Id"]}
    with ThreadPoolExecutor(1) as pool:
        with layer_deletion_held(control, tollick, pool, layer) as deletion:
            assert expect(control.post(f"{ALL}/b/reassign", json=place))["LayerId"] == other["Id"]
        expect(deletion.result())
    assert list(tollick.bindings) == ["b"]


def test_a_move_waits_while_its_own_binding_is_deleted_with_its_layer(control, tollick):
    """The deletion has looked the binding up and its manager is slow to delete it; a move that
    comes meanwhile would be answered with its new place and then lose the binding."""
    layer, other = make_layer(control, "heat"), make_layer(control, "heat")
    tollick.bind("b", layer)
    place = {"AreaId": other["AreaId"], "LayerId": other["Id"]}
    with ThreadPoolExecutor(2) as pool:
        with layer_deletion_held(control, tollick, pool, layer) as deletion:
            move = pool.submit(control.post, f"{ALL}/b/reassign", json=place)
            with contextlib.suppress(TimeoutError):
                move.result(timeout=1)
        expect(deletion.result())
        moved = move.result()
    assert tollick.bindings == {}
    assert moved.status_code == 404, f"answered as moved, then deleted: {moved.text}"


def test_a_move_keeps_what_was_changed_of_the_binding_while_it_went_on(control, tollick):
    """A move changes the binding's area and layer alone: a switch and a rename that reach the
    manager while the move is on their way stay."""
    layer, target = make_layer(control, "heat"), make_area(control)
    tollick.bind("b", layer)
    reached, release = tollick.hold("PUT")
    with ThreadPoolExecutor(1) as pool:
        move = pool.submit(control.post, f"{ALL}/b/reassign", json={"AreaId": target["Id"]})
        assert reached.wait(10)
        tollick.held.pop("PUT")
        assert expect(control.put(f"{ALL}/b/listen"))["Enabled"] is True
        tollick.bindings["b"]["Name"] = "renamed"
        release.set()
        moved = expect(move.result())
    assert tollick.bindings["b"] == {**moved, "Name": "renamed", "Enabled": True}
    assert moved["AreaId"] == target["Id"] and moved["LayerId"] != layer["Id"]


def test_orphans_are_deleted_after_the_start(hub, tollick):
    earlier = hub.start("marbeck")
    layer = make_layer(hub.api("marbeck"))
    earlier.stop()
    tollick.bind("kept", {**layer, "AreaId": "gone"})
    tollick.bind("orphan", {**layer, "Id": "gone"})

    hub.start("marbeck")
    wait_for(lambda: "Legacy logical device orphan removed" in hub.log("marbeck"), "the clean-up")
    assert list(tollick.bindings) == ["kept"]


def test_layers_that_cannot_be_read_make_no_orphans(hub, tollick):
    earlier = hub.start("marbeck")
    layer = make_layer(hub.api("marbeck"))
    earlier.stop()
    tollick.bind("kept", layer)
    with contextlib.closing(sqlite3.connect(hub.path(LAYOUT_DATABASE))) as database:
        database.execute("ALTER TABLE Layers RENAME TO Misplaced")

    hub.start("marbeck")
    wait_for(lambda: "Unable to look for legacy" in hub.log("marbeck"), "the clean-up")
    assert not tollick.changes()


def test_a_manager_that_does_not_answer_only_misses_from_the_listings(hub):
    earlier = hub.start("marbeck")
    layer = make_layer(hub.api("marbeck"))
    earlier.stop()
    released = threading.Event()

    def hang(_):
        released.wait()
        return 200, []

    with WebServer.instead_of(hub, "tollick", hang), DeviceManager(hub, "pellory") as pellory:
        binding = pellory.bind("b", layer)
        hub.start("marbeck")
        api = hub.api("marbeck")
        try:
            [area] = expect(api.get(AREAS))
            assert area["Layers"][0]["VirtualDevices"] == [binding]
        finally:
            released.set()


def test_data_kinds_outlive_their_manager(hub):
    with DeviceManager(hub, "wembrel", {"beacon": "BLE"}):
        earlier = hub.start("marbeck")
        kinds = hub.api("marbeck").get("/api/datakinds").text
        earlier.stop()
    assert kinds == '[{"Id":"beacon","Name":"Beacon","DeviceType":"BLE"}]'

    hub.start("marbeck")
    assert hub.api("marbeck").get("/api/datakinds").text == kinds


# 4 MB of empty records, each of which a binding costs far more than its three bytes.
EMPTY_RECORDS = b"[" + b"{}," * ((4 << 20) // 3) + b"{}]"


def test_a_listing_of_empty_records_costs_the_control_manager_a_bounded_amount(hub):
    """A Bluetooth manager's listing of 4 MB of empty records took marbeck from 22 to 628 MB on one
    listing of all bindings, two at once to 991 MB: the records were counted by the Values that they
    are not, and the collection of all the bindings held a second copy. From outside, without a
    login, a PATCH of the areas with such a body answered 200 and took it to 260 MB. The listing is
    now refused as too large, as a manager that does not answer is, and the body is 413."""
    with WebServer(lambda request: (200, EMPTY_RECORDS if request.path == "/virtuals" else b"[]"),
                   hub.ports["wembrel"], (hub.certificate, hub.key)):
        marbeck = hub.start("marbeck")
        api = hub.api("marbeck")
        before = marbeck.peak_megabytes()
        with ThreadPoolExecutor(2) as pool:
            listings = list(pool.map(lambda _: api.get(ALL), range(2)))
        listed = marbeck.peak_megabytes() - before
        patched = api.patch(AREAS, data=EMPTY_RECORDS, headers={"Content-Type": "application/json"})
        grown = marbeck.peak_megabytes() - before
        print(f"marbeck's peak grew by {listed:.0f} MB listing, {grown:.0f} MB in all")

        assert [reply.status_code for reply in listings] == [200, 200]
        assert [reply.json() for reply in listings] == [[], []]
        assert failure(patched) == (413, "json: document too large to decode")
        assert grown < 120 * memory_factor()
        assert marbeck.running()
