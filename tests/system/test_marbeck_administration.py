"""The control manager's settings, mail, scheduled jobs, shared flags and hub information."""

import concurrent.futures
import contextlib
import hashlib
import json
import os
import socket
import sqlite3
import time

import pytest

from support.control import PNG, expect, failure, make_area, make_layer, upload
from support.host import StandInHost
from support.hub import faked_clock
from support.process import cpu_seconds, wait_for
from support.reading_store import execute, fill
from support.smtp import SmtpServer
from support.triggers import FOLDER, reading
from support.web import WebServer

CONFIGURATION = "/etc/loomix/marbeck/conf"
NOTIFICATION = "/api/settings/notification"
COORDINATOR = "/api/settings/coordinator"
MAINTENANCE = "/api/settings/maintenance"
LAYOUT_DATABASE = "/var/opt/loomix/marbeck/db/layout.db"
FLAGS = "/api/shared/flags"
INFO = "/api/loomixinfo"


def start_at(hub, time):
    """Starts the control manager with its clock set to a time of UTC."""
    hub.start("marbeck", env=faked_clock(time))
    return hub.api("marbeck")


@pytest.mark.parametrize("offered, used", [
    ("LOGIN PLAIN", "PLAIN"), ("LOGIN", "LOGIN"), ("PLAIN LOGIN CRAM-MD5", "CRAM-MD5")])
def test_mail_reaches_a_real_server(hub, actions, offered, used):
    hub.start("marbeck", env={"SSL_CERT_FILE": str(hub.certificate)})
    api = hub.api("marbeck")
    admin_mail = {"Subject": "Dongle\r\nBcc: x@example.com", "Body": "抜けた\n.\nend"}
    assert expect(api.put(f"{NOTIFICATION}/test"), 404) == (
        "Failed to send mail. no notification settings.")
    assert failure(api.post("/internal/adminmail", json=admin_mail)) == (
        500, "failed to send admin mail")
    assert failure(api.post("/internal/adminmail", json={"Subject": "x"})) == (
        400, "prohibited empty subject or body")

    with SmtpServer((hub.certificate, hub.key), offered) as server:
        settings = {"Host": "localhost", "Port": 1, "Username": "hub",
                    "Password": actions.encrypt("sesame"), "Sender": "hub@example.com",
                    "Recipient": "a@example.com, b@example.com"}
        api.put(NOTIFICATION, json=settings)
        assert expect(api.put(NOTIFICATION, json={"Port": server.port, "Host": None})) == {
            **settings, "Port": server.port}

        assert expect(api.put(f"{NOTIFICATION}/test")) == "OK"
        assert expect(api.post("/internal/adminmail", json=admin_mail)) == ""
        api.put(NOTIFICATION, json={"Recipient": "a@example.com,nobody@example.com"})
        assert expect(api.put(f"{NOTIFICATION}/test"), 500) == "550 no such user"

    test, admin = server.mails
    assert server.logins[0] == (used, "hub", "sesame")
    assert test.encrypted and test.recipients == ["a@example.com", "b@example.com"]
    assert test.message["Subject"] == (
        f"[Velmor Service Notification] Test mail from {socket.gethostname()}")
    assert test.message["Message-Id"] != admin.message["Message-Id"]
    assert admin.message.get_content().splitlines() == ["抜けた", ".", "end"]
    assert b"\nBcc:" not in admin.raw


