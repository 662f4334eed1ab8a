"""The shell that the JSON-configured managers share, and its log as a real syslog daemon reads it."""

import base64
import json
import re
import signal
import socket
from concurrent.futures import ThreadPoolExecutor

import pytest
from cryptography.hazmat.primitives.ciphers.aead import AESGCM

from support.hub import Api
from support.process import Process, free_port, is_listening

RSYSLOG_CONFIGURATION = r"""
global(maxMessageSize="128k" workDirectory="{folder}")
module(load="imudp")
module(load="mmpstrucdata")
input(type="imudp" address="127.0.0.1" port="{port}" rcvbufSize="1m")
template(name="fields" type="string" string="%jsonmesg%\n")
action(type="mmpstrucdata" sd_name.lowercase="off")
action(type="omfile" file="{folder}/received" template="fields")
"""


def start(hub, **env):
    rig = hub.start("manager_rig", env=env)
    rig.wait_for(lambda: "Rig started" in hub.log("rig"), "the start")
    return rig


@pytest.fixture
def received(hub):
    """Runs rsyslog in the logs manager's place; gives a function that lists what it has parsed."""
    port = hub.ports["VelmorLogsManager"]
    output = hub.write("received", "")
    configuration = hub.write("rsyslog.conf", RSYSLOG_CONFIGURATION.format(folder=hub.root, port=port))

    def messages():
        whole_lines = output.read_bytes().split(b"\n")[:-1]
        return [json.loads(line) for line in whole_lines]

    def takes_datagrams():
        with socket.socket(type=socket.SOCK_DGRAM) as probe:
            probe.sendto(b"<14>1 - - probe - - - hello", ("127.0.0.1", port))
        return messages()

    command = ["/usr/sbin/rsyslogd", "-n", "-f", configuration, "-i", hub.path("rsyslog.pid")]
    with Process(command, hub.path("rsyslog.out")) as rsyslog:
        rsyslog.wait_for(takes_datagrams, "a first message")
        yield lambda: [message for message in messages() if message["app-name"] != "probe"]


def test_rsyslog_parses_the_datagrams(hub, received):
    rig = start(hub, TZ="Asia/Kolkata")
    api = hub.api("pellory")
    api.post("/log", params={"field": 'a"\\]日'}, data="two\nlines")
    long_message = "日本語x" * 10_000
    api.post("/log", data=long_message.encode())
    rig.wait_for(lambda: len(received()) == 4, "every datagram")

    _, started, short, *parts = received()
    assert (started["msg"], started["syslogseverity"]) == ("Rig started", "6")
    assert {key: short[key] for key in ("syslogfacility", "syslogseverity", "app-name", "procid", "msgid", "msg")} == {
        "syslogfacility": "21", "syslogseverity": "4", "app-name": "VelmorVideoManager",
        "procid": str(rig.pid), "msgid": "rig", "msg": r"two\nlines"}

    elements = short["$!"]["rfc5424-sd"]
    assert elements["meta"] == {"sequenceId": "3"}
    assert elements["origin"]["swVersion"] == hub.run("manager_rig", "-v").stdout
    assert elements["velmor@000000"] == {
        "category": "test.rig", "field": 'a"\\]日', "tz": "+05:30", "velmorSyslogVersion": "1"}

    # An entry is cut at the log's bound, so that the long message comes in one datagram, cut at a
    # character's end; the splitting of what is longer than a datagram is the appender's own test.
    (long,) = parts
    shown, end = long["msg"].rsplit(" [... ", 1)
    assert end == f"{len(long_message.encode())} bytes in all]"
    assert long_message.startswith(shown) and 16 * 1024 - 4 < len(shown.encode()) <= 16 * 1024


def test_command_line(hub):
    unit = hub.path("/etc/systemd/system/VelmorVideoManager.service")
    assert re.fullmatch(r"\d+\.\d+\.\d+-\d+", hub.run("manager_rig", "-version", "install").stdout)
    assert hub.run("manager_rig", "-x").returncode == 2
    assert not unit.exists()

    assert hub.run("manager_rig", "install", "-v").stdout == "Succeeded (install)\n"
    assert "manager_rig" in unit.read_text()
    assert "below LOOMIX_ROOT" in hub.run("manager_rig", "stop").stdout
    assert hub.run("manager_rig", "uninstall").stdout == "Succeeded (uninstall)\n"

    unknown = hub.run("manager_rig", "fly")
    assert (unknown.returncode, unknown.stdout) == (
        0, "Failed (fly) : Failed to fly Velmor Rig: Unknown action fly\n")


def test_reads_the_file_that_env_names_and_skips_only_its_bad_members(hub):
    port = free_port()
    hub.write("/etc/loomix/rig/config.json", {"Log": {"Level": "FATAL"}})
    hub.write("/etc/loomix/rig/config.dev.json",
              {"Log": [{}], "listen": {"HttpsPort": 70000, "HttpOn": True, "HttpPort": port}})
    rig = start(hub, ENV="dev")

    assert rig.output().startswith("JSON error: ")
    for api in hub.api("pellory"), Api(f"http://127.0.0.1:{port}", hub.certificate):
        assert api.get("/health").json()["ServiceState"] == "up"


def test_goes_on_without_a_listener_but_not_after_a_failed_start(hub):
    hub.key.unlink()
    rig = start(hub)
    assert not is_listening(hub.ports["pellory"])
    assert "loomix.key: no such file or directory" in hub.log("rig")
    assert rig.stop() == 0

    hub.path("/etc/loomix/secrets/federation.conf").unlink()
    failed = hub.run("manager_rig")
    assert failed.returncode == 1
    assert f"FATAL (rig) {failed.stderr}" in hub.log("rig")


@pytest.mark.parametrize("number", [signal.SIGINT, signal.SIGTERM])
def test_stops_in_order_with_a_request_that_would_never_end(hub, number):
    rig = start(hub)
    with ThreadPoolExecutor() as pool:
        pool.submit(hub.api("pellory").get, "/wait")
        rig.wait_for(lambda: "waiting" in hub.log("rig"), "the request")
        assert rig.stop(number) == 0
    assert re.search(r"waited\n.*INFO \(rig\) Rig stopped\n$", hub.log("rig"), re.DOTALL)


def test_encrypts_with_the_key_that_init_made(hub):
    start(hub)
    sealed = base64.b64decode(hub.api("pellory").post("/encrypt", data="hunter2").json())
    secrets = hub.path("/etc/loomix/secrets/hub.conf").read_text()
    key = base64.b64decode(re.search(r"^PlatformKey=(.*)", secrets, re.MULTILINE)[1])
    assert AESGCM(key).decrypt(sealed[:12], sealed[12:], None) == b"hunter2"
