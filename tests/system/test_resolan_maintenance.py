"""The hub's upkeep through the administration service: the auto shutdown in "shutdown.conf" and
the host crontab, the shipped Zigbee firmware scripts with stand-ins of the firmware updater and
the USB lister, the proxy settings that `./hub init` lays down, and the support-log download."""

import io
import json
import os
import socket
import time
import zipfile

import pytest
import requests

from support.host import StandInHost
from support.process import PATIENCE, wait_for
from support.walk import route_table
from test_resolan_containers import CONTAINERS, login

CRON_LOG = ">>/var/log/velmorhub/coordinator-cron.log"
PROXY_FILE = "/var/opt/loomix/conf/proxy.conf"


@pytest.fixture
def host(hub):
    host = StandInHost(hub.root)
    host.add("docker", 'echo "$2"')
    hub.env.update(host.environment())
    hub.env["HOST_WAIT_PERCENT"] = "1"
    hub.write("/host-root/etc/velmorhub.txt", "velmorhub2\n")
    hub.write("/host-root/etc/crontab", "SHELL=/bin/sh\n")
    hub.path("/var/opt/loomix/resolan").mkdir(parents=True, exist_ok=True)
    hub.path("/var/opt/loomix/resolan/dockerinit.stage").touch()
    return host


def stand_in_tool(host, name, answer):
    """Puts a stand-in in the program folder, where the shipped scripts look for the tools."""
    (host.scripts / name).unlink(missing_ok=True)
    host.add(name, answer)
    (host.scripts / name).symlink_to(host.folder / name)


def test_the_auto_shutdown_lives_in_its_file_and_the_crontab(hub, host):
    hub.start("resolan")
    admin = login(hub)
    crontab = host.host_file("etc/crontab")
    conf = hub.path("/var/opt/loomix/resolan/shutdown.conf")
    assert admin.get("/api/getAutoShutdownConfig").json() == {"enabled": False, "at": ""}

    for at in ["", "24:00", "7:5", "07:60", "7:05 "]:
        refused = admin.post("/api/setAutoShutdownConfig", json={"enabled": False, "at": at})
        assert refused.status_code == 400, at
        assert refused.json().startswith("invalid request parameters, "), at
    assert not conf.exists()
    assert crontab.read_text() == "SHELL=/bin/sh\n"

    assert admin.post("/api/setAutoShutdownConfig", json={"enabled": True, "at": "7:05"}).json() == "OK"
    assert conf.read_text() == "enabled true\nat 07:05\n"
    assert crontab.read_text() == f"SHELL=/bin/sh\n5 7 * * * root /opt/velmorhub/auto_shutdown.sh {CRON_LOG}\n"
    assert admin.get("/api/getAutoShutdownConfig").json() == {"enabled": True, "at": "07:05"}

    assert admin.post("/api/setAutoShutdownConfig", json={"enabled": False, "at": "18:30"}).json() == "OK"
    assert crontab.read_text().endswith(f"\n# 5 7 * * * root /opt/velmorhub/auto_shutdown.sh {CRON_LOG}\n")
    assert admin.get("/api/getAutoShutdownConfig").json() == {"enabled": False, "at": "18:30"}
    assert sorted(p.name for p in conf.parent.iterdir() if p.name.startswith("shutdown")) == [
        "shutdown.conf"]

    conf.write_text("enabled maybe\n")
    broken = admin.get("/api/getAutoShutdownConfig")
    assert (broken.status_code, broken.json()) == (500, "internal server error")

    # A pipe in the file's place, which nobody fills, holds no request.
    conf.unlink()
    os.mkfifo(conf)
    for _ in range(2):
        assert admin.get("/api/getAutoShutdownConfig", timeout=5).json() == {"enabled": False,
                                                                              "at": ""}


