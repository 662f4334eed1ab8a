"""The whole hub under faults: daemons killed or stopped while busy, and started in any order."""

import concurrent.futures
import contextlib
import datetime
import itertools
import os
import random
import re
import resource
import shutil
import signal
import socket
import ssl
import subprocess
import threading
import time

import pytest

from support.busy_hub import COORDINATOR, DAEMONS, WEBHOOK, BusyHub, database_opens, now, stamp
from support.control import expect, make_area, make_layer
from support.federation import log_in_as_administrator
from support.logs import NAME as LOGS_MANAGER
from support.logs import LogsManager
from support.namespace import isolated
from support.onvif_camera import onvif_camera
from support.pellory import CAMERA, CAMERA_KIND, CHELSEA, MEDIA
from support.process import wait_for
from support.rtsp_camera import PASSWORD as STREAM_PASSWORD, USER as STREAM_USER, rtsp_camera
from support.triggers import reading
from test_onvif_camera import picture, profile  # noqa: F401 (a fixture)
from test_pellory_readings import bind as bind_camera, install_model


@pytest.fixture
def busy(hub):
    installation = BusyHub(hub)
    with contextlib.closing(installation):
        yield installation


@isolated
def test_no_answered_reading_or_file_is_lost_when_daemons_are_killed_under_load(busy):
    for name in COORDINATOR, *DAEMONS:
        busy.start(name)
    busy.automate()
    busy.drive_road("first")
    busy.start_load()
    victims = [COORDINATOR] * 3 + DAEMONS + random.sample(DAEMONS, 6)
    random.shuffle(victims)
    for number, name in enumerate(victims):
        if name in (COORDINATOR, "resolan"):
            # The hub's administration service pushes at its start: it dies during that push, or
            # the coordinator does while it takes it.
            busy.restart("resolan")
            wait_for(busy.push_begun, "the push")
        else:
            time.sleep(random.uniform(0.05, 0.4))
        busy.restart(name)
        busy.resume(name, f"{number}-{name}")
    busy.stop_load()
    busy.push_everything()

    assert len(busy.answered) > 1000
    assert set(busy.answered) - busy.stored() == set()
    assert busy.answered_events and busy.events_missing() == []
    # Every row at the coordinator is whole, and each answered reading arrived there.
    pushed = busy.coordinator_rows()
    kept = {row["Id"]: (row["Data"], row["LayerId"], row["DataId"]) for row in busy.hub.readings()}
    assert {row: kept.get(row) for row in pushed} == pushed
    missing = set(busy.answered) - {data for data, _, _ in pushed.values()}
    assert [row for row in busy.hub.readings() if row["Data"] in missing] == []
    busy.check_files()
    # The MQTT manager's webhook and the serial port manager's scanner still reach the store.
    expect(busy.hub.api("sandrow").post(WEBHOOK, data="123456789"), 201)
    busy.scanner.send_alone(b"987654321\r")
    wait_for(lambda: {"123456789", "987654321"} <= busy.stored(), "the readings of both")


@isolated
@pytest.mark.parametrize("order", [DAEMONS, DAEMONS[::-1], [
    "kindrel", "pellory", "doverin", "resolan", "tollick", "wembrel", "marbeck", "lumbrack",
    "sandrow", LOGS_MANAGER, "ferrodin"]])
