"""Backups and restores of the hub software's repository through the administration service, with
a stand-in container engine and a stand-in control manager. The service's databases and the
control manager's settings lie in the repository, as the shipped compose file mounts them, so a
restore brings them back while the databases are closed."""

import concurrent.futures
import contextlib
import hashlib
import http.client
import io
import json
import os
import re
import socket
import sqlite3
import ssl
import subprocess
import threading
import time
import zipfile

import shutil

import msgpack
import pytest
import requests

from support.archives import deep_folders
from support.host import StandInHost
from support.namespace import isolated
from support.process import PATIENCE, wait_for
from support.web import WebServer
from test_resolan_containers import CONTAINERS, login
from test_resolan_readings import listed, msgpack_row, one_time_token, open_push, time_extension

REPOSITORY = "host-root/home/velmor/loomixrepo4"
HUB_INFO = {"ServerId": "hub-a", "PlatformOS": "velmorhubx64", "LoomixVersion": "6.2.4",
            "Hostname": "hub1", "Addresses": [], "TimeZoneName": "UTC", "TimeZoneOffset": "+0000"}
DONGLES = [{"Name": "dongle", "DeviceId": "d1",
            "Version": {"Major": 1, "Minor": 3, "Patch": 0, "PreRelease": 0}}]


class ControlManager:
    """Answers what a backup asks of the control manager; `free` is the disk's free megabytes."""

    def __init__(self, hub):
        self.free = 100_000
        # When set, the list of dongles is answered once it is set again.
        self.hold_dongles = None
        self.server = WebServer.instead_of(hub, "marbeck", self.answer)

    def answer(self, request):
        if self.hold_dongles and request.path == "/api/zigbee/dongles":
            self.hold_dongles.wait(PATIENCE)
        return {"/api/loomixinfo/base": (200, HUB_INFO),
                "/api/loomixinfo/disk": (200, {"FreeSpace": self.free, "FreeSpaceUnit": "MB"}),
                "/api/zigbee/dongles": (200, DONGLES)}.get(request.path, (404, {"error": "no"}))


@pytest.fixture
def appliance(hub):
    with running_appliance(hub) as started:
        yield started


@contextlib.contextmanager
def running_appliance(hub):
    """The service on a hub with its repository, a stand-in container engine and a stand-in
    control manager; gives the host, the control manager and an administrator's session."""
    host = StandInHost(hub.root)
    # A stop waits while the file "hold" exists, until "hold.go" does.
    host.add("docker", 'case "$1" in ps) for c in %s; do echo "1 loomix $c"; done ;; '
                       'stop) [ -e "$HOLD" ] && while [ ! -e "$HOLD.go" ]; do sleep 0.05; done; '
                       'echo "$2" ;; *) echo "$2" ;; esac' % " ".join(CONTAINERS))
    hub.env.update(host.environment())
    hub.env["HOLD"] = str(hub.root / "hold")
    hub.path("/var/opt/loomix/resolan").mkdir(parents=True, exist_ok=True)
    hub.path("/var/opt/loomix/resolan/dockerinit.stage").touch()
    hub.write("/host-root/etc/hostname", "hub1\n")
    repository = hub.root / REPOSITORY
    for name, content in {"a/b.txt": "b" * 100_000, "a.txt": "first", "logs/x.log": "log",
                          "etc/marbeck/conf/wcm.config": json.dumps({"ServerId": "hub-a"})}.items():
        (repository / name).parent.mkdir(parents=True, exist_ok=True)
        (repository / name).write_text(content)
    # The mounts of the compose file: the control manager's settings and the service's databases.
    settings = hub.path("/etc/loomix/marbeck/conf")
    settings.rmdir()
    settings.symlink_to(repository / "etc/marbeck/conf")
    hub.env["SQLITE3_DATABASE_FILEPATH"] = str(repository / "coordinator/db")
    control = ControlManager(hub)
    with control.server:
        hub.start("resolan")
        yield host, control, login(hub)


def follow(session, pid):
    """The final progress reply of a background command, once it has let go of the flag."""
    def finished():
        reply = session.post("/api/getAsyncAPIProgress", json={"pid": pid}).json()
        return reply if reply["progress"] == 100 or "errorMessage" in reply else None
    final = wait_for(finished, "the command's end")
    wait_for(lambda: session.get("/api/getLoomixCoordinatorStatus").json()["TotalProgress"] == 0,
             "the flag's release")
    return final


def anonymous_progress(hub, pid):
    """The progress as one who has not signed in is told it: there only while the databases are
    closed."""
    return hub.api("resolan").post("/api/getAsyncAPIProgress", json={"pid": pid}).json()


def follow_restore(hub, pid):
    """The final progress of a restore that replaced the users' records, and a new session of the
    administrator: the restore ends the sessions of each user whose record it changed."""
    wait_for(lambda: "progress" not in anonymous_progress(hub, pid), "the databases opened again")

    def signed_in_after_the_end():
        # A session opened before the restore has ended them may end at once.
        session = login(hub)
        finished = session.get("/api/getLoomixCoordinatorStatus").json().get("TotalProgress") == 0
        return session if finished and session.post("/api/listUser").json()["code"] == 200 else None
    session = wait_for(signed_in_after_the_end, "the restore's end")
    return follow(session, pid), session


