"""The hub's network through resolan: the interface and its settings, the Wi-Fi country and scan,
LTE mode and its APNs, run against stand-ins for the network manager, iw, the service manager
and the firewall below the hub's root, with the shipped network scripts."""

import json
import os

import pytest

from support.host import StandInHost
from support.process import wait_for
from support.resolan import admin_session, sign_in

REBOOT = ["-t", "1", "-m", "reboot", "-f"]
PROFILES = "etc/NetworkManager/system-connections"

DEVICES = """DEVICE  TYPE      STATE      CONNECTION
eth0    ethernet  connected  Wired connection 1
wlan0   wifi      connected  --
"""
ETH0 = """GENERAL.DEVICE:                         eth0
GENERAL.TYPE:                           ethernet
GENERAL.HWADDR:                         DC:A6:32:00:00:01
GENERAL.CONNECTION:                     Wired connection 1
IP4.ADDRESS[1]:                         192.168.1.20/24
IP4.GATEWAY:                            192.168.1.1
IP4.DNS[1]:                             192.168.1.1
IP4.DNS[2]:                             8.8.8.8
"""
SCAN = """BSS 00:11:22:33:44:01(on wlan0)
\tsignal: -67.00 dBm
\tSSID: My Home
BSS 00:11:22:33:44:02(on wlan0)
\tsignal: -40.00 dBm
\tSSID: Office
BSS 00:11:22:33:44:03(on wlan0)
\tsignal: -95.00 dBm
\tSSID: My Home
BSS 00:11:22:33:44:04(on wlan0)
\tsignal: -50.00 dBm
\tSSID: My
"""


def quoted(text):
    return "'" + text.replace("'", "'\\''") + "'"


@pytest.fixture
def host(hub):
    """Stand-ins for the hub's host: nsenter runs only the stand-ins, never this machine's own."""
    host = StandInHost(hub.root)
    host.add("nsenter", f'shift 3; p=$1; shift; [ -x "{host.folder}/$p" ] || exit 127\n'
                        f'exec "{host.folder}/$p" "$@"')
    for program in "sync", "reboot":
        host.add(program)
    host.add("iw", f"""case "$1 $2" in
        "dev ") printf 'phy#0\\n\\tInterface wlan0\\n' ;;
        "reg get") echo 'country JP: DFS-JP' ;;
        "dev wlan0") printf %s {quoted(SCAN)} ;;
    esac""")
    host.add("nmcli", f"""case "$1 $2" in
        "dev stat") printf %s {quoted(DEVICES)} ;;
        "dev show") printf %s {quoted(ETH0)} ;;
        "-f ipv4.method,802-11-wireless.hidden") printf 'ipv4.method: manual\\n' ;;
        "connection reload") exit ${{NMCLI_STATUS:-0}} ;;
    esac""")
    state = host.folder / "systemctl.state"
    host.add("systemctl", f'[ "$1" != is-active ] || {{ cat "{state}" 2>/dev/null || echo inactive; '
                          f'grep -qx active "{state}" 2>/dev/null; }}')
    # No rule is in place until one is inserted.
    host.add("iptables", '[ "$1" != -C ]')
    hub.env.update(host.environment())
    hub.env.update({"HOST_WAIT_PERCENT": "1", "TMPDIR": str(hub.path("/tmp"))})
    hub.path("/tmp").mkdir()
    return host


def start_hub(hub, kind):
    hub.write("/host-root/etc/velmorhub.txt", kind + "\n")
    hub.start("resolan")
    return admin_session(hub)


def wait_for_reboot(host):
    wait_for(lambda: REBOOT in host.calls("nsenter"), "the reboot")


def bare(reply):
    return reply.status_code, reply.json()


