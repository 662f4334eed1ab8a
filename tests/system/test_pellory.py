"""The video manager as its clients meet it, in a network namespace of its own so that its
discovery stays on the machine: cameras, their stored settings and manual entries over a restart,
passwords sealed in the camera database, and a prompt stop, also while it records."""

import concurrent.futures
import contextlib
import hashlib
import http.server
import os
import sqlite3
import subprocess
import struct
import threading
import time
import zlib

import pytest
import requests
from cryptography.hazmat.primitives.ciphers.aead import AESGCM

from support.discovery import NEIGHBOUR, RESPONDER, responder
from support.hub import memory_factor
from support.namespace import isolated
from support.onvif_camera import PASSWORD as CAMERA_PASSWORD, USER as CAMERA_USER, onvif_camera
from support.pellory import CAMERA_KIND, CHELSEA
from support.process import PATIENCE, peak_memory, status_figure, wait_for
from support.rtsp_camera import PASSWORD as STREAM_PASSWORD, USER as STREAM_USER, rtsp_camera
from support.rtsp_camera import silent_rtsp_camera
from support.web import WebServer
from test_onvif_camera import picture, profile  # noqa: F401 (a fixture)
from test_pellory_readings import bind, drop, install_model

FOLDER = "/cameras/ImageFolderDefault"
MIB = 1 << 20


@pytest.fixture
def pellory(hub):
    def start():
        hub.start("pellory")
        api = hub.api("pellory")
        # The default folder camera arrives once the API answers.
        hub.processes[-1].wait_for(lambda: api.get(FOLDER).status_code == 200, "the folder camera")
        return api

    return start


def stored_properties(hub):
    path = hub.path("/var/opt/loomix/pellory/db/pellory_reg.db")
    with sqlite3.connect(f"file:{path}?mode=ro", uri=True) as database:
        database.text_factory = bytes
        return database.execute(
            "SELECT p.name, p.value, i.model_name, i.ident FROM camera_properties p "
            "JOIN camera_informations i ON i.id = p.info_id ORDER BY p.id").fetchall()


def opened(sealed, model_name, ident):
    key = hashlib.pbkdf2_hmac("sha1", model_name, ident, 4096, 32)
    return AESGCM(key).decrypt(sealed[:12], sealed[12:], None).decode()


@isolated
def test_settings_entries_and_sealed_passwords_outlive_a_restart(hub, pellory, tmp_path):
    api = pellory()
    assert api.get("/cameras").json()[0]["DeviceId"] == "ImageFolderDefault"

    # A first change keeps the folder camera's saved pictures; its properties are merged by name.
    # A value of another type refuses the whole change.
    refused = api.put(FOLDER, json={"Name": "Dock", "Interval": "10"})
    assert refused.status_code == 400 and "cannot unmarshal" in refused.text, refused.text
    assert api.get(FOLDER).json()["Name"] != "Dock"
    reply = api.put(FOLDER, json={"Name": "Dock", "Interval": 1, "CameraDeviceProperties": [
        {"Name": "Secret", "Value": "s3cr\u00e9t", "PropertyType": 0, "DisplayType": 1}]})
    assert reply.status_code == 200, reply.text
    camera = reply.json()
    assert (camera["Name"], camera["SaveImage"], camera["DrawDetectedAreaFrame"]) == (
        "Dock", True, True)
    assert camera["Interval"] == 1

    [(name, sealed, model_name, ident)] = stored_properties(hub)
    assert name == b"Secret" and len(sealed) == 12 + len("s3cr\u00e9t".encode()) + 16
    assert opened(sealed, model_name, ident) == "s3cr\u00e9t"

    entry = api.post("/entries", json={"Type": "Folder", "Target": str(tmp_path / "drop")})
    assert entry.status_code == 201, entry.text
    assert api.post("/entries", json={"Type": "ONVIF", "Target": "127.0.0.9"}).status_code == 201
    again = api.post("/cameras", json={"Type": "ONVIF", "Target": "127.0.0.9:8080"})
    assert (again.status_code, again.text) == (409, '{"error":"entry already exist"}\n')

    binding = api.post("/virtuals", json={"DeviceId": "ImageFolderDefault", "Name": "Dock pictures",
                                         "KindId": "0ecec584-754b-4cfb-8ce9-15b4fb8f6bc3"})
    assert binding.status_code == 201, binding.text
    assert api.post(f"/virtuals/{binding.json()['Id']}/listen").json()["Enabled"] is True
    assert api.get(FOLDER).json()["Enabled"] is True

    hub.processes[-1].stop()
    api = pellory()
    # The binding, and with it the capture of its camera, is there again.
    assert api.get("/virtuals").json() == [{**binding.json(), "Enabled": True}]
    assert api.get(FOLDER).json()["Enabled"] is True
    assert api.get(FOLDER).json()["Name"] == "Dock"
    assert api.get("/entries").json()[0] == entry.json()
    cameras = {camera["DeviceId"]: camera for camera in api.get("/cameras").json()}
    assert cameras[entry.json()["DeviceId"]]["Entry"] == entry.json()
    assert "Camera127.0.0.9" in cameras