def test_the_zigbee_firmware_through_the_shipped_scripts(hub, host):
    firmware = hub.root / "firmware"
    firmware.mkdir()
    for version in ["1.3.2.0", "1.10.0.0", "1.9.9.9"]:
        (firmware / f"zigbee-{version}.bin").write_bytes(b"image")
    hub.env["ZIGBEE_FIRMWARE_DIR"] = str(firmware)
    hub.env["RECEIVERS"] = "1"
    stand_in_tool(host, "ulmarin", 'for i in $(seq "$RECEIVERS"); do echo "6015,0403,/dev/ttyUSB$i"; '
                                   'done; echo "6001,0403,/dev/ttyUSB9"')
    stand_in_tool(host, "orlethan", 'case "$1" in -currentversion) echo 1.3.0.0; exit 1 ;; '
                                    '-f) [ -e "$HOLD" ] && { echo NONE; exit 255; }; echo SUCCESS ;; esac')
    hub.env["HOLD"] = str(hub.root / "no-receiver")
    hub.start("resolan")
    admin = login(hub)

    assert admin.get("/api/getZigbeeVersions").json() == {
        "latest": "1.10.0.0", "installed": "1.3.0.0", "suggestion": ""}
    assert admin.get("/api/updateZigbeeFirmware").json() == "success"
    assert ["-f", str(firmware / "zigbee-1.10.0.0.bin"), "-l", "stderr"] in host.calls("orlethan")
    (hub.root / "no-receiver").touch()
    failed = admin.get("/api/updateZigbeeFirmware")
    assert (failed.status_code, failed.json()) == (500, "internal server error")
    wait_for(lambda: "NONE" in hub.log("coordinator"), "the script's output in the log")


@pytest.mark.parametrize("receivers, suggestion", [
    (0, "No Velmor Receiver detected. Please connect one and try again."),
    (2, "Multiple Velmor Receivers detected. Please connect to only one Velmor Receiver to update "
        "at a time."),
])
def test_a_version_script_error_becomes_advice(hub, host, receivers, suggestion):
    stand_in_tool(host, "ulmarin", f'for i in $(seq 1 {receivers}); do echo "6015,0403,/dev/ttyUSB$i"; done')
    hub.start("resolan")
    assert login(hub).get("/api/getZigbeeVersions").json() == {
        "latest": "N/A", "installed": "N/A", "suggestion": suggestion}


def test_proxy_settings_stay_encrypted_in_their_file_and_reach_the_managers(hub, host):
    shipped = json.loads(hub.path(PROXY_FILE).read_text())["Properties"]
    assert not any(shipped.values())
    hub.start("resolan")
    admin = login(hub)
    shown = admin.get("/api/getProxyProperties").json()
    assert shown == {"IsSupported": True, **shipped}

    settings = {**shipped, "HTTPSProxyEnable": True, "HTTPSProxyURL": "http://proxy.lan:3128",
                "HTTPSProxyUsername": "bob", "HTTPSProxyPassword": "s3cret-word", "NoProxy": "lan"}
    host.forget()
    assert admin.post("/api/setProxyProperties", json=settings).json() == "OK"
    stored = hub.path(PROXY_FILE).read_text()
    assert "s3cret-word" not in stored
    assert json.loads(stored)["Properties"]["HTTPSProxyURL"] == "http://proxy.lan:3128"
    assert admin.get("/api/getProxyProperties").json() == {"IsSupported": True, **settings}
    assert host.calls("docker") == [["stop", c] for c in CONTAINERS] + [["start", c] for c in CONTAINERS]

    # An address that no manager could use changes nothing.
    before = hub.path(PROXY_FILE).read_text()
    host.forget()
    refused = admin.post("/api/setProxyProperties", json={**settings, "HTTPSProxyURL": "proxy:port"})
    assert (refused.status_code, refused.json()) == (400, "invalid request parameters")
    assert hub.path(PROXY_FILE).read_text() == before
    assert host.calls("docker") == []

    # A body that leaves keys out turns them off.
    assert admin.post("/api/setProxyProperties", json={"NoProxy": "x"}).json() == "OK"
    assert admin.get("/api/getProxyProperties").json()["HTTPSProxyPassword"] == ""
    assert "s3cret-word" not in hub.log("coordinator")

    hub.path(PROXY_FILE).unlink()
    assert admin.get("/api/getProxyProperties").json() == {"IsSupported": False, **shipped}
    host.forget()
    refused = admin.post("/api/setProxyProperties", json=settings)
    assert (refused.status_code, refused.json()) == (501, "not implemented")
    assert host.calls("docker") == []


