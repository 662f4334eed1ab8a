"""The video manager with a USB camera, in a network namespace of its own so that its discovery
stays on the machine. No camera is attached to the test machine: libuvc is a stand-in
(tests/support/uvc) whose camera lies as a real one may, and the API answers what the camera layer
makes of its frames."""

import subprocess
from urllib.parse import quote

import pytest

from support.hub import BUILD
from support.namespace import isolated
from support.process import wait_for

# A serial number may hold anything, a "/" among it.
DEVICE = "Camera046D.081B.S/1"
CAMERA = "/cameras/" + quote(DEVICE, safe="")


@pytest.fixture
def usb_camera(hub, tmp_path):
    picture = tmp_path / "frame.jpg"
    subprocess.run(["ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=size=640x480",
                    "-frames:v", "1", "-c:v", "mjpeg", picture], check=True)
    cameras = tmp_path / "cameras"

    def lie(how):
        cameras.write_text(f"camera 046D 081B S/1 Webcam\nmjpeg 640 480 333333\n"
                           f"mjpeg 320 240 333333\npicture {picture}\nlie {how}\n")

    def start():
        # Once in the namespace, whose network the test sets up.
        lie("none 0")
        hub.start("pellory", env={"LD_LIBRARY_PATH": str(BUILD / "test/uvc"),
                                  "UVC_STAND_IN": str(cameras)})
        api = hub.api("pellory")
        wait_for(lambda: api.get(CAMERA).status_code == 200, "the USB camera")
        return api, lie

    return start


@isolated
def test_a_usb_camera_gives_whole_pictures_and_videos(usb_camera, tmp_path):
    api, lie = usb_camera()
    assert api.get(CAMERA).json()["Name"] == "Webcam"
    assert api.post(CAMERA + "/test").text == '""'
    snapshot = api.get(CAMERA + "/snapshotImage")
    assert snapshot.status_code == 200, snapshot.text
    assert snapshot.headers["Content-Type"] == "image/jpeg"
    assert snapshot.content.startswith(b"\xff\xd8") and snapshot.content.endswith(b"\xff\xd9")

    # Frames that lose their end give no picture rather than half of one.
    lie("short 50")
    refused = api.get(CAMERA + "/snapshotImage")
    assert refused.status_code == 500 and "the camera gave no whole picture" in refused.text

    # A library that calls once more after its stream stopped changes nothing.
    lie("late 0")
    for _ in range(3):
        assert api.get(CAMERA + "/snapshotImage").status_code == 200
    video = api.post(CAMERA + "/video/capture",
                     json={"Duration": 1, "FolderPath": str(tmp_path), "Filename": "clip.mp4"})
    assert video.status_code == 200, video.text
    assert video.json()["FilePath"] == str(tmp_path / "clip.avi")
    assert b"idx1" in (tmp_path / "clip.avi").read_bytes()
