"""The reading-store and CSV kinds in doverin, on readings that kindrel has stored."""

from support.actions import component
from support.reading_store import execute
from support.triggers import reading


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


def test_a_run_over_numbers_that_json_lacks_gives_them_as_their_stored_text(hub, actions):
    # The trigger manager refuses them now; a store that an older one wrote may hold them.
    post_readings(hub, *(reading(0, "double", DataId=name) for name in ("NaN", "+Inf", "-Inf")))
    execute(hub, "UPDATE SensorData SET Data=DataId")
    stored = actions.run([component("SensorDataDB", {"Timescale": "Records", "FromPrevious": 3}),
                          component("Join")])
    assert sorted(each["Data"] for each in stored) == ["+Inf", "-Inf", "NaN"]
