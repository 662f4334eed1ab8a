"""The host's system through resolan: power, factory reset, host name, clock and time zone, SSH
and the developer settings, run against stand-ins for the host's programs below the hub's root with
the shipped hub scripts."""

import os
import re
import signal
from pathlib import Path

import pytest
import requests

from support.hub import program
from support.host import StandInHost
from support.process import Process, wait_for
from support.resolan import admin_session, sign_in

REBOOT = ["-t", "1", "-m", "reboot", "-f"]
SHUTDOWN = ["-t", "1", "-m", "shutdown", "-h", "now"]
MAGIC = {"magic": "confirm now"}
ZONES = "Africa/Abidjan\nAsia/Tokyo\nEurope/Berlin\n"
DIAGNOSTICS = ("*/10 * * * * root /opt/velmorhub/vhubdiag.sh "
               ">>/var/log/velmorhub/coordinator-cron.log")


@pytest.fixture
def host(hub):
    """Stand-ins for the hub's host: nsenter runs only the stand-ins, never this machine's own."""
    host = StandInHost(hub.root)
    host.add("nsenter", f'shift 3; p=$1; shift; [ -x "{host.folder}/$p" ] || exit 127\n'
                        f'exec "{host.folder}/$p" "$@"')
    # The host account takes the password, so that the settings record is made and written.
    for program in "sync", "reboot", "hostnamectl", "nmcli", "passwd":
        host.add(program)
    host.add("shutdown", "exit ${SHUTDOWN_STATUS:-0}")
    # The ssh unit's state is the file ssh.unit; enabling and disabling write it.
    unit = host.folder / "ssh.unit"
    host.add("systemctl", f"""case "$1 $2" in
        "is-enabled ssh") cat "{unit}" 2>/dev/null || echo disabled; grep -qx enabled "{unit}" ;;
        "enable ssh") echo enabled > "{unit}" ;;
        "disable ssh") echo disabled > "{unit}" ;;
    esac""")
    host.add("timedatectl", f"""case $1 in
        status) [ -n "$NO_ZONE" ] || echo '       Time zone: Asia/Tokyo (JST, +0900)' ;;
        list-timezones) printf '{ZONES}' ;;
        set-timezone) case $2 in Asia/Tokyo|Europe/Berlin) ;;
            *) echo "Failed to set time zone: Invalid or not installed time zone '$2'" >&2; exit 1 ;;
            esac ;;
    esac""")
    hub.env.update(host.environment())
    hub.env["HOST_WAIT_PERCENT"] = "1"
    host.host_file("etc/ssh").mkdir(parents=True)
    host.host_file("etc/hostname").write_text("velmorhub\n")
    return host


def start(hub, host, kind="velmorhub"):
    """Starts resolan on a hub of `kind` (a coordinator server for None), signs the administrator
    in, and forgets what ran at the start."""
    if kind:
        hub.write("/host-root/etc/velmorhub.txt", kind + "\n")
    hub.start("resolan")
    session = admin_session(hub)
    host.forget()
    return session


def bare(reply):
    return reply.status_code, reply.json()


def test_power_off_and_reboot_want_the_confirmation(hub, host):
    session = start(hub, host, kind=None)
    for path in "/api/powerOff", "/api/reboot":
        assert bare(session.post(path, json={"magic": "confirm later"})) == (
            403, "operation not allowed")
        assert bare(session.post(path, json={})) == (403, "operation not allowed")
        assert bare(session.post(path, data="{")) == (400, "operation not allowed")
    wait_for(lambda: "invalid magic word" in hub.log("coordinator"), "the refusal's log line")
    assert host.runs() == []

    assert bare(session.post("/api/powerOff", json=MAGIC)) == (200, "success")
    assert host.calls("nsenter") == [["-t", "1", "-m", "sync"], SHUTDOWN]
    host.forget()
    assert bare(session.post("/api/reboot", json=MAGIC)) == (200, "success")
    assert host.calls("nsenter") == [["-t", "1", "-m", "sync"], REBOOT]

    stranger = hub.api("resolan").post("/api/powerOff", json=MAGIC)
    assert (stranger.status_code, stranger.json()["code"]) == (200, 401)
    # A coordinator server has no host name to set and no SSH to switch.
    assert session.post("/api/setHostname", json={"hostname": "x"}).status_code == 404
    assert session.get("/api/getSSH").status_code == 404