def test_the_coordinator_link_is_tested_by_a_login(control, actions):
    assert expect(control.put(f"{COORDINATOR}/test"), 404).startswith("Please set the URL")

    answers = []
    with WebServer(lambda request: answers.pop(0)) as coordinator:
        link = {"Address": coordinator.url, "Password": actions.encrypt("sesame")}
        assert expect(control.put(COORDINATOR, json=link)) == {
            **link, "Address": coordinator.url + "/"}

        for codes, status in [([400, 200], 200), ([401], 401), ([500], 500)]:
            answers[:] = [(200, {"code": code}) for code in codes]
            assert control.put(f"{COORDINATOR}/test").status_code == status
        answers[:] = [(401, "a proxy refuses")]
        assert expect(control.put(f"{COORDINATOR}/test"), 500).startswith("ERR : ")

    first, second = (request.json() for request in coordinator.requests[:2])
    assert coordinator.requests[0].path == "/api/login"
    assert first["userName"] == first["vssId"] == expect(control.get(f"{INFO}/uuid"))
    assert first["encpwd"] and not first["password"]
    assert (second["encpwd"], second["password"]) == ("", "sesame")

    control.put(COORDINATOR, json={"Address": "https://elsewhere"})
    assert expect(control.get(COORDINATOR)) == {"Address": "", "Password": ""}


def test_a_pipe_in_place_of_the_administration_certificate_holds_no_call(hub, control, actions):
    """The administration service's certificate, which it may replace at any time, is read for
    each call as a file: a pipe at its name, which nobody fills, leaves the call without it."""
    certificate = hub.path("/etc/opt/coordinator/cert/coordinator.crt")
    certificate.parent.mkdir(parents=True, exist_ok=True)
    certificate.unlink(missing_ok=True)
    os.mkfifo(certificate)
    with WebServer(lambda request: (200, {"code": 200})) as coordinator:
        link = {"Address": coordinator.url, "Password": actions.encrypt("sesame")}
        expect(control.put(COORDINATOR, json=link))
        for _ in range(2):
            assert control.put(f"{COORDINATOR}/test", timeout=5).status_code == 200


def test_the_report_of_each_minute_pulls_calendars(hub):
    answers = {
        "/api/updateServerStatus": {"calendar_last_updated_at": "2024-05-01T10:00:00+09:00"},
        "/api/getBizCal": {"code": 200, "response": [
            {"uuid": "gone", "deleted": True}, {"uuid": "new", "businessDays": {"2024": []}}]}}
    gone = hub.write(f"{FOLDER}/calendars/gone.json", {"uuid": "gone"})
    hub.write("/var/opt/loomix/doverin/actions/one.acs", {"Name": "one"})

    # The coordinator's session lives in a cookie that it sets on the report's answer.
    cookie = {"Set-Cookie": "session=hub1; Path=/"}
    with WebServer(lambda request: (200, answers[request.path], cookie)) as coordinator:
        hub.write(f"{CONFIGURATION}/wcm.config",
                  {"ServerId": "hub1", "Coordinator": {"Host": coordinator.url}})
        start_at(hub, "2026-12-21 12:00:55")
        pulled = gone.with_name("new.json")
        wait_for(pulled.exists, "the calendar")

    assert not gone.exists()
    assert json.loads(pulled.read_text())["businessDays"] == {"2024": []}
    report, pull = coordinator.requests
    assert (report.json()["vssId"], report.json()["status"]["actionCount"]) == ("hub1", 1)
    assert pull.json() == {"hubId": "hub1", "since": "0001-01-01T00:00:00Z"}
    assert pull.headers["Cookie"] == "session=hub1"
    secrets = hub.path("/etc/loomix/secrets/federation.conf").read_text().splitlines()
    subject = dict(text.split("=", 1) for text in secrets if "=" in text)["StatusSubject"]
    token = hashlib.sha256(f"{subject}hub12612211201".encode()).hexdigest()
    assert report.headers["Velmor-OTT"] == token