def test_the_wired_interface_is_read_from_the_network_manager_and_changed_by_the_script(hub, host):
    session = start_hub(hub, "velmorhub")
    settings = session.get("/api/getNICSettings")
    assert settings.status_code == 200
    assert settings.text == (
        '{"timeSyncStat":"true","apMode":false,"type":"wired","method":"manual",'
        '"address":"192.168.1.20/24","dns":"192.168.1.1,8.8.8.8","gateway":"192.168.1.1",'
        '"macAddr":"DC:A6:32:00:00:01","openCoord":false,"openLoomix":false,"openMQTT":false,'
        '"openUM":false}')
    assert host.calls("nmcli") == [
        ["dev", "stat"], ["dev", "show", "eth0"],
        ["-f", "ipv4.method,802-11-wireless.hidden", "conn", "show", "Wired connection 1"]]
    assert session.get("/api/getNICEnabled").json() == {"wifi": False, "wired": True}

    host.forget()
    refused = [
        ({}, "missing method"),
        ({"method": "static"}, "invalid method"),
        ({"method": "manual", "address": "10.0.0.5", "dns": ""}, "missing address/dns/gateway"),
        ({"method": "manual", "address": "10.0.0.5\nmethod auto", "dns": "", "gateway": ""}, None),
        ({"method": "manual", "address": "10.0.0.5", "dns": "", "gateway": "10.0.0.1\0"}, None),
    ]
    for body, logged in refused:
        assert bare(session.post("/api/updateNICSettings", json=body)) == (
            400, "invalid request parameters"), body
        if logged:
            wait_for(lambda: logged in hub.log("coordinator"), logged)
    assert bare(session.post("/api/updateNICSettings", data="{")) == (
        400, "invalid request parameters")
    assert host.runs() == []

    changed = session.post("/api/updateNICSettings", json={
        "method": "manual", "address": "10.0.0.5", "dns": "10.0.0.1,10.0.0.2",
        "gateway": "10.0.0.254", "macAddr": "ignored"})
    assert (changed.status_code, changed.text) == (200, "null")
    profile = host.host_file(f"{PROFILES}/velmorhub-wired.nmconnection")
    assert "method=manual\naddress1=10.0.0.5/24,10.0.0.254\ndns=10.0.0.1;10.0.0.2;\n" in (
        profile.read_text())
    assert profile.stat().st_mode & 0o777 == 0o600
    assert ["connection", "reload"] in host.calls("nmcli")
    wait_for_reboot(host)
    # The settings file, which may hold a passphrase, is gone once the script has run.
    assert list(hub.path("/tmp").iterdir()) == []

    stranger = hub.api("resolan").get("/api/getNICSettings")
    assert (stranger.status_code, stranger.json()["code"]) == (200, 401)


def test_a_pipe_in_place_of_a_status_file_holds_no_request(hub, host):
    """The scripts' status files are read only as files: a pipe at one of their names, which no
    script will ever fill, is passed over as a file that is not there."""
    session = start_hub(hub, "velmorhub")
    expected = session.get("/api/getNICSettings").text
    folder = hub.path("/var/opt/loomix/resolan")
    for name in "netdev.stat", "apflag":
        (folder / name).unlink(missing_ok=True)
        os.mkfifo(folder / name)
    for _ in range(2):
        settings = session.get("/api/getNICSettings", timeout=5)
        assert (settings.status_code, settings.text) == (200, expected)
        assert session.get("/api/getNICEnabled", timeout=5).json() == {"wifi": False,
                                                                         "wired": True}
        assert session.get("/api/listESSIDs", timeout=5).json() == ["Office", "My", "My Home"]
    (folder / "apflag").unlink()
    hub.write("/var/opt/loomix/resolan/apflag", "AP=0\n")
    os.mkfifo(folder / "wifiscan.txt")
    assert session.get("/api/listESSIDs", timeout=5).status_code == 500


