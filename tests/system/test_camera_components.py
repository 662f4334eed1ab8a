"""The camera and inference kinds through doverin. A stand-in answers for the video manager."""

import email
import json
import re
import time

import pytest

from support.control import JPEG, PNG
from support.web import WebServer

PHOTOS = {"DeviceId": "cam", "Shots": 1, "Interval": 0, "SaveTo": "shots/today"}
VIDEO = {"DeviceId": "cam", "VideoLength": 240, "SaveTo": "clips", "AutoNaming": False, "Filename": "a.mp4"}
INFERENCE = {"ImageFile": "in/door.jpg", "ModelName": "ssd", "Filter1": "none", "Filter2": "none",
             "Transform": "none", "DrawOn": "none"}
PREDICTIONS = [{"BoundingBox": [1, 2, 3, 4], "Label": label, "DisplayAs": label.title(),
                "ClassIndex": index, "Probability": 0.5} for index, label in enumerate(["cat", "dog", "fox"])]


def snapshot(picture=JPEG):
    body = (b'--b\r\nContent-Disposition: form-data; name="metadata"\r\n\r\n{"DeviceId":"cam"}\r\n'
            b'--b\r\nContent-Disposition: form-data; name="Snapshot"; filename="snapshot.jpg"\r\n\r\n'
            + picture + b"\r\n--b--\r\n")
    return 200, body, {"Content-Type": "multipart/form-data; boundary=b"}


def form(request):
    """The parts of a request by their names, each as its file name and its content."""
    head = f"Content-Type: {request.headers['Content-Type']}\r\n\r\n".encode()
    return {part.get_param("name", header="Content-Disposition"):
            (part.get_filename(), part.get_payload(decode=True))
            for part in email.message_from_bytes(head + request.body).get_payload()}


@pytest.fixture
def cameras(hub):
    """The video manager behind the real control manager."""
    hub.start("marbeck")
    with WebServer.instead_of(hub, "pellory", lambda _: snapshot()) as server:
        yield server


@pytest.fixture
def models(hub, actions):
    """Each filter drops the first prediction, and a transformation counts the rest."""
    def answer(request):
        if request.path == "/inference/ssd/execute":
            return 200, {"Output": None, "Predictions": PREDICTIONS}
        if request.path == "/inference/predictions/filter":
            return 200, {"Predictions": request.json()["Predictions"][1:]}
        if request.path == "/inference/predictions/transform":
            return 200, {"Output": len(request.json()["Predictions"])}
        if request.path == "/inference/result/draw":
            return 200, server.drawing
        return 404, {"error": "model not found"}

    actions.write_data("in/door.jpg", JPEG)
    with WebServer.instead_of(hub, "pellory", answer) as server:
        server.drawing = PNG
        yield server


def test_quick_shots_each_get_a_file(actions, cameras):
    paths = actions.run("CameraTakePhotos", {**PHOTOS, "Shots": 5})
    assert len(set(paths)) == 5 and paths == sorted(paths)
    for path in paths:
        assert re.fullmatch(r"shots/today/\d{15}cam\.jpg", path)
        assert actions.data(path).read_bytes() == JPEG
    assert cameras.requests[0].path == "/cameras/cam/snapshot"


def test_shots_keep_their_interval(actions, cameras):
    actions.run("CameraTakePhotos", PHOTOS)
    began = time.monotonic()
    actions.run("CameraTakePhotos", {**PHOTOS, "Shots": 2, "Interval": 1})
    assert time.monotonic() - began >= 1


def test_an_identifier_names_no_other_route(actions, cameras):
    # A slash in an identifier stays escaped on its way through the control manager, so it names
    # that camera's own route and no other.
    actions.run("CameraTakePhotos", {**PHOTOS, "DeviceId": "x/../cam"})
    assert [request.path for request in cameras.requests] == ["/cameras/x%2F..%2Fcam/snapshot"]
    assert 'invalid identifier ".."' in actions.fail("CameraTakeVideo", {**VIDEO, "DeviceId": ".."})
    assert len(cameras.requests) == 1


def test_an_identifier_names_no_folder(hub, actions):
    folder = actions.data("absolute")
    with WebServer.instead_of(hub, "marbeck", lambda _: snapshot()) as control:
        [path] = actions.run("CameraTakePhotos", {**PHOTOS, "DeviceId": "/../x", "SaveTo": str(folder)})
    assert [str(file) for file in folder.iterdir()] == [path] and path.endswith("_.._x.jpg")
    assert control.requests[0].path == "/api/cameras/%2F..%2Fx/snapshot"


