"""The coordinator's inference models and files: packages built from uploaded model files, read
with unzip, deployed through the real control manager, which fetches them from the service; the
cloud account's catalogue; and the organisation's, users' and feedback files."""

import datetime
import io
import json
import os
import subprocess
import threading
import zipfile
from concurrent.futures import ThreadPoolExecutor

import pytest
import requests

from support.archives import unzipped, zipped_zeros
from support.cloud_account import CloudAccountService
from support.federation import log_in_as_administrator
from support.hub import memory_factor
from support.process import cpu_seconds, wait_for
from support.web import WebServer

FOLDER = "/var/opt/coordinator/model"

pytestmark = pytest.mark.coordinator_stores


def success(reply):
    body = reply.json()
    assert (reply.status_code, body["code"], body["message"]) == (200, 200, "success"), body
    return body["response"]


def refusal(reply):
    body = reply.json()
    return body if isinstance(body, str) else (body["code"], body["message"])


def settled(admin, name):
    """Waits until no operation runs on the name; gives its last status."""
    status = {}

    def idle():
        status.update(success(admin.post("/api/getModelOperationStatus", json={"name": name})))
        return status["operation"] == "" or status["progress"] == -1
    wait_for(idle, f"the operation on {name}")
    return status


def local_models(admin):
    return [(item["name"], item["version"], item["deployed"])
            for item in success(admin.get("/api/listLocalModels"))]


@pytest.fixture
def video(hub):
    """The video manager's data kinds, which the control manager asks for after a deployment."""
    with WebServer.instead_of(hub, "pellory", lambda request: (200, [])) as server:
        yield server