def test_the_daemons_start_in_any_order_and_end_soon_after_sigterm_while_busy(
        busy, order, tmp_path, picture):
    # The video manager's pictures go through a model, and a camera records.
    install_model(busy.hub, "ssd", OutputFormat="name")
    camera = busy.closing.enter_context(recording_camera(tmp_path, picture))
    busy.start(COORDINATOR)
    for name in order:
        busy.start(name)
    busy.automate()
    control = busy.hub.api("marbeck")
    wait_for(lambda: "kind-ssd" in control.get("/api/datakinds").text, "the model's data kind")
    area = {"AreaId": make_area(control)["Id"]}
    busy.bind(control, "cameras", "kind-ssd", area, DeviceId=CAMERA, KindId="kind-ssd")
    record_back_to_back(busy.hub, camera, lambda device: busy.bind(
        control, "cameras", CAMERA_KIND, area, DeviceId=device, KindId=CAMERA_KIND))
    for name in order:
        if name == "resolan" and order.index("resolan") < order.index("kindrel"):
            # The push at its start found no reading store yet. It says so, and the next push
            # runs at the next full minute.
            busy.drive_road("first-resolan")
            wait_for(lambda: "sensor push failed, " in busy.hub.path("/resolan.out").read_text(),
                     "the failed push")
        else:
            busy.resume(name, f"first-{name}")
    busy.start_load()
    wait_for(lambda: len(busy.answered) > 200, "the load")
    wait_for(lambda: any(row["KindId"] == "kind-ssd" for row in busy.hub.readings()),
             "an inference")
    for name in order:
        process = busy.processes[name]
        started = time.monotonic()
        assert process.stop() == 0, name
        assert time.monotonic() - started < 5, name
    busy.stop_load()
    assert set(busy.answered) - busy.stored() == set()


@pytest.mark.parametrize("number", [signal.SIGTERM, signal.SIGSEGV, signal.SIGABRT],
                         ids=["SIGTERM", "SIGSEGV", "SIGABRT"])
def test_a_daemon_that_stops_or_crashes_has_logged_all_that_it_answered(hub, number):
    logs = LogsManager(hub).start()
    kindrel = hub.start("kindrel")
    api = hub.api("kindrel")
    for data in range(50):
        assert api.post("/datareadings", json=reading(data=1000 + data)).ok
    # At once, while its last lines still wait to be written.
    status = kindrel.stop(number)
    hub.processes.remove(kindrel)
    assert status == (0 if number == signal.SIGTERM else -number)

    def logged(lines):
        return [line for line in lines if " D[1" in line]

    posted = [f" D[{1000 + data}] " for data in range(50)]
    assert [posted[index] in line for index, line in enumerate(logged(
        hub.log("kindrel").splitlines()))] == [True] * 50
    logs.process.wait_for(lambda: len(logged(logs.lines("VelmorTriggerManager_*"))) == 50,
                          "the lines of kindrel")
    assert [posted[index] in line for index, line in enumerate(logged(
        logs.lines("VelmorTriggerManager_*")))] == [True] * 50


def test_the_app_service_that_ends_at_once_has_sent_its_last_line(hub):
    logs = LogsManager(hub).start()
    assert hub.start("ferrodin").stop() == 0
    logs.process.wait_for(lambda: any(line.endswith("] stopped server")
                                      for line in logs.lines("VelmorFerrodin_*")),
                          "the last line of ferrodin")


@contextlib.contextmanager
def recording_camera(tmp_path, picture):
    """An ONVIF camera whose RTSP stream gives JPEG pictures."""
    with rtsp_camera(tmp_path) as stream:
        profiles = [profile("jpeg", "JPEG", 320, 240, stream=stream("jpeg", login=False))]
        with onvif_camera(tmp_path, profiles, picture, STREAM_USER, STREAM_PASSWORD) as camera:
            yield camera


def record_back_to_back(hub, camera, bind=None):
    """Has the video manager record the camera back to back, and gives the folder of the videos
    once the first holds a frame. `bind(device)` binds the camera, by default at the video manager;
    where the control manager runs, it must, as it drops the bindings that its layout lacks."""
    api = hub.api("pellory")
    device = expect(api.post("/entries", json={"Type": "ONVIF", "Target": camera.target}),
                    201)["DeviceId"]
    wait_for(lambda: api.get(f"/cameras/{device}").status_code == 200, "the camera")
    sealed = hub.run("doverin", "password", "--", STREAM_PASSWORD).stdout.strip()
    expect(api.put(f"/cameras/{device}", json={"CaptureType": 2, "CameraDeviceProperties": [
        {"Name": "User", "Value": STREAM_USER}, {"Name": "Password", "Value": sealed}]}))
    if bind:
        bind(device)
    else:
        binding = expect(api.post("/virtuals", json={"DeviceId": device, "Name": "gate",
                                                     "KindId": CAMERA_KIND}), 201)
        expect(api.post(f"/virtuals/{binding['Id']}/listen"))
    recordings = hub.path(MEDIA) / device
    wait_for(lambda: recorded(recordings), "the recording")
    return recordings