def test_a_failed_power_off_answers_only_500(hub, host):
    hub.env["SHUTDOWN_STATUS"] = "1"
    session = start(hub, host)
    assert bare(session.post("/api/powerOff", json=MAGIC)) == (500, "internal server error")
    wait_for(lambda: "internal server error, exit status 1" in hub.log("coordinator"), "the cause")


@pytest.mark.parametrize("path, last", [("/api/powerOff", SHUTDOWN), ("/api/reboot", REBOOT),
                                         ("/api/factoryReset", SHUTDOWN)])
def test_a_client_that_leaves_does_not_stop_the_host_half_way(hub, host, path, last):
    host.host_file("etc/ssh/sshd_config").write_text("Port 22\n")
    session = start(hub, host)
    # The host is slow to write its disks out; the client gives up meanwhile.
    host.add("sync", "sleep 1")
    with pytest.raises(requests.exceptions.Timeout):
        session.post(path, json=MAGIC, timeout=0.3)
    wait_for(lambda: host.calls("nsenter") and host.calls("nsenter")[-1] == last,
             "the host going down")


def test_the_host_name_goes_to_the_script_as_one_argument(hub, host):
    session = start(hub, host)
    # Read without signing in.
    assert hub.api("resolan").get("/api/getHostname").json() == {"hostname": "velmorhub"}

    assert bare(session.post("/api/setHostname", json={"hostname": ""})) == (
        400, "invalid request parameters")
    assert bare(session.post("/api/setHostname", data="[")) == (400, "invalid request parameters")
    wait_for(lambda: "hostname missing" in hub.log("coordinator"), "the log line")
    # The shipped script refuses what is no host name, an option above all.
    for name in "--static", "hub name", "hub;reboot":
        assert bare(session.post("/api/setHostname", json={"hostname": name})) == (
            500, "internal server error"), name
    assert host.runs() == []

    assert bare(session.post("/api/setHostname", json={"hostname": "hub-7"})) == (200, "success")
    assert host.calls("nsenter") == [["-t", "1", "-m", "hostnamectl", "set-hostname", "--",
                                      "hub-7"]]
    assert session.get("/api/getHostname").json() == {"hostname": "hub-7"}
    host.host_file("etc/hostname").unlink()
    assert bare(session.get("/api/getHostname")) == (500, "internal server error")


def test_the_clock_and_the_time_zone(hub, host):
    session = start(hub, host)
    clock = session.get("/api/getTime").json()
    assert re.fullmatch(r"\d{4}-\d\d-\d\d", clock["date"]) and re.fullmatch(
        r"([01]\d|2[0-3]):[0-5]\d:[0-5]\d", clock["time"]), clock
    zones = ["Africa/Abidjan", "Asia/Tokyo", "Europe/Berlin"]
    assert session.get("/api/getTimezone").json() == {"timezone": "Asia/Tokyo",
                                                      "availableTimezones": zones}
    assert (hub.api("resolan").get("/api/getTimezone").json()["code"]) == 401

    for body in {}, {"timezone": ""}:
        assert bare(session.post("/api/setTimezone", json=body)) == (
            400, "invalid request parameters")
    host.forget()
    # A zone that looks like an option never reaches the host.
    assert bare(session.post("/api/setTimezone", json={"timezone": "--adjust-system-clock"})) == (
        500, "internal server error")
    assert host.runs() == []
    assert bare(session.post("/api/setTimezone", json={"timezone": "Mars/Olympus"})) == (
        500, "internal server error")
    wait_for(lambda: "Invalid or not installed time zone 'Mars/Olympus'" in hub.log("coordinator"),
             "the host's refusal")
    assert REBOOT not in host.calls("nsenter")

    assert bare(session.post("/api/setTimezone", json={"timezone": "Europe/Berlin"})) == (
        200, "success")
    assert ["-t", "1", "-m", "timedatectl", "set-timezone", "Europe/Berlin"] in host.calls(
        "nsenter")
    wait_for(lambda: REBOOT in host.calls("nsenter"), "the reboot")


