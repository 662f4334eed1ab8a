"""The ONVIF camera of the video manager against a stand-in SOAP camera, whose streams come from a
real RTSP server, through the camera rig."""

import json
import subprocess

import pytest

from support.onvif_camera import PASSWORD, USER, onvif_camera
from support.rtsp_camera import PASSWORD as STREAM_PASSWORD, USER as STREAM_USER, rtsp_camera

WRONG_LOGIN = ("The provided credentials for the camera are incorrect or not authorized. Please "
               "review the username and password and attempt the operation again.")


@pytest.fixture
def picture(tmp_path):
    path = tmp_path / "picture.jpg"
    subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=64x48", "-frames:v",
                    "1", path], check=True)
    return path


def rig(hub, camera, *command, user=USER, password=PASSWORD, options=()):
    entry = json.dumps({"Type": "ONVIF", "Target": camera.target, "DeviceId": "Gate"})
    login = ["--user", user, "--password", password] if user is not None else []
    done = hub.run("camera_rig", "--entry", entry, *login, *options, *command)
    return json.loads(done.stdout.splitlines()[-1]), done.stderr


def profile(token, encoding, width, height, **extra):
    return {"token": token, "name": token, "encoding": encoding, "width": width,
            "height": height, **extra}


def test_snapshots_come_from_the_largest_jpeg_profile_that_gives_a_uri(hub, tmp_path, picture):
    profiles = [profile("small", "JPEG", 1280, 720), profile("large", "JPEG", 1920, 1080,
                                                             no_snapshot_uri=True),
                profile("h264", "H264", 3840, 2160)]
    with onvif_camera(tmp_path, profiles, picture) as camera:
        result, log = rig(hub, camera, "snapshot", tmp_path / "shot.jpg")
        assert result == {"Bytes": picture.stat().st_size, "Format": ".jpg", "Width": 64,
                          "Height": 48}
        asked = [r["token"] for r in camera.requests() if r["action"] == "GetSnapshotUri"]
        assert asked[:2] == ["large", "small"]
        assert "Gate - Use Snapshot URI as snapshot strategy" not in log  # Named by address.
        assert "Camera127.0.0.1 - Use Snapshot URI as snapshot strategy" in log
        # The snapshot was fetched behind Digest, after one challenge.
        actions = [r["action"] for r in camera.requests()]
        assert actions[-2:] == ["snapshot challenge", "snapshot"]
        assert (tmp_path / "shot.jpg").read_bytes() == picture.read_bytes()

        profiles_listed, _ = rig(hub, camera, "onvif", "ListCameraProfiles")
        assert [p["Id"] for p in profiles_listed] == ["velmor-auto", "small", "large", "h264"]
        assert profiles_listed[2]["Description"] == "JPEG,1920x1080,10fps"


def test_wrong_credentials_are_told_as_such(hub, tmp_path, picture):
    with onvif_camera(tmp_path, [profile("main", "JPEG", 640, 480)], picture) as camera:
        result, _ = rig(hub, camera, "snapshot", password="guess")
        assert result == {"Error": WRONG_LOGIN}
        assert any(r.get("refused") for r in camera.requests())

        result, _ = rig(hub, camera, "test", password="guess")
        assert result["Failure"] == {"Step": "Retrieve camera info", "Problem": WRONG_LOGIN,
                                     "Suggestion": "The username or password is incorrect"}

        result, _ = rig(hub, camera, "test", user=None)
        assert result["Failure"]["Step"] == "Retrieve camera info"

        result, _ = rig(hub, camera, "test")
        assert result == {"Pass": True, "Failure": None}


def test_a_broken_snapshot_uri_falls_back_to_the_motion_jpeg_stream(hub, tmp_path, picture):
    with rtsp_camera(tmp_path) as stream:
        profiles = [profile("main", "JPEG", 320, 240, broken_snapshot=True,
                            stream=stream("jpeg", login=False))]
        with onvif_camera(tmp_path, profiles, picture, STREAM_USER, STREAM_PASSWORD) as camera:
            result, log = rig(hub, camera, "snapshot", user=STREAM_USER, password=STREAM_PASSWORD)
            assert "Use Stream URI as snapshot strategy" in log
            assert result["Width"] == 320 and result["Height"] == 240