@isolated
def test_unlistening_a_camera_whose_stream_sends_nothing_answers_at_once(
        hub, pellory, tmp_path, picture):
    with silent_rtsp_camera() as (stream, played):
        # Without a snapshot URI the camera's pictures come from its stream, which plays but
        # never sends one: the trial of that stream waits 5 seconds in vain, and so does each
        # fetch after it.
        profiles = [profile("main", "JPEG", 320, 240, stream=stream, no_snapshot_uri=True)]
        with onvif_camera(tmp_path, profiles, picture) as camera:
            api = pellory()
            device = api.post("/entries", json={"Type": "ONVIF", "Target": camera.target}).json()[
                "DeviceId"]
            wait_for(lambda: api.get(f"/cameras/{device}").status_code == 200, "the camera")
            sealed = hub.run("doverin", "password", "--", CAMERA_PASSWORD).stdout.strip()
            assert api.put(f"/cameras/{device}", json={"CameraDeviceProperties": [
                {"Name": "User", "Value": CAMERA_USER},
                {"Name": "Password", "Value": sealed}]}).status_code == 200
            binding = api.post("/virtuals", json={"DeviceId": device, "Name": "gate",
                                                  "KindId": "0ecec584-754b-4cfb-8ce9-15b4fb8f6bc3"})
            path = f"/virtuals/{binding.json()['Id']}"
            assert api.post(f"{path}/listen").status_code == 200
            wait_for(lambda: played() >= 2, "the first fetch")
            started = time.monotonic()
            assert api.post(f"{path}/unlisten").status_code == 200
            assert time.monotonic() - started < 2
            assert api.get(f"/cameras/{device}").json()["Enabled"] is False
            wait_for(lambda: f"{device} - Stop capturing images" in hub.log("pellory"), "the stop")


@isolated
def test_a_camera_whose_reading_waits_holds_back_no_other_cameras_switch(hub, pellory, tmp_path):
    # The trigger manager holds the folder camera's reading; that camera's capture task waits for
    # it, and so does whoever switches that camera next, but another camera's switch and a new
    # camera's arrival must not.
    released = threading.Event()

    def hold(request):
        released.wait(PATIENCE)
        return 200, {}

    api = pellory()
    (tmp_path / "other").mkdir()
    other = api.post("/entries", json={"Type": "Folder", "Target": str(tmp_path / "other")})
    bindings = [api.post("/virtuals", json={"DeviceId": device, "KindId": CAMERA_KIND}).json()["Id"]
                for device in ("ImageFolderDefault", other.json()["DeviceId"])]
    with WebServer.instead_of(hub, "kindrel", hold) as trigger_manager:
        try:
            assert api.put(FOLDER, json={"Interval": 0}).status_code == 200
            assert api.post(f"/virtuals/{bindings[0]}/listen").status_code == 200
            drop(hub)
            trigger_manager.wait_for_requests()
            with concurrent.futures.ThreadPoolExecutor(1) as pool:
                held = pool.submit(api.post, f"/virtuals/{bindings[0]}/unlisten")
                # Switched off, it waits for the task to end.
                wait_for(lambda: api.get(FOLDER).json()["Enabled"] is False, "the switch")
                started = time.monotonic()
                assert api.post(f"/virtuals/{bindings[1]}/listen").status_code == 200
                (tmp_path / "third").mkdir()
                assert api.post("/entries", json={"Type": "Folder",
                                                  "Target": str(tmp_path / "third")}).status_code == 201
                # The held reading gives up after 10 seconds.
                assert time.monotonic() - started < 5
                assert held.result().status_code == 200
        finally:
            released.set()


