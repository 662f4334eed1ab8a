"""The logs manager as a process: settings, datagrams into daily files, logging configuration."""

import contextlib
import datetime
import json
import os
import random
import re
import signal
import socket
import sqlite3
import subprocess

import pytest

from support.logs import DEBUG, INFO, NAME, OFFSET, LogsManager, line
from support.namespace import isolated
from support.process import free_port, is_listening, wait_for
from support.zigbee_v2 import DongleV2
from test_faults import fill, small_disk


@pytest.fixture
def logs(hub):
    return LogsManager(hub)


def logger(logs, *arguments):
    subprocess.run(["logger", "--udp", "-n", "127.0.0.1", "-P", str(logs.port), *arguments],
                   check=True, env={"TZ": "Asia/Tokyo", "PATH": "/usr/bin"})


def edit_config(logs, change):
    config = json.loads(logs.config.read_text())
    change(config)
    logs.config.write_text(json.dumps(config))


@pytest.mark.parametrize("switch", ["--version", "-v", "verison"])
def test_version_switch_starts_nothing(logs, switch):
    result = logs.hub.run(NAME, switch)
    assert (result.returncode, result.stdout, result.stderr) == (0, "1.0.0.0\n", "")
    assert not logs.folder.exists()


def test_first_start_and_orderly_stop(logs):
    logs.start("-V", "unknown")
    entries = [line(number) for number in range(100)]
    # Frozen, so that the entries are still in the socket when the request to stop is seen.
    logs.process.popen.send_signal(signal.SIGSTOP)
    logs.send(*entries)
    logs.process.popen.terminate()
    assert logs.process.stop(signal.SIGCONT) == 0

    assert logs.lines("app_*") == entries
    assert logs.config.exists()
    own = logs.own_log().split("\n")
    assert re.fullmatch(
        r"<14>1 [-\d]{10}T[:\d]{8}\.\d{7}\+09:00 \S+ VelmorLogsManager \d+ - "
        r'\[velmor@00000 source="VelmorLogManager"\] Starting VelmorLogManager', own[0])
    assert (f'addr="127.0.0.1" port="{logs.port}"] Starting as UDP Server on 127.0.0.1:{logs.port}'
            in logs.own_log())
    assert own[-1].endswith("] Finished executing")
    assert f"2024-03-07 12:00:00.0000 Syslogger Warn {line(7)}\n" in logs.process.output()
    with contextlib.closing(sqlite3.connect(logs.folder / "velmorlogs.sqlite")) as database:
        assert len(database.execute("PRAGMA table_info(Syslogs)").fetchall()) == 21
        assert len(database.execute("PRAGMA index_list(Syslogs)").fetchall()) == 4


def test_entries_of_util_linux_logger(logs):
    logs.start()
    logger(logs, "--rfc5424=notq", "-t", "modern", "-p", "local5.err", "--msgid", "Http",
           "--sd-id", "zoo@123", "--sd-param", r'name="a\"b\]"', "héllo")
    logger(logs, "--rfc3164", "--id=7", "-t", "classic", "-p", "user.warning", "old style")

    assert re.fullmatch(r'<171>1 \S+\.\d{3}Z \S+ modern - Http \[zoo@123 name="a\\"b\\\]"\] héllo',
                        logs.wait_for_lines("modern_*")[0])
    classic = re.fullmatch(r"<12>1 (\S+) \S+ classic 7 - -  old style",
                           logs.wait_for_lines("classic_*")[0])
    age = datetime.datetime.now(OFFSET) - datetime.datetime.fromisoformat(classic[1])
    assert abs(age.total_seconds()) < 120
    assert logs.messages("modern") == ["héllo"]


def test_entries_of_a_program_of_the_hub(logs):
    logs.start()
    with DongleV2() as dongle:
        logs.hub.run("pimbrel", "dongle", "exec", "-op", "upgrade-firmware", "-dev", dongle.path,
                     "-in", logs.hub.write("image.bin", b""))
    logs.wait_for_lines("pimbrel_*")

    entry = logs.api.get("/api/v1/logs/pimbrel?minimumLogLevel=debug").json()["items"][0]
    assert entry["Message"] == "SUCCESS"
    assert set(entry["StructuredData"]) == {"velmor@000000", "timeQuality", "origin", "meta"}


