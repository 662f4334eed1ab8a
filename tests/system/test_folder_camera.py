"""The image-folder camera through the camera rig: files dropped into a folder become kept
pictures, one by one, and a removed camera leaves the folder alone."""

import json
import subprocess
import time

import pytest


@pytest.fixture
def images(tmp_path):
    """Makes pictures of a test pattern in a folder of their own."""
    folder = tmp_path / "input"
    folder.mkdir()

    def make(*names):
        for name in names:
            subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=32x24",
                            "-frames:v", "1", folder / name], check=True)
        return folder

    return make


def rig(hub, folder, *command):
    entry = json.dumps({"Type": "Folder", "Target": str(folder), "DeviceId": "ImageFolderCAFE"})
    done = hub.run("camera_rig", "--entry", entry, "--interval", "0", *command)
    return json.loads(done.stdout.splitlines()[-1]), done.stderr


def test_each_image_becomes_one_kept_picture(hub, images, tmp_path):
    folder = images("b.jpg", "a.png", "c.jpeg")
    (folder / "0.jpg").mkdir()  # Cannot be read, and must not hold up the others.
    result, log = rig(hub, folder, "capture", "2", tmp_path / "media")
    assert result["Pictures"] == 3, log[-3000:]
    assert result["Errors"] == []
    assert all("/ImageFolderCAFE/" in path and path.endswith("ImageFolderCAFEautomated.jpg")
               for path in result["Files"])
    assert len(set(result["Files"])) == 3
    assert sorted(p.name for p in folder.iterdir()) == [
        "0.jpg", "a.png.processed", "b.jpg.processed", "c.jpeg.processed"]
    assert "unable to read file" in log
    assert result["Enabled"] is False


def test_removal_ends_capture_also_under_a_slow_observer(hub, images, tmp_path):
    folder = images(*[f"{number:02}.jpg" for number in range(8)])
    started = time.monotonic()
    result, log = rig(hub, folder, "capture", "1", tmp_path / "media", "1500")
    assert result["Pictures"] == 1, log[-3000:]
    # The removal waits for the picture being delivered, and no more.
    assert result["RemovalMilliseconds"] < 1500
    assert time.monotonic() - started < 5
    consumed = sorted(p.name for p in folder.iterdir() if p.name.endswith(".processed"))
    time.sleep(1.5)
    assert sorted(p.name for p in folder.iterdir() if p.name.endswith(".processed")) == consumed
    assert len(consumed) == 1


def test_the_self_test_leaves_no_sample_behind(hub, images, tmp_path):
    folder = images("keep.jpg")
    result, _ = rig(hub, folder, "test")
    assert result == {"Pass": True, "Failure": None}
    assert [p.name for p in folder.iterdir()] == ["keep.jpg"]

    result, _ = rig(hub, tmp_path / "missing", "test")
    assert result["Failure"]["Step"] == "List image files"
    assert result["Failure"]["Problem"] == f"directory '{tmp_path / 'missing'}' does not exist"