@isolated
def test_a_reading_that_the_trigger_manager_holds_does_not_hold_the_stop(hub, pellory):
    released = threading.Event()

    def hold(request):
        released.wait(PATIENCE)
        return 200, {}

    api = pellory()
    binding = api.post("/virtuals", json={"DeviceId": "ImageFolderDefault", "KindId": CAMERA_KIND})
    with WebServer.instead_of(hub, "kindrel", hold) as trigger_manager:
        try:
            assert api.post(f"/virtuals/{binding.json()['Id']}/listen").status_code == 200
            drop(hub)
            trigger_manager.wait_for_requests()
            started = time.monotonic()
            assert hub.processes[-1].stop() == 0
            # Each reading waited its 10 seconds, and the stop with it.
            assert time.monotonic() - started < 5
            assert "without finishing its work" not in hub.log("pellory")
        finally:
            released.set()


@isolated
def test_soap_exchanges_are_traced_a_line_each(hub, pellory, tmp_path, picture):
    hub.write("/etc/loomix/pellory/conf/config.json", {"Log": {"Level": "trace"}})
    scopes = ["onvif://www.onvif.org/name/Gate\nNorth"]
    with onvif_camera(tmp_path, [profile("main", "JPEG", 320, 240)], picture,
                      scopes=scopes) as camera:
        api = pellory()
        device = api.post("/entries", json={"Type": "ONVIF", "Target": camera.target}).json()[
            "DeviceId"]
        wait_for(lambda: api.get(f"/cameras/{device}").status_code == 200, "the camera")
        wait_for(lambda: "Response body: " in hub.log("pellory"), "a traced reply")
    lines = hub.log("pellory").splitlines()
    requests = [line for line in lines if f"Request: {{Method:POST URL:http://{camera.target}" in line]
    assert requests and all("Header:map[" in line for line in requests)
    assert any("Response: {Status:200 OK Header:map[" in line for line in lines)
    bodies = [line for line in lines if "Response body: <?xml" in line]
    assert bodies and all(line.endswith("</s:Envelope>") for line in bodies)
    # The body's own line breaks are escaped.
    assert not any(line.startswith("North") for line in lines)


@isolated
def test_a_binding_that_is_switched_is_logged_at_debug(hub, pellory):
    hub.write("/etc/loomix/pellory/conf/config.json", {"Log": {"Level": "debug"}})
    api = pellory()
    binding = bind(api, "kind")
    assert api.post(f"/virtuals/{binding}/unlisten").status_code == 200
    lines = [line for line in hub.log("pellory").splitlines() if "Virtual camera" in line]
    assert [line.split("] ", 1)[1] for line in lines] == [
        f"DEBUG (video) Virtual camera {state}, ImageFolderDefault, kind"
        for state in ("enabled", "disabled")], lines


@isolated
def test_a_reset_keeps_what_a_change_beside_it_stored(hub, pellory):
    api = pellory()
    assert api.put(FOLDER, json={"Name": "Dock"}).status_code == 200
    path = hub.path("/var/opt/loomix/pellory/db/pellory_reg.db")
    lost = 0
    with concurrent.futures.ThreadPoolExecutor(2) as pool:
        for round in range(40):
            reset = pool.submit(api.post, f"{FOLDER}/reset")
            assert api.put(FOLDER, json={"ProfileToUse": f"p{round}"}).status_code == 200
            assert reset.result().status_code == 200
            with contextlib.closing(sqlite3.connect(f"file:{path}?mode=ro", uri=True)) as database:
                [(stored,)] = database.execute("SELECT profile_selected FROM camera_informations")
            lost += stored != f"p{round}"
    assert lost == 0, f"{lost} of 40 changes answered 200 were undone"