def test_file_is_chosen_by_source_and_local_day(logs):
    logs.start()
    logs.send("no priority", line("dropped", DEBUG),
              line("late", time="2025-03-04T23:59:59.999999+09:00"),
              line("early", time="2025-03-04T15:00:01Z"),
              line("confined", app="../x"), "<13>plain")

    assert logs.wait_for_lines("<unknown>_*")[0].endswith("Z - <unknown> - - -  plain")
    assert logs.lines("app_20250304.log") == [line("late", time="2025-03-04T14:59:59.999Z")]
    assert logs.lines("app_20250305.log") == [line("early", time="2025-03-04T15:00:01.000Z")]
    assert logs.lines("app_20240307.log") == []
    assert logs.lines(".._x_20240307.log") == [line("confined", app="../x")]


def test_forged_dates_leave_the_genuine_files_of_a_source(logs):
    today = datetime.datetime.now(OFFSET).date()
    genuine = [f"victim_{today - datetime.timedelta(days=back):%Y%m%d}.log" for back in (3, 2, 1)]
    for name in genuine:
        logs.store(name, line("genuine", app="victim"))
    logs.start()
    logs.send(*(line(f"forged {day}", app="victim", time=f"{day.isoformat()}T00:00:00.000Z")
                for day in (datetime.date(2030, 1, 1) + datetime.timedelta(days=n)
                            for n in range(101))))
    logs.send(line("now", app="victim", time=datetime.datetime.now(datetime.timezone.utc)
                   .strftime("%Y-%m-%dT%H:%M:%S.000Z")))
    todays = f"victim_{today:%Y%m%d}.log"
    logs.wait_for_lines(todays, 102)

    assert sorted(path.name for path in logs.folder.glob("victim_*")) == genuine + [todays]
    assert sum(1 for text in logs.lines(todays) if "forged" in text) == 101


def test_new_sources_past_their_number_share_one_file(logs):
    """3,000 datagrams, each with a new APP-NAME, had made 3,000 files."""
    logs.start()
    for batch in range(30):
        logs.send(*(line("hello", app=f"source{batch * 100 + n}") for n in range(100)))
        if batch > 0:
            logs.wait_for_lines("<other>_*", batch * 100)
    own = {path.name for path in logs.folder.glob("source*_*.log")}
    assert len(own) == 100
    assert len(logs.lines("<other>_*")) == 2900
    assert all(text.endswith(" hello") and " source" in text for text in logs.lines("<other>_*"))


