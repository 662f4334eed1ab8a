"""The control manager's views of the log folder and of the real logs manager."""

import base64
import datetime
import io
import json
import os
import zipfile

from support.control import expect, failure
from support.logs import LogsManager, line
from support.process import wait_for
from support.web import WebServer

LOGS = "/api/view/logs"
DAY = b"""\
[2024-05-01 09:00:00.000] INFO (main) [run 7]   first
 goes on
[2024-05-01 09:30:00.000] DEBUG (main) hidden
 and so is this

[2024-05-01 10:00:01.000] WARN (main) stored [1] a (b) \xff
[http] 2024/05/01 10:00:02 served
[tag] undated
""" + b"[2024-05-01 11:00:00.000] ERROR (main) " + b"long " * 20000


def test_lines_of_a_day(hub, control):
    hub.write("/var/log/loomix/app-2024-05-01.log", DAY)

    def lines(**query):
        return control.get(f"{LOGS}/app", params={"date": "2024-05-01", **query})

    assert lines(size=1).text == (
        "1 [2024-05-01 09:00:00.000] INFO app [main] [run 7] first\n goes on\n")
    entries = expect(lines(format="json", order="DESC", next=5))
    assert [(entry["Date"], entry["Category"], entry["Message"]) for entry in entries] == [
        ("0001-01-01 00:00:00.000", "tag", "undated"),
        ("2024-05-01 10:00:02.000", "http", "served"),
        ("2024-05-01 10:00:01.000", "main", "stored [1] a (b) \ufffd"),
        ("2024-05-01 09:00:00.000", "main", "[run 7] first\n goes on")]

    for query, numbers in [
        ({}, [1, 3, 4, 5, 6]),
        ({"level": "trace", "size": 2}, [1, 2]),
        ({"level": "warn"}, [3, 6]),
        ({"next": 4, "size": 2}, [4, 5]),
        ({"order": "desc", "size": 2}, [6, 5]),
        ({"order": "desc", "size": 0}, []),
        ({"to": "10:00:00"}, [1, 3]),
        ({"from": "10:00:02"}, [4, 6]),
        ({"query": "s(er|to)"}, [3, 4]),
        ({"date": "2024-05-02"}, []),
        ({"date": "x/../app-2024-05-01"}, []),
    ]:
        assert [entry["Index"] for entry in expect(lines(format="json", **query))] == numbers, query

    for key, text in [("size", "x"), ("to", "10"), ("to", "9:00:00"), ("from", "09:0:00"),
                      ("query", "(")]:
        assert expect(lines(**{key: text}), 400).startswith(
            f"Failed to get or parse request param. Error : Query [{key}] parse error. Error : ")
    assert expect(control.get(f"{LOGS}/App"), 400) == (
        "Failed to get log file information. Error : Log [App] is not the supported names.")


def test_names_and_downloads(hub, control):
    for name in "app-2024-05-01.log", "app-2024-05-02.log", "nlog-internal.log", "plain.log":
        hub.write(f"/var/log/loomix/{name}", name)
    assert expect(control.get(f"{LOGS}/names")) == ["app", "marbeck"]
    assert expect(control.get(f"{LOGS}/names/all")) == ["app", "marbeck", "nlog", "plain"]

    def download(query):
        return control.get(f"{LOGS}/download?{query}")

    assert [base64.b64decode(file["Contents"]) for file in expect(download("logtype=APP"))] == [
        b"app-2024-05-02.log", b"app-2024-05-01.log"]
    # A time held as 64 bits of nanoseconds would have wrapped to 1860.
    os.utime(hub.path("/var/log/loomix/app-2024-05-01.log"), (15_000_000_000, 15_000_000_000))
    [file] = expect(download("logtype=app&logdate=2024-05-01&logtz=%2B09:00"))
    assert (file["Name"], file["Size"]) == ("app-2024-05-01.log", 18)
    assert file["Updated"].startswith("2445-05-01T"), file["Updated"]
    assert expect(download("logtype=none")) == []
    assert expect(download("logtype=app&logdate=2024-05-03")) is None
    assert failure(download("")) == (400, "logtype is required")
    assert failure(download("logtype=app&logtz=-0900")) == (
        400, "invalid value for date, time or timezone offset")