def recorded(recordings):
    return sum(path.stat().st_size for path in recordings.rglob("*.avi"))


def small_disk(hub, *folders):
    """Puts the installation's folders on one small file system of their own, as they are."""
    disk = hub.path("/disk")
    disk.mkdir()
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=8m", "data", disk], check=True)
    for folder in folders:
        path = hub.path(folder)
        path.mkdir(parents=True, exist_ok=True)
        shutil.copytree(path, disk / path.name)
        subprocess.run(["mount", "--bind", disk / path.name, path], check=True)
    return disk


def fill(folder):
    """Takes every free byte of the file system that holds `folder`, and gives the filler."""
    filler = folder / "filler"
    with filler.open("wb", buffering=0) as output:
        for block in 1 << 16, 1:
            with contextlib.suppress(OSError):
                while output.write(bytes(block)):
                    pass
    return filler


def sizes(folder):
    return {path: path.stat().st_size for path in folder.rglob("*") if path.is_file()}


@isolated
def test_a_full_data_disk_empties_no_file_and_the_hub_goes_on_when_there_is_room(busy):
    hub = busy.hub
    data = hub.path("/var/opt/loomix")
    small_disk(hub, "/var/opt/loomix")
    # The daemons of the road, which keep their data there.
    for name in DAEMONS[:6]:
        busy.start(name)
    busy.automate()
    busy.drive_road("first")
    control, kindrel = hub.api("marbeck"), hub.api("kindrel")
    action = hub.path("/var/opt/loomix/doverin/actions/note.acs").read_text()
    before = sizes(data)

    filler = fill(data)
    # A reading that cannot be stored still fires its triggers, and its sender is told so, as it
    # may post it again.
    replies = [busy.post(kindrel, busy.load) for _ in range(20)]
    replies.append(busy.post(kindrel, busy.road, DataId="full"))
    assert {(reply.status_code, reply.json()["error"]) for reply in replies} == {
        (500, "failed to insert db: database or disk is full")}
    assert control.post("/api/layout/areas", json={"DisplayName": "spare"}).status_code == 500
    reply = control.put("/api/actions/note", json={"Components": []})
    assert reply.status_code == 507 and "insufficient storage" in reply.json()["error"]
    endpoint = {"CustomPath": "meters/full", "PayloadFormat": "json"}
    assert hub.api("sandrow").post("/webhook/endpoints", json=endpoint).status_code == 500
    wait_for(lambda: "internal database error: database or disk is full" in hub.log("sandrow"),
             "the MQTT manager's log")
    # The write is weighed against the room that is left before any of it is made.
    wait_for(lambda: "data/full: insufficient storage" in hub.log("doverin"), "the action")
    assert "ERROR (trigger) failed to insert db: database or disk is full" in hub.log("kindrel")
    assert "App - fail to create area spare - database or disk is full" in hub.log("marbeck")
    logs = LogsManager(hub)
    wait_for(lambda: any("failed to insert db: database or disk is full" in line
                         for line in logs.lines("VelmorTriggerManager_*")), "the logs manager")
    assert not [path for path, size in before.items() if size and not sizes(data).get(path)]
    assert hub.path("/var/opt/loomix/doverin/actions/note.acs").read_text() == action
    busy.check_files()

    filler.unlink()
    busy.drive_road("room")
    make_layer(control)
    expect(hub.api("sandrow").post("/webhook/endpoints", json=endpoint), 201)
    busy.scanner.send_alone(b"6666\r")
    wait_for(lambda: "6666" in busy.stored(), "the scanner's reading")
    busy.post(kindrel, busy.load).raise_for_status()
    assert set(busy.answered) - busy.stored() == set()