def test_the_maintenance_hour_is_utc_on_the_wire(hub):
    hub.start("marbeck", env={"TZ": "Asia/Tokyo"})
    api = hub.api("marbeck")

    changed = expect(api.put(MAINTENANCE, json={"StartTimeHour": 20, "StartTimeMinutes": 5,
                                                "LogSaveDays": -1}))
    assert changed.pop("NextFireDateTime").endswith("T20:05:00Z")
    assert changed == {"StartTimeHour": 20, "StartTimeMinutes": 5, "LogSaveDays": -1,
                       "MediaSaveDays": 30, "SensorSaveDays": 30, "LogsManagerSettings": None}

    assert api.put(MAINTENANCE, json={"StartTimeHour": 1, "StartTimeMinutes": 60}).status_code == 400
    stored = json.loads(hub.path(f"{CONFIGURATION}/wcm.config").read_text())["Maintenance"]
    assert (stored["StartTimeHour"], stored["StartTimeMinutes"]) == (5, 5)


def test_readings_are_stored_while_maintenance_deletes(hub):
    hub.start("kindrel")
    fill(hub, 50_000)
    old_log = hub.write("/var/log/loomix/app-2020-01-01.log", "")
    start_at(hub, "2026-12-21 02:59:55")

    kindrel, posted = hub.api("kindrel"), []

    def post_until_done():
        posted.append(kindrel.post("/datareadings", json=reading(Timestamp="2026-12-21T00:00:00Z")))
        return "Storage maintenance completed." in hub.log("marbeck")

    wait_for(post_until_done, "the maintenance")
    assert all(reply.ok for reply in posted)
    assert execute(hub, "SELECT count(*), min(Id) FROM SensorData") == [(len(posted), 50_001)]
    assert not old_log.exists()


def test_a_stop_during_the_maintenance_ends_the_removal_of_old_media(hub):
    day = hub.path("/var/opt/loomix/mediadata/camera/20200101")
    day.mkdir(parents=True)
    for number in range(300_000):  # Which take seconds to remove.
        (day / f"{number}.jpg").touch()
    process = hub.start("marbeck", env=faked_clock("2026-12-21 02:59:58"))
    process.wait_for(lambda: "Deleting media folders" in hub.log("marbeck"), "the maintenance")

    asked = time.monotonic()
    process.stop()
    assert time.monotonic() - asked < 1.5
    assert day.exists()  # What is left goes at the next run.


def test_shared_flags(hub):
    file = hub.write(f"{CONFIGURATION}/shared.json", "")
    hub.start("marbeck")
    api = hub.api("marbeck")
    assert file.with_name("shared.json.bak").exists()
    assert json.loads(file.read_text()) == {"Flags": {"AutoBindLayer": True}}

    file.write_text('{"Flags": {"ByHand": true}}')
    flags = {"AutoBindLayer": False, "ByHand": True}
    assert expect(api.put(FLAGS, json={"AutoBindLayer": False, "Number": 1})) == flags
    assert failure(api.put(FLAGS, json={"ByHand": False, "New": True})) == (
        404, "flag (New) not found")
    assert api.put(FLAGS, json=[]).status_code == 400

    file.unlink()
    file.mkdir()
    assert api.put(FLAGS, json={"ByHand": False}).status_code == 500
    assert api.delete(f"{FLAGS}/ByHand").status_code == 500
    assert expect(api.get(FLAGS)) == flags

    file.rmdir()
    assert expect(api.delete(f"{FLAGS}/ByHand")) == ""
    assert api.delete(f"{FLAGS}/ByHand").status_code == 404


@pytest.mark.parametrize("planted", ["pipe", "endless device", "huge file", "link"])
def test_a_flag_file_that_is_no_small_file_is_passed_by(hub, planted, tmp_path):
    hub.start("marbeck")
    api = hub.api("marbeck")
    file = hub.path(f"{CONFIGURATION}/shared.json")
    file.unlink()
    elsewhere = tmp_path / "elsewhere.json"
    elsewhere.write_text('{"Flags": {"Elsewhere": true}}')
    if planted == "pipe":
        os.mkfifo(file)
    elif planted == "endless device":
        file.symlink_to("/dev/zero")
    elif planted == "link":
        file.symlink_to(elsewhere)
    else:
        file.write_text(json.dumps({"Flags": {"Big": True}, "Padding": "x" * (9 << 20)}))
    # The flags in memory are served, and the reads wait for no writer and fill no memory.
    assert expect(api.get(FLAGS, timeout=10)) == {"AutoBindLayer": True}
    if planted == "pipe":
        assert expect(api.put(FLAGS, json={"AutoBindLayer": False}, timeout=10)) == {
            "AutoBindLayer": False}
        assert json.loads(file.read_text()) == {"Flags": {"AutoBindLayer": False}}
    if planted == "link":
        # As the hub settings beside it, the file is not written through a link either.
        assert api.put(FLAGS, json={"AutoBindLayer": False}).status_code == 500
        assert elsewhere.read_text() == '{"Flags": {"Elsewhere": true}}'