def docker_turns(host):
    return [call for call in host.calls("docker") if call[0] in ("start", "stop")]


def back_up(admin):
    pid = admin.get("/api/backupLoomixRepo").json()["pid"]
    assert 1_000_000 <= pid < 1_001_000
    assert follow(admin, pid) == {"pid": pid, "progress": 100}
    download = admin.get("/api/downloadBackupFile")
    assert download.status_code == 200
    return download


def test_what_a_killed_validation_or_backup_left_goes_at_the_next_start(hub, appliance):
    """A validation's copy of the upload, which holds every account's password hash, stayed in the
    backup folder for good when the service was killed during the validation, as did the archive
    of a backup killed while it was made; both go at the next start, and what is kept stays."""
    _, control, admin = appliance
    archive = back_up(admin).content
    folder = hub.root / "host-root/home/velmor/vhbackup"
    kept = set(os.listdir(folder)) | {"upload12.zip"}
    (folder / "upload12.zip").write_bytes(archive)  # A restore's upload, which stays.
    (folder / "tmp34.zip").write_bytes(archive[:1000])
    control.hold_dongles = threading.Event()
    with concurrent.futures.ThreadPoolExecutor() as pool:
        validation = pool.submit(admin.post, "/api/validateLoomixRepo",
                                 files={"file": ("b.zip", archive)})
        wait_for(lambda: len(os.listdir(folder)) > len(kept) + 1, "the validation's upload")
        hub.processes[-1].kill()
        control.hold_dongles.set()
        with pytest.raises(requests.ConnectionError):
            validation.result()
    hub.start("resolan")
    assert set(os.listdir(folder)) == kept


def test_a_backup_holds_the_repository_by_name_alone_in_its_order(hub, appliance, tmp_path):
    host, _, admin = appliance
    download = back_up(admin)
    assert docker_turns(host) == [["stop", c] for c in CONTAINERS] + [["start", c] for c in CONTAINERS]
    name = admin.get("/api/getBackupFilename").json()["filename"]
    assert re.fullmatch(r"loomix-hub1-\d{14}\.zip", name)
    assert download.headers["Content-Disposition"] == f"attachment; filename={name}"
    assert download.headers["Content-Type"] == "application/octet-stream"
    assert download.headers["Content-Description"] == "File Transfer"

    archive = zipfile.ZipFile(io.BytesIO(download.content))
    names = archive.namelist()
    databases = [n for n in names if n.startswith("loomixrepo4/coordinator/db/")]
    assert "loomixrepo4/coordinator/db/coordinator.sqlite3" in databases
    assert names == ["loomixrepo4/a/b.txt", "loomixrepo4/a.txt", *databases,
                     "loomixrepo4/etc/marbeck/conf/wcm.config", "loomixrepo4/.loomixInfo",
                     "loomixrepo4/.zigbeeInfo", "loomixrepo4/.checksum"]
    for entry in archive.infolist():
        assert (entry.compress_type, entry.date_time, entry.external_attr, entry.extra) == (
            zipfile.ZIP_DEFLATED, (1980, 0, 0, 0, 0, 0), 0, b""), entry.filename
    digest = hashlib.md5("".join(names[:-1]).encode()).hexdigest()
    assert archive.read("loomixrepo4/.checksum").decode() == digest
    assert json.loads(archive.read("loomixrepo4/.loomixInfo")) == HUB_INFO
    assert archive.read("loomixrepo4/.zigbeeInfo").decode() == json.dumps(DONGLES, indent=" ")
    assert archive.read("loomixrepo4/a/b.txt") == b"b" * 100_000

    saved = tmp_path / name
    saved.write_bytes(download.content)
    listed = subprocess.run(["unzip", "-Z", saved], capture_output=True, text=True, check=True)
    assert "fat" in listed.stdout and "unx" not in listed.stdout
    tested = subprocess.run(["unzip", "-t", saved], capture_output=True, text=True, check=True)
    assert "No errors detected" in tested.stdout

    # A second backup replaces the first; a reset forgets it, and leaves the file.
    first = hub.root / "host-root/home/velmor/vhbackup" / name
    assert first.exists()
    # Archives are named by the second; the next one must have a name of its own.
    wait_for(lambda: time.strftime("%Y%m%d%H%M%S") not in name, "the next second")
    back_up(admin)
    assert not first.exists()
    second = admin.get("/api/getBackupFilename").json()["filename"]
    assert admin.get("/api/resetBackupFile").json() == "success"
    assert admin.get("/api/getBackupFilename").json() == {"filename": ""}
    missing = admin.get("/api/downloadBackupFile")
    assert (missing.status_code, missing.json()) == (404, "not found")
    assert (hub.root / "host-root/home/velmor/vhbackup" / second).exists()