def test_a_wifi_change_reports_the_scripts_status_and_always_restarts(hub, host):
    session = start_hub(hub, "velmorhub")
    body = {"ssid": " My Home;5G", "password": "pass phrase ", "ssidHidden": True,
            "method": "auto", "address": "10.0.0.9"}
    for missing in "ssid", "password", "method":
        assert bare(session.post("/api/updateWiFiSettings",
                                 json={**body, missing: "" if missing == "method" else None})) == (
            400, "invalid request parameters")
    host.forget()
    # A NUL would end the value early for the script that reads the settings file.
    for member, value in ("password", "a\rb"), ("password", "a\0b"), ("ssid", "Home\0x"):
        assert bare(session.post("/api/updateWiFiSettings", json={**body, member: value})) == (
            400, "invalid request parameters"), (member, value)
    assert host.runs() == []

    reply = session.post("/api/updateWiFiSettings", json=body)
    assert bare(reply) == (200, {"code": 0})
    profile = host.host_file(f"{PROFILES}/velmorhub-wifi.nmconnection").read_text()
    ssid_bytes = ";".join(str(byte) for byte in b" My Home;5G") + ";"
    assert f"ssid={ssid_bytes}\nhidden=true\n" in profile
    assert "psk=pass phrase\\s\n" in profile and "method=auto\n" in profile
    assert "address1" not in profile
    assert hub.path("/var/opt/loomix/resolan/apflag").read_text() == "ap=1\n"
    assert ["-t", "1", "-m", "systemctl", "disable", "hostapd"] in host.calls("nsenter")
    wait_for_reboot(host)


def test_a_failing_wifi_script_answers_its_status_and_the_hub_still_restarts(hub, host):
    hub.env["NMCLI_STATUS"] = "3"
    session = start_hub(hub, "velmorhub")
    reply = session.post("/api/updateWiFiSettings",
                         json={"ssid": "Home", "password": "", "method": "auto"})
    assert bare(reply) == (200, {"code": 3})
    wait_for_reboot(host)


def test_the_country_and_the_networks_in_reach(hub, host):
    session = start_hub(hub, "velmorhub")
    country = session.get("/api/getWiFiCountry").json()
    assert country == {"current": "Japan",
                       "availables": ["Germany", "Japan", "United Kingdom", "United States"]}

    assert bare(session.post("/api/setWiFiCountry", json={"country": "France"})) == (
        400, "invalid request parameters")
    wait_for(lambda: "no such country code, France" in hub.log("coordinator"), "the log line")
    assert bare(session.post("/api/setWiFiCountry", json={})) == (400, "invalid request parameters")
    assert bare(session.post("/api/setWiFiCountry", json={"country": "Japan\nforged line"})) == (
        400, "invalid request parameters")
    wait_for(lambda: "country holds a control character" in hub.log("coordinator"), "the log line")
    assert not [line for line in hub.log("coordinator").splitlines()
                if line.startswith("forged line")]
    assert ["reg", "set", "DE"] not in host.calls("iw")
    changed = session.post("/api/setWiFiCountry", json={"country": "Germany"})
    assert (changed.status_code, changed.text) == (200, "null")
    assert ["reg", "set", "DE"] in host.calls("iw")
    wait_for_reboot(host)

    # "My Home" is offered whole and once; "My" is a network of its own.
    assert session.get("/api/listESSIDs").json() == ["Office", "My", "My Home"]
    assert ["dev", "wlan0", "scan"] in host.calls("iw")

    # As an access point the radio cannot scan; the scripts' last list stands in.
    hub.write("/var/opt/loomix/resolan/apflag", "AP=0\n")
    assert session.get("/api/listESSIDs").status_code == 500
    hub.write("/var/opt/loomix/resolan/wifiscan.txt", "BSS x\n signal: -20 dBm\n SSID: Stored\n")
    host.forget()
    assert session.get("/api/listESSIDs").json() == ["Stored"]
    assert host.runs() == []
    # The access point's own settings, from the status file that the scripts left.
    settings = session.get("/api/getNICSettings").json()
    assert (settings["apMode"], settings["type"], settings["method"]) == (True, "wifi", "")