def test_a_built_package_is_read_exported_deployed_changed_and_deleted(hub, video, tmp_path):
    hub.start("marbeck")
    hub.start("resolan")
    admin = log_in_as_administrator(hub)
    form = {"modelName": "people", "method": "count", "outputFormat": "value",
            "confidence": "0.4", "includeDetectionValues": "true"}
    labels = "background\nperson\n"
    created = admin.post("/api/createLocalModelLite", data=form, files={
        "tfFile": ("a.tflite", b"lite model"), "labelFile": ("l.txt", labels),
        "edgeFile": ("e.tflite", b"edge model")})
    assert success(created) is None
    assert settled(admin, "people") == {"operation": "", "progress": 0, "message": ""}
    assert local_models(admin) == [("people", 1, False)]

    exported = admin.get("/api/exportLocalModel", params={"name": "people"})
    assert exported.headers["Content-Disposition"] == "attachment; filename=people.zip"
    package = tmp_path / "people.zip"
    package.write_bytes(exported.content)
    assert subprocess.run(["unzip", "-tq", str(package)], capture_output=True).returncode == 0
    listing = subprocess.run(["unzip", "-Z1", str(package)], capture_output=True, text=True)
    assert listing.stdout.split() == ["settings.config", "people.tflite", "labels.txt",
                                      "peopleEdge.tflite"]
    settings_text = subprocess.run(["unzip", "-p", str(package), "settings.config"],
                                   capture_output=True, text=True).stdout
    assert settings_text.startswith('{\n\t"Confidence": "0.4",\n'), settings_text
    settings = json.loads(settings_text)
    assert (settings["KeyName"], settings["Engine"], settings["DataKind"]["DataPoint"]) == (
        "people", "TensorFlowLite", {"Name": "people", "Type": "int"})
    assert "Version" not in settings
    assert subprocess.run(["unzip", "-p", str(package), "labels.txt"], capture_output=True,
                          text=True).stdout == labels

    # The control manager fetches the package from this service's download route.
    assert success(admin.post("/api/deployInfModel", json={"name": "people"})) is None
    deployed = hub.api("marbeck").get("/api/inference/models").json()
    assert [(model["Name"], model["EdgeTPUSupport"]) for model in deployed] == [("people", True)]
    assert local_models(admin) == [("people", 1, True)]

    # A change of settings writes the next version beside the first.
    config = success(admin.post("/api/getLocalModelConfig", json={"name": "people"}))
    assert config == {"engine": "TensorFlowLite", "recognitionTask": "ObjectDetection",
                      "modelName": "people", "version": 1, "method": "count",
                      "confidence": "0.4", "outputFormat": "value",
                      "includeDetectionValues": True}
    config.update(outputFormat="json", confidence="0.6")
    assert success(admin.post("/api/updateLocalModelConfig",
                              json={"name": "people", "config": config})) is None
    settled(admin, "people")
    assert local_models(admin) == [("people", 1, True), ("people", 2, False)]
    second = success(admin.post("/api/getLocalModelConfig", json={"name": "people", "version": 2}))
    assert (second["version"], second["outputFormat"], second["confidence"]) == (2, "json", "0.6")
    with zipfile.ZipFile(io.BytesIO(admin.get("/api/exportLocalModel", params={
            "name": "people", "version": "2"}).content)) as changed:
        assert changed.namelist()[-1] == "settings.config"
        assert changed.read("labels.txt").decode() == labels

    # A change with files takes the next free version; a new label file loses its first line and
    # its "background" lines. A version that is no number names version 1.
    files = {"tfFile": ("b.tflite", b"lite model 3"),
             "labelFile": ("l.txt", "header\nbackground\ncar\n")}
    assert success(admin.post("/api/updateLocalModelLite", data={
        **form, "name": "people", "version": "abc"}, files=files)) is None
    settled(admin, "people")
    with zipfile.ZipFile(io.BytesIO(admin.get("/api/exportLocalModel", params={
            "name": "people", "version": "3"}).content)) as third:
        assert third.namelist() == ["people.tflite", "labels.txt", "peopleEdge.tflite",
                                    "settings.config"]
        assert (third.read("people.tflite"), third.read("labels.txt")) == (b"lite model 3", b"car\n")
    refused = admin.post("/api/updateLocalModelStd", data={**form, "name": "people", "version": "-2"},
                         files=files)
    assert refusal(refused) == (400, "invalid version, -2")

    assert success(admin.post("/api/undeployInfModel", json={"name": "people"})) is None
    assert hub.api("marbeck").get("/api/inference/models").json() == []
    remaining = success(admin.post("/api/deleteLocalModel", json={"name": "people"}))
    assert [(item["name"], item["version"]) for item in remaining] == [("people", 2), ("people", 3)]
    assert sorted(path.name for path in hub.path(FOLDER).iterdir()) == ["people.2.zip",
                                                                        "people.3.zip"]

    # Refusals: a taken name, a name with a path, missing files and a wrong upload.
    assert refusal(admin.post("/api/deleteLocalModel", json={"name": "people"})) == (
        400, "no such file")
    assert refusal(admin.post("/api/getLocalModelConfig", json={"name": "../people"})) == (
        400, "invalid request parameters")
    missing = admin.post("/api/createLocalModelStd", data=form, files={"pbFile": ("g.pb", b"")})
    assert (missing.status_code, missing.json()) == (400, "metaFile missing")
    wrong = admin.post("/api/createLocalModelLite", data={**form, "method": "sum"},
                       files={"tfFile": ("a.tflite", b"")})
    assert (wrong.status_code, wrong.json()) == (400, "invalid request parameters, invalid method, sum")
    assert refusal(admin.post("/api/uploadModelFile", files={"model": ("people.txt", b"x")})) == (
        400, "invalid request parameters")

    # An uploaded package keeps its name, so its version too.
    uploaded = success(admin.post("/api/uploadModelFile", files={
        "model": ("crowd.3.zip", package.read_bytes())}))
    assert [(item["name"], item["version"]) for item in uploaded] == [
        ("crowd", 3), ("people", 2), ("people", 3)]
    assert refusal(admin.post("/api/uploadModelFile", files={
        "model": ("crowd.3.zip", b"x")})) == (403, "operation not allowed")
    with hub.api("resolan") as stranger:
        assert refusal(stranger.get("/api/listLocalModels")) == (401, "Not logged in")
        # Packages are served without a login, to the control manager among others.
        assert stranger.get("/download/model/crowd.3.zip").content == package.read_bytes()


LISTS = ("/api/listLocalModels", "/api/listMixedModels", "/api/listInfModels",
         "/api/listRemoteModels")