def test_the_support_log_holds_the_logs_and_goes_away(hub, host):
    for name in ["syslog", "syslog.1.gz", "zigbee.log", "kern.log"]:
        hub.write(f"/host-root/var/log/{name}", name)
    hub.write("/host-root/var/log/velmorhub/b/one.log", "one")
    hub.write("/host-root/var/log/velmorhub/a.log", "a")
    hub.write("/var/log/loomix/marbeck-2024-05-01.log", "marbeck")
    # Links that a container planted in the log folders, to the installation's secrets: they are
    # left out, and nothing of the secrets is in the archive.
    secrets = hub.path("/etc/loomix/secrets/admin.conf")
    hub.path("/var/log/loomix/planted.log").symlink_to(secrets)
    hub.path("/host-root/var/log/syslog.planted").symlink_to(secrets)
    hub.path("/host-root/var/log/velmorhub/b/planted.log").symlink_to(secrets)
    # A pipe held the download for good, and a socket was read as an error that looked like a
    # file; both are left out.
    managers = hub.path("/var/log/loomix/mgr")
    managers.mkdir(parents=True, exist_ok=True)
    os.mkfifo(managers / "pipe.log")
    listener = socket.socket(socket.AF_UNIX)
    working = os.getcwd()
    os.chdir(managers)  # A socket's path is bound to some 100 bytes.
    try:
        listener.bind("sock.log")
    finally:
        os.chdir(working)
    hub.start("resolan")
    admin = login(hub)

    reply = admin.get("/api/downloadSupportLog", timeout=10)
    assert reply.status_code == 200, reply.text
    name = reply.headers["Content-Disposition"].removeprefix("attachment; filename=")
    assert name.startswith("velmor-support-log-") and name.endswith(".zip")
    archive = zipfile.ZipFile(io.BytesIO(reply.content))
    names = archive.namelist()
    logs = [n for n in names if n.startswith("loomix/log/")]
    assert "loomix/log/marbeck-2024-05-01.log" in logs
    assert "loomix/log/planted.log" not in logs
    assert "loomix/log/mgr/pipe.log" not in logs and "loomix/log/mgr/sock.log" not in logs
    assert not [n for n in names if secrets.read_bytes() in archive.read(n)]
    assert names == [*logs, "var/log/velmorhub/a.log", "var/log/velmorhub/b/one.log",
                     "var/log/syslog", "var/log/syslog.1.gz", "var/log/zigbee.log"]
    entry = archive.getinfo("var/log/velmorhub/a.log")
    assert entry.date_time > (2000, 1, 1, 0, 0, 0) and entry.external_attr >> 16 & 0o777
    assert archive.read("var/log/syslog.1.gz") == b"syslog.1.gz"

    # The archive went straight into the reply: downloads leave nothing behind.
    assert list((hub.root / "host-root/home/velmor/vhbackup").iterdir()) == []
    listener.close()

    (hub.root / "host-root/var/log/velmorhub/a.log").unlink()
    (hub.root / "host-root/var/log/velmorhub/b/one.log").unlink()
    (hub.root / "host-root/var/log/velmorhub/b/planted.log").unlink()
    (hub.root / "host-root/var/log/velmorhub/b").rmdir()
    (hub.root / "host-root/var/log/velmorhub").rmdir()
    failed = admin.get("/api/downloadSupportLog")
    assert (failed.status_code, failed.json()) == (500, "internal server error")
    assert list((hub.root / "host-root/home/velmor/vhbackup").iterdir()) == []