def test_a_settings_change_keeps_the_link_that_the_administration_service_wrote(hub):
    hub.start("marbeck")
    api = hub.api("marbeck")
    # As the administration service links the hub to a main coordinator, and the restart that it
    # asks for does not come.
    settings = hub.path(f"{CONFIGURATION}/wcm.config")
    linked = json.loads(settings.read_text())
    linked.update(ServerId="joined", Coordinator={"Host": "https://main.example/", "Password": "x"})
    hub.write(f"{CONFIGURATION}/wcm.config", linked)

    expect(api.put(MAINTENANCE, json={"StartTimeHour": 4, "StartTimeMinutes": 0}))
    stored = json.loads(settings.read_text())
    assert (stored["ServerId"], stored["Coordinator"]) == ("joined", linked["Coordinator"])
    assert stored["Maintenance"]["StartTimeHour"] == 4
    assert expect(api.get(f"{INFO}/uuid")) == "joined"


def test_settings_that_would_not_be_read_back_are_refused_and_the_file_kept(hub):
    """A setting that escapes to more than a settings file may hold (each "<" is six characters
    there) once left the file too large to read: the change was answered 500 but written, and the
    control manager did not start again."""
    marbeck = hub.start("marbeck")
    api = hub.api("marbeck")
    expect(api.put(NOTIFICATION, json={"Host": "mail.example"}))
    settings = hub.path(f"{CONFIGURATION}/wcm.config")
    before = settings.read_bytes()
    refused = api.put(NOTIFICATION, json={"Host": "<" * 1_500_000})
    assert 400 <= refused.status_code < 600 and "too large" in refused.json()["error"]
    assert settings.read_bytes() == before
    assert expect(api.get(NOTIFICATION))["Host"] == "mail.example"
    assert marbeck.stop() == 0
    hub.start("marbeck")
    assert expect(hub.api("marbeck").get(NOTIFICATION))["Host"] == "mail.example"


def test_hub_information(hub):
    hub.start("kindrel")
    fill(hub, 3)
    hub.write("/var/opt/loomix/mediadata/camera/picture.jpg", b"x" * 1536)
    hub.start("marbeck", env={"TZ": "Asia/Kolkata"})
    api = hub.api("marbeck")

    base = expect(api.get(f"{INFO}/base"))
    assert (base["ServerId"], base["Hostname"], base["TimeZoneName"], base["TimeZoneOffset"]) == (
        expect(api.get(f"{INFO}/uuid")), socket.gethostname(), "IST", "+05:30")
    disk = expect(api.get(f"{INFO}/disk"))
    assert (disk["MediaFolderSize"], disk["MediaFolderFormattedString"]) == (1.5, "1.50 KB")
    assert len(disk) == 15

    assert "layers" not in expect(api.get(f"{INFO}/coordStatus"))
    make_layer(api, area=make_area(api, DisplayName="Hall"), DisplayName="Door")
    status = expect(api.get(f"{INFO}/coordStatus"))
    assert status["layers"] == [{"areaName": "Hall", "layerName": "Door", "deviceCount": 0}]
    assert status["dbRecordCount"] == 3 and status["usedMemory"] > 0

    services = expect(api.get(f"{INFO}/services"))
    assert [service["Status"] for service in services] == ["up"] * 2 + ["down"] * 7
    assert services[2] == {"Name": "Action Manager", "Port": hub.ports["doverin"], "Status": "down",
                           "StartTime": None, "StartTimeUnix": None, "UptimeString": None,
                           "UptimeSeconds": None, "i18n": {"Name": "loomix.services.dd515044.name"}}
    key = services[2]["i18n"]["Name"]
    assert expect(api.get("/api/i18n/localization"))[key] == "Action Manager"
    assert expect(api.get("/api/i18n/localization?lang=JA_JP"))[key] == "アクションマネージャー"
    assert failure(api.get("/api/i18n/localization?lang=fr_fr")) == (400, "locale not found")