def test_lte_mode_its_services_and_its_apns_on_the_second_generation(hub, host):
    state = hub.path("/var/opt/loomix/resolan")
    session = start_hub(hub, "velmorhub2")
    settings = session.get("/api/getNICSettings").json()
    assert settings["type"] == "wired" and settings["lteMode"] is False
    assert settings["registeredAPNs"] == ["Example Data", "Example Mobile"]
    assert settings["preinstalledAPNs"] == ["Example Data", "Example Mobile"]

    assert bare(session.post("/api/updateLTESettings", json={"selectedAPN": "x"})) == (
        400, "missing lteMode")
    for member in "selectedAPN", "ssid", "password":
        refused = session.post("/api/updateLTESettings", json={"lteMode": True, member: "a\0b"})
        assert bare(refused) == (400, "invalid request parameters"), member
    # An SSID longer than the access point takes is refused; one that it takes is kept.
    for ssid in ("S" * 33, "S" * 70_000):
        refused = session.post("/api/updateLTESettings", json={"lteMode": False, "ssid": ssid})
        assert bare(refused) == (400, "invalid request parameters")
    assert not (state / "apmode.conf").exists()
    longest = session.post("/api/updateLTESettings", json={"lteMode": False, "ssid": "S" * 32})
    assert bare(longest) == (200, "OK")
    assert (state / "apmode.conf").read_text() == "lte-ssid " + "S" * 32 + "\n"
    (state / "apmode.conf").unlink()
    wait_for_reboot(host)
    host.forget()
    changed = session.post("/api/updateLTESettings", json={
        "lteMode": True, "selectedAPN": "Example Data", "ssid": "Hub  Spot",
        "password": "spot secret", "openMQTT": True})
    assert bare(changed) == (200, "OK")
    assert (state / "apmode.conf").read_text() == (
        "apn Example Data\nlte-ssid Hub  Spot\nlte-psk spot secret\nopen-mqtt true\n")
    assert (state / "lteflag").read_text() == "lte=1\n"
    assert ["-t", "1", "-m", "systemctl", "enable", "vhubltecon"] in host.calls("nsenter")
    wait_for_reboot(host)

    # In LTE mode: the hotspot's settings, the modem's status, then the link once it has an address.
    (host.folder / "systemctl.state").write_text("active\n")
    (state / "wifidev.stat").write_text("wlan0: flags=4163\n inet 192.168.4.1\nnameserver 1.1.1.1\n")
    (state / "ltecon.stat").write_text("csq=18\nstat=searching\n")
    settings = session.get("/api/getNICSettings").json()
    assert {key: settings.get(key) for key in
            ("apMode", "type", "ssid", "method", "address", "lteStatus", "lteStrength",
             "selectedAPN", "openMQTT", "wan")} == {
        "apMode": False, "type": "", "ssid": "Hub  Spot", "method": "manual",
        "address": "192.168.4.1", "lteStatus": "searching", "lteStrength": 18,
        "selectedAPN": "Example Data", "openMQTT": True, "wan": None}
    (state / "ltedev.stat").write_text("wwan0: flags=4305\n inet 10.160.1.2\ndefault via 10.160.1.1\n")
    settings = session.get("/api/getNICSettings").json()
    assert settings["lteStatus"] == "connected"
    assert settings["wan"] == {"method": "auto", "address": "10.160.1.2", "gateway": "10.160.1.1"}
    assert session.get("/api/getNICEnabled").json() == {"wifi": False, "wired": False}

    host.forget()
    ports = session.post("/api/updateLTEPortSettings", json={"openCoord": True, "openMQTT": True})
    assert bare(ports) == (200, "OK")
    assert host.calls("iptables") == [
        ["-C", "INPUT", "-i", "wwan0", "-p", "tcp", "--dport", "443", "-j", "ACCEPT"],
        ["-I", "INPUT", "-i", "wwan0", "-p", "tcp", "--dport", "443", "-j", "ACCEPT"]]
    assert "open-coord true\n" in (state / "apmode.conf").read_text()
    # The script keeps the hotspot's passphrase in a file of its owner's alone.
    assert "lte-psk spot secret\n" in (state / "apmode.conf").read_text()
    assert (state / "apmode.conf").stat().st_mode & 0o777 == 0o600
    assert sorted(path.name for path in state.glob("apmode*")) == ["apmode.conf"]
    assert REBOOT not in host.calls("nsenter")

    host.forget()
    assert bare(session.post("/api/connectLTE", json={})) == (200, "OK")
    assert bare(session.post("/api/connectLTE", json={"connect": False})) == (200, "OK")
    assert host.calls("systemctl") == [["restart", "vhubltecon"], ["stop", "vhubltecon"]]
    status, message = bare(session.post("/api/connectLTE", data="[1"))
    assert status == 400 and message.startswith("invalid request parameters, ")