def test_the_first_failure_is_told_after_the_last_shot(actions, cameras):
    answers = iter([(404, {"error": "device not found"}), (200, {}), snapshot(), (200, {}), snapshot(b"")])
    cameras.answer = lambda _: next(answers)
    assert actions.fail("CameraTakePhotos", {**PHOTOS, "Shots": 3}) == (
        "component: CameraTakePhotos: error response [404] device not found")
    assert len(list(actions.data("shots/today").iterdir())) == 1
    for error in "expect multipart content", "no content":
        assert actions.fail("CameraTakePhotos", PHOTOS) == f"component: CameraTakePhotos: {error}"


def test_a_video_is_recorded_into_the_folder(actions, cameras):
    folder = actions.data("clips")
    cameras.answer = lambda request: (200, {"FilePath": f"{folder}/{request.json()['Filename'] or 'auto'}"})
    assert actions.run("CameraTakeVideo", VIDEO) == "clips/a.mp4" and folder.is_dir()
    [request] = cameras.requests
    assert request.path == "/cameras/cam/video/capture"
    assert request.json() == {"Duration": 240, "FolderPath": str(folder), "Filename": "a.mp4"}
    assert actions.run("CameraTakeVideo", {**VIDEO, "AutoNaming": True, "SaveTo": str(folder)}) == f"{folder}/auto"

    cameras.answer = lambda _: (400, {"error": "bad duration"})
    assert actions.fail("CameraTakeVideo", {**VIDEO, "VideoLength": 0}).endswith("[400] bad duration")


def test_wrong_properties_fail_before_any_request(actions):
    actions.write_data("in/door.jpg", JPEG)
    # A picture larger than the video manager takes was read whole, and copied into the request,
    # before the request was refused: one of 600 MB took the action manager to 1.8 GB.
    with open(actions.data("in/large.jpg"), "wb") as large:
        large.truncate((32 << 20) + 1)
    for kind, properties, error in [
        ("CameraTakePhotos", {**PHOTOS, "Shots": 0}, "must be between 1-5"),
        ("CameraTakePhotos", {**PHOTOS, "Shots": 6}, "must be between 1-5"),
        ("CameraTakePhotos", {**PHOTOS, "Interval": 300}, "interval must be lower than 300s"),
        ("CameraTakePhotos", {**PHOTOS, "SaveTo": "in/door.jpg"}, "not a directory"),
        ("CameraTakeVideo", {**VIDEO, "VideoLength": 241}, "length must be <= 240"),
        ("InferenceModel", {**INFERENCE, "ImageFile": "none.jpg"}, "no such file or directory"),
        ("InferenceModel", {**INFERENCE, "ImageFile": "in/large.jpg"}, "large.jpg: too large"),
        ("InferenceModel", {**INFERENCE, "Filter2": "model-default"}, "need to set every filter"),
    ]:
        assert error in actions.fail(kind, properties)


def test_predictions_pass_the_filters_and_the_transformation(actions, models):
    def operations():
        sent = [list(request.json().values())[:2] for request in models.requests[1:]]
        models.requests.clear()
        return sent

    assert actions.run("InferenceModel", INFERENCE) == PREDICTIONS
    assert form(models.requests[0]) == {"image": ("door.jpg", JPEG)}
    assert operations() == []

    assert actions.run("InferenceModel", {**INFERENCE, "Filter1": "pick-highest-n", "Criterion1": 2,
                                          "Filter2": "labeled-with", "Criterion2": "fox", "Transform": "count"}) == 1
    assert operations() == [["PickHighestN", "2"], ["LabelEqualsTo", "fox"], ["Count", ""]]

    defaults = dict.fromkeys(["Filter1", "Filter2", "Transform"], "model-default")
    actions.run("InferenceModel", {**INFERENCE, **defaults})
    assert operations() == [["ModelDefault", "ssd"]] * 3

    assert actions.fail("InferenceModel", {**INFERENCE, "ModelName": "ssd/execute?"}) == (
        "component: InferenceModel: execute inference model ssd/execute?: "
        "error response [404] model not found")
    assert models.requests[0].path == "/inference/ssd%2Fexecute%3F/execute"


def test_a_drawing_is_stored_under_the_extension_of_its_content(actions, models):
    actions.run("InferenceModel", {**INFERENCE, "DrawOn": "copy", "Transform": "count"})
    assert actions.data("doorssd.png").read_bytes() == PNG
    parts = form(models.requests[-1])
    assert parts["image"] == ("door.jpg", JPEG) and parts["result"][0] is None
    assert json.loads(parts["result"][1]) == {"Output": 3, "Predictions": PREDICTIONS}

    models.drawing = JPEG + b"-drawn"
    actions.run("InferenceModel", {**INFERENCE, "DrawOn": "copy", "CopyTo": "out"})
    actions.run("InferenceModel", {**INFERENCE, "DrawOn": "original"})
    assert actions.data("out/doorssd.jpg").read_bytes() == actions.data("in/door.jpg").read_bytes() == models.drawing

    models.drawing = b""
    assert actions.fail("InferenceModel", {**INFERENCE, "DrawOn": "original"}).endswith("save image: no content")