def test_a_model_list_fails_when_the_control_manager_cannot_say_what_is_deployed(hub):
    """Unmarked entries would say that nothing is deployed, and the page would offer to deploy
    again what the hub runs."""
    hub.start("resolan")
    admin = log_in_as_administrator(hub)
    hub.write(f"{FOLDER}/people.zip", "package")
    # A failure, and a reply that is not a list of models.
    answers = [(500, {"error": "down"}), (200, "not a list")]
    with WebServer.instead_of(hub, "marbeck", lambda request: answers[0]) as control:
        for _ in range(2):
            for path in LISTS:
                assert refusal(admin.get(path)) == (500, "internal server error"), path
            answers.pop(0)
        assert len(control.requests) == 2 * len(LISTS)
    # Nobody on the control manager's port.
    for path in LISTS:
        assert refusal(admin.get(path)) == (500, "internal server error"), path
    # A change that was made is answered as made, its list unmarked.
    uploaded = success(admin.post("/api/uploadModelFile", files={"model": ("crowd.zip", b"x")}))
    assert [(item["name"], item["deployed"]) for item in uploaded] == [
        ("crowd", False), ("people", False)]

    with WebServer.instead_of(hub, "marbeck", lambda request: (200, [
            {"Name": "people", "Version": 1, "EdgeTPUSupport": False}])):
        assert [(item["name"], item["deployed"]) for item in success(
            admin.get("/api/listLocalModels"))] == [("crowd", False), ("people", True)]
        assert success(admin.get("/api/listRemoteModels")) == []


def test_a_pipe_or_a_folder_named_as_a_package_is_none(hub):
    """Opening a pipe waits for its writer: an export or a read of its settings held the request,
    and then the service's stop, for ever."""
    hub.start("marbeck")
    hub.start("resolan")
    admin = log_in_as_administrator(hub)
    folder = hub.path(FOLDER)
    folder.mkdir(parents=True, exist_ok=True)
    os.mkfifo(folder / "pipe.zip")
    (folder / "folder.zip").mkdir()
    for name in ("pipe", "folder"):
        assert refusal(admin.get("/api/exportLocalModel", params={"name": name}, timeout=10)) == (
            400, "no such file"), name
        for route in ("/api/getLocalModelConfig", "/api/updateLocalModelConfig"):
            assert refusal(admin.post(route, json={"name": name, "config": {
                "modelName": name, "method": "count", "outputFormat": "value",
                "confidence": "0.4"}}, timeout=10)) == (400, "no such file"), (name, route)
        # Not a package here: the cloud, of no account, has none either.
        assert success(admin.post("/api/getModelItemPath", json={"fileName": name},
                                  timeout=10)) == [], name
        assert refusal(admin.post("/api/deployInfModel", json={"name": name}, timeout=10)) == (
            404, "not found"), name


def test_a_cloud_list_that_fails_is_no_empty_list(hub):
    hub.start("marbeck")
    settings = hub.root / "peer-faults"
    settings.write_text("500 /listModelFile\n")
    with CloudAccountService(hub) as cloud:
        hub.start("resolan", env={"VELMOR_COM_URL": cloud.url, "SSL_CERT_FILE": str(hub.certificate),
                                  "VELMOR_PEER_FAULTS": str(settings)})
        admin = log_in_as_administrator(hub)
        assert success(admin.post("/api/setVelmorComAccount", json={
            "userName": cloud.user, "password": cloud.password}))[0]["isValid"] is True
        hub.write(f"{FOLDER}/crowd.zip", "package")
        assert refusal(admin.get("/api/listRemoteModels")) == (500, "internal server error")
        # Beside the folder's the cloud's part is left out: a hub offline lists its own models.
        assert [item["name"] for item in success(admin.get("/api/listMixedModels"))] == ["crowd"]
        assert (hub.root / "peer-faults.calls").read_text().count("/listModelFile") == 2