def test_a_backup_needs_room_beyond_the_repository(hub, appliance):
    host, control, admin = appliance
    # The repository holds the service's databases: its size is measured, not assumed.
    size = sum(f.stat().st_size for f in (hub.root / REPOSITORY).rglob("*") if not f.is_dir())
    needed = size // (1 << 20) + 500
    control.free = needed - 1
    refused = admin.get("/api/backupLoomixRepo")
    assert (refused.status_code, refused.json()) == (507, "insufficient storage")
    assert docker_turns(host) == []
    wait_for(lambda: "reposize = " in hub.log("coordinator"), "the log line")
    control.free = needed
    assert admin.get("/api/backupLoomixRepo").status_code == 200


def restore(admin, archive, **form):
    return admin.post("/api/restoreLoomixRepo", files={"file": ("backup.zip", archive)}, data=form)


def test_databases_that_do_not_open_again_after_a_backup_end_the_service(hub, appliance):
    host, _, admin = appliance
    (hub.root / "hold").touch()
    assert admin.get("/api/backupLoomixRepo").status_code == 200
    # The databases are closed while the containers stop.
    wait_for(lambda: ["stop", CONTAINERS[0]] in host.calls("docker"), "the containers' stop")
    primary = hub.root / REPOSITORY / "coordinator/db/coordinator.sqlite3"
    for stale in primary.parent.glob("coordinator.sqlite3-*"):
        stale.unlink()
    primary.write_bytes(b"no database" * 100)
    (hub.root / "hold.go").touch()
    service = hub.processes[-1]
    assert service.wait() == 2
    assert "fail to open database" in service.output()


def test_a_restore_brings_the_repository_back_and_keeps_or_takes_the_hub_id(hub, appliance):
    host, _, admin = appliance
    archive = back_up(admin).content
    repository = hub.root / REPOSITORY
    wcm = repository / "etc/marbeck/conf/wcm.config"
    password = hub.secret("admin.conf", "AdminPassword")
    assert admin.post("/api/changePassword", json={
        "oldPassword": password, "newPassword": "changed-1"}).json()["code"] == 200
    (repository / "a.txt").write_text("changed")
    (repository / "new.txt").write_text("stays")
    wcm.write_text(json.dumps({"ServerId": "hub-b", "Other": 1}))

    validated = admin.post("/api/validateLoomixRepo", files={"file": ("b.zip", archive)}).json()
    assert validated == {"isValid": True,
                         "platform": {"version": "velmorhubx64", "matches": True},
                         "coord": {"version": "6.2.4", "matches": True},
                         "loomix": {"version": "6.2.4", "matches": True},
                         "zigbee": {"version": "1.3.0.0", "matches": True}}

    host.forget()
    (hub.root / "hold").touch()
    reply = restore(admin, archive, restoreHubId="false")
    assert reply.status_code == 200, reply.text
    pid = reply.json()["pid"]
    # While the databases are closed, nobody can be looked up, and the progress is there for all.
    wait_for(lambda: host.calls("docker"), "the first stop")
    assert anonymous_progress(hub, pid) == {"pid": pid, "progress": 0}
    (hub.root / "hold.go").touch()
    # The restore gave the administrator the archive's password back: the sessions that the
    # changed one opened end, and the administrator signs in with the installation's password.
    final, again = follow_restore(hub, pid)
    assert final["progress"] == 100
    assert admin.post("/api/listUser").json()["code"] != 200
    assert docker_turns(host) == [["stop", c] for c in CONTAINERS] + [["start", c] for c in CONTAINERS]
    assert (repository / "a.txt").read_text() == "first"
    assert (repository / "new.txt").read_text() == "stays"
    assert json.loads(wcm.read_text())["ServerId"] == "hub-b"
    # Without the field the hub takes the archive's identifier; the upload stays in the folder.
    reply = restore(again, archive)
    assert reply.status_code == 200, reply.text
    assert follow_restore(hub, reply.json()["pid"])[0]["progress"] == 100
    assert json.loads(wcm.read_text())["ServerId"] == "hub-a"
    uploads = list((hub.root / "host-root/home/velmor/vhbackup").glob("upload*.zip"))
    assert len(uploads) == 2
    # Like the backups, they hold every account's password hash: for the service alone.
    assert [upload.stat().st_mode & 0o777 for upload in uploads] == [0o600, 0o600]


def test_a_restore_that_changes_no_password_keeps_the_administrators_session(hub, appliance):
    _, _, admin = appliance
    archive = back_up(admin).content
    # The password is the installation's again, held in another form than the archive's.
    password = hub.secret("admin.conf", "AdminPassword")
    for old, new in (password, "changed-1"), ("changed-1", password):
        assert admin.post("/api/changePassword", json={
            "oldPassword": old, "newPassword": new}).json()["code"] == 200
    assert admin.post("/api/listUser").json()["code"] == 200
    reply = restore(admin, archive, restoreHubId="false")
    assert reply.status_code == 200, reply.text
    assert follow_restore(hub, reply.json()["pid"])[0]["progress"] == 100
    assert admin.post("/api/listUser").json()["code"] == 200