@isolated
def test_a_full_disk_of_the_video_manager_empties_no_file_and_it_goes_on_when_there_is_room(
        hub, tmp_path, picture):
    disk = small_disk(hub, MEDIA, "/var/opt/loomix/pellory")
    hub.env["SSL_CERT_FILE"] = str(hub.certificate)
    hub.start("kindrel")
    with recording_camera(tmp_path, picture) as camera:
        video = hub.start("pellory")
        api = hub.api("pellory")
        video.wait_for(lambda: api.get(f"/cameras/{CAMERA}").status_code == 200,
                       "the folder camera")
        # Pictures arrive from elsewhere; the saved ones are the manager's.
        pictures = tmp_path / "input"
        pictures.mkdir()
        expect(api.put(f"/cameras/{CAMERA}", json={"CameraDeviceProperties": [
            {"Name": "Folder", "Value": str(pictures), "PropertyType": 0, "DisplayType": 0}]}))
        bind_camera(api, CAMERA_KIND)
        recordings = record_back_to_back(hub, camera)
        shutil.copy(CHELSEA, pictures / "first.png")
        wait_for(lambda: len(hub.readings()) == 1, "the picture's reading")
        before = sizes(disk)

        filler = fill(disk)
        shutil.copy(CHELSEA, pictures / "full.png")
        reply = api.put(f"/cameras/{CAMERA}", json={"Name": "Dock"})
        assert reply.status_code == 500 and "disk is full" in reply.json()["error"]
        wait_for(lambda: "snapshot failed - save as JPEG: write " in hub.log("pellory"),
                 "the picture's error")
        wait_for(lambda: f"Record video to {recordings}/" in hub.log("pellory"),
                 "the recording's error")
        assert "no space left on device" in hub.log("pellory")
        assert not [path for path, size in sizes(disk).items() if not size and (
            before.get(path) or path.suffix in (".jpg", ".avi"))]
        assert database_opens(hub.path("/var/opt/loomix/pellory/db/pellory_reg.db"))
        assert expect(api.get(f"/cameras/{CAMERA}"))["Name"] != "Dock"

        filler.unlink()
        recording = recorded(recordings)
        shutil.copy(CHELSEA, pictures / "room.png")
        wait_for(lambda: len(hub.readings()) == 2, "the next picture's reading")
        assert expect(api.put(f"/cameras/{CAMERA}", json={"Name": "Dock"}))["Name"] == "Dock"
        wait_for(lambda: recorded(recordings) > recording, "the recording to go on")


@isolated
def test_a_full_disk_of_the_coordinator_stores_no_part_of_a_push_and_keeps_every_file(busy):
    coordinator = busy.coordinator
    disk = small_disk(coordinator, "/var/opt/coordinator")
    for name in COORDINATOR, "marbeck", "kindrel":
        busy.start(name)
    admin = log_in_as_administrator(coordinator)
    kindrel = busy.hub.api("kindrel")

    def upload(name, content):
        return admin.post("/api/uploadFile", data={
            "filePath": "docs/", "fileName": name, "mimeType": "text/plain"},
            files={"fileContent": ("upload", content)}).json()

    def stored_files():
        return sorted(path.read_bytes()
                      for path in coordinator.path("/var/opt/coordinator").rglob("*.txt"))

    # Readings of a minute ago go with the first push.
    for _ in range(20):
        busy.post(kindrel, "layer", Timestamp=stamp(now() - datetime.timedelta(minutes=1)))
    busy.start("resolan")
    # The hub records the push once the coordinator has answered it, which is after the rows are
    # there.
    wait_for(lambda: len(busy.coordinator_rows()) == 20 and busy.pushed_up_to(), "the first push")
    assert upload("notes.txt", b"first notes\n")["code"] == 200
    before = sizes(disk)

    # A little room, which the push's rows overrun.
    room = disk / "room"
    room.write_bytes(bytes(48 << 10))
    filler = fill(disk)
    room.unlink()
    # Readings just after the window of that push, which the next push sends.
    window_end = datetime.datetime.fromisoformat(busy.pushed_up_to().rstrip("Z")[:26] + "+00:00")
    for number in range(2000):
        moment = window_end + datetime.timedelta(microseconds=number + 1)
        busy.post(kindrel, "layer", Timestamp=stamp(moment, "microseconds"))
    busy.restart("resolan")
    wait_for(lambda: "sensor push failed, " in busy.hub.path("/resolan.out").read_text(),
             "the failed push")
    wait_for(lambda: "database or disk is full" in coordinator.log("coordinator"),
             "the coordinator's log")
    assert len(busy.coordinator_rows()) == 20
    # Neither a changed file nor a new one is stored, and the old one is kept as it was.
    assert upload("notes.txt", b"second notes\n" * 100_000)["code"] == 500
    assert upload("more.txt", b"more notes\n")["code"] == 500
    assert stored_files() == [b"first notes\n"]
    assert not [path for path, size in before.items() if size and not sizes(disk).get(path)]
    busy.check_files()

    filler.unlink()
    busy.restart("resolan")
    wait_for(lambda: len(busy.coordinator_rows()) == 2020, "the push once there is room")
    assert set(busy.answered) == {data for data, _, _ in busy.coordinator_rows().values()}
    assert upload("notes.txt", b"second notes\n")["code"] == 200
    assert stored_files() == [b"second notes\n"]