def test_a_camera_runs_with_the_settings_that_are_stored_after_a_change_and_a_reset_at_once(
        hub, pellory):
    """Each hands the camera the settings that it read back: one read before the other's change
    was handed on after it now and then (once in a hundred rounds), and the camera ran with a name
    and an interval that were no longer stored."""
    api = pellory()
    assert api.put(FOLDER, json={"Name": "Dock"}).status_code == 200
    path = hub.path("/var/opt/loomix/pellory/db/pellory_reg.db")
    # A sealed property makes reading the settings back take a key derivation.
    secret = [{"Name": "Secret", "Value": "s", "PropertyType": 0, "DisplayType": 1}]
    differ = []
    with concurrent.futures.ThreadPoolExecutor(2) as pool:
        for round in range(60):
            reset = pool.submit(api.post, f"{FOLDER}/reset")
            change = {"Name": f"n{round}", "Interval": 7, "CameraDeviceProperties": secret}
            assert api.put(FOLDER, json=change).status_code == 200
            assert reset.result().status_code == 200
            live = api.get(FOLDER).json()
            with contextlib.closing(sqlite3.connect(f"file:{path}?mode=ro", uri=True)) as database:
                [stored] = database.execute("SELECT name, interval FROM camera_informations")
            if (live["Name"], live["Interval"]) != stored:
                differ.append((live["Name"], live["Interval"], *stored))
    assert differ == []


def test_a_pipe_or_a_link_in_the_input_folder_is_no_picture(hub, pellory, tmp_path):
    # The input folder is writable by all. A pipe held the lock that every camera request takes,
    # and a link had its target served as a picture.
    api = pellory()
    folder = hub.path("/var/opt/loomix/mediadata/input")
    secret = tmp_path / "secret.txt"
    secret.write_bytes(b"root only")
    secret.chmod(0o600)
    (folder / "a.jpg").symlink_to(secret)
    os.mkfifo(folder / "f.jpg")
    for route in "snapshot", "snapshotImage":
        reply = api.get(f"{FOLDER}/{route}", timeout=10)
        assert reply.status_code == 500 and b"root only" not in reply.content, reply.text
    (tmp_path / "drop").mkdir()
    entry = api.post("/entries", json={"Type": "Folder", "Target": str(tmp_path / "drop")},
                     timeout=10)
    assert entry.status_code == 201, entry.text


@isolated
def test_files_in_the_input_folder_that_cannot_be_read_are_warned_of_once(hub, pellory):
    """They are tried again at every picture: the folder is writable by all, and a hundred pipes
    there wrote a hundred warnings a second."""
    hub.start("kindrel")
    api = pellory()
    folder = hub.path("/var/opt/loomix/mediadata/input")
    for number in range(100):
        os.mkfifo(folder / f"pipe{number}.jpg")
    (folder / "large.jpg").write_bytes(b"")
    os.truncate(folder / "large.jpg", 40 * MIB)
    begun = len(hub.log("pellory"))
    bind(api, CAMERA_KIND)
    time.sleep(3)  # Three pictures at the camera's interval of a second.
    warned = hub.log("pellory")[begun:].count("Error occurred while capturing images")
    assert warned == 101


