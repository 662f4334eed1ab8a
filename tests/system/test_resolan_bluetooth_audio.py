"""The hub's Bluetooth and sound outputs through the administration service on a hub: a scripted
interactive stand-in of the host's Bluetooth shell behind a stand-in nsenter, the shipped audio
script over stand-ins of ALSA's programs, and a stand-in container engine for the restarts of the
managers. The service's waits are shortened."""

import json
import shutil
from pathlib import Path

import pytest

from support.host import StandInHost
from support.process import wait_for
from support.resolan import admin_session
from test_asoundctl import CARDS

STANDINS = Path(__file__).parents[1] / "support/standins"

SHOW = "Controller 00:11:22:33:44:55 (public)\n\tPowered: yes\n\tDiscovering: no\n"
DEVICES = "Device 11:22:33:44:55:66 Keyboard K380\nDevice AA:BB:CC:DD:EE:01 AA-BB-CC-DD-EE-01\n"
KEYBOARD = "\tName: Keyboard K380\n\tIcon: input-keyboard\n\tPaired: no\n\tConnected: no\n"


@pytest.fixture
def host(hub):
    host = StandInHost(hub.root)
    # An nsenter that leaves the standard input to the interactive shell.
    shutil.copy(STANDINS / "nsenter", host.folder / "nsenter")
    programs = hub.path("/host-programs")
    programs.mkdir()
    shutil.copy(STANDINS / "bluetoothctl", programs / "bluetoothctl")
    host.bluetooth = hub.path("/bluetooth")
    host.bluetooth.mkdir()
    for name, text in ("show", SHOW), ("devices", DEVICES), ("info-11:22:33:44:55:66", KEYBOARD):
        (host.bluetooth / name).write_text(text)
    host.add("docker", 'echo "$2"')
    host.add("aplay", f"cat <<'END'\n{CARDS}END")
    host.add("speaker-test")
    hub.env.update(host.environment())
    hub.env.update({"HOST_PROGRAMS": str(programs), "BLUETOOTH": str(host.bluetooth),
                    "HOST_WAIT_PERCENT": "40"})
    host.host_file("etc/velmorhub.txt").parent.mkdir(parents=True)
    host.host_file("etc/velmorhub.txt").write_text("velmorhub2\n")
    # The managers' containers are set up, so that they are restarted.
    hub.write("/var/opt/loomix/resolan/dockerinit.stage", "")
    return host


@pytest.fixture
def admin(hub, host):
    hub.start("resolan")
    return admin_session(hub)


def shell_record(host):
    return (host.bluetooth / "record").read_text().splitlines()


def test_bluetooth_lists_scans_pairs_with_a_pin_and_switches_advertising(hub, host, admin):
    listed = admin.get("/api/getBluetooth")
    assert listed.status_code == 200, listed.text
    assert listed.json() == {"useBLEAdvertise": False, "power": True, "scan": False, "devices": [
        {"name": "Keyboard K380", "addr": "11:22:33:44:55:66", "icon": "input-keyboard",
         "paired": False, "trusted": False, "connected": False}]}
    assert shell_record(host) == ["start --agent=NoInputNoOutput", "default-agent", "show",
                                  "devices", "info 11:22:33:44:55:66", "exit"]

    assert admin.post("/api/setBLEAdvertise", json={"use": True}).json() == "success"
    config = json.loads(hub.path("/etc/loomix/wembrel/config/BleConfig.json").read_text())
    assert config["ContinuousScanEnabled"] is True
    assert any("loomix-bltm-1" in call for call in host.calls("docker"))
    assert admin.get("/api/getBluetooth").json()["useBLEAdvertise"] is True

    scanning = admin.post("/api/scanBluetooth", json={"enabled": True}).json()
    assert scanning["scan"] is True
    # The shell runs on while it scans, and the stand-in records each line as it reads it: on a
    # busy machine it may still be reading the listing's lines when the reply is in.
    wait_for(lambda: shell_record(host)[-2:] == ["devices", "info 11:22:33:44:55:66"],
             "the scan's listing")

    (host.bluetooth / "pair").write_text("Attempting to pair\n[agent] PIN code: 093451\n")
    paired = admin.post("/api/connectBluetooth", json={"addr": "11:22:33:44:55:66",
                                                       "icon": "input-keyboard"})
    assert paired.json() == {"useBLEAdvertise": False, "power": True, "scan": False,
                             "enterPIN": "093451", "devices": None}
    # The scanning shell gives way to one with the keyboard's agent, which runs on.
    assert shell_record(host)[-5:] == ["exit", "start --agent=DisplayYesNo", "default-agent",
                                       "show", "pair 11:22:33:44:55:66"]

    refused = admin.post("/api/connectBluetooth", json={"addr": "11:22:33:44:55:66\nremove x"})
    assert (refused.status_code, refused.json()) == (400, "invalid request parameters")


def test_sound_outputs_through_the_shipped_script(hub, host, admin):
    listed = admin.get("/api/audioDevices")
    assert listed.status_code == 200, listed.text
    assert listed.json() == [
        {"Index": 0, "Name": "PCH,0", "Description": "HDA Intel PCH - ALC892 Analog",
         "Default": True},
        {"Index": 1, "Name": "Speaker,3", "Description": "USB, Speaker - USB Audio",
         "Default": False}]

    chosen = admin.post("/api/audioDevices/use", json={"Name": "Speaker,3"})
    assert chosen.json() == {"Index": 1, "Name": "Speaker,3",
                             "Description": "USB, Speaker - USB Audio", "Default": True}
    assert any("loomix-acm-1" in call for call in host.calls("docker"))
    assert 'slave.pcm "hw:Speaker,3"' in host.host_file("etc/asound.conf").read_text()

    missing = admin.post("/api/audioDevices/test", json={"Name": "HDMI,0"})
    assert missing.status_code == 404
    assert missing.json().startswith('Audio device "HDMI,0" not found.')
    assert host.calls("speaker-test") == []