# Each route that starts maintenance on the host, with its body and what has run once the work
# has come to its end. A stop or start of a container waits while the file "hold" exists, until
# "hold.go" does; so do the flash, the broker's compose file and the network and host name scripts.
RESTARTED = [["stop", c] for c in CONTAINERS] + [["start", c] for c in CONTAINERS]
MAINTENANCE = {
    "/api/restartLoomix": (None, lambda host, hub: docker_turns(host) == RESTARTED),
    "/api/controlLoomix": ({"start": False},
                           lambda host, hub: docker_turns(host) == [["stop", c] for c in CONTAINERS]),
    "/api/setProxyProperties": ({"NoProxy": "lan"},
                                lambda host, hub: docker_turns(host) == RESTARTED),
    "/api/setBLEAdvertise": ({"use": True}, lambda host, hub: docker_turns(host) == [
        ["stop", "loomix-bltm-1"], ["start", "loomix-bltm-1"]]),
    "/api/updateZigbeeFirmware": (None, lambda host, hub: (hub.root / "flashed").exists()),
    "/api/stopMQTTBroker": (None, lambda host, hub: ended_with(hub, "docker", "down")),
    "/api/setHostname": ({"hostname": "hub-2"}, lambda host, hub: ended_with(hub, "sethost.sh", "hub-2")),
    "/api/updateWiFiSettings": ({"ssid": "Home", "password": "", "method": "auto"},
                                lambda host, hub: ended_with(hub, "wifiinit.sh", "")),
    "/api/updateNICSettings": ({"method": "auto"},
                               lambda host, hub: ended_with(hub, "wiredinit.sh", "")),
    "/api/updateLTESettings": ({"lteMode": True},
                               lambda host, hub: ended_with(hub, "ltemode.sh", "start")),
    "/api/updateLTEPortSettings": ({"openCoord": True}, lambda host, hub: ended_with(
        hub, "ltemode.sh", "configFW open coord")),
    "/api/setWiFiCountry": ({"country": "Germany"},
                            lambda host, hub: ended_with(hub, "iw", "reg set DE")),
    "/api/connectLTE": ({"connect": True},
                        lambda host, hub: ended_with(hub, "systemctl", "restart vhubltecon")),
    "/api/regenerateMQTTCert": ({"certCN": "hub.local"}, lambda host, hub: ended_with(
        hub, "regenerate-self-signed-cert.sh", "-c hub.local")),
}
# The other routes whose work outlives their client, as the route table marks them, and why this
# test does not leave them: each needs what this hub lacks.
NOT_LEFT_HERE = {
    "/api/installCoordinatorACMECert": "an ACME authority",
    "/api/registerNodeToMain": "a main coordinator",
    "/api/unregisterNodeFromMain": "a main coordinator",
    "/api/startMQTTBroker": "a broker certificate",
}
# The stand-ins of the host's tools and scripts that a job runs write their arguments to a file
# of their name once the hold is over.
HELD = '[ -e "$HOLD" ] && while [ ! -e "$HOLD.go" ]; do sleep 0.05; done; '


def ended_with(hub, name, arguments):
    ended = hub.root / f"{name}.ended"
    return ended.exists() and arguments in ended.read_text().splitlines()[-1]


def docker_turns(host):
    return [call for call in host.calls("docker") if call[0] in ("start", "stop")]