def test_a_folder_of_many_files_is_added_up_once_for_those_who_ask_at_once(hub):
    # Anybody may ask, through the relay, without a login; a camera's pictures are many.
    media = hub.path("/var/opt/loomix/mediadata/camera")
    for day in range(50):
        (media / str(day)).mkdir(parents=True)
        for number in range(1000):
            (media / str(day) / f"{number}.jpg").write_bytes(b"x")
    marbeck = hub.start("marbeck")
    api = hub.api("marbeck")

    before = cpu_seconds(marbeck.pid)
    assert expect(api.get(f"{INFO}/disk"))["MediaFolderSize"] == 50_000 / 1024
    alone = cpu_seconds(marbeck.pid) - before
    before = cpu_seconds(marbeck.pid)
    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        replies = list(pool.map(lambda _: api.get(f"{INFO}/disk"), range(32)))
    together = cpu_seconds(marbeck.pid) - before
    assert [reply.status_code for reply in replies] == [200] * 32
    print(f"one disk report {alone:.2f} s of processor, 32 more {together:.2f} s")
    assert together < 4 * alone

def test_the_platform_version_costs_one_look_at_the_host(hub):
    host = StandInHost(hub.root)
    host.add("lsb_release", "printf 'Distributor ID:\\tUbuntu\\nDescription:\\tUbuntu 22.04.4 LTS\\n'")
    host.add("uname", "echo 5.15.0-105-generic")
    hub.start("marbeck", env=host.environment())
    api = hub.api("marbeck")

    # Anyone who reaches the control manager may ask, as often as it likes; each asking started
    # two host programs.
    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        bases = list(pool.map(lambda _: expect(api.get(f"{INFO}/base")), range(16)))
    assert {base["PlatformVersion"] for base in bases} == {"Ubuntu 22.04.4 LTS 5.15.0-105-generic\n"}
    assert (len(host.calls("lsb_release")), len(host.calls("uname"))) == (1, 1)


def test_the_uptime_of_the_status_does_not_follow_the_wall_clock(hub, tmp_path):
    clock = tmp_path / "clock"
    clock.write_text("@2026-12-21 12:00:00")
    # The clock is read from the file at each look at it.
    environment = {**faked_clock("2026-12-21 12:00:00"), "FAKETIME_NO_CACHE": "1",
                   "FAKETIME_TIMESTAMP_FILE": str(clock)}
    del environment["FAKETIME"]
    hub.start("marbeck", env=environment)
    api = hub.api("marbeck")
    clock.write_text("@2027-01-20 12:00:00")  # Thirty days on.

    uptime = expect(api.get(f"{INFO}/coordStatus"))["systemUptime"]
    [service] = [s for s in expect(api.get(f"{INFO}/services")) if s["Port"] == hub.ports["marbeck"]]
    assert uptime < 600 and abs(uptime - service["UptimeSeconds"]) <= 2


def test_a_layer_source_that_fails_is_told(hub):
    hub.start("marbeck")
    api = hub.api("marbeck")
    make_layer(api, area=make_area(api, DisplayName="Hall"), DisplayName="Door")
    with contextlib.closing(sqlite3.connect(hub.path(LAYOUT_DATABASE))) as database, database:
        database.execute("ALTER TABLE Areas RENAME TO Unreadable")

    assert "layers" not in expect(api.get(f"{INFO}/coordStatus"))
    wait_for(lambda: "Failed to get layer status list. err = " in hub.log("marbeck"),
             "the failure in the log")


