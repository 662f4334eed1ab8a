"""The RTSP camera of the video manager against a real RTSP server (GStreamer's), through the camera
rig: snapshots, recordings that players read, refused logins, and a recording that outlasts the
server's session time-out."""

import json
import subprocess

from support.hub import program
from support.onvif_camera import onvif_camera
from support.process import PATIENCE, wait_for
from support.rtsp_camera import PASSWORD, USER, rtsp_camera, silent_rtsp_camera


def rig(hub, url, *command, timeout=60):
    entry = json.dumps({"Type": "RTSP", "Target": url, "DeviceId": "RTSP-Gate"})
    done = subprocess.run([program("camera_rig"), "--entry", entry, *map(str, command)],
                          capture_output=True, text=True, timeout=timeout, cwd=hub.root,
                          env=hub.env)
    return json.loads(done.stdout.splitlines()[-1]), done.stderr


def probe(path):
    return subprocess.run(
        ["ffprobe", "-v", "error", "-show_entries",
         "stream=codec_name,width,height,r_frame_rate:format=duration", "-of", "json", path],
        capture_output=True, text=True, check=True)


def decode_errors(path):
    return subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-f", "null", "-"],
                          capture_output=True, text=True).stderr


def stream_of(path):
    described = json.loads(probe(path).stdout)
    return described["streams"][0], float(described["format"]["duration"])


def test_snapshots_and_recordings_behind_digest(hub, tmp_path):
    with rtsp_camera(tmp_path) as url:
        picture = tmp_path / "snapshot.jpg"
        result, log = rig(hub, url("jpeg"), "snapshot", picture)
        assert result["Format"] == ".jpg", log[-2000:]
        assert (result["Width"], result["Height"]) == (320, 240)
        assert picture.read_bytes()[:2] == b"\xff\xd8" and picture.read_bytes()[-2:] == b"\xff\xd9"
        assert decode_errors(picture) == ""

        result, log = rig(hub, url("jpeg"), "record", 10, tmp_path, "ten.mp4")
        assert result["Filename"] == str(tmp_path / "ten.avi"), log[-2000:]
        assert result["Milliseconds"] >= 10000
        stream, duration = stream_of(result["Filename"])
        assert stream == {"codec_name": "mjpeg", "width": 320, "height": 240,
                          "r_frame_rate": "10/1"}
        assert 8 <= duration <= 11
        assert decode_errors(result["Filename"]) == ""

        result, _ = rig(hub, url("jpeg", login=(USER, "wrong")), "snapshot")
        assert result == {"Error": "create JPEG stream: RTSP Client Unauthorized 401"}


def test_a_camera_that_stops_sending_leaves_its_part_and_fails_the_recording(hub, tmp_path):
    with rtsp_camera(tmp_path) as url:
        entry = json.dumps({"Type": "RTSP", "Target": url("jpeg"), "DeviceId": "RTSP-Gate"})
        recording = subprocess.Popen(
            [program("camera_rig"), "--entry", entry, "record", "8", tmp_path, "cut"],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, cwd=hub.root, env=hub.env)
        part = tmp_path / "cut.avi"
        wait_for(lambda: part.exists() and part.stat().st_size > 20000, "the first pictures")
        url.server.kill()
        out, log = recording.communicate(timeout=PATIENCE)
    result = json.loads(out.splitlines()[-1])
    assert "recording cut short: the camera stopped sending after " in result.get("Error", ""), (
        result, log[-2000:])
    stream, duration = stream_of(part)
    assert stream["codec_name"] == "mjpeg" and duration < 8
    assert decode_errors(part) == ""


def test_an_h264_stream_makes_no_avi(hub, tmp_path):
    with rtsp_camera(tmp_path) as url:
        result, _ = rig(hub, url("h264"), "snapshot")
        assert "not JPEG" in result["Error"]
        result, _ = rig(hub, url("h264"), "record", 30, tmp_path)
        assert "decode JPEG config" in result["Error"]
        assert not list(tmp_path.glob("*.avi"))


def record_from_onvif_camera(hub, tmp_path, folder, env=None):
    """Records 10 s of an ONVIF camera's H.264 profile into `folder`; the rig's last line."""
    picture = tmp_path / "picture.jpg"
    subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=64x48",
                    "-frames:v", "1", picture], check=True)
    with rtsp_camera(tmp_path) as url:
        profiles = [{"token": "h264", "name": "h264", "encoding": "H264", "width": 320,
                     "height": 240, "stream": url("h264", login=False)}]
        with onvif_camera(tmp_path, profiles, picture, USER, PASSWORD) as camera:
            entry = json.dumps({"Type": "ONVIF", "Target": camera.target, "DeviceId": "Gate"})
            done = subprocess.run(
                [program("camera_rig"), "--entry", entry, "--user", USER, "--password", PASSWORD,
                 "--capture-type", "2", "record", "10", folder, "clip"],
                capture_output=True, text=True, timeout=60, cwd=hub.root,
                env={**hub.env, **(env or {})})
            return json.loads(done.stdout.splitlines()[-1]), done.stderr[-3000:]


def test_an_onvif_camera_records_h264_into_mp4(hub, tmp_path):
    result, log = record_from_onvif_camera(hub, tmp_path, tmp_path)
    assert result.get("Filename", "").endswith(".mp4"), log
    stream, duration = stream_of(result["Filename"])
    assert (stream["codec_name"], stream["width"], stream["height"]) == ("h264", 320, 240)
    assert 8 <= duration <= 11
    assert decode_errors(result["Filename"]) == ""


def test_an_mp4_recording_ends_at_the_room_of_its_disk(hub, tmp_path):
    media = tmp_path / "media"
    result, log = record_from_onvif_camera(hub, tmp_path, media,
                                           env={"VELMOR_DISK_ROOM": str(200_000)})
    assert "insufficient storage" in result.get("Error", ""), (result, log)
    # What was written before is no file that players read: it goes.
    assert list(media.glob("*")) == []


def test_a_long_recording_keeps_the_session_alive(hub, tmp_path):
    # The server ends a session that hears nothing for 60 seconds.
    with rtsp_camera(tmp_path) as url:
        result, log = rig(hub, url("jpeg"), "record", 90, tmp_path, "long", timeout=150)
        assert "Filename" in result, log[-2000:]
        _, duration = stream_of(result["Filename"])
        assert duration >= 85
        assert decode_errors(result["Filename"]) == ""


def test_removing_a_capturing_camera_ends_its_task(hub, tmp_path):
    with rtsp_camera(tmp_path) as url:
        result, log = rig(hub, url("jpeg"), "capture", 3, tmp_path / "media", 300)
        assert result["Pictures"] >= 1, log[-2000:]
        assert result["Errors"] == []
        assert result["Enabled"] is False


def test_removing_a_camera_that_sends_nothing_does_not_wait_for_its_picture(hub, tmp_path):
    with silent_rtsp_camera() as (url, played):
        # The trial at the start waits its 5 seconds in vain; the first fetch after it is under way
        # when the camera is removed, and would wait 5 seconds too.
        result, log = rig(hub, url, "capture", 6, tmp_path / "media")
        assert played() == 2, log[-2000:]
        assert result["Pictures"] == 0 and result["Errors"] == []
        assert result["RemovalMilliseconds"] < 2000, log[-2000:]
        assert result["Enabled"] is False
        assert "Stop capturing images" in log and "Take snapshot" not in log