def test_users_apns_are_kept_apart_from_the_preinstalled_ones(hub, host):
    session = start_hub(hub, "velmorhub2")
    preinstalled = session.post("/api/getLTEAPN", json={"name": "exampledata"}).json()
    assert preinstalled == {"apn name": "Example Data", "apn": "data.example", "usrname": "user",
                            "password": "user", "auth": "CHAP", "preinstalled": True}
    original = hub.path("/home/velmor/eg25g/eg25gctl.json").read_text()
    assert bare(session.post("/api/updateLTEAPN", json={**preinstalled, "apn": "x"})) == (
        403, "operation not allowed")
    assert bare(session.post("/api/deleteLTEAPN", json={"name": "EXAMPLE MOBILE"})) == (
        403, "operation not allowed")
    assert hub.path("/home/velmor/eg25g/eg25gctl.json").read_text() == original

    for body, message in [({"apn": "a"}, "missing 'apn name'"),
                          ({"apn name": "a"}, "missing 'apn'"),
                          ({"apn name": "../x", "apn": "a"}, "invalid request parameters")]:
        assert bare(session.post("/api/updateLTEAPN", json=body)) == (400, message)
    # A name that cannot become its own file is refused before the list is written.
    for name in ("a\nb", "a\0b", "x" * 300):
        assert bare(session.post("/api/updateLTEAPN", json={"apn name": name, "apn": "a"})) == (
            400, "invalid request parameters"), name
        assert bare(session.post("/api/deleteLTEAPN", json={"name": name})) == (
            400, "invalid request parameters"), name
    listed = json.loads(hub.path("/home/velmor/eg25g/eg25gctl.json").read_text())["apn list"]
    assert [apn["apn name"] for apn in listed] == ["Example Mobile", "Example Data"]
    mine = {"apn name": "My APN", "apn": "mine.example", "usrname": "me", "password": "pw",
            "auth": "PAP"}
    assert bare(session.post("/api/updateLTEAPN", json=mine)) == (200, "OK")
    own = hub.path("/home/velmor/eg25g/customAPN/MYAPN.json")
    assert json.loads(own.read_text()) == mine
    assert session.post("/api/getLTEAPN", json={"name": "my apn"}).json() == mine
    listed = json.loads(hub.path("/home/velmor/eg25g/eg25gctl.json").read_text())["apn list"]
    assert [apn["apn name"] for apn in listed] == ["Example Mobile", "Example Data", "My APN"]

    assert bare(session.post("/api/deleteLTEAPN", json={"name": "MyAPN"})) == (200, "OK")
    assert not own.exists()
    assert bare(session.post("/api/getLTEAPN", json={"name": "My APN"})) == (404, "not found")
    assert bare(session.post("/api/deleteLTEAPN", json={"name": "nobody"})) == (200, "OK")
    assert bare(session.post("/api/getLTEAPN", json={"name": ""})) == (400, "missing name")
    assert bare(session.post("/api/deleteLTEAPN", json={})) == (400, "missing 'name'")


def test_users_who_are_not_administrators_may_look_but_not_change(hub, host):
    admin = start_hub(hub, "velmorhub2")
    assert admin.post("/api/createUser", json={"userName": "lee", "password": "lee-pass1"}).json()[
        "code"] == 200
    lee = sign_in(hub, "lee", "lee-pass1")
    for path in "/api/getNICEnabled", "/api/getNICSettings", "/api/getWiFiCountry", "/api/listESSIDs":
        reply = lee.get(path)
        assert reply.status_code == 200 and "code" not in reply.json(), (path, reply.text)
    assert lee.post("/api/getLTEAPN", json={"name": "Example Data"}).json()["apn"] == "data.example"
    host.forget()
    for path in ["/api/updateNICSettings", "/api/updateWiFiSettings", "/api/setWiFiCountry",
                 "/api/updateLTESettings", "/api/updateLTEPortSettings", "/api/connectLTE",
                 "/api/updateLTEAPN", "/api/deleteLTEAPN"]:
        reply = lee.post(path, json={"method": "auto", "lteMode": False, "country": "Japan"})
        assert (reply.status_code, reply.json()["code"], reply.json()["message"]) == (
            200, 403, "operation not allowed"), path
    assert host.runs() == []

    # The carrier's password and, in LTE mode, the hotspot's passphrase are the administrators'.
    mine = {"apn name": "Mine", "apn": "mine.example", "usrname": "me", "password": "carrier secret",
            "auth": "PAP"}
    assert bare(admin.post("/api/updateLTEAPN", json=mine)) == (200, "OK")
    assert admin.post("/api/getLTEAPN", json={"name": "Mine"}).json() == mine
    assert lee.post("/api/getLTEAPN", json={"name": "Mine"}).json() == {**mine, "password": ""}
    hub.write("/var/opt/loomix/resolan/lteflag", "lte=1\n")
    hub.write("/var/opt/loomix/resolan/apmode.conf", "lte-ssid Spot\nlte-psk spot secret\n")
    hub.write("/var/opt/loomix/resolan/wifidev.stat", "wlan0: flags=4163\n inet 192.168.4.1\n")
    assert admin.get("/api/getNICSettings").json()["password"] == "spot secret"
    settings = lee.get("/api/getNICSettings").json()
    assert settings["ssid"] == "Spot" and "password" not in settings