def test_a_new_label_file_is_copied_into_the_next_version_line_by_line(hub):
    resolan = hub.start("resolan")
    admin = log_in_as_administrator(hub)
    form = {"modelName": "big", "method": "count", "outputFormat": "value", "confidence": "0.4"}
    assert success(admin.post("/api/createLocalModelLite", data=form,
                              files={"tfFile": ("a.tflite", b"lite model"),
                                     "labelFile": ("l.txt", "background\nperson\n")})) is None
    settled(admin, "big")
    # As large as an upload may well be, of lines of a kilobyte.
    line = "l" * 1023 + "\n"
    labels = io.BytesIO(("header\n" + line * (192 << 10)).encode())
    before = resolan.peak_megabytes()
    assert success(admin.post("/api/updateLocalModelLite", data={**form, "name": "big"},
                              files={"labelFile": ("l.txt", labels)})) is None
    assert settled(admin, "big")["progress"] != -1
    assert resolan.peak_megabytes() - before < 64 * memory_factor()
    with zipfile.ZipFile(io.BytesIO(admin.get("/api/exportLocalModel", params={
            "name": "big", "version": "2"}).content)) as second:
        with second.open("labels.txt") as copied:
            assert copied.readline().decode() == line
            assert second.getinfo("labels.txt").file_size == len(line) * (192 << 10)


def test_an_uploaded_package_lists_only_once_it_is_whole(hub):
    hub.start("marbeck")
    hub.start("resolan")
    admin, watcher = log_in_as_administrator(hub), log_in_as_administrator(hub)
    size = 256 << 20
    seen = set()
    uploaded = threading.Event()

    def watch():
        while not uploaded.is_set():
            for item in success(watcher.get("/api/listLocalModels")):
                seen.add(item["size"])

    with ThreadPoolExecutor(1) as pool:
        watching = pool.submit(watch)
        reply = admin.post("/api/uploadModelFile", files={"model": ("big.zip", bytes(size))})
        uploaded.set()
        watching.result()
    assert [item["size"] for item in success(reply)] == [size]
    assert seen <= {size}
    assert [path.name for path in hub.path(FOLDER).iterdir()] == ["big.zip"]


# The folder is the same whatever holds the records.
@pytest.mark.coordinator_stores("sqlite")
def test_a_package_that_a_killed_upload_was_writing_goes_at_the_next_start(hub):
    """The service killed while it copied an upload into the models' folder left the copy there
    under its scratch name for good, unseen and as large as the model."""
    hub.start("marbeck")
    resolan = hub.start("resolan")
    admin = log_in_as_administrator(hub)
    folder = hub.path(FOLDER)
    hub.write(f"{FOLDER}/kept.zip", "package")
    with ThreadPoolExecutor(1) as pool:
        upload = pool.submit(admin.post, "/api/uploadModelFile",
                             files={"model": ("big.zip", bytes(256 << 20))})
        wait_for(lambda: any(path.name.endswith(".work") for path in folder.iterdir()),
                 "the package being written", timeout=30)
        resolan.kill()
        with pytest.raises(requests.ConnectionError):
            upload.result()
    hub.start("resolan")
    assert [path.name for path in folder.iterdir()] == ["kept.zip"]


def test_a_package_name_is_one_segment_of_its_path_and_its_date_holds_any_year(hub):
    hub.start("marbeck")
    hub.start("resolan")
    admin = log_in_as_administrator(hub)
    names = ("cam#2", "pct%41", "a b?c")
    for name in names:
        assert success(admin.post("/api/uploadModelFile", files={
            "model": (f"{name}.zip", name.encode())})), name
    late = hub.path(f"{FOLDER}/cam#2.zip")
    moment = 15_000_000_000  # In the year 2446, past what nanoseconds count in 64 bits.
    os.utime(late, ns=(moment * 10**9 + 290_000_000,) * 2)

    with hub.api("resolan") as stranger:
        for name in names:
            (item,) = success(admin.post("/api/getModelItemPath", json={"fileName": name}))
            assert item["path"].startswith("/download/model/"), item
            assert stranger.get(item["path"]).content == name.encode(), item
    dates = {item["name"]: item["date"] for item in success(admin.get("/api/listLocalModels"))}
    local = datetime.datetime.fromtimestamp(moment).astimezone()
    assert dates["cam#2"].startswith(local.strftime("%Y-%m-%dT%H:%M:%S.29")), dates


