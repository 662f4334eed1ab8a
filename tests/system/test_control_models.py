"""Inference models in the control manager, with a stand-in for the video manager."""

import contextlib
import json
import os
import socket
import subprocess
import threading

import pytest

from support.archives import tree, unzipped, zipped
from support.control import expect, failure
from support.hub import memory_factor
from support.process import wait_for
from support.web import WebServer

FOLDER = "/var/opt/loomix/pellory/models"
MODELS = "/api/inference/models"
NOT_DEPLOYED = (404, "inference model not deployed")


@pytest.fixture
def video(hub):
    """Serves the data kinds of the models in the folder, as the video manager does."""
    def answer(request):
        if request.path != "/datakinds":
            return 200, []
        files = hub.path(FOLDER).glob("[!.]*/settings.config")
        return 200, [json.loads(file.read_text())["DataKind"] for file in files]

    with WebServer.instead_of(hub, "pellory", answer) as server:
        yield server


def events(video):
    return [request.json() for request in video.requests if request.path == "/events"]


def package(kind="m", top="", files=None, **settings):
    kind = {"Id": f"{kind}-id", "Name": kind, "DeviceType": "Camera"}
    files = {"settings.config": {"DataKind": kind, **settings}, **(files or {})}
    return zipped({top + name: content for name, content in files.items()})


def deploy(api, name, content):
    return api.put(f"{MODELS}/{name}/zip", files={"upload": ("ignored.zip", content)})


def download(api, name, url):
    return api.put(f"{MODELS}/{name}", json={"Url": url})


def cached_kinds(api):
    return [kind["Name"] for kind in expect(api.get("/api/datakinds"))]


def test_a_model_is_deployed_read_exported_replaced_and_removed(hub, video, control):
    assert expect(control.get(MODELS)) == expect(control.get("/api/inference/datakinds")) == []
    network = b"weights" + zipped({"dict.txt": "old", "other": "", "labels.txt": "cat\n"})
    summary = expect(deploy(control, "m", package(
        files={"m.tflite": network, "mEdge.tflite": "", "notes/read.me": "hi"},
        Engine="tensorflowlite", Network="SSD", ImageSize="300", Confidence="0.5", Method="COUNT")))

    assert summary == {"Name": "m", "Version": 1, "EdgeTPUSupport": True}
    assert expect(control.get(MODELS)) == [expect(control.get(f"{MODELS}/m"))] == [summary]
    assert expect(control.get(f"{MODELS}/m/path")) == str(hub.path(f"{FOLDER}/m"))
    assert events(video) == [{"Event": "InferenceModelUpdated", "Arg": "m"}]
    assert cached_kinds(control) == ["m"]
    id_map = hub.path("/var/opt/loomix/doverin/devices/idmap.json")
    wait_for(lambda: id_map.exists() and "m-id" in id_map.read_text(), "the kind's name")

    settings = expect(control.get(f"{MODELS}/m/property"))
    assert (settings["ImageSize"], settings["Confidence"]) == ("300", "0.5")
    assert settings["Method"] == "count"
    assert settings["DataKind"]["Category"] == "Inference"
    assert expect(control.get("/api/inference/datakinds")) == [settings["DataKind"]]

    exported = control.get(f"{MODELS}/m/zip")
    assert exported.headers["Content-Disposition"] == "attachment;filename=m.zip"
    files = unzipped(exported.content)
    assert list(files) == ["labels.txt", "m.tflite", "mEdge.tflite", "read.me", "settings.config"]
    assert files["labels.txt"] == b"cat\n"

    newer = package("renamed", Version=2, Method="list")
    assert expect(deploy(control, "m", newer))["Version"] == 2
    assert set(tree(hub.path(FOLDER))) == {"m", "m/settings.config"}
    assert expect(control.get(f"{MODELS}/m/property"))["Method"] == ""
    assert cached_kinds(control) == ["renamed"]

    assert expect(control.delete(f"{MODELS}/m")) == ""
    assert (tree(hub.path(FOLDER)), cached_kinds(control), len(events(video))) == ({}, [], 2)
    for route in ("", "/zip", "/property", "/path"):
        assert failure(control.get(f"{MODELS}/m{route}")) == NOT_DEPLOYED
    assert failure(control.delete(f"{MODELS}/m")) == NOT_DEPLOYED