def test_no_datagram_makes_a_file_unreadable(logs):
    logs.start()
    head = line("").encode()
    longest = head + "é".encode() * ((65507 - len(head)) // 2)
    logs.send(longest, head + b"\xff" * 60000, line(f"one\r\n{line('forged')}\n"), b"")
    noise = random.Random(1)

    def damaged():
        datagram = bytearray(line("noise", app="noisy", key="value").encode())
        for position in noise.sample(range(len(datagram)), 4):
            datagram[position] = noise.choice(b'\0\n\r"[]=\\ <>9\xff\xe2')
        return bytes(datagram)

    for burst in range(1, 11):
        logs.send(*(damaged() for _ in range(50)), line(burst, app="marker"))
        logs.wait_for_lines("marker_*", burst)

    messages = logs.messages("app", order="asc")
    assert [set(message) for message in messages[:2]] == [{"é"}, {"\ufffd"}]
    assert messages[2:] == [f"one\\r\\n{line('forged')}"]
    assert logs.messages("app") == messages[::-1]
    assert logs.api.get("/api/vlegacy/logs/download?logtype=.").status_code == 200


def test_later_sources_of_the_host_configuration_win(logs):
    port = free_port()
    elsewhere = logs.hub.path("/elsewhere")
    logs.hub.write("appsettings.json", {"networkport": 1, "LogsDSN": "first.sqlite"})
    logs.hub.write(f"{NAME}.settings.Production.json", {"LogsDSN": "last.sqlite"})
    process = logs.hub.start(NAME, "--NETWORKPORT", port, "--NetworkAddress=127.0.0.1", wait=False,
                             env={"NetworkPort": "2", "logsdirectory": str(elsewhere)})
    process.wait_for(lambda: is_listening(port), "the port")

    assert [file.name for file in (elsewhere / "lm").iterdir()] == ["last.sqlite"]
    assert "Starting VelmorLogManager" in logs.own_log()


@pytest.mark.parametrize("argument, report", [
    ("ListenType=1", "Listen Types other than UDP are not yet supported"),
    ("NetworkPort=many", "Error running application|"),
    ("NetworkAddress=192.0.2.1", "Error starting UDP server|"),
])
def test_failed_start(logs, argument, report):
    assert logs.hub.run(NAME, argument).returncode == 1
    assert report in logs.own_log()


def test_ingestion_goes_on_without_the_management_port_and_database(logs):
    with socket.create_server(("127.0.0.1", logs.port)):
        logs.start("LogsDSN=/no/such/folder/db")
        logs.send(line("still here"))
        logs.wait_for_lines("app_*")
    assert "Error running Management Server|" in logs.own_log()
    assert "Failed to initialize database" in logs.process.output()
    assert "Failed to initialize database" not in logs.own_log()


def test_falls_back_to_the_folders_of_the_user(logs):
    logs.config.write_text("broken")
    root = logs.hub.root
    home = {"XDG_CONFIG_HOME": f" {root}/config ", "XDG_DATA_HOME": f"{root}/data"}
    logs.start(env=home)
    assert logs.api.get("/api/v1/config").json()["LogsDirectory"] == f"{root}/data/Loomix/logs"
    logs.process.stop()

    logs.hub.write("config/Loomix/conf/logging.config", "broken too")
    assert logs.hub.run(NAME, env=home).returncode == 255


def test_logging_configuration_drives_the_routing(logs):
    def health():
        return logs.api.put("/api/v1/health").json()["serviceState"]["value"]

    logs.start()
    edit_config(logs, lambda config: config["rules"][-1].update(minimumLevel="Warn"))
    logs.process.wait_for(lambda: health() == "down", "the edit to be noticed")

    logs.config.write_text("{")
    reply = logs.api.post("/api/v1/config/reload")
    assert (reply.status_code, reply.headers["Content-Type"]) == (500, "application/problem+json")
    assert reply.json()["detail"].startswith(
        "An unknown error occurred while handling the reload request: ")
    assert "Failed to reload configuration: " in logs.own_log()

    # A pipe in the file's place, in a folder that the hub's other programs write, is refused: it
    # held the reload, and every entry with it, for as long as nobody wrote into it.
    logs.config.unlink()
    os.mkfifo(logs.config)
    reply = logs.api.post("/api/v1/config/reload", timeout=10)
    assert reply.status_code == 500
    assert "not a regular file" in reply.json()["detail"]

    logs.config.unlink()
    reply = logs.api.post("/api/v1/config/reload")
    assert (reply.status_code, reply.content) == (200, b"")
    assert logs.config.exists()
    logs.send(line("routed again", INFO))
    logs.wait_for_lines("app_*")
    assert "Successfully reloaded the Configuration" in logs.own_log()


def test_nothing_planted_at_a_file_name_holds_the_entries(logs):
    # The hub's other programs write the folders of the day's files and of the diagnostics file: a
    # pipe at the latter held the first failure's note, and every entry and request behind it, for
    # good, and the process's stop with them.
    logs.start()
    os.mkfifo(logs.hub.path("/opt/loomix/velmor-logs-manager-logging-internal.log"))
    os.mkfifo(logs.folder / "pipe_20240307.log")

    logs.send(line("refused", app="pipe"), line("written"))
    logs.wait_for_lines("app_*")
    assert logs.process.stop() == 0


@isolated
def test_an_entry_cut_short_by_a_full_disk_leaves_no_part_behind(hub):
    """An entry of which a full disk took 12 kB once stayed in the day's file without its end, and
    the next entry, written once there was room, continued its line and was lost in it."""
    small_disk(hub, "/var/log/loomix")
    logs = LogsManager(hub).start()
    diagnostics = hub.path("/opt/loomix/velmor-logs-manager-logging-internal.log")
    logs.send(line("first"))
    logs.wait_for_lines("app_*")
    filler = fill(logs.folder)
    os.truncate(filler, filler.stat().st_size - 8192)
    logs.send(line("x" * 30000))
    wait_for(lambda: diagnostics.exists() and "app_" in diagnostics.read_text(), "the failure")
    filler.unlink()
    logs.send(line("after"))
    assert logs.wait_for_lines("app_*", 2) == [line("first"), line("after")]