@isolated
def test_a_page_in_the_input_folder_is_served_as_bytes_that_no_browser_runs(hub, pellory):
    # The input folder is writable by all: a page there must not run on the hub's origin, neither
    # from the video manager nor through the control manager.
    api = pellory()
    hub.start("marbeck")
    control = hub.api("marbeck")
    page = b"<html><script>alert(document.cookie)</script></html>"
    # The camera takes each file away as it serves it.
    dropped = hub.path("/var/opt/loomix/mediadata/input") / "page.jpg"
    for get, path in ((api.get, f"{FOLDER}/snapshotImage"),
                      (control.get, "/api/cameras/ImageFolderDefault/snapshotImage")):
        dropped.write_bytes(page)
        reply = get(path)
        assert reply.status_code == 200 and reply.content == page, reply.text
        assert reply.headers["Content-Type"] == "application/octet-stream"
        assert reply.headers["X-Content-Type-Options"] == "nosniff"
    dropped.write_bytes(page)
    reply = control.get("/api/cameras/ImageFolderDefault/snapshot")
    assert reply.status_code == 200 and b"Content-Type: application/octet-stream" in reply.content


@isolated
def test_discovery_asks_no_address_of_the_hubs_own_and_leaves_room_after_a_flooding_host(
        hub, pellory, tmp_path):
    posted = []

    class Service(http.server.BaseHTTPRequestHandler):
        def log_message(self, *_):
            pass

        def do_POST(self):
            posted.append(self.path)
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()

    # A service of the hub's own, which a reply names, and a host that replies as 701 cameras,
    # one of them in a USB camera's form, before a camera of another host answers.
    service = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Service)
    threading.Thread(target=service.serve_forever, daemon=True).start()
    internal = f"http://127.0.0.1:{service.server_address[1]}/internal/settings"
    replies = [{"name": "Internal", "id": "internal", "xaddrs": internal},
               {"name": "Usb", "id": "usb", "xaddrs": "http://046D.0825./onvif/device_service"},
               {"name": "Flood", "id": "flood", "copies": 701,
                "xaddrs": "http://[2001:db8::{copy}]/onvif/device_service"},
               {"name": "Gate", "id": "gate", "xaddrs": "http://{self}/onvif/device_service",
                "from": NEIGHBOUR}]
    with responder(tmp_path, replies):
        api = pellory()

        def cameras():
            return [camera["DeviceId"] for camera in api.get("/cameras").json()]

        wait_for(lambda: f"Camera{RESPONDER}" in cameras(), "the camera of the other host")
    found = cameras()
    service.shutdown()
    assert "Camera046D.0825." not in found and posted == []
    flooded = [camera for camera in found if camera.startswith("Camera2001:db8::")]
    assert len(flooded) == 8 and len(found) == 10, found


@isolated
def test_sigterm_ends_the_manager_within_a_second(hub, pellory):
    pellory()
    process = hub.processes[-1]
    started = time.monotonic()
    assert process.stop() == 0
    assert time.monotonic() - started < 1
    assert "Video Manager stopped" in hub.log("pellory")


@isolated
def test_the_control_manager_reaches_cameras_and_entries(hub, pellory, tmp_path):
    pellory()
    # Started here, once the namespace has its loopback.
    hub.start("marbeck")
    control = hub.api("marbeck")
    assert sorted(control.get("/api/cameraEntries/types").json()) == ["Folder", "ONVIF"]
    entry = control.post("/api/cameraEntries", json={"Type": "Folder", "Target": str(tmp_path)})
    assert entry.status_code == 201, entry.text
    cameras = control.get("/api/cameras").json()
    assert [camera["DeviceId"] for camera in cameras] == sorted(
        ["ImageFolderDefault", entry.json()["DeviceId"]])
    renamed = control.put(f"/api/cameras/{entry.json()['DeviceId']}", json={"Name": "Yard"})
    assert renamed.json()["Name"] == "Yard", renamed.text
    assert control.delete(f"/api/cameras/{entry.json()['DeviceId']}").text == '""'
    assert control.get("/api/cameraEntries").json() == []