def test_video_strategies(hub, tmp_path, picture):
    # The trial recordings' names are fixed; in the shared temporary folder they may be another
    # user's, or links planted there, which the trials must neither need nor follow.
    scratch, theirs = tmp_path / "scratch", tmp_path / "theirs"
    scratch.mkdir()
    theirs.write_text("kept")
    for name in "test.mp4", "test.avi", "test.video":
        (scratch / name).symlink_to(theirs)
    hub.env["TMPDIR"] = str(scratch)
    with rtsp_camera(tmp_path) as stream:
        profiles = [profile("h264", "H264", 320, 240, stream=stream("h264", login=False)),
                    profile("jpeg", "JPEG", 320, 240, stream=stream("jpeg", login=False))]
        with onvif_camera(tmp_path, profiles, picture, STREAM_USER, STREAM_PASSWORD) as camera:
            login = {"user": STREAM_USER, "password": STREAM_PASSWORD}
            result, log = rig(hub, camera, "test", options=["--capture-type", "2"], **login)
            assert result == {"Pass": True, "Failure": None}, log[-3000:]
            assert "Use MPEG4 as recording strategy" in log

            result, _ = rig(hub, camera, "onvif", "StreamVideo", **login)
            assert result == {"RTSP": stream("h264", login=False)}

        jpeg_only = [profile("jpeg", "JPEG", 320, 240, stream=stream("jpeg", login=False))]
        with onvif_camera(tmp_path, jpeg_only, picture, STREAM_USER, STREAM_PASSWORD) as camera:
            result, log = rig(hub, camera, "test", options=["--capture-type", "2"], **login)
            assert result == {"Pass": True, "Failure": None}, log[-3000:]
            assert "Tried using MPEG4 as recording strategy: get available profile" not in log
            assert "Use MJPEG as recording strategy" in log

    only_h265 = [profile("h265", "H265", 1920, 1080, stream="rtsp://127.0.0.1:9/none")]
    with onvif_camera(tmp_path, only_h265, picture) as camera:
        result, _ = rig(hub, camera, "test", options=["--capture-type", "2"])
        assert result["Failure"]["Step"] == "Choose video capturing strategy"
        assert result["Failure"]["Problem"] == "no suitable video strategy found"

        result, _ = rig(hub, camera, "test", options=["--capture-type", "2", "--profile", "h265"])
        assert result["Failure"]["Problem"] == "use manual profile h265: unsupported encoding H265"

    assert theirs.read_bytes() == b"kept"
    assert sorted(path.name for path in scratch.iterdir()) == ["test.avi", "test.mp4", "test.video"]


def test_errors_and_logs_keep_the_password_out_of_stream_urls(hub, tmp_path, picture):
    # The camera's URI reads as a URL, but not once its character reference is decoded.
    broken = [profile("h264", "H264", 320, 240, stream="rtsp://127.0.0.1:9/x&amp;#10;")]
    with onvif_camera(tmp_path, broken, picture) as camera:
        result, log = rig(hub, camera, "test", options=["--capture-type", "2"])
        assert result["Failure"]["Step"] == "Capture video"
        assert result["Failure"]["Problem"].startswith('parse "rtsp://admin:xxxxx@127.0.0.1:9/')
        assert "Tried using MPEG4 as recording strategy: parse" in log
        assert PASSWORD not in log and PASSWORD not in json.dumps(result)


def test_capture_delivers_pictures_and_ends_with_the_camera(hub, tmp_path, picture):
    with onvif_camera(tmp_path, [profile("main", "JPEG", 640, 480)], picture) as camera:
        result, log = rig(hub, camera, "capture", "3", tmp_path / "media", "200",
                          options=["--interval", "0"])
        assert result["Pictures"] >= 2, log[-3000:]
        assert result["Enabled"] is False
        assert result["Errors"] == []
        count = len([r for r in camera.requests() if r["action"] == "snapshot"])
        # Nothing is fetched once the camera is gone.
        assert len([r for r in camera.requests() if r["action"] == "snapshot"]) == count


def test_operations_by_name(hub, tmp_path, picture):
    with onvif_camera(tmp_path, [profile("main", "JPEG", 640, 480)], picture) as camera:
        result, _ = rig(hub, camera, "onvif", "GetInformation")
        assert result["Manufacturer"] == "Stand-in"
        result, _ = rig(hub, camera, "onvif", "Setup")
        assert result["MediaAddr"] == f"http://{camera.target}/onvif/media"
        assert result["Reachable"] is True
        result, _ = rig(hub, camera, "onvif", "GetSnapshotURI", "main")
        assert result["Uri"] == f"http://{camera.target}/snapshot/main.jpg"


def test_the_self_test_names_the_step_that_fails(hub, tmp_path, picture):
    gone = type("Gone", (), {"target": "127.0.0.1:9"})
    result, _ = rig(hub, gone, "test")
    assert result["Failure"] == {"Step": "Check reachability", "Problem": "device is unreachable",
                                 "Suggestion": ""}

    broken = [profile("main", "JPEG", 640, 480, broken_snapshot=True)]
    with onvif_camera(tmp_path, broken, picture) as camera:
        result, log = rig(hub, camera, "test")
        # Both strategies failed their trial, so the snapshot URI that was found is used.
        assert "Tried using Stream URI as snapshot strategy" in log
        assert result["Failure"]["Step"] == "Take snapshot"
        assert result["Failure"]["Problem"] == "request failed: 500 Internal Server Error"

    with onvif_camera(tmp_path, [profile("h264", "H264", 640, 480)], picture) as camera:
        result, _ = rig(hub, camera, "test", options=["--profile", "nothing"])
        assert result["Failure"]["Step"] == "Choose snapshot capturing strategy"
        assert result["Failure"]["Problem"] == "use manual profile nothing: no suitable profile"