def test_a_stop_as_a_restore_ends_waits_for_its_end_and_ends_cleanly(hub, appliance):
    host, _, admin = appliance
    archive = back_up(admin).content
    service = hub.processes[-1]
    # The hub keeps its identifier, which its own record is then made anew for.
    (hub.root / REPOSITORY / "etc/marbeck/conf/wcm.config").write_text(
        json.dumps({"ServerId": "hub-b"}))
    host.forget()
    pid = restore(admin, archive, restoreHubId="false").json()["pid"]
    # Once the databases are open again, the progress is no longer there for all: the restore's
    # end refreshes the hub's own record meanwhile, which must still be there when it comes.
    wait_for(lambda: "progress" not in anonymous_progress(hub, pid), "the databases opened again")
    assert service.stop() == 0
    assert docker_turns(host) == [["stop", c] for c in CONTAINERS] + [["start", c] for c in CONTAINERS]


def test_a_stop_during_the_restarts_of_a_restore_leaves_the_containers_started(hub, appliance):
    host, _, admin = appliance
    archive = back_up(admin).content
    service = hub.processes[-1]
    # The first start after the restore hangs, until the stop's grace ends it; the next goes on.
    held = hub.root / "hold-start"
    held.touch()
    host.add("docker", 'case "$1" in ps) for c in %s; do echo "1 loomix $c"; done ;; '
                       'start) if [ -e "$HOLD-start" ]; then rm "$HOLD-start"; while :; do sleep 0.05; done; '
                       'fi; echo "$2" ;; *) echo "$2" ;; esac' % " ".join(CONTAINERS))
    host.forget()
    assert restore(admin, archive, restoreHubId="false").status_code == 200
    wait_for(lambda: not held.exists(), "the first start")
    assert service.stop() == 0
    starts = [c for verb, c in docker_turns(host) if verb == "start"]
    assert starts[0] == CONTAINERS[0] and starts[1:] == CONTAINERS, starts