def test_the_cloud_catalogue_lists_and_downloads_its_model(hub):
    hub.start("marbeck")
    with CloudAccountService(hub) as cloud:
        hub.start("resolan", env={"VELMOR_COM_URL": cloud.url, "SSL_CERT_FILE": str(hub.certificate)})
        admin = log_in_as_administrator(hub)
        # Without an account the cloud has nothing.
        assert refusal(admin.post("/api/downloadRemoteModel", json={"name": "people"})) == (
            404, "not found")
        assert success(admin.post("/api/setVelmorComAccount", json={
            "userName": cloud.user, "password": cloud.password}))[0]["isValid"] is True

        assert success(admin.get("/api/getModelList")) == ["people"]
        (remote,) = success(admin.get("/api/listMixedModels"))
        assert {key: remote[key] for key in ("name", "version", "source", "deployed", "size")} == {
            "name": "people", "version": 1, "source": "remote", "deployed": False,
            "size": len(cloud.package)}
        assert success(admin.post("/api/getModelItemPath", json={"fileName": "people"})) == [
            {"url": f"{cloud.url}/packages/people.zip"}]

        assert success(admin.post("/api/downloadRemoteModel", json={"name": "people"})) is None
        assert settled(admin, "people") == {"operation": "", "progress": 0, "message": ""}
        assert hub.path(f"{FOLDER}/people.zip").read_bytes() == cloud.package
        (local,) = success(admin.get("/api/listMixedModels"))
        assert (local["name"], local["source"]) == ("people", "local")
        assert success(admin.post("/api/getModelItemPath", json={"fileName": "people"})) == [
            {"path": "/download/model/people.zip"}]

        # A download that breaks off leaves the package of its name as it was; its failure
        # blocks the name until the package is deleted.
        cloud.cut = True
        assert success(admin.post("/api/downloadRemoteModel", json={"name": "people"})) is None
        failed = settled(admin, "people")
        assert (failed["operation"], failed["progress"]) == ("downloading", -1)
        assert failed["message"]
        assert hub.path(f"{FOLDER}/people.zip").read_bytes() == cloud.package
        assert [path.name for path in hub.path(FOLDER).iterdir()] == ["people.zip"]
        for route, body in (("/api/getModelItemPath", {"fileName": "people"}),
                            ("/api/deployInfModel", {"name": "people"})):
            assert refusal(admin.post(route, json=body)) == (403, "operation not allowed"), route
        assert success(admin.post("/api/deleteLocalModel", json={"name": "people"})) == []
        assert success(admin.post("/api/getModelOperationStatus", json={"name": "people"})) == {
            "operation": "", "progress": 0, "message": ""}

        # A package that the cloud's server sends on to another host, or to plain HTTP, is not
        # fetched from there.
        cloud.cut = False
        with WebServer(lambda request: (200, cloud.package)) as elsewhere:
            for target in (f"{elsewhere.url}/people.zip",
                           cloud.url.replace("https:", "http:") + "/packages/people.zip"):
                cloud.moved_to = target
                assert success(admin.post("/api/downloadRemoteModel", json={"name": "people"})) is None
                failed = settled(admin, "people")
                assert (failed["progress"], "redirect" in failed["message"]) == (-1, True), target
            assert elsewhere.requests == []
        assert not hub.path(f"{FOLDER}/people.zip").exists()


def upload(session, route, name, content, folder="docs/"):
    return session.post(route, data={"filePath": folder, "fileName": name, "mimeType": "text/plain"},
                        files={"fileContent": ("ignored", content)})