@pytest.mark.parametrize("kind", ["", "velmorhub"])
def test_routes_exist_only_where_the_hub_has_them(hub, host, kind):
    session = start_hub(hub, kind) if kind else (hub.start("resolan"), admin_session(hub))[1]
    hub_routes = session.get("/api/getWiFiCountry")
    lte_routes = session.post("/api/connectLTE", json={})
    assert hub_routes.status_code == (200 if kind else 404)
    assert lte_routes.status_code == 404
    # No LTE service is asked for; a hub's start only reads whether SSH is enabled.
    assert [call for call in host.calls("systemctl") if call != ["is-enabled", "ssh"]] == []


def test_the_shipped_scripts_refuse_what_they_cannot_apply(host):
    settings = host.root / "settings"
    for content in ["method manual\naddress 10.0.0.5\n", "method dhcp\n",
                    "method manual\naddress 10.0.0.5/24\ndns 10.0.0.1 x\n"]:
        settings.write_text(content)
        ran = host.run_script("wiredinit.sh", settings)
        assert ran.returncode == 2, (content, ran.stderr)
    settings.write_text("method auto\nssid \npassword secret12\n")
    assert host.run_script("wifiinit.sh", settings).returncode == 2
    for password in "short", "caf\u00e9 au lait":
        settings.write_text(f"method auto\nssid Home\npassword {password}\n")
        assert host.run_script("wifiinit.sh", settings).returncode == 2, password
    for arguments in [[], ["start", "now"], ["configFW", "open", "ssh"], ["configFW", "flip", "um"]]:
        assert host.run_script("ltemode.sh", *arguments).returncode == 2, arguments
    assert host.runs() == []
    assert not host.host_file(PROFILES).exists()


def test_ltemode_closes_what_it_opened_and_switches_the_mode_off(hub, host):
    marker = host.root / "checked"
    # The rule is in place until it has been deleted once.
    host.add("iptables", f'[ "$1" != -C ] || [ ! -e "{marker}" ] || exit 1; '
                         f'[ "$1" != -D ] || touch "{marker}"')
    hub.write("/var/opt/loomix/resolan/apmode.conf", "apn A  B\nopen-coord true\nopen-um true\n")
    closed = host.run_script("ltemode.sh", "configFW", "close", "coord")
    assert closed.returncode == 0, closed.stderr
    rule = ["INPUT", "-i", "wwan0", "-p", "tcp", "--dport", "443", "-j", "ACCEPT"]
    assert host.calls("iptables") == [["-C", *rule], ["-D", *rule], ["-C", *rule]]
    assert hub.path("/var/opt/loomix/resolan/apmode.conf").read_text() == (
        "apn A  B\nopen-um true\n")

    stopped = host.run_script("ltemode.sh", "stop")
    assert stopped.returncode == 0, stopped.stderr
    assert ["-t", "1", "-m", "systemctl", "disable", "vhubltecon"] in host.calls("nsenter")
    assert hub.path("/var/opt/loomix/resolan/lteflag").read_text() == "lte=0\n"