@isolated
def test_bindings_keep_texts_of_a_few_hundred_bytes_and_the_summary_reads_only_places(hub, pellory):
    api = pellory()
    process = hub.processes[-1]
    huge = "k" * 8_000_000
    # Rows stored before there was a bound: a summary answers their places without their texts.
    with sqlite3.connect(hub.path("/var/opt/loomix/pellory/db/pellory_reg.db")) as database:
        database.executemany(
            "INSERT INTO virtual_cameras (ident, device_id, kind_id, enabled, area_ident,"
            " layer_ident, display_name, num_order) VALUES (?, 'ImageFolderDefault', ?, 0, 'a',"
            " 'l', ?, 0)", [(f"00000000-0000-4000-8000-{n:012}", f"{n}{huge}", huge)
                            for n in range(20)])
    before = status_figure(process.pid, "VmRSS") * 1024
    summary = api.get("/summary/devices")
    assert summary.status_code == 200 and len(summary.content) < 4096, summary.text[:200]
    [camera] = [item for item in summary.json() if item["Id"] == "ImageFolderDefault"]
    assert len(camera["Layouts"]) == 20
    assert peak_memory(process.pid) - before < 64 * MIB * memory_factor()

    hub.start("marbeck")
    control = hub.api("marbeck")
    binding = {"DeviceId": "ImageFolderDefault", "KindId": huge, "Name": "gate"}
    for reply in (api.post("/virtuals", json=binding),
                  control.post("/api/cameras/bind", json=binding)):
        assert reply.status_code == 400, reply.text[:200]
        assert reply.json() == {"error": "KindId is longer than 512 bytes"}
    created = api.post("/virtuals", json={**binding, "KindId": "k"})
    assert created.status_code == 201, created.text
    changed = api.put(f"/virtuals/{created.json()['Id']}", json={"Name": huge})
    assert changed.status_code == 400, changed.text[:200]
    assert api.get(f"/virtuals/{created.json()['Id']}").json()["Name"] == "gate"


@isolated
def test_a_database_of_an_earlier_schema_keeps_its_cameras(hub, pellory):
    path = hub.path("/var/opt/loomix/pellory/db/pellory_reg.db")
    path.parent.mkdir(parents=True, exist_ok=True)
    with sqlite3.connect(path) as database:
        database.executescript("""
            CREATE TABLE schema_migrations (version uint64, dirty bool);
            INSERT INTO schema_migrations VALUES (1, 0);
            CREATE TABLE virtual_cameras (id INTEGER PRIMARY KEY NOT NULL,
              ident TEXT NOT NULL UNIQUE, device_id TEXT NOT NULL, name TEXT,
              capture_type INTEGER, enabled INTEGER, store_image INTEGER, interval INTEGER,
              draw_frame INTEGER, area_ident TEXT, layer_ident TEXT, display_name TEXT,
              num_order INTEGER);
            CREATE TABLE camera_properties (id INTEGER PRIMARY KEY NOT NULL, name TEXT,
              value TEXT, property_type INTEGER, display_type INTEGER,
              camera_id INTEGER NOT NULL REFERENCES virtual_cameras(id) ON DELETE CASCADE);
            CREATE TABLE inference_properties (id INTEGER PRIMARY KEY NOT NULL, name TEXT,
              value TEXT,
              camera_id INTEGER NOT NULL REFERENCES virtual_cameras(id) ON DELETE CASCADE);
            INSERT INTO virtual_cameras VALUES (3, 'd8f5a3a2-3c55-4c1e-9a57-5b1f0d0e6a10',
              'ImageFolderDefault', 'FolderPseudoDevice', 1, 0, 1, 4, 1, NULL, NULL, 'Loading bay',
              NULL);
            INSERT INTO camera_properties VALUES (5, 'DeleteOnLoad', 'true', 3, 7, 3);
        """)
    api = pellory()
    camera = api.get(FOLDER).json()
    assert (camera["Name"], camera["Interval"]) == ("Loading bay", 4)
    properties = {p["Name"]: p["TypedValue"] for p in camera["CameraDeviceProperties"]}
    assert properties["DeleteOnLoad"]
    # The old rows hold no folder, so the camera keeps watching the media folder's "input".
    assert properties["Folder"] == str(hub.path("/var/opt/loomix/mediadata/input"))
    with sqlite3.connect(path) as database:
        assert database.execute("SELECT version FROM schema_migrations").fetchone() == (4,)
        assert database.execute("SELECT ident, kind_id FROM virtual_cameras").fetchall() == [
            ("d8f5a3a2-3c55-4c1e-9a57-5b1f0d0e6a10", "0ecec584-754b-4cfb-8ce9-15b4fb8f6bc3")]