def test_a_failed_deployment_leaves_everything_as_it_was(hub, video, control):
    expect(deploy(control, "m", package()))
    before = tree(hub.path(FOLDER))

    unpack = f"failed to deploy model {hub.path(FOLDER)}/m.zip: unpack model: "
    no_labels = "missing label file: model requires labels.txt to add labels to inference result"
    embedded = {"m.tflite": zipped({"labels.txt": "cat"})}
    for content, message in [
            (package(Engine="TensorFlow", RecognitionTask="ImageClassification", files=embedded),
             no_labels),
            (package(Engine="TensorFlowLite", Network="ssd", files={"m.tflite": "x"}), no_labels),
            (package(files={"../../more/x": "x"}), "outside"),
            (zipped({}), "the package holds no files"),
            (b"no archive at all, only a text", "zip: not a valid zip file")]:
        status, text = failure(deploy(control, "m", content))
        assert status == 500 and text.startswith(unpack) and message in text, text

    torn = (200, package()[:40], {"Content-Length": 9999, "Connection": "close"})
    answers = {"/404.zip": (404, ""), "/torn.zip": torn,
               "/away.zip": (302, "", {"Location": "file:///etc/passwd"})}
    with WebServer(lambda request: answers[request.path.partition("?")[0]]) as server:
        assert failure(download(control, "m", f"{server.url}/404.zip?k=secret")) == (
            500, "failed to download model: bad status: 404 Not Found")
        for url in (f"{server.url}/torn.zip", f"{server.url}/away.zip", "file:///etc/passwd", ""):
            status, text = failure(download(control, "m", url))
            assert status == 500 and text.startswith("failed to download model: "), text

    assert failure(control.put(f"{MODELS}/m", data="{"))[0] == 400
    assert failure(control.put(f"{MODELS}/m/zip", files={"other": b""}))[0] == 400
    # A body that is no form, or a form cut short, is the client's error as a missing part is.
    for body in ({"json": {}}, {"data": b"", "headers": {"Content-Type": "multipart/form-data"}},
                 {"data": b"--x\r\n",
                  "headers": {"Content-Type": "multipart/form-data; boundary=x"}}):
        assert failure(control.put(f"{MODELS}/m/zip", **body))[0] == 400, body
    assert failure(control.put(f"{MODELS}/m/zip", json={})) == (
        400, "request Content-Type isn't multipart/form-data")
    for name in ("a%00", "a%5Cb", ".staging-1"):
        assert failure(deploy(control, name, package()))[0] == 400

    assert tree(hub.path(FOLDER)) == before
    assert (len(events(video)), cached_kinds(control)) == (1, ["m"])
    assert "secret" not in hub.log("marbeck")


@pytest.mark.parametrize("name, archive, content, installed", [
    ("m", "m.zip", package(top="m/"), "m/settings.config"),
    ("m", "n.zip", package(), "m/settings.config"),
    ("m", "n.1.zip", package(top="n/"), "m/settings.config"),
    ("m", "m.zip", package(top="more/"), "m/more/settings.config"),
    ("m", "m.zip", zipped({"m.tflite": ""}), "m/m.tflite"),
    ("my.model", "my.model.zip", package("my"), "my.model/settings.config"),
    ("people.2", "people.2.zip", package("people", "people/"), "people/settings.config"),
    ("people.2", "people.2.zip", package("cars"), "people.2/settings.config"),
], ids=lambda value: value if isinstance(value, str) else "")
def test_a_package_lands_only_in_its_models_folder(hub, control, name, archive, content, installed):
    with WebServer(lambda request: (200, content)) as server:
        summary = expect(download(control, name, f"{server.url}/{archive}"))
    assert summary["Name"] == installed.partition("/")[0]
    files = [path for path, text in tree(hub.path(FOLDER)).items() if text is not None]
    assert files == [installed]


def test_the_administration_services_certificate_is_trusted_as_it_is_now(hub, control):
    certificate, key = hub.path("/other.crt"), hub.path("/other.key")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ed25519", "-nodes", "-out", certificate,
                    "-keyout", key, "-subj", "/CN=hub.example"], check=True, capture_output=True)

    with WebServer(lambda request: (200, package()), tls=(certificate, key)) as server:
        def trusting(own_certificate):
            hub.write("/etc/opt/coordinator/cert/coordinator.crt", own_certificate.read_bytes())
            return download(control, "m", f"https://localhost:{server.port}/m.zip")

        assert "certificate" in failure(trusting(hub.certificate))[1]
        assert expect(trusting(certificate))["Name"] == "m"
        assert "certificate" in failure(trusting(hub.certificate))[1]


def test_folders_with_unreadable_settings_are_models_but_leftovers_are_not(hub):
    hub.write(f"{FOLDER}/odd/settings.config", {"ImageSize": 300, "DataKind": {"Id": "odd"}})
    hub.write(f"{FOLDER}/stray.zip", "")
    crashed = hub.write(f"{FOLDER}/.staging-1/package.zip", "")
    hub.start("marbeck")
    assert not crashed.parent.exists()

    api = hub.api("marbeck")
    hub.write(f"{FOLDER}/.staging-2/package.zip", "")
    assert expect(api.get(MODELS)) == [{"Name": "odd", "Version": 0, "EdgeTPUSupport": False}]
    assert expect(api.get("/api/inference/datakinds")) == []
    assert failure(api.get(f"{MODELS}/odd/property")) == (
        500, "fail to retrieve model odd property")

    hub.path(FOLDER).rename(hub.path("/elsewhere"))
    assert failure(api.get(MODELS)) == (500, "fail to retrieve model names")