def sealed(entries, checksum=None):
    """An archive of `entries` (name: content) sealed as the service seals, or with `checksum`."""
    made = io.BytesIO()
    with zipfile.ZipFile(made, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, content in entries.items():
            archive.writestr(name, content)
        archive.writestr("loomixrepo4/.checksum",
                         checksum or hashlib.md5("".join(entries).encode()).hexdigest())
    return made.getvalue()


def versions(platform, coord, loomix, zigbee, valid):
    shown = {"platform": platform, "coord": coord, "loomix": loomix, "zigbee": zigbee}
    return {"isValid": valid, **{key: {"version": version, "matches": matches}
                                 for key, (version, matches) in shown.items()}}


def test_a_validation_compares_major_versions_and_the_platform(hub, appliance):
    _, _, admin = appliance  # The hub runs 6.2.4 on "velmorhubx64" with a dongle of 1.3.0.0.
    info = {**HUB_INFO, "PlatformOS": "velmorhub2", "LoomixVersion": "6.0.1"}
    cases = [
        # An archive of the oldest software, which recorded no versions.
        ({"loomixrepo4/x": "x"}, None,
         versions(("", True), ("2.4", False), ("4.1", False), ("", True), False)),
        ({"loomixrepo4/.versions": "loomix:6.0.1\ncoordinator:7.1.0\nzigbee:1.2.0.0\nnote"}, None,
         versions(("", True), ("7.1.0", False), ("6.0.1", True), ("1.2.0.0", False), True)),
        ({"loomixrepo4/.versions": "loomix:5.4.0\ncoordinator:6.0"}, None,
         versions(("", True), ("6.0", True), ("5.4.0", False), ("", True), False)),
        ({"loomixrepo4/.loomixInfo": json.dumps(info)}, None,
         versions(("velmorhub2", False), ("6.0.1", True), ("6.0.1", True), ("", True), False)),
        ({"loomixrepo4/.loomixInfo": json.dumps(HUB_INFO)}, "0" * 32,
         versions(("velmorhubx64", True), ("6.2.4", True), ("6.2.4", True), ("", True), False)),
    ]
    for entries, checksum, expected in cases:
        reply = admin.post("/api/validateLoomixRepo",
                           files={"file": ("b.zip", sealed(entries, checksum))})
        assert (reply.status_code, reply.json()) == (200, expected), entries
    # Without a coordinator line there is no major version to compare.
    reply = admin.post("/api/validateLoomixRepo",
                       files={"file": ("b.zip", sealed({"loomixrepo4/.versions": "loomix:6.1"}))})
    assert (reply.status_code, reply.json()) == (500, "internal server error")
    assert list((hub.root / "host-root/home/velmor/vhbackup").iterdir()) == []


def test_a_restore_keeps_this_hubs_record_of_its_last_backup(hub, appliance):
    _, _, admin = appliance
    # The service's own folder lies in the repository too, as the compose file mounts it.
    repository = hub.root / REPOSITORY
    own = hub.path("/var/opt/loomix/resolan")
    (repository / "var").mkdir()
    own.rename(repository / "var/resolan")
    own.symlink_to(repository / "var/resolan")
    back_up(admin)
    first = admin.get("/api/getBackupFilename").json()["filename"]
    wait_for(lambda: time.strftime("%Y%m%d%H%M%S") not in first, "the next second")
    archive = back_up(admin).content
    # The second archive holds the record of the first.
    assert "loomixrepo4/var/resolan/backupStat.dat" in zipfile.ZipFile(io.BytesIO(archive)).namelist()
    second = admin.get("/api/getBackupFilename").json()["filename"]

    reply = restore(admin, archive)
    assert reply.status_code == 200, reply.text
    assert follow(admin, reply.json()["pid"])["progress"] == 100
    assert login(hub).get("/api/getBackupFilename").json() == {"filename": second}
    recorded = json.loads((own / "backupStat.dat").read_text())["backupFile"]
    assert recorded.endswith("/" + second)


def test_a_wrong_checksum_stops_nothing_and_a_name_outside_writes_nothing(hub, appliance):
    host, _, admin = appliance
    archive = zipfile.ZipFile(io.BytesIO(back_up(admin).content))
    host.forget()

    renamed = io.BytesIO()
    with zipfile.ZipFile(renamed, "w") as copy:
        for entry in archive.infolist():
            copy.writestr(entry.filename.replace("a.txt", "z.txt"), archive.read(entry))
    refused = restore(admin, renamed.getvalue())
    assert (refused.status_code, refused.json()) == (400, "Invalid backup file")
    assert docker_turns(host) == []
    assert admin.post("/api/controlLoomix", json={"start": True}).json() == "success"
    assert list((hub.root / "host-root/home/velmor/vhbackup").glob("upload*")) == []

    # Sealed as the service seals, but with an entry for the home's own files.
    names = ["loomixrepo4/a.txt", ".ssh/authorized_keys"]
    hostile = io.BytesIO()
    with zipfile.ZipFile(hostile, "w") as made:
        for name in names:
            made.writestr(name, "ssh-ed25519 AAAA intruder")
        made.writestr("loomixrepo4/.checksum", hashlib.md5("".join(names).encode()).hexdigest())
    host.forget()
    reply = restore(admin, hostile.getvalue())
    assert reply.status_code == 200
    failed = follow(admin, reply.json()["pid"])
    assert failed["errorMessage"] == "Internal error" and "errorCode" not in failed
    assert not (hub.root / "host-root/home/velmor/.ssh").exists()
    assert (hub.root / REPOSITORY / "a.txt").read_text() == "first"
    assert docker_turns(host) == [["stop", c] for c in CONTAINERS] + [["start", c] for c in CONTAINERS]
    wait_for(lambda: "fail to open " in hub.log("coordinator"), "the log line")
    assert login(hub).post("/api/listUser").json()["code"] == 200


def test_a_backup_folder_that_cannot_be_made_stops_the_start(hub):
    hub.write("/host-root/home/velmor/vhbackup", "a file where the folder should be")
    process = hub.start("resolan", wait=False)
    assert process.wait() != 0
    assert "vhbackup" in (hub.root / "resolan.out").read_text()


def test_a_download_takes_only_the_archive_itself_from_the_backup_folder(hub):
    # The folder lies in the hub account's home, where that account may put anything at the name.
    folder = hub.path("/host-root/home/velmor/vhbackup")
    folder.mkdir(parents=True)
    archive = folder / "loomix-hub1-20261231083000.zip"
    hub.write("/var/opt/loomix/resolan/backupStat.dat", {"backupFile": str(archive)})
    outside = hub.write("/etc/outside.txt", "not for download")
    hub.start("resolan")
    admin = login(hub)
    for planted in (os.mkfifo, lambda path: path.symlink_to(outside)):
        planted(archive)
        refused = admin.get("/api/downloadBackupFile", timeout=5)
        assert (refused.status_code, refused.json()) == (500, "internal server error")
        archive.unlink()
    archive.write_bytes(b"PK archive")
    taken = admin.get("/api/downloadBackupFile")
    assert (taken.status_code, taken.content) == (200, b"PK archive")


@pytest.mark.parametrize("linked", [False, True])
def test_a_backup_record_put_there_by_others_leads_the_service_nowhere_else(hub, linked):
    # The record lies in the service's folder, which the compose file mounts from the repository.
    outside = hub.write("/etc/outside.txt", "stays")
    forged = json.dumps({"backupFile": str(outside)})
    record = hub.path("/var/opt/loomix/resolan/backupStat.dat")
    record.parent.mkdir(parents=True, exist_ok=True)
    if linked:
        record.symlink_to(hub.write("/etc/forged.json", forged))
    else:
        record.write_text(forged)
    with running_appliance(hub) as (_, _, admin):
        back_up(admin)
    assert outside.read_text() == "stays"
    if linked:
        assert (hub.path("/etc/forged.json").read_text(), record.is_symlink()) == (forged, True)


def test_a_restore_writes_through_no_link_that_the_repository_holds(hub, appliance):
    host, _, admin = appliance
    home = hub.root / "host-root/home/velmor"
    (home / "outside").mkdir()
    (home / "victim.txt").write_text("victim")
    (home / "loomixrepo4/dirlink").symlink_to(home / "outside")
    (home / "loomixrepo4/filelink").symlink_to(home / "victim.txt")
    for name in ["loomixrepo4/dirlink/planted.txt", "loomixrepo4/filelink"]:
        host.forget()
        reply = restore(admin, sealed({"loomixrepo4/a.txt": "restored", name: "planted"}))
        assert reply.status_code == 200, reply.text
        failed = follow(admin, reply.json()["pid"])
        assert failed["errorMessage"] == "Internal error", name
        assert docker_turns(host) == [["stop", c] for c in CONTAINERS] + [
            ["start", c] for c in CONTAINERS]
        wait_for(lambda: f"fail to unzip {name} " in hub.log("coordinator"), "the log line")
    assert list((home / "outside").iterdir()) == []
    assert (home / "victim.txt").read_text() == "victim"
    # What came before the refused entry stays, and the store is open again.
    assert (hub.root / REPOSITORY / "a.txt").read_text() == "restored"
    assert login(hub).post("/api/listUser").json()["code"] == 200


def test_a_restore_with_a_path_deeper_than_the_system_allows_writes_nothing(hub, appliance):
    host, _, admin = appliance
    deep = {f"loomixrepo4/{name}": "" for name in deep_folders()}
    reply = restore(admin, sealed({"loomixrepo4/a.txt": "restored", **deep,
                                   f"{[*deep][-1]}x.txt": "deep"}))
    assert reply.status_code == 200, reply.text
    assert follow(admin, reply.json()["pid"])["errorMessage"] == "Internal error"
    wait_for(lambda: "zip: entry lies too deep" in hub.log("coordinator"), "the log line")
    # Refused from the archive's table, before the first file.
    assert (hub.root / REPOSITORY / "a.txt").read_text() == "first"
    assert not any(path.name.startswith("ddd") for path in (hub.root / REPOSITORY).iterdir())
    assert login(hub).post("/api/listUser").json()["code"] == 200

    # Deeper than an upload may go, but as a repository's files can lie, within the path's limit.
    nested = "loomixrepo4/" + "n/" * 40 + "x.txt"
    reply = restore(login(hub), sealed({"loomixrepo4/a.txt": "restored", nested: "nested"}))
    assert follow(admin, reply.json()["pid"]) == {"pid": reply.json()["pid"], "progress": 100}
    assert (hub.root / REPOSITORY / nested.removeprefix("loomixrepo4/")).read_text() == "nested"


def waits_for_the_store(session):
    """Whether a request that looks its caller up waits, as it does while the store is closing or
    closed."""
    try:
        session.get("/api/getBackupFilename", timeout=0.5)
        return False
    except requests.Timeout:
        return True


READINGS = REPOSITORY + "/coordinator/db/coordinatorSensorDB.sqlite3"


@contextlib.contextmanager
def push_under_way(hub, hub_id):
    """A push of 50,000 readings of `hub_id` whose rows have reached the store's write-ahead log,
    uncommitted, and whose body is not yet ended: gives its connection and its body."""
    readings = hub.root / READINGS
    log = readings.with_name(readings.name + "-wal")
    idle = log.stat().st_size
    token = one_time_token(hub.secret("federation.conf", "PushSubject"))
    tls = ssl.create_default_context(cafile=hub.coordinator_certificate)
    address = ("127.0.0.1", hub.ports["resolan"])
    with tls.wrap_socket(socket.create_connection(address),
                         server_hostname="localhost") as connection:
        body = open_push(connection, token)
        stamp = time_extension(1714564800)
        body.write(msgpack.packb(0) + b"".join(
            msgpack_row(hub_id, number, stamp) for number in range(1, 50001)))
        body.flush()
        wait_for(lambda: log.stat().st_size > idle, "the rows in the write-ahead log")
        yield connection, body


def test_a_restore_waits_for_a_running_ingest(hub, appliance):
    host, _, admin = appliance
    host.forget()
    prober = login(hub)
    readings = hub.root / READINGS
    with push_under_way(hub, "pushing") as (connection, body):
        with concurrent.futures.ThreadPoolExecutor(1) as pool:
            restoring = pool.submit(restore, admin, sealed({"loomixrepo4/a.txt": "restored"}))
            wait_for(lambda: host.calls("docker") or waits_for_the_store(prober),
                     "the restore's closing of the store")
            assert host.calls("docker") == []  # Nothing is stopped while the ingest runs.
            body.write(msgpack.packb(0))
            body.close()
            connection.sendall(b"0\r\n\r\n")
            answer = http.client.HTTPResponse(connection)
            answer.begin()
            assert (answer.status, json.loads(answer.read())["code"]) == (200, 200)
            reply = restoring.result()
    assert reply.status_code == 200, reply.text
    assert follow(admin, reply.json()["pid"])["progress"] == 100
    assert (hub.root / REPOSITORY / "a.txt").read_text() == "restored"
    with contextlib.closing(sqlite3.connect(f"file:{readings}?mode=ro", uri=True)) as database:
        assert database.execute(
            "SELECT count(*) FROM sensor_data WHERE hub_id = 'pushing'").fetchone() == (50000,)


def test_a_push_that_trickles_holds_a_backup_back_for_a_few_seconds_only(hub, appliance):
    _, _, admin = appliance
    with push_under_way(hub, "trickling"):
        # The push sends nothing more; the backup cuts it short and goes on.
        back_up(admin)


def small_home(hub):
    """Puts the hub account's home, with the repository and the backups, on a file system of 30 MB
    of its own."""
    home = hub.root / "host-root/home/velmor"
    home.mkdir(parents=True, exist_ok=True)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=30m", "home", home], check=True)
    return home


def bomb(stated=None):
    """A sealed archive of 200 MB of zeros, deflated to some 200 KB; with `stated`, its table claims
    that many bytes instead."""
    made = io.BytesIO()
    names = ["loomixrepo4/a.txt", "loomixrepo4/bomb.bin"]
    with zipfile.ZipFile(made, "w", zipfile.ZIP_DEFLATED) as archive:
        archive.writestr(names[0], "restored")
        with archive.open(names[1], "w") as out:
            for _ in range(200):
                out.write(bytes(1 << 20))
        archive.writestr("loomixrepo4/.checksum", hashlib.md5("".join(names).encode()).hexdigest())
    content = made.getvalue()
    if stated is not None:
        content = content.replace((200 << 20).to_bytes(4, "little"), stated.to_bytes(4, "little"))
    return content


@isolated
def test_a_restore_that_would_fill_the_disk_stops_short_of_it(hub):
    home = small_home(hub)
    with running_appliance(hub) as (host, _, admin):
        fill_disk_with_bombs(hub, home, host, admin)


def fill_disk_with_bombs(hub, home, host, admin):
    repository = hub.root / REPOSITORY
    for archive, log_line in ((bomb(), "fail to unzip zip: the files would take up more than"),
                              (bomb(stated=1000), "fail to unzip loomixrepo4/bomb.bin zip: ")):
        assert len(archive) < 1 << 20
        host.forget()
        reply = restore(admin, archive)
        assert reply.status_code == 200, reply.text
        failed = follow(admin, reply.json()["pid"])
        assert failed["errorMessage"] == "Internal error"
        wait_for(lambda: log_line in hub.log("coordinator"), "the log line")
        # Nothing of the bomb stays, and the disk keeps its room for the containers.
        assert not (repository / "bomb.bin").exists()
        assert shutil.disk_usage(home).free > 20 << 20
        assert docker_turns(host) == [["stop", c] for c in CONTAINERS] + [
            ["start", c] for c in CONTAINERS]
        assert login(hub).post("/api/listUser").json()["code"] == 200
    # The table that told the truth was refused before anything was written; the one that lied
    # was stopped at the bomb, after the file before it.
    assert (repository / "a.txt").read_text() == "restored"


@pytest.mark.coordinator_stores("mariadb")
def test_with_the_store_on_a_server_a_backup_and_a_restore_leave_the_databases_to_it(hub, appliance):
    _, _, admin = appliance
    assert admin.post("/api/createUser", json={
        "userName": "kim", "password": "kim-pass1"}).json()["code"] == 200
    names = zipfile.ZipFile(io.BytesIO(back_up(admin).content)).namelist()
    assert not [name for name in names if "/coordinator/db/" in name]
    log = hub.log("coordinator")
    assert ("the databases lie on the database server "
            f"{hub.store.user}:@tcp(127.0.0.1:") in log
    assert "the backup does not hold them" in log and hub.store.password not in log

    # The restore reopens the databases as they stand: a user made after the backup stays.
    archive = back_up(admin).content
    assert admin.post("/api/createUser", json={
        "userName": "lee", "password": "lee-pass1"}).json()["code"] == 200
    reply = restore(admin, archive)
    assert reply.status_code == 200, reply.text
    assert follow(admin, reply.json()["pid"])["progress"] == 100
    wait_for(lambda: "the restore leaves them as they are" in hub.log("coordinator"),
             "the restore's line")
    again = login(hub)
    for name in "kim", "lee":
        assert again.post("/api/getUser", json={"userName": name}).json()["code"] == 200


@contextlib.contextmanager
def listing_of_many_readings(hub, admin, count):
    """A listing of `count` stored readings that has begun and waits for its reader: gives its
    reply."""
    token = one_time_token(hub.secret("federation.conf", "PushSubject"))
    rows = [{"hubId": "listed", "rowId": number, "timestamp": "2024-05-01T12:00:00Z",
             "data": "x" * 200} for number in range(1, count + 1)]
    stored = admin.post("/api/upsertSensorData", data=json.dumps(rows), headers={
        "Velmor-OTT": token, "Content-Type": "application/x-json-sensordata"}).json()
    assert stored["code"] == 200, stored
    tls = ssl.create_default_context(cafile=hub.coordinator_certificate)
    plain = socket.socket()
    # A small window, so that the service cannot write the rows ahead of what is read.
    plain.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    plain.connect(("127.0.0.1", hub.ports["resolan"]))
    with tls.wrap_socket(plain, server_hostname="localhost") as connection:
        options = json.dumps({"hubId": "listed"}).encode()
        connection.sendall(
            b"GET /api/listSensorData HTTP/1.1\r\nHost: hub\r\nVelmor-OTT: %s\r\n"
            b"Content-Length: %d\r\n\r\n%s" % (token.encode(), len(options), options))
        answer = http.client.HTTPResponse(connection)
        answer.begin()
        assert answer.status == 200
        yield answer


def test_a_restore_waits_for_a_listing_of_readings_that_is_still_being_written(hub, appliance):
    host, _, admin = appliance
    count = 40000
    with listing_of_many_readings(hub, admin, count) as answer:
        # The listing is under way, and waits for its reader.
        first = answer.read(1000)
        host.forget()
        prober = login(hub)
        with concurrent.futures.ThreadPoolExecutor(1) as pool:
            restoring = pool.submit(restore, admin, sealed({"loomixrepo4/a.txt": "restored"}))
            wait_for(lambda: host.calls("docker") or waits_for_the_store(prober),
                     "the restore's closing of the store")
            assert host.calls("docker") == []  # Nothing is stopped while the listing is written.
            listed = json.loads(first + answer.read())
            reply = restoring.result()
    assert [row["rowId"] for row in listed] == list(range(1, count + 1))
    assert reply.status_code == 200, reply.text
    assert follow(admin, reply.json()["pid"])["progress"] == 100
    assert (hub.root / REPOSITORY / "a.txt").read_text() == "restored"


@pytest.mark.coordinator_stores()
def test_a_listing_whose_reader_stops_holds_a_backup_back_for_a_few_seconds_only(hub, appliance):
    _, _, admin = appliance
    count = 40000
    with listing_of_many_readings(hub, admin, count) as answer:
        answer.read(1000)
        # The reader reads no more; the backup cuts the listing short and goes on, well within the
        # minute that a write waits for its reader.
        began = time.monotonic()
        back_up(admin)
        assert time.monotonic() - began < 30
        with pytest.raises((http.client.IncompleteRead, ssl.SSLError, ConnectionError)):
            answer.read()
    # The store is whole and open again; the rows share their time, and so have no order.
    assert sorted(row["rowId"] for row in listed(admin, hubId="listed")) == list(range(1, count + 1))


def test_a_host_name_names_an_archive_in_the_backup_folder_alone(hub, appliance):
    hub.write("/host-root/etc/hostname", "../../../escaped\n")
    _, _, admin = appliance
    download = back_up(admin)
    name = download.headers["Content-Disposition"].removeprefix("attachment; filename=")
    assert re.fullmatch(r"loomix-\.\._\.\._\.\._escaped-\d{14}\.zip", name), name
    home = hub.root / "host-root/home/velmor"
    assert (home / "vhbackup" / name).is_file()
    assert not list(home.glob("escaped-*"))


def test_a_relayed_stream_holds_no_backup_back(hub):
    # With external authentication on, the relay looks its caller up in the store.
    hub.write("/etc/opt/coordinator/cert/config.json", {"Auth": {"UseExternalAuth": True}})
    with running_appliance(hub) as (_, control, admin):
        released = threading.Event()

        def events():
            yield b"data: one\n\n"
            released.wait(PATIENCE)
            yield b"data: two\n\n"

        answer = control.server.answer
        control.server.answer = lambda request: (
            (200, events(), {"Content-Type": "text/event-stream"})
            if request.path.startswith("/api/events") else answer(request))
        viewer = login(hub)
        try:
            with viewer.get("/api/loomixs/local/events", stream=True) as stream:
                assert stream.status_code == 200
                chunks = stream.iter_content(None)
                assert next(chunks) == b"data: one\n\n"
                # The stream is open and silent; the backup waits for no part of it.
                started = admin.get("/api/backupLoomixRepo", timeout=8)
                assert follow(admin, started.json()["pid"])["progress"] == 100
                released.set()
                assert b"".join(chunks) == b"data: two\n\n"
        finally:
            released.set()


def test_a_link_in_place_of_the_backup_folder_leads_no_archive_elsewhere(hub, appliance):
    # The folder lies in the hub account's home, where that account can replace it after the start:
    # the service keeps to the folder that it found.
    _, _, admin = appliance
    first = back_up(admin).content
    home = hub.path("/host-root/home/velmor")
    name = admin.get("/api/getBackupFilename").json()["filename"]
    elsewhere = hub.path("/etc/elsewhere")
    elsewhere.mkdir()
    (elsewhere / name).write_bytes(b"not for download")
    (home / "vhbackup").rename(home / "moved")
    (home / "vhbackup").symlink_to(elsewhere)
    assert admin.get("/api/downloadBackupFile").content == first
    time.sleep(1)  # A name of its own for the next archive.
    second = back_up(admin).content
    assert admin.post("/api/validateLoomixRepo",
                      files={"file": ("b.zip", second)}).json()["isValid"]
    assert os.listdir(elsewhere) == [name]
    assert (elsewhere / name).read_bytes() == b"not for download"
    kept = admin.get("/api/getBackupFilename").json()["filename"]
    assert (kept != name, os.listdir(home / "moved")) == (True, [kept])
    hub.processes[-1].stop()
    assert hub.start("resolan", wait=False).wait() != 0
    assert "vhbackup" in (hub.root / "resolan.out").read_text()