def test_files_go_up_list_download_and_are_deleted(hub):
    hub.start("resolan")
    admin = log_in_as_administrator(hub)
    (item,) = success(upload(admin, "/api/uploadOrganizationFile", "a.txt", b"first"))
    assert item == {"filePath": "/docs", "fileName": "a.txt", "fileSize": 5}
    # The same folder and name: the content is replaced under the same record.
    success(upload(admin, "/api/uploadOrganizationFile", "a.txt", b"second", folder="/docs"))
    success(upload(admin, "/api/uploadOrganizationFile", "b.txt", b"below", folder="docs/sub"))
    success(upload(admin, "/api/uploadOrganizationFile", "c.txt", b"deeper", folder="docs/sub/x"))
    listed = success(admin.post("/api/listOrganizationFile",
                                json={"filePath": "docs", "includeSubfolders": True}))
    assert [(entry["filePath"], entry["fileName"], entry["fileSize"]) for entry in listed] == [
        ("/docs", "a.txt", 6), ("/docs/sub", "b.txt", 5)]

    (path,) = success(admin.post("/api/getOrganizationDownloadPath",
                                 json={"filePath": "/docs/", "fileName": "a.txt"}))
    assert path["path"].startswith("/download/")
    assert admin.get(path["path"]).content == b"second"
    with hub.api("resolan") as stranger:
        assert stranger.get(path["path"]).status_code == 401

    # A user's own files are found only by that user's requests.
    success(upload(admin, "/api/uploadFile", "mine.txt", b"private"))
    assert [entry["fileName"] for entry in success(admin.post(
        "/api/listFile", json={"filePath": "/docs"}))] == ["mine.txt"]
    bad = admin.post("/api/listFile", data="{")
    assert bad.status_code == 400 and bad.json()["message"].startswith("invalid request parameters, ")

    (feedback,) = success(upload(admin, "/api/uploadFeedbackFile", "report.log", b"log"))
    assert feedback == {"filePath": "velmor", "fileName": "report.log", "fileSize": 3}
    assert hub.path("/var/opt/coordinator/feedback/velmor/report.log").read_bytes() == b"log"
    assert refusal(upload(admin, "/api/uploadFeedbackFile", "..", b"x")) == (
        400, "invalid request parameters")
    missing = admin.post("/api/uploadFile", data={"filePath": "/", "fileName": "x"},
                         files={"fileContent": ("x", b"x")})
    assert refusal(missing) == (400, "mimeType missing")

    (usage,) = success(admin.get("/api/getLocalStorageUsage"))
    assert 0 <= usage["usage"] <= 100

    deleted = success(admin.post("/api/deleteOrganizationUploadFile",
                                 json={"filePath": "docs", "fileName": "a.txt"}))
    assert deleted == [{"filePath": "/docs", "fileName": "a.txt", "fileSize": 6}]
    assert admin.get(path["path"]).status_code == 404
    assert refusal(admin.post("/api/deleteOrganizationUploadFile",
                              json={"filePath": "docs", "fileName": "a.txt"})) == (404, "not found")


def test_a_change_of_settings_copies_what_the_package_keeps_as_it_is_compressed(hub):
    hub.start("marbeck")
    resolan = hub.start("resolan")
    admin = log_in_as_administrator(hub)
    form = {"modelName": "bomb", "method": "count", "outputFormat": "value", "confidence": "0.4"}
    assert success(admin.post("/api/createLocalModelLite", data=form, files={
        "tfFile": ("a.tflite", b"lite model"), "labelFile": ("l.txt", "background\nperson\n")}))\
        is None
    settled(admin, "bomb")
    built = unzipped(admin.get("/api/exportLocalModel", params={"name": "bomb"}).content)

    # The model file expands to 1 GiB, from a package of 1 MB; the labels are stored as they are.
    buffer = io.BytesIO(zipped_zeros("bomb.tflite", 1 << 30))
    with zipfile.ZipFile(buffer, "a") as package:
        package.writestr("settings.config", built["settings.config"], zipfile.ZIP_DEFLATED)
        package.writestr("labels.txt", built["labels.txt"], zipfile.ZIP_STORED)
    hub.write(f"{FOLDER}/bomb.zip", buffer.getvalue())

    used = cpu_seconds(resolan.pid)
    config = success(admin.post("/api/getLocalModelConfig", json={"name": "bomb"}))
    assert success(admin.post("/api/updateLocalModelConfig", json={
        "name": "bomb", "config": {**config, "confidence": "0.6"}})) is None
    assert settled(admin, "bomb")["message"] == ""
    print(f"resolan spent {cpu_seconds(resolan.pid) - used:.2f} s on the new version")
    with zipfile.ZipFile(hub.path(f"{FOLDER}/bomb.2.zip")) as second, \
            zipfile.ZipFile(buffer) as first:
        kept, old = second.getinfo("bomb.tflite"), first.getinfo("bomb.tflite")
        assert (kept.file_size, kept.compress_size, kept.CRC) == (
            old.file_size, old.compress_size, old.CRC)
        assert second.getinfo("labels.txt").compress_type == zipfile.ZIP_STORED
        assert second.read("labels.txt") == built["labels.txt"]
        assert json.loads(second.read("settings.config"))["Confidence"] == "0.6"