def test_maintenance_that_a_client_leaves_runs_to_its_end(hub, host):
    hold = hub.root / "hold"
    hub.env["HOLD"] = str(hold)
    stand_in_tool(host, "uzf.sh", 'while [ ! -e "$HOLD.go" ]; do sleep 0.05; done; '
                                  f'touch {hub.root / "flashed"}')
    # The broker's compose file and the host's own tools run through nsenter, which here reaches
    # only the stand-ins.
    host.add("nsenter", f'shift 3; p=$1; shift; [ -x "{host.folder}/$p" ] || exit 127\n'
                        f'exec "{host.folder}/$p" "$@"')
    for program in "sync", "reboot":
        host.add(program)
    host.add("docker", 'case "$1" in ps) for c in %s; do echo "1 loomix $c"; done ;; '
                       'stop|start) [ -e "$HOLD" ] && while [ ! -e "$HOLD.go" ]; do sleep 0.05; '
                       'done; echo "$2" ;; compose) %s echo "$*" >> %s ;; *) echo "$2" ;; esac'
             % (" ".join(CONTAINERS), HELD, hub.root / "docker.ended"))
    for script in "sethost.sh", "wifiinit.sh", "wiredinit.sh", "ltemode.sh":
        stand_in_tool(host, script, f'{HELD} echo "$*" >> {hub.root / script}.ended')
    for tool in "iw", "systemctl":
        host.add(tool, f'case "$1 $2" in "reg get") echo "country JP: DFS-JP" ;; '
                       f'"dev ") echo "Interface wlan0" ;; '
                       f'"reg set"|"restart "*) {HELD} echo "$*" >> {hub.root / tool}.ended ;; esac')
    hub.write("/opt/velmorhub/wificonfig_templates/Germany.txt", "ccode=DE\n")
    regenerate = host.folder / "opt/mosquitto/scripts/regenerate-self-signed-cert.sh"
    regenerate.parent.mkdir(parents=True)
    regenerate.write_text(f'#!/bin/sh\n{HELD} echo "$*" >> {hub.root}/{regenerate.name}.ended\n')
    regenerate.chmod(0o755)
    table = route_table(hub, "resolan")
    routes = {route["path"]: route["methods"] for route in table}
    # The routes to leave are those that the table marks.
    outliving = {route["path"] for route in table if route.get("outlivesClient")}
    assert outliving == set(MAINTENANCE) | set(NOT_LEFT_HERE)
    hub.start("resolan")
    admin = login(hub)

    def left_by_its_client(path, body):
        """Sends the request and leaves it at 0.5 s. The job before may still hold the one-command
        flag for a moment after its progress is back at 0; a refusal then is sent again."""
        deadline = time.monotonic() + PATIENCE
        while True:
            try:
                refused = admin.request(routes[path][0], path, json=body, timeout=0.5)
            except requests.Timeout:
                return
            assert (refused.status_code, refused.json()) == (403, "operation not allowed"), path
            assert time.monotonic() < deadline, f"{path} was refused for good"
            time.sleep(0.05)

    for path, (body, ended) in MAINTENANCE.items():
        hold.touch()
        host.forget()
        left_by_its_client(path, body)
        # The request has ended, while its work is held.
        wait_for(lambda: path in hub.log("coordinator"), f"the end of {path}")
        assert not ended(host, hub), path
        hold.with_name("hold.go").touch()
        wait_for(lambda: ended(host, hub), f"the end of the work of {path}")
        wait_for(lambda: admin.get("/api/getLoomixCoordinatorStatus").json()["TotalProgress"] == 0,
                 "the flag's release")
        hold.unlink()
        hold.with_name("hold.go").unlink()

    # One flash at a time: a second waits for nothing and changes nothing.
    (hub.root / "flashed").unlink()
    host.forget()
    hold.touch()
    with pytest.raises(requests.Timeout):
        admin.get("/api/updateZigbeeFirmware", timeout=0.5)
    wait_for(lambda: host.calls("uzf.sh"), "the flash")
    second = admin.get("/api/updateZigbeeFirmware")
    assert (second.status_code, second.json()) == (403, "operation not allowed")
    hold.with_name("hold.go").touch()
    wait_for(lambda: len(host.calls("uzf.sh")) == 1 and (hub.root / "flashed").exists(),
             "the flash's end")