def test_a_host_without_a_zone_line_reports_an_empty_zone(hub, host):
    hub.env["NO_ZONE"] = "1"
    session = start(hub, host)
    assert session.get("/api/getTimezone").json()["timezone"] == ""


def test_ssh_is_switched_by_the_unit_and_the_accounts_line(hub, host):
    config = host.host_file("etc/ssh/sshd_config")
    config.write_text("Port 22\nDenyUsers guest velmor\n")
    (host.folder / "ssh.unit").write_text("enabled\n")
    session = start(hub, host)
    assert session.get("/api/getSSH").json() == {"enabled": True}

    assert bare(session.post("/api/setSSH", data="{")) == (400, "invalid request parameters")
    assert bare(session.post("/api/setSSH", json={"enabled": False})) == (200, "success")
    assert config.read_text() == "Port 22\nDenyUsers guest velmor\nDenyUsers velmor\n"
    assert ["-t", "1", "-m", "systemctl", "disable", "ssh"] in host.calls("nsenter")
    wait_for(lambda: REBOOT in host.calls("nsenter"), "the reboot")
    assert session.get("/api/getSSH").json() == {"enabled": False}

    host.forget()
    assert bare(session.post("/api/setSSH", json={"enabled": True})) == (200, "success")
    assert config.read_text() == "Port 22\nDenyUsers guest velmor\n#DenyUsers velmor\n"
    assert session.get("/api/getSSH").json() == {"enabled": True}
    wait_for(lambda: REBOOT in host.calls("nsenter"), "the reboot")

    config.unlink()
    assert bare(session.post("/api/setSSH", json={"enabled": False})) == (
        500, "internal server error")
    assert session.get("/api/getSSH").json() == {"enabled": False}


def test_an_account_denied_at_the_start_has_its_ssh_unit_switched_off(hub, host):
    host.host_file("etc/ssh/sshd_config").write_text("DenyUsers velmor\n")
    (host.folder / "ssh.unit").write_text("enabled\n")
    hub.write("/host-root/etc/velmorhub.txt", "velmorhub\n")
    hub.start("resolan")
    wait_for(lambda: ["-t", "1", "-m", "systemctl", "disable", "ssh"] in host.calls("nsenter"),
             "the unit switched off")
    assert ["-t", "1", "-m", "systemctl", "stop", "ssh"] in host.calls("nsenter")
    wait_for(lambda: '"velmor" account is disabled but sshd is enabled' in hub.log("coordinator"),
             "the log line")