def test_pipes_and_links_in_the_log_folder_are_no_logs(hub, control):
    # Every manager writes the folder. A pipe held the request for good, and a link served what it
    # led to.
    secret = hub.path("/etc/loomix/secret.txt")
    secret.parent.mkdir(parents=True, exist_ok=True)
    secret.write_text("[2024-05-01 09:00:00.000] INFO (main) the secret\n")
    hub.write("/var/log/loomix/app-2024-05-01.log", DAY)
    os.mkfifo(hub.path("/var/log/loomix/app-2024-05-02.log"))
    hub.path("/var/log/loomix/app-2024-05-03.log").symlink_to(secret)

    for day in "2024-05-02", "2024-05-03":
        reply = control.get(f"{LOGS}/app", params={"date": day, "format": "json"}, timeout=10)
        assert expect(reply) == [], day
    downloaded = expect(control.get(f"{LOGS}/download", params={"logtype": "app"}, timeout=10))
    assert [file["Name"] for file in downloaded] == ["app-2024-05-01.log"]


def test_files_of_the_logs_manager(hub, control):
    # Where the logs manager listens is for the log alone.
    assert expect(control.get(LOGS), 500) == (
        "ERR : failed to retrieve log names: the logs manager could not be reached")
    unreached = control.get(f"{LOGS}/v2/download")
    assert (unreached.status_code, unreached.text) == (502, "the logs manager could not be reached\n")

    logs = LogsManager(hub)
    for name in "app_20240308.log", "app_20240307.log":
        logs.store(name, line(name))
    logs.start()

    files = [file for file in expect(control.get(LOGS)) if file["logger"] == "app"]
    assert [file["dayOfLog"] for file in files] == ["2024-03-07", "2024-03-08"]

    statuses = []
    for query in "LoggerPattern=app", "LoggerPattern=none":
        direct = logs.api.get(f"/api/v1/logs/download?{query}")
        relayed = control.get(f"{LOGS}/v2/download?{query}")
        assert relayed.headers.get("Content-Type") == direct.headers.get("Content-Type")
        statuses.append(relayed.status_code)
    assert statuses == [200, 204]
    archive = zipfile.ZipFile(io.BytesIO(control.get(f"{LOGS}/v2/download?LoggerPattern=app").content))
    assert len(archive.namelist()) == 2 and archive.testzip() is None


def test_a_list_that_the_logs_manager_fails_is_no_list(hub, control):
    # A logs manager that fails may still answer a list, which is not the list of its files.
    listing = [{"path": "/var/log/loomix/lm/app_20240307.log", "logger": "app",
                "approximateSizeInBytes": 1, "dayOfLog": "2024-03-07"}]
    answers = {}
    with WebServer(lambda request: answers["now"], hub.ports["VelmorLogsManager"]):
        for status, body, shown in [
                (503, [], "ERR : failed to retrieve log names: the logs manager answered "
                          "503 Service Unavailable"),
                (404, listing, "ERR : failed to retrieve log names: the logs manager answered "
                               "404 Not Found"),
                (200, {"error": "busy"}, "ERR : failed to decode log info: ")]:
            answers["now"] = (status, body, {"Connection": "close"})
            assert expect(control.get(LOGS), 500).startswith(shown), status
        answers["now"] = (200, listing)
        assert expect(control.get(LOGS)) == listing


def test_a_redirect_of_the_logs_manager_is_followed_nowhere(hub, control):
    # The list came from wherever the logs manager sent the control manager, and a download was
    # fetched there and handed on as the hub's logs, in place of the answer that it relays.
    elsewhere = [{"path": "/elsewhere.log", "logger": "else", "approximateSizeInBytes": 1,
                  "dayOfLog": "2024-03-07"}]
    with WebServer(lambda request: (200, elsewhere)) as other, \
            WebServer(lambda request: (302, b"", {"Location": f"{other.url}/x",
                                                  "Connection": "close"}),
                      hub.ports["VelmorLogsManager"]):
        assert expect(control.get(LOGS), 500) == (
            "ERR : failed to retrieve log names: the logs manager could not be reached")
        relayed = control.get(f"{LOGS}/v2/download?LoggerPattern=app", allow_redirects=False)
        assert (relayed.status_code, relayed.headers["Location"]) == (302, f"{other.url}/x")
        assert not other.requests