def test_settings_that_a_package_fills_are_neither_installed_nor_read_whole(hub):
    marbeck = hub.start("marbeck")
    api = hub.api("marbeck")
    padded = b" " * (2 << 20) + json.dumps({"DataKind": {"Id": "big-id", "Name": "big"}}).encode()
    status, text = failure(deploy(api, "big", zipped({"settings.config": padded})))
    assert status == 500 and text.endswith("settings.config: too large"), text
    assert not hub.path(f"{FOLDER}/big").exists()

    # A gigabyte of blanks that a package left before: it takes no room, but reads as one.
    os.truncate(hub.write(f"{FOLDER}/huge/settings.config", ""), 1 << 30)
    before = marbeck.peak_megabytes()
    for _ in range(2):
        assert expect(api.get(MODELS)) == [{"Name": "huge", "Version": 0, "EdgeTPUSupport": False}]
        assert expect(api.get("/api/inference/datakinds")) == []
    assert marbeck.peak_megabytes() - before < 50 * memory_factor()


@pytest.mark.parametrize("name", ["x%0A[2026-12-29 09:00:00.000] ERROR (control) forged%0A",
                                  "a%0Db", "a%09b", "a%1Bb", "a%FFb"])
def test_a_name_that_is_no_plain_text_is_refused_before_anything_is_written(hub, control, name):
    with WebServer(lambda request: (200, package())) as server:
        assert failure(download(control, name, f"{server.url}/m.zip"))[0] == 400
    assert failure(deploy(control, name, package()))[0] == 400
    assert not [path for path in hub.path(FOLDER).iterdir() if not path.name.startswith(".")]
    assert "forged" not in hub.log("marbeck")


class Flood:
    """Answers each request with zeros, declaring `declared` bytes or, without it, chunked without
    end, until the client goes or `most` bytes have gone; `sent` counts them."""

    def __init__(self, declared=None, most=64 << 20):
        self.declared, self.most, self.sent = declared, most, 0
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.url = f"http://127.0.0.1:{self.listener.getsockname()[1]}"
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        with contextlib.suppress(OSError):
            while True:
                connection, _ = self.listener.accept()
                with connection:
                    self._answer(connection)

    def _answer(self, connection):
        connection.recv(65536)
        length = (f"Content-Length: {self.declared}" if self.declared
                  else "Transfer-Encoding: chunked")
        connection.sendall(f"HTTP/1.1 200 OK\r\n{length}\r\n\r\n".encode())
        piece = bytes(1 << 16)
        if not self.declared:
            piece = b"%x\r\n%s\r\n" % (len(piece), piece)
        with contextlib.suppress(OSError):
            while self.sent < self.most:
                connection.sendall(piece)
                self.sent += len(piece)

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.listener.close()


def test_a_package_ends_at_its_bound_or_the_disks_room(hub):
    """A declared 10 GB had been written into the models folder until the server stopped."""
    hub.start("marbeck", env={"VELMOR_DISK_ROOM": str(8 << 20)})
    control = hub.api("marbeck")
    before = tree(hub.path(FOLDER))
    with Flood(declared=10 * 10**9) as declared:
        status, text = failure(download(control, "big", f"{declared.url}/big.zip"))
        assert status == 500 and "more than" in text, text
        assert declared.sent < 16 << 20
    with Flood() as endless:
        status, text = failure(download(control, "big", f"{endless.url}/big.zip"))
        assert status == 507 and "insufficient storage" in text, text
        assert endless.sent < 32 << 20
    # An upload past what the form holds in memory is spooled to the disk, within its room.
    status, text = failure(deploy(control, "big", package(files={"m.tflite": os.urandom(40 << 20)})))
    assert status == 507 and "insufficient storage" in text, text
    assert tree(hub.path(FOLDER)) == before


def test_exports_of_a_model_share_one_package(hub, video):
    """Each export had packed a copy of its own, held while its client read: six clients that
    read nothing held six."""
    process = hub.start("marbeck")
    control = hub.api("marbeck")
    expect(deploy(control, "m", package(files={"m.tflite": os.urandom(16 << 20)})))

    def packages():
        held = set()
        for descriptor in os.listdir(f"/proc/{process.pid}/fd"):
            with contextlib.suppress(OSError):
                if "model-zip-" in os.readlink(f"/proc/{process.pid}/fd/{descriptor}"):
                    held.add(os.stat(f"/proc/{process.pid}/fd/{descriptor}").st_ino)
        return held

    clients = [hub.api("marbeck") for _ in range(6)]
    replies = [client.get(f"{MODELS}/m/zip", stream=True) for client in clients]
    assert all(reply.status_code == 200 for reply in replies)
    wait_for(lambda: len(packages()) >= 1, "an export held open")
    assert len(packages()) == 1
    assert unzipped(replies[0].content)["m.tflite"] == unzipped(replies[5].content)["m.tflite"]

    # A changed model is packed anew.
    hub.write(f"{FOLDER}/m/labels.txt", "cat\n")
    assert "labels.txt" in unzipped(control.get(f"{MODELS}/m/zip").content)
    for reply in replies:
        reply.close()