def test_developer_settings_live_in_the_unit_file_and_the_crontab(hub, host):
    crontab = host.host_file("etc/crontab")
    crontab.write_text("SHELL=/bin/sh\n0 4 * * * root /opt/velmorhub/uum.sh\n")
    unit = hub.path("/lib/systemd/system/velmorresolan.service")
    unit.parent.mkdir(parents=True)
    unit.write_text("[Unit]\nDescription=resolan\n\n[Service]\n  Environment=RESOLAN_MODE=release\n"
                    "  Environment=INCLUDE_DEVELOP_IMAGES=false\nExecStart=/opt/loomix/resolan\n")
    # On a coordinator server; the old update job is switched off at the start.
    session = start(hub, host, kind=None)
    wait_for(lambda: "# 0 4 * * * root /opt/velmorhub/uum.sh" in crontab.read_text(), "the patch")
    off = {"useDebugLog": False, "useDevImages": False, "useDiagLog": False}
    assert session.get("/api/getDeveloperSettings").json() == off

    assert bare(session.post("/api/updateDeveloperSettings", data="x")) == (
        400, "invalid request parameters")
    on = {"useDebugLog": True, "useDevImages": True, "useDiagLog": True}
    assert bare(session.post("/api/updateDeveloperSettings", json=on)) == (200, "success")
    assert session.get("/api/getDeveloperSettings").json() == on
    assert unit.read_text() == (
        "[Unit]\nDescription=resolan\n\n[Service]\nEnvironment=RESOLAN_MODE=debug\n"
        "Environment=INCLUDE_DEVELOP_IMAGES=true\nExecStart=/opt/loomix/resolan\n")
    assert crontab.read_text() == (
        f"SHELL=/bin/sh\n# 0 4 * * * root /opt/velmorhub/uum.sh\n{DIAGNOSTICS}\n")
    wait_for(lambda: REBOOT in host.calls("nsenter"), "the reboot")

    # Off and on again: the commented line stays in its place, a new one comes at the end.
    assert bare(session.post("/api/updateDeveloperSettings", json=off)) == (200, "success")
    assert bare(session.post("/api/updateDeveloperSettings", json=on)) == (200, "success")
    assert crontab.read_text().splitlines()[2:] == [f"# {DIAGNOSTICS}", DIAGNOSTICS]
    assert sorted(p.name for p in crontab.parent.iterdir()) == ["crontab", "hostname", "ssh"]

    unit.unlink()
    host.forget()
    assert bare(session.post("/api/updateDeveloperSettings", json=off)) == (
        500, "internal server error")
    assert crontab.read_text().endswith(f"\n{DIAGNOSTICS}\n")
    assert session.get("/api/getDeveloperSettings").json() == {**off, "useDiagLog": True}
    assert REBOOT not in host.calls("nsenter")


def test_a_factory_reset_runs_every_step_and_powers_off(hub, host):
    config = host.host_file("etc/ssh/sshd_config")
    config.write_text("Port 22\n")
    (host.folder / "ssh.unit").write_text("enabled\n")
    profile = host.host_file("etc/NetworkManager/system-connections/velmorhub-wired.nmconnection")
    profile.parent.mkdir(parents=True)
    profile.write_text("[connection]\n")
    state = hub.path("/var/opt/loomix/resolan")
    certificates = hub.path("/etc/opt/coordinator/cert")
    state.mkdir(parents=True, exist_ok=True)
    (state / "backupStat.dat").write_text('{"backupFile":"/x.zip"}')
    session = start(hub, host)
    record = next(hub.root.glob("**/resolan.dat"))
    assert session.get("/api/getBackupFilename").json() == {"filename": "x.zip"}
    assert (certificates / "coordinator.crt").exists()

    assert bare(session.post("/api/factoryReset", json={})) == (403, "operation not allowed")
    assert host.runs() == []
    assert bare(session.post("/api/factoryReset", json=MAGIC)) == (200, "success")
    assert not record.exists()
    nsenter = host.calls("nsenter")
    assert ["-t", "1", "-m", "timedatectl", "set-timezone", "Asia/Tokyo"] in nsenter
    assert ["-t", "1", "-m", "systemctl", "disable", "ssh"] in nsenter
    assert config.read_text() == "Port 22\nDenyUsers velmor\n"
    assert not (certificates / "coordinator.crt").exists()
    assert not (certificates / "coordinator.key").exists()
    assert (state / "certnames.dat").read_text() == "{}"
    assert not profile.exists() and ["connection", "reload"] in host.calls("nmcli")
    assert not (state / "backupStat.dat").exists()
    assert session.get("/api/getBackupFilename").json() == {"filename": ""}
    assert nsenter[-1] == SHUTDOWN

    # The settings record is gone now: that step fails, and every later one still runs.
    host.forget()
    assert bare(session.post("/api/factoryReset", json=MAGIC)) == (500, "internal server error")
    assert host.calls("nsenter")[-1] == SHUTDOWN
    assert ["connection", "reload"] in host.calls("nmcli")