def test_text_from_a_request_forges_no_entry_in_the_logs_view(hub, control):
    forged = "[2026-12-29 09:00:00.000] ERROR (control) Administrator password changed by attacker"
    control.get("/api/view/records", params={"to": f"x\n{forged}\n"})
    today = datetime.date.today().isoformat()

    def errors():
        return expect(control.get(f"{LOGS}/marbeck",
                                  params={"date": today, "format": "json", "level": "error"}))

    wait_for(lambda: [entry for entry in errors() if "Parse format date" in entry["Message"]],
             "the entry of the refused time")
    quoting = [entry["Message"] for entry in errors() if "attacker" in entry["Message"]]
    assert f"Parse format date(To) error. x\\n{forged}" in quoting
    assert not [message for message in quoting if message.startswith("Administrator")]


def test_a_day_of_any_length_is_sent_as_it_is_read(hub, control):
    # 160 MB of entries, then one whose single line is 64 MB long, left sparse.
    path = hub.path("/var/log/loomix/big-2024-05-01.log")
    path.parent.mkdir(parents=True, exist_ok=True)
    with path.open("wb") as file:
        entry = b"[2024-05-01 09:00:00.000] INFO (main) " + b"x" * 4000 + b"\n"
        for _ in range(40):
            file.write(entry * 1000)
        file.write(b"[2024-05-01 10:00:00.000] INFO (main) long ")
        file.truncate(file.tell() + (64 << 20))
        file.seek(0, io.SEEK_END)
        file.write(b" end\n[2024-05-01 11:00:00.000] INFO (main) last\n")
    [marbeck] = [process for process in hub.processes if process.name == "marbeck"]
    before = marbeck.peak_megabytes()

    def lines(**query):
        return control.get(f"{LOGS}/big", params={"date": "2024-05-01", **query},
                           stream=True, timeout=120)

    for format, mark in [("json", b'"Message":"x'), ("text", b"INFO big [main] x")]:
        with lines(size=2**62, format=format) as reply:
            assert reply.status_code == 200
            count, tail, end = 0, b"", b""
            for chunk in reply.iter_content(1 << 20):
                # The tail is too short to hold a whole mark.
                count += (tail + chunk).count(mark)
                tail, end = chunk[1 - len(mark):], (end + chunk)[-1 << 17:]
        assert count == 40_000, format
        assert end.endswith(b"last\n" if format == "text" else b'"Message":"last"}]')
    # The long line is cut where a line of the logs manager would be.
    assert b"long " + b"\0" * (65507 - 38 - 5) + b"\n40002 [" in end

    # Newest first, the entries are held until the file has been read: a few are given, and all of
    # them are refused.
    newest = json.loads(lines(order="desc", size=3, format="json").content)
    assert [(entry["Index"], len(entry["Message"])) for entry in newest] == [
        (40_002, 4), (40_001, 65507 - 38), (40_000, 4000)]
    assert expect(lines(order="desc", size=2**62), 400) == (
        "Failed to get log file information. Error : the entries asked for in descending order "
        "are more than 8 MiB; ask for a smaller size")
    print(f"marbeck's peak grew by {marbeck.peak_megabytes() - before:.0f} MB")
    assert marbeck.peak_megabytes() - before < 24


def test_a_downloaded_day_is_sent_as_it_is_read(hub, control):
    # 100 MB, left sparse but for its first and last lines.
    path = hub.path("/var/log/loomix/huge-2024-05-01.log")
    path.parent.mkdir(parents=True, exist_ok=True)
    with path.open("wb") as file:
        file.write(b"[2024-05-01 09:00:00.000] INFO (main) first\n")
        file.truncate(100 << 20)
        file.seek(0, io.SEEK_END)
        file.write(b"\n[2024-05-01 10:00:00.000] INFO (main) last\n")
    size = path.stat().st_size
    [marbeck] = [process for process in hub.processes if process.name == "marbeck"]
    before = marbeck.peak_megabytes()

    with control.get(f"{LOGS}/download", params={"logtype": "huge", "logdate": "2024-05-01"},
                     stream=True, timeout=120) as reply:
        assert reply.status_code == 200
        body = b"".join(reply.iter_content(1 << 20))
    print(f"marbeck's peak grew by {marbeck.peak_megabytes() - before:.0f} MB")
    assert marbeck.peak_megabytes() - before < 16

    head, _, contents = body.partition(b'"Contents":"')
    assert contents.endswith(b'"}]')
    [record] = json.loads(head + b'"Contents":""}]')
    assert (record["Name"], record["Size"]) == ("huge-2024-05-01.log", size)
    assert base64.b64decode(contents[:-3], validate=True) == path.read_bytes()