@isolated
def test_sigterm_ends_the_manager_soon_also_during_inferences(hub, pellory):
    install_model(hub, "ssd", OutputFormat="name")
    hub.start("kindrel", "trigger", "start")
    api = pellory()
    # Pictures one after another, each through the model.
    assert api.put(FOLDER, json={"Interval": 0}).status_code == 200
    for number in range(40):
        drop(hub, f"{number:02}.png")
    bind(api, "kind-ssd")
    wait_for(lambda: len(hub.readings()) >= 2, "the first readings")

    process = hub.processes[-1]
    started = time.monotonic()
    assert process.stop() == 0
    # The picture under way is finished first, and on a busy machine its model alone can take
    # longer than a second.
    assert time.monotonic() - started < 5
    # It stopped in the middle of the pictures.
    assert list(hub.path("/var/opt/loomix/mediadata/input").glob("*.png"))


@isolated
def test_sigterm_ends_the_manager_soon_also_while_it_records_and_the_videos_are_whole(
        hub, pellory, tmp_path, picture):
    with rtsp_camera(tmp_path) as stream:
        profiles = [profile("jpeg", "JPEG", 320, 240, stream=stream("jpeg", login=False))]
        with onvif_camera(tmp_path, profiles, picture, STREAM_USER, STREAM_PASSWORD) as camera:
            api = pellory()
            device = api.post("/entries", json={"Type": "ONVIF", "Target": camera.target}).json()[
                "DeviceId"]
            wait_for(lambda: api.get(f"/cameras/{device}").status_code == 200, "the camera")
            # The camera records back to back, and a client asks for a minute's video besides.
            sealed = hub.run("doverin", "password", "--", STREAM_PASSWORD).stdout.strip()
            assert api.put(f"/cameras/{device}", json={"CaptureType": 2, "CameraDeviceProperties": [
                {"Name": "User", "Value": STREAM_USER},
                {"Name": "Password", "Value": sealed}]}).status_code == 200
            binding = api.post("/virtuals", json={"DeviceId": device, "Name": "gate",
                                                  "KindId": "0ecec584-754b-4cfb-8ce9-15b4fb8f6bc3"})
            assert api.post(f"/virtuals/{binding.json()['Id']}/listen").status_code == 200
            clip = {"Duration": 60, "FolderPath": str(tmp_path), "Filename": "clip",
                    "Username": STREAM_USER, "Password": STREAM_PASSWORD}

            def ask():
                # The stop may cut the reply short.
                with contextlib.suppress(requests.RequestException):
                    api.post(f"/cameras/{device}/video/capture", json=clip)

            asked = threading.Thread(target=ask)
            asked.start()
            recordings = hub.path("/var/opt/loomix/mediadata") / device
            wait_for(lambda: [path for path in recordings.rglob("*.avi") if path.stat().st_size]
                     and list(tmp_path.glob("clip*.avi")), "both recordings")

            process = hub.processes[-1]
            started = time.monotonic()
            assert process.stop() == 0
            assert time.monotonic() - started < 5
            asked.join()
    videos = list(recordings.rglob("*.avi")) + list(tmp_path.glob("clip*.avi"))
    assert len(videos) == 2 and not list(recordings.rglob("*.idx_"))
    for video in videos:
        probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                                "csv=p=0", video], capture_output=True, text=True)
        assert probe.returncode == 0 and float(probe.stdout) > 0, (video, probe.stderr)