def test_the_hubs_picture(control):
    image = f"{INFO}/image"
    assert failure(upload(control, image, b"GIF89a")) == (500, "format not support")
    assert expect(upload(control, image, PNG)) == ""
    assert control.get(image).content == PNG
    assert expect(control.delete(image)) == ""
    assert failure(control.get(image)) == (404, "image not found")


def test_every_library_comes_with_its_licence(control):
    libraries = expect(control.get(f"{INFO}/open-source-licenses/data"))
    text = control.get(f"{INFO}/open-source-licenses/plaintext")
    assert text.headers["Content-Type"] == "text/plain; charset=utf-8"
    assert "SQLite" in [library["LibraryName"] for library in libraries]
    for library in libraries:
        assert "LibraryName: {LibraryName}\n\n* License: {LicenseName}\n".format(**library) in text.text
    assert "TERMS AND CONDITIONS FOR USE, REPRODUCTION, AND DISTRIBUTION" in text.text


def test_listed_devices_reach_the_identifier_map(hub, control):
    assert expect(control.get("/api/summary/devices")) == {"Devices": []}

    devices = [{"Id": "device1", "Name": "Porch sensor", "DeviceType": "MQTT", "Layouts": []}]
    with WebServer.instead_of(hub, "sandrow", lambda request: (200, devices)):
        assert expect(control.get("/api/summary/devices")) == {"Devices": devices}
    names = hub.path("/var/opt/loomix/doverin/devices/idmap.json")
    wait_for(lambda: names.exists() and "Porch sensor" in names.read_text(), "the identifier map")


def test_a_name_that_would_make_the_identifier_map_unreadable_leaves_it_readable(hub, control):
    """A device named with 1,500,000 "<", six characters each in the map, once made a map of 9 MB
    that the action manager, and the app service, which read at most 8 MiB of it, refused as too
    large, so that no action had any name; the map now stays as it was, and takes later names."""
    names = hub.path("/var/opt/loomix/doverin/devices/idmap.json")
    for device in ({"Id": "huge", "Name": "<" * 1_500_000}, {"Id": "d1", "Name": "Porch sensor"}):
        devices = [{**device, "DeviceType": "MQTT", "Layouts": []}]
        with WebServer.instead_of(hub, "sandrow", lambda request: (200, devices)):
            expect(control.get("/api/summary/devices"))
    wait_for(lambda: names.exists() and "Porch sensor" in names.read_text(), "the identifier map")
    assert names.stat().st_size < 8 << 20
    assert "failed to record device names" in hub.log("marbeck")


def test_devices_listed_at_once_wait_for_one_slow_manager_about_twice(hub, control):
    # The callers took turns, each asking every manager again: eight at once, and a manager that
    # took two seconds, kept the last waiting sixteen.
    listed = {"devices": [{"Id": "old"}]}

    def slowly(request):
        devices = listed["devices"]
        time.sleep(2)
        return 200, devices

    def list_devices(_=None):
        started = time.monotonic()
        devices = expect(control.get("/api/summary/devices", timeout=60))["Devices"]
        return devices, time.monotonic() - started

    with WebServer.instead_of(hub, "sandrow", slowly) as manager, \
            concurrent.futures.ThreadPoolExecutor(8) as callers:
        times = [took for _, took in callers.map(list_devices, range(8))]
        assert max(times) < 5.5, times
        assert len(manager.requests) < 8

        # A caller that comes while the manager is being asked has a list asked for after it came.
        first = callers.submit(list_devices)
        time.sleep(0.5)
        listed["devices"] = [{"Id": "new"}]
        assert list_devices()[0] == [{"Id": "new"}]
        first.result()