@pytest.mark.parametrize("name, path", [("kindrel", "/health"), ("marbeck", "/api/layout/areas")])
def test_a_thousand_idle_or_dribbling_connections_keep_no_good_request_waiting(hub, name, path):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    # The daemon inherits the usual small limit, and must raise it itself.
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(1024, hard), hard))
    try:
        daemon = hub.start(name)
    finally:
        resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(4096, hard)), hard))
    address = ("127.0.0.1", hub.ports[name])
    tls = ssl.create_default_context(cafile=hub.certificate)
    request = b"POST /datareadings HTTP/1.1\r\nHost: hub\r\nContent-Length: 9999\r\n\r\n"
    stop = threading.Event()
    with contextlib.ExitStack() as connections:
        def handshake(_):
            return tls.wrap_socket(socket.create_connection(address), server_hostname="localhost")

        with concurrent.futures.ThreadPoolExecutor(8) as pool:
            dribbling = [connections.enter_context(connection)
                         for connection in pool.map(handshake, range(600))]
        for _ in range(600):
            connections.enter_context(socket.create_connection(address))

        def dribble():
            for position in itertools.cycle(range(len(request))):
                for connection in dribbling:
                    # The daemon may give up on the slowest, as it should.
                    with contextlib.suppress(OSError):
                        connection.send(request[position:position + 1])
                if stop.wait(0.2):
                    return

        dribbler = threading.Thread(target=dribble)
        dribbler.start()
        try:
            api = hub.api(name)
            for _ in range(20):
                assert api.get(path, timeout=5).status_code == 200
            if name == "kindrel":
                assert api.post("/datareadings", json=reading(), timeout=5).status_code == 200
        finally:
            stop.set()
            dribbler.join()
    assert daemon.running()


@isolated
def test_a_log_entry_cut_short_by_a_full_disk_leaves_no_part_of_its_line(actions):
    """A daemon's own log line of which a full disk took a part, where the file's last block
    ended, stayed without its end, and the next entry, once there was room, continued it."""
    hub = actions.hub
    small_disk(hub, "/var/log/loomix")
    actions.run("Map", {"Expr": "1"})
    filler = fill(hub.path("/var/log/loomix"))
    for _ in range(20):
        actions.run("Map", {"Expr": "1"})
    filler.unlink()
    actions.run("Map", {"Expr": "1"})
    log = hub.log("doverin")
    assert log.endswith("\n") and log.count("Action Ended") > 1
    assert all(re.fullmatch(r"\[[-0-9 :.]+\] [A-Z]+ \(.*", line) for line in log.splitlines())


@isolated
def test_a_log_line_of_the_administration_service_cut_short_by_a_full_disk_leaves_no_part(hub):
    """So for the administration service's own day file, which its request lines go to."""
    small_disk(hub, "/var/log/loomix")
    hub.start("resolan")
    api = hub.api("resolan")
    filler = fill(hub.path("/var/log/loomix"))
    for number in range(40):
        api.get(f"/api/full{number}")
    filler.unlink()
    api.get("/api/after")
    wait_for(lambda: "/api/after" in hub.log("coordinator"), "the line")
    log = hub.log("coordinator")
    assert [line.count("[Velmor] ") for line in log.splitlines()] == [1] * len(log.splitlines())