@isolated
def test_a_recording_stays_in_the_folder_that_its_client_names(hub, pellory, tmp_path, picture):
    with rtsp_camera(tmp_path) as stream:
        profiles = [profile("jpeg", "JPEG", 320, 240, stream=stream("jpeg", login=False))]
        with onvif_camera(tmp_path, profiles, picture, STREAM_USER, STREAM_PASSWORD) as camera:
            api = pellory()
            device = api.post("/entries", json={"Type": "ONVIF", "Target": camera.target}).json()[
                "DeviceId"]
            wait_for(lambda: api.get(f"/cameras/{device}").status_code == 200, "the camera")
            clips = tmp_path / "clips"
            clip = {"Duration": 1, "FolderPath": str(clips), "Username": STREAM_USER,
                    "Password": STREAM_PASSWORD}
            for name in "../escape", "day/../../escape.avi":
                refused = api.post(f"/cameras/{device}/video/capture",
                                   json={**clip, "Filename": name})
                assert refused.status_code == 400, refused.text
                assert refused.json() == {
                    "error": "output filename must name a file inside the output dir"}
            reply = api.post(f"/cameras/{device}/video/capture",
                             json={**clip, "Filename": "day/../kept"})
            assert reply.json() == {"FilePath": str(clips / "kept.avi")}, reply.text
    assert not list(tmp_path.glob("escape*")) and list(clips.glob("kept*.avi"))


@isolated
@pytest.mark.parametrize("kind, signature", [("jpg", b"\xff\xd8"), ("png", b"\x89PNG")],
                         ids=["jpeg", "png"])
def test_captures_at_once_of_a_large_camera_hold_the_pictures_within_the_bound(hub, pellory,
                                                                                tmp_path, kind,
                                                                                signature):
    """Each picture of 8192 x 8192 takes 256 MiB decoded, and its decoding and encoding again
    no second buffer of that size: no more than two are held at once, and a capture for which
    there is no room answers with the camera's own bytes."""
    large = tmp_path / f"large.{kind}"
    subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=8192x8192",
                    "-frames:v", "1", large], check=True)
    with onvif_camera(tmp_path, [profile("main", "JPEG", 8192, 8192)], large) as camera:
        api = pellory()
        process = hub.processes[-1]
        device = api.post("/entries", json={"Type": "ONVIF", "Target": camera.target}).json()[
            "DeviceId"]
        wait_for(lambda: api.get(f"/cameras/{device}").status_code == 200, "the camera")
        login = {"Username": CAMERA_USER, "Password": CAMERA_PASSWORD}
        assert api.post(f"/cameras/{device}/picture/capture", json=login).status_code == 200
        before = status_figure(process.pid, "VmRSS") * 1024

        with concurrent.futures.ThreadPoolExecutor(4) as pool:
            replies = list(pool.map(
                lambda _: api.post(f"/cameras/{device}/picture/capture", json=login), range(4)))
    assert [reply.status_code for reply in replies] == [200] * 4
    assert all(reply.content.startswith(signature) for reply in replies)
    assert peak_memory(process.pid) - before < 640 * MIB * memory_factor()


def black_png(width, height):
    """A black PNG of `width` by `height`, its rows packed into a few hundred kilobytes."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    packer = zlib.compressobj(9)
    row = bytes(1 + width * 3)
    packed = b"".join(packer.compress(row) for _ in range(height)) + packer.flush()
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", packed)
            + chunk(b"IEND", b""))


@isolated
def test_an_inference_whose_client_has_left_is_not_run(hub, pellory):
    """An inference through the API waits for those before it, and a client that leaves meanwhile
    has its model neither loaded nor run, where both were once the others had ended."""
    install_model(hub, "ssd")
    install_model(hub, "other")
    api = pellory()
    # About a second of decoding, for each of which the others wait.
    large = black_png(7000, 7000)
    assert api.post("/inference/ssd/execute", files={"image": large}).status_code == 200

    with concurrent.futures.ThreadPoolExecutor() as pool:
        running = [pool.submit(api.post, "/inference/ssd/execute", files={"image": large})
                   for _ in range(2)]
        time.sleep(0.2)
        with pytest.raises(requests.exceptions.ReadTimeout):
            api.post("/inference/other/execute", files={"image": CHELSEA.read_bytes()},
                     timeout=0.3)
        assert [answer.result().status_code for answer in running] == [200, 200]
    assert api.post("/inference/ssd/execute", files={"image": CHELSEA.read_bytes()}).ok
    assert "Model loaded: other" not in hub.log("pellory")
