"""The coordinator's saved sensor charts and an organisation's kiosk settings with its wallpaper."""

from datetime import datetime, timedelta

import pytest

from support.coordinator_store import SQLITE
from support.federation import log_in_as_administrator

from test_resolan_models import refusal, success, upload

pytestmark = pytest.mark.coordinator_stores


def test_charts_are_created_read_duplicated_changed_and_deleted(hub):
    hub.start("resolan")
    admin = log_in_as_administrator(hub)
    assert success(admin.get("/api/listSensorChart")) == []
    chart = {"title": "Hall", "order": 3, "hubId": "hub-1", "areaId": "a1", "layerId": "l1",
             "kindId": "k1", "deviceIds": ["d1", "d2"], "from": "2026-01-02T03:04:05+09:00",
             "chartType": "line", "dynamicTime": "", "hubName": "ignored"}
    (created,) = success(admin.post("/api/createSensorChart", json=chart))
    assert len(created["uuid"]) == 36 and created["from"] == chart["from"]
    (read,) = success(admin.post("/api/getSensorChart", json={"uuid": created["uuid"]}))
    assert (read["deviceIds"], read["to"], read["hubName"], read["order"]) == (
        ["d1", "d2"], "0001-01-01T00:00:00Z", "", 3)
    # The files keep a time's offset; a server keeps the instant, in the service's local time.
    if hub.store.name == SQLITE:
        assert read["from"] == chart["from"]
    assert datetime.fromisoformat(read["from"]) == datetime.fromisoformat(chart["from"])

    # Names come from the labels of the chart's hub, and a kind's also from those that all hubs
    # share; a kind's own label wins over its data type's. Another hub's are not this chart's.
    hub.store.executemany(
        "primary", "INSERT INTO sensor_data_labels (hub_id, id_name, id, label) VALUES (?, ?, ?, ?)",
        [("", "KindId", "k1", "Temperature"), ("", "DataType", "k1", "double"),
         ("hub-1", "AreaId", "a1", "Hall"), ("hub-2", "LayerId", "l1", "Other hub's line")])
    (named,) = success(admin.post("/api/getSensorChart", json={"uuid": created["uuid"]}))
    assert (named["kindName"], named["areaName"], named["layerName"]) == ("Temperature", "Hall", "")

    (copy,) = success(admin.post("/api/duplicateSensorChart", json={"uuid": created["uuid"]}))
    assert copy["uuid"] != created["uuid"]
    assert {**copy, "uuid": ""} == {**named, "uuid": ""}

    # A rolling window replaces the stored range in every answer.
    (changed,) = success(admin.post("/api/updateSensorChart", json={
        **chart, "uuid": copy["uuid"], "deviceIds": [], "dynamicTime": "last24Hours"}))
    assert changed["deviceIds"] is None
    ends = [datetime.fromisoformat(changed[key]) for key in ("from", "to")]
    assert ends[1] - ends[0] == timedelta(hours=24)

    assert refusal(admin.post("/api/createSensorChart", json={"uuid": "x"})) == (
        400, "uuid must be empty")
    assert refusal(admin.post("/api/updateSensorChart", json={"title": "x"})) == (400, "uuid missing")
    assert refusal(admin.post("/api/createSensorChart", json={"from": "yesterday"}))[1].startswith(
        "invalid 'from', ")
    assert refusal(admin.post("/api/getSensorChart", json={"uuid": "nope"})) == (404, "not found")
    bad = admin.post("/api/createSensorChart", data="{")
    assert bad.status_code == 400

    remaining = success(admin.post("/api/deleteSensorChart", json={"uuid": created["uuid"]}))
    assert [entry["uuid"] for entry in remaining] == [copy["uuid"]]
    assert len(success(admin.post("/api/deleteSensorChart", json={"uuid": "unknown"}))) == 1