def test_a_package_of_more_entries_than_a_model_has_is_refused_unread(hub):
    resolan = hub.start("resolan")
    admin = log_in_as_administrator(hub)
    form = {"modelName": "many", "method": "count", "outputFormat": "value", "confidence": "0.4"}
    assert success(admin.post("/api/createLocalModelLite", data=form, files={
        "tfFile": ("a.tflite", b"lite model")})) is None
    settled(admin, "many")
    built = unzipped(admin.get("/api/exportLocalModel", params={"name": "many"}).content)
    # Empty entries cost a reader of the directory as much as full ones, some 90 bytes each of an
    # upload that may be as large as a gibibyte.
    for extra, version in ((998, "2"), (999, "3")):
        buffer = io.BytesIO()
        with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as package:
            for name, content in built.items():
                package.writestr(name, content)
            for number in range(extra):
                package.writestr(f"e{number}", b"")
        assert success(admin.post("/api/uploadModelFile", files={
            "model": (f"many.{version}.zip", buffer.getvalue())}))

    config = success(admin.post("/api/getLocalModelConfig", json={"name": "many", "version": 2}))
    assert config["modelName"] == "many"
    assert refusal(admin.post("/api/getLocalModelConfig", json={"name": "many", "version": 3})) == (
        500, "internal server error")
    assert refusal(admin.post("/api/updateLocalModelConfig", json={
        "name": "many", "version": 3, "config": config})) == (500, "internal server error")
    resolan.wait_for(lambda: "zip: the archive has more than 1000 entries" in resolan.output(),
                     "the cause in the log")
    assert sorted(os.listdir(hub.path(FOLDER))) == ["many.2.zip", "many.3.zip", "many.zip"]


RACE_FORM = {"modelName": "race", "method": "count", "outputFormat": "value", "confidence": "0.4"}


def race_model(hub):
    """An administrator's session, once the model "race" is made at its first version."""
    hub.start("marbeck")
    hub.start("resolan")
    admin = log_in_as_administrator(hub)
    assert success(admin.post("/api/createLocalModelLite", data=RACE_FORM,
                              files={"tfFile": ("a.tflite", b"lite model")})) is None
    settled(admin, "race")
    return admin


def test_two_changes_of_one_model_at_once_take_two_versions(hub):
    admin = race_model(hub)
    assert success(admin.post("/api/updateLocalModelLite", data={**RACE_FORM, "name": "race"},
                              files={"tfFile": ("b.tflite", b"lite model 2")})) is None
    settled(admin, "race.2")
    # Versions 1 and 2 changed at once, each with a model file large enough for the two builds
    # to overlap: both aim at version 3 at first.
    big = os.urandom(24 << 20)

    def change(version):
        return admin.post("/api/updateLocalModelLite", data={**RACE_FORM, "name": "race",
                                                               "version": str(version)},
                          files={"tfFile": ("c.tflite", big)})
    with ThreadPoolExecutor(2) as pool:
        replies = list(pool.map(change, (1, 2)))
    assert [success(reply) for reply in replies] == [None, None]
    assert [settled(admin, name) for name in ("race", "race.2")] == [
        {"operation": "", "progress": 0, "message": ""}] * 2
    assert local_models(admin) == [("race", version, False) for version in (1, 2, 3, 4)]


def test_an_upload_of_the_version_that_a_change_is_writing_is_refused(hub):
    admin = race_model(hub)
    # A model file large enough for the upload to come while the change still writes race.2.
    assert success(admin.post("/api/updateLocalModelLite", data={**RACE_FORM, "name": "race"},
                              files={"tfFile": ("b.tflite", os.urandom(24 << 20))})) is None
    reply = admin.post("/api/uploadModelFile", files={"model": ("race.2.zip", b"other")})
    assert refusal(reply) == (403, "operation not allowed")
    assert settled(admin, "race") == {"operation": "", "progress": 0, "message": ""}
    assert local_models(admin) == [("race", 1, False), ("race", 2, False)]