def test_users_who_are_not_administrators_read_but_change_nothing(hub, host):
    admin = start(hub, host)
    assert admin.post("/api/createUser", json={"userName": "lee", "password": "lee-pass1"}).json()[
        "code"] == 200
    lee = sign_in(hub, "lee", "lee-pass1")
    assert lee.get("/api/getTimezone").json()["timezone"] == "Asia/Tokyo"
    assert lee.get("/api/getSSH").json() == {"enabled": False}
    host.forget()
    for path, body in [("/api/powerOff", MAGIC), ("/api/reboot", MAGIC),
                       ("/api/factoryReset", MAGIC), ("/api/setHostname", {"hostname": "x"}),
                       ("/api/setTimezone", {"timezone": "Europe/Berlin"}),
                       ("/api/setSSH", {"enabled": True}),
                       ("/api/updateDeveloperSettings", {"useDiagLog": True})]:
        reply = lee.post(path, json=body)
        assert (reply.status_code, reply.json()["code"]) == (200, 403), path
    assert lee.get("/api/getDeveloperSettings").json()["code"] == 403
    assert [run for run in host.runs() if run["arguments"][3:4] != ["systemctl"]] == []


def test_host_programs_run_in_the_first_process_through_the_real_nsenter(hub, host):
    """resolan runs in namespaces of its own, whose first process is a shell, so this machine's own
    nsenter enters that mount namespace for real and runs the stand-ins that PATH offers there."""
    (host.folder / "nsenter").unlink()
    (host.folder / "nsenter").symlink_to("/usr/bin/nsenter")
    hub.write("/host-root/etc/velmorhub.txt", "velmorhub\n")
    isolated = Process(
        ["unshare", "-Urmpf", "--mount-proc", "--kill-child", "--", "sh", "-c", '"$0" & wait $!',
         program("resolan")],
        hub.root / "resolan.out", port=hub.ports["resolan"], env=hub.env, cwd=hub.root)
    hub.processes.append(isolated)
    # Neither unshare, which waits for its child, nor the first process of the namespaces takes a
    # signal to end: the service, the first one's child, is told.
    resolan = isolated.pid
    for _ in range(2):
        resolan = int(Path(f"/proc/{resolan}/task/{resolan}/children").read_text().split()[0])
    try:
        session = admin_session(hub)
        assert session.get("/api/getTimezone").json()["timezone"] == "Asia/Tokyo"
        assert bare(session.post("/api/setTimezone", json={"timezone": "Europe/Berlin"})) == (
            200, "success")
        assert ["set-timezone", "Europe/Berlin"] in host.calls("timedatectl")
        wait_for(lambda: ["-f"] in host.calls("reboot"), "the reboot")
    finally:
        os.kill(resolan, signal.SIGTERM)
    isolated.wait()


def test_below_a_moved_root_no_host_program_outside_it_ever_starts(hub, tmp_path):
    # Stand-ins that would answer, in PATH and BINDIR, but outside the root.
    outside = StandInHost(tmp_path)
    for name in ["nsenter", "sync", "reboot", "shutdown", "systemctl", "timedatectl",
                 "hostnamectl", "sethost.sh", "vhubreset.sh"]:
        outside.add(name, "echo enabled")
    hub.env.update(outside.environment())
    hub.env["BINDIR"] = str(outside.folder)
    hub.env["ANGULAR_UI_PATH"] = str(hub.path("/opt/loomix/Public_cm"))
    hub.env["HOST_WAIT_PERCENT"] = "1"
    hub.write("/host-root/etc/ssh/sshd_config", "DenyUsers velmor\n")
    hub.write("/host-root/etc/velmorhub.txt", "velmorhub\n")
    hub.start("resolan")
    session = admin_session(hub)

    for path, body in [("/api/powerOff", MAGIC), ("/api/reboot", MAGIC),
                       ("/api/factoryReset", MAGIC), ("/api/setHostname", {"hostname": "hub"}),
                       ("/api/setTimezone", {"timezone": "Asia/Tokyo"}),
                       ("/api/setSSH", {"enabled": True})]:
        assert bare(session.post(path, json=body)) == (500, "internal server error"), path
    assert session.get("/api/getTimezone").status_code == 500
    assert session.get("/api/getSSH").json() == {"enabled": False}
    assert outside.runs() == []
    wait_for(lambda: "no program folder below the installation's root" in hub.log("coordinator"),
             "the log line")