def test_kiosk_settings_keep_their_wallpaper_which_only_the_organisation_downloads(hub):
    hub.start("resolan")
    admin = log_in_as_administrator(hub)
    assert refusal(admin.get("/api/getKioskSettings")) == (404, "not found")
    assert refusal(admin.get("/api/getKioskWallpaperPath")) == (404, "not found")

    reply = admin.post("/api/uploadKioskWallpaper", data={"fileName": "sea.png", "mimeType": "image/png"},
                       files={"fileContent": ("x", b"\x89PNG picture")})
    assert success(reply) is None
    (settings,) = success(admin.get("/api/getKioskSettings"))
    assert (settings["wallpaperFilename"], settings["wallpaperMimeType"]) == ("sea.png", "image/png")

    saved = {**settings, "chart": {"color": "#fff", "opacity": 0.3}, "logo": "bG9nbw==",
             "title": {"text": "Lobby", "fontSize": 12}, "wallpaperFilename": "other.png",
             "layoutColumn": 2}
    (stored,) = success(admin.post("/api/saveKioskSettings", json=saved))
    assert stored["wallpaperFilename"] == "sea.png"
    (read,) = success(admin.get("/api/getKioskSettings"))
    assert (read["chart"], read["logo"], read["title"]["text"], read["layoutColumn"]) == (
        {"color": "#fff", "opacity": 0.3}, "bG9nbw==", "Lobby", 2)

    (path,) = success(admin.get("/api/getKioskWallpaperPath"))
    assert path["path"].startswith("/download/kiosk/") and path["path"].endswith(".wallpaper")
    picture = admin.get(path["path"])
    assert (picture.content, picture.headers["Content-Type"]) == (b"\x89PNG picture", "image/png")
    assert picture.headers["Content-Disposition"] == "attachment; filename=sea.png"
    assert admin.get("/download/kiosk/another-org.wallpaper").status_code == 403
    refused = upload(admin, "/api/uploadKioskWallpaper", "", b"x")
    assert refusal(refused) == (400, "fileName missing")


def test_what_a_chart_holds_is_bounded_and_the_list_is_written_a_chart_at_a_time(hub):
    resolan = hub.start("resolan")
    admin = log_in_as_administrator(hub)
    # Seven devices and texts past 255 characters, which every store takes.
    chart = {"title": "t" * 300, "desc": "d" * 4096, "hubId": "Hub-1", "areaId": "a1",
             "deviceIds": [f"device-{number:032d}" for number in range(7)]}
    (created,) = success(admin.post("/api/createSensorChart", json=chart))
    # The hub's labels are found whatever the letter case of the chart's hub identifier.
    hub.store.execute("primary", "INSERT INTO sensor_data_labels (hub_id, id_name, id, label) "
                      "VALUES (?, ?, ?, ?)", "hub-1", "AreaId", "a1", "Hall")
    (read,) = success(admin.post("/api/getSensorChart", json={"uuid": created["uuid"]}))
    assert (read["title"], read["desc"], read["deviceIds"], read["areaName"]) == (
        chart["title"], chart["desc"], chart["deviceIds"], "Hall")
    assert refusal(admin.post("/api/getSensorChart", json={})) == (
        400, "invalid request parameters, uuid missing")
    for refused, message in [({"title": "x" * 4097}, "invalid 'title', longer than 4096 bytes"),
                             ({"hubId": "h" * 513}, "invalid 'hubId', longer than 512 bytes"),
                             ({"deviceIds": ["d"] * 257}, "invalid 'deviceIds'")]:
        assert refusal(admin.post("/api/createSensorChart", json=refused)) == (400, message)
        assert refusal(admin.post("/api/updateSensorChart", json={
            **refused, "uuid": created["uuid"]})) == (400, message)
    (settings,) = success(admin.post("/api/saveKioskSettings", json={"desc": {"text": "k" * 300}}))
    assert settings["desc"]["text"] == "k" * 300

    # Charts stored before their bound, each with a title of 7 MiB: the list held them all at once.
    for _ in range(14):
        success(admin.post("/api/duplicateSensorChart", json={"uuid": created["uuid"]}))
    hub.store.execute("primary", "UPDATE user_sensor_charts SET title = ?", "T" * (7 << 20))
    before = resolan.peak_megabytes()
    listed = success(admin.get("/api/listSensorChart"))
    assert [len(entry["title"]) for entry in listed] == [7 << 20] * 15
    assert resolan.peak_megabytes() - before < 120
