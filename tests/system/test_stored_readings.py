"""The reading-store and CSV kinds in doverin, on readings that kindrel has stored."""

import json

from support.actions import component
from support.process import wait_for
from support.triggers import reading, write_event_trigger


def post_readings(hub, *readings):
    hub.start("kindrel")
    for record in readings:
        hub.api("kindrel").post("/datareadings", json=record).raise_for_status()


def test_a_report_gets_a_file_for_each_layer(hub, actions):
    post_readings(hub, reading("1", layer="a"), reading("2", layer="a"), reading("3", layer="b"))
    actions.run([
        component("SensorDataDB", {"Timescale": "Records", "FromPrevious": 10}),
        component("CSVFileWrite", {"OutputKeys": "LayerId,Data", "Append": True},
                  pre={"cp.Filename": '"report/" + cv.Payload.LayerId + ".csv"'})])
    assert actions.data("report/a.csv").read_text() == "a,1\na,2\n"
    assert actions.data("report/b.csv").read_text() == "b,3\n"


def test_a_watchdog_barks_only_at_a_silent_layer(hub, actions):
    post_readings(hub, reading(layer="alive"))

    def watch(layer):
        properties = {"LayerId": layer, "Timescale": "Years", "FromPrevious": 100,
                      "TimeRounding": False}
        return actions.run("SensorDataDBIfZero", properties, payload="alarm")

    assert watch("alive") is None
    assert watch("silent") == "alarm"


def test_readings_of_numbers_that_json_lacks_fire_and_are_read_back_as_their_stored_text(
        hub, actions):
    # NaN meets NotEqual, as the infinities do here.
    actions.install("note", [component("FileWrite", pre={"cp.Filename": "tv.DataId"})])
    write_event_trigger(hub, "note", comparator="double",
                        parameters={"Type": "NotEqual", "Value": 1})
    written = {"nan": "NaN", "INF": "+Inf", "-Infinity": "-Inf"}
    hub.start("doverin")
    hub.start("kindrel", env={"FWK_TRIGGER_USEMB": "false"})
    for number, data in enumerate(written):
        record = reading(data, "double", DataId=f"got{number}")
        hub.api("kindrel").post("/datareadings", json=record).raise_for_status()
    for number, text in enumerate(written.values()):
        file = actions.data(f"got{number}")
        wait_for(lambda: file.exists() and file.read_text() == text, text)

    stored = actions.run([component("SensorDataDB", {"Timescale": "Records", "FromPrevious": 3}),
                          component("Join"), component("FileWrite", {"Filename": "all.json"})])
    assert [each["Data"] for each in stored] == list(written.values())
    # The file holds them as the reply does, where it was left empty.
    assert json.loads(actions.data("all.json").read_text()) == stored
