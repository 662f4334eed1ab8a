"""The management API of the logs manager, on prepared log files."""

import base64
import concurrent.futures
import datetime
import http.client
import io
import json
import re
import socket
import subprocess
import time
import zipfile

import pytest
import requests

from support.hub import Hub, faked_clock, memory_factor
from support.logs import ALERT, CRITICAL, ERROR, INFO, NAME, OFFSET, WARN, LogsManager, line
from support.process import peak_memory

DAY = "date=2024-03-07"
MIB = 1 << 20


@pytest.fixture(scope="module")
def logs():
    with Hub() as hub:
        manager = LogsManager(hub)
        manager.store("app_20240306.log", line("eve", time="2024-03-06T03:00:00.000Z"))
        manager.store("app_20240307.log",
                      line("info", INFO),
                      "no entry",
                      line("disk error", ERROR, executionId="run1", actionId="a"),
                      line("fatal", CRITICAL))
        manager.store("app_20240307_2.log", line("<é>", WARN, "2024-03-07T08:15:02.0056Z",
                                                 executionId="run2"))
        manager.store("app_20240307_10.log", line("alert", ALERT, category="x"))
        manager.store("sub/other_20240307.log", line("other", app="other"))
        manager.store("other_20240307.log", line("twin", app="other"))
        manager.store("notes.log", "not a log file")
        manager.store("damaged_20240101.log").write_bytes(line("x").encode() + b"\xff.\n")
        yield manager.start()


def test_routing(logs):
    for method, path, status, allow in [
        ("GET", "/API/V1/Logs/", 200, None),
        ("GET", "/api/v1/logs/test", 200, None),
        ("GET", "/api//v1/logs", 404, None),
        ("GET", "/openapi/v1.json", 404, None),
        ("GET", "/api/v1/health", 405, "PUT"),
        ("POST", "/api/v1/logs/download", 405, "GET"),
        ("HEAD", "/api/v1/logs", 405, "DELETE, GET"),
    ]:
        reply = logs.api.request(method, path)
        assert (reply.status_code, reply.headers.get("Allow")) == (status, allow), path

    reply = logs.api.get("/no%20such&?query")
    assert reply.headers["Content-Type"] == "application/json"
    assert reply.text == ('{"statusCode":404,"error":"The requested resource was not found",'
                          '"detail":"","path":"/no%20such\\u0026","traceId":""}')

    # A client may send characters that a path should not hold: the body shows them escaped.
    connection = http.client.HTTPConnection("127.0.0.1", logs.port, timeout=10)
    connection.request("GET", '/a<b>"')
    assert json.loads(connection.getresponse().read())["path"] == "/a%3Cb%3E%22"


@pytest.mark.parametrize("request_line, status, logged", [
    ("DELETE v1/logs", 500, "The method or operation is not implemented."),
    ("POST v1/logs/cleanup", 500, "Unhandled exception in Management Server|"),
    ("POST v1/config", 500, ""),
    ("GET v1/logs/%20", 500, "Logger must not be empty"),
    ("GET v1/logs/app?order=up", 500, "Order must be one of Asc,Desc"),
    ("GET v1/logs/app?minimumLogLevel=", 500, "Unknown log level: "),
    ("GET v1/logs/app?contentsPattern=[", 500, ""),
    ("GET v1/logs/damaged", 500, ""),
    ("GET v1/logs/app?limit=-5", 400, ""),
    ("GET v1/logs/app?limit=4294967296", 400, ""),
    ("GET v1/logs/app?limit=1&LIMIT=2", 400, ""),
    ("GET v1/logs/download?StartRange=yesterday", 400, ""),
    ("GET v1/logs/download?LoggerPattern=[", 500, "Error retrieving log files|"),
    ("GET v1/logs/download?Extension=log", 204, "No log files found for the filter"),
    ("GET vlegacy/logs/app?time=25:00", 400, ""),
    ("GET vlegacy/logs/download?logtype=app&logdate=2024-03-07&logtz=%2B15:00", 500, ""),
    ("GET vlegacy/logs/download?logtype=", 400,
     'Required parameter "string logger" was not provided from query string.'),
])
def test_replies_without_a_body(logs, request_line, status, logged):
    method, path = request_line.split()
    reply = logs.api.request(method, f"/api/{path}")
    assert (reply.status_code, reply.content) == (status, b"")
    assert logged in logs.own_log()


def test_a_body_past_the_bound_is_refused_as_too_large(logs):
    # The body is declared and never sent: the answer comes from the headers alone.
    unhandled = logs.own_log().count("Unhandled exception")
    with socket.create_connection(("127.0.0.1", logs.port), timeout=10) as client:
        client.sendall(b"POST /api/v1/logs/test HTTP/1.1\r\nHost: hub\r\n"
                       b"Content-Type: text/syslog\r\nContent-Length: 9437184\r\n\r\n")
        reply = client.makefile("rb").readline()
    assert reply.split()[1] == b"413"
    assert logs.own_log().count("Unhandled exception") == unhandled


@pytest.mark.parametrize("path, error, detail", [
    ("v1/logs/app?enddate=31/02/2024", "InvalidDateTime",
     r"Expected EndTime, if defined, .* formats: yyyy-MM-ddTHH:mm:ssZ(, [^,]+){21}, dd-MM-yyyy"),
    ("v1/logs/app?startdate=&enddate=", "InvalidDateTime", "Expected StartTime, .*"),
    ("v1/logs/app?pageCursor=AAAA", "InvalidCursor", "Expected PageCursor, .* by hand"),
    ("v1/logs/download?logFormat=json", "Invalid parameter",
     "LogFormat must be one of Legacy,RFC5424"),
    ("vlegacy/logs/app?format=xml", "Invalid parameter", "format must be one of Text,Json"),
    ("vlegacy/logs/app?order=up", "Invalid parameter",
     r"Invalid parameter \(Parameter 'Order must be one of Asc,Desc'\)"),
    ("vlegacy/logs/app?level=bogus", "Invalid parameter",
     r"Unknown log level: bogus \(Parameter 'levelName'\)"),
    ("vlegacy/logs/app?query=[", "Invalid parameter", "invalid regex pattern"),
    ("vlegacy/logs/app?tz=9", "Invalid parameter", ".*14 hours.*"),
    ("vlegacy/logs/download?logtype=%20", "Invalid request", "Log type is required"),
    ("vlegacy/logs/download?logtype=a&logdate=2024-3-7", "Invalid request", ".*yyyy-MM-dd format"),
    ("vlegacy/logs/download?logtype=a&logtz=09:00", "Invalid request", ".*±hh:mm format"),
    ("vlegacy/logs/download?logtype=a&logformat=json", "Invalid parameter", "Invalid LogFormat.*"),
])
def test_refusals(logs, path, error, detail):
    reply = logs.api.get(f"/api/{path}")
    body = reply.json()
    assert (reply.status_code, body["statusCode"], body["error"]) == (400, 400, error)
    assert re.fullmatch(detail, body["detail"])


@pytest.mark.parametrize("path, status, detail", [
    ("download?logtype=a&logformat=2", 501, "Tried to perform log download"),
    ("download?logtype=damaged", 500, "An error occurred while retrieving log files: "),
    ("damaged?format=json&date=2024-01-01", 500, "An error occurred while retrieving log lines: "),
    ("(?format=json", 500, "An error occurred while retrieving log lines: "),
])
def test_problems_of_the_legacy_routes(logs, path, status, detail):
    reply = logs.api.get(f"/api/vlegacy/logs/{path}")
    assert reply.status_code == reply.json()["status"] == status
    assert reply.json()["detail"].startswith(detail)
    assert "(?i)" not in reply.json()["detail"]  # The logger's pattern is shown as it was given.


def test_settings(logs):
    assert logs.api.get("/api/v1/config").text == (
        f'{{"LogsDirectory":"{logs.folder.parent}","MaxLogDays":30,"MaxLogsPerType":100,'
        '"MaxBytesPerFile":1073741824}')


def test_health_and_test_entries_pass_through_the_ingestion(logs):
    def post(body, content_type="text/syslog"):
        return logs.hub.api(NAME).post("/api/v1/logs/test", data=body,
                                       headers={"Content-Type": content_type})

    assert post(line("x"), "text/syslog; charset=utf-8").json()["error"] == "InvalidType"
    assert post("").json()["error"] == "InvalidType"
    oversized = post(line("x" * 66000))
    assert (oversized.status_code, oversized.json()["statusCode"]) == (400, 500)

    bodies = [line("utf-8"), line("utf-16").encode("utf-16"), "no priority", iter([])]
    with concurrent.futures.ThreadPoolExecutor() as pool:
        results = [reply.json() for reply in pool.map(post, bodies)]
    written = logs.wait_for_lines("TestSyslog_*", len(bodies))
    for result, text in zip(results, ["  utf-8", "  utf-16", " ", " "]):
        assert any(entry.endswith(f" {result['messageId']} -{text}") for entry in written)
        assert result["found"]

    health = logs.api.put("/api/v1/health").json()
    assert list(health) == ["serviceState", "serviceStartTimeUnix", "serviceUptimeString",
                            "serviceUptimeSeconds"]
    assert health["serviceState"] == {"value": "up"}
    assert health["serviceUptimeString"] == str(health["serviceUptimeSeconds"]) != "0"


def test_the_uptime_does_not_follow_the_wall_clock(tmp_path):
    clock = tmp_path / "clock"
    clock.write_text("@2026-12-21 12:00:00")
    # The clock is read from the file at each look at it.
    environment = {**faked_clock("2026-12-21 12:00:00"), "FAKETIME_NO_CACHE": "1",
                   "FAKETIME_TIMESTAMP_FILE": str(clock)}
    del environment["FAKETIME"]
    with Hub() as hub:
        manager = LogsManager(hub).start(env=environment)
        clock.write_text("@2027-01-20 12:00:00")  # Thirty days on.
        assert manager.api.put("/api/v1/health").json()["serviceUptimeSeconds"] < 600


def test_file_list(logs):
    files = {file["path"]: file for file in logs.api.get("/api/v1/logs").json()}
    assert "sub/other_20240307.log" in files and "notes.log" not in files
    assert list(files["app_20240307_2.log"].items()) == [
        ("logger", "app"), ("dayOfLog", "2024-03-07"), ("rolloverNumber", 2), ("extension", ".log"),
        ("approximateSizeInBytes", (logs.folder / "app_20240307_2.log").stat().st_size),
        ("path", "app_20240307_2.log")]


def test_zip_download(logs, tmp_path):
    reply = logs.api.get("/api/v1/logs/download", params={
        "loggerpattern": "^APP|oth", "StartRange": "2024-03-07T01:00:00+09:00",
        "EndRange": "2024-03-07", "RolloverNumber": 0, "Extension": ""})
    assert re.fullmatch(r'attachment; filename="LogArchive_\d{8}_\d{6}\.zip"',
                        reply.headers["Content-Disposition"])
    assert "Content-Length" not in reply.headers

    archive = zipfile.ZipFile(io.BytesIO(reply.content))
    assert sorted(archive.namelist()) == ["app_20240307.log"] + ["other_20240307.log"] * 2
    assert archive.read("app_20240307.log") == (logs.folder / "app_20240307.log").read_bytes()
    (tmp_path / "logs.zip").write_bytes(reply.content)
    subprocess.run(["unzip", "-tq", tmp_path / "logs.zip"], check=True)


@pytest.mark.parametrize("parameters, expected", [
    ({}, ["alert", "<é>", "disk error", "eve"]),
    ({"order": "0", "limit": "+1", "minimumLogLevel": "debug", "maximumLogLevel": "none"},
     ["eve", "info", "disk error", "fatal", "<é>", "alert"]),
    ({"order": "", "limit": "", "pageCursor": "null", "minimumLogLevel": "warning"},
     ["alert", "disk error"]),
    ({"enddate": "2024-03-07"}, ["eve"]),
    ({"enddate": "2024-03-06 23:00"}, ["eve"]),
    ({"startdate": "2024-03-07 17:15", "limit": 1}, ["<é>"]),
    ({"actionExecutionId": "run1"}, ["disk error", "eve"]),
    ({"contentsPattern": "err|Alert"}, ["disk error"]),
    ({"limit": 0}, []),
])
def test_paging_filters(logs, parameters, expected):
    assert logs.messages("app", **parameters) == expected


def test_page_entries(logs):
    assert logs.messages("APP") == []
    assert logs.api.get("/api/v1/logs/app?contentsPattern=é&enddate=2030-01-01").text == (
        '{"nextCursor":null,"totalFilteredLinesInResult":1,"items":[{"PayloadType":1,"Facility":21,'
        '"Severity":4,"Header":{"Timestamp":"2024-03-07T08:15:02.0056Z","HostName":"hub1",'
        '"AppName":"app","ProcId":"12","MsgId":"Worker","Version":0},"Message":"<é>",'
        '"StructuredData":{"velmor@000000":[{"Name":"executionId","Value":"run2"}]}}]}')


@pytest.mark.parametrize("query, expected", [
    (DAY, [(1, "info"), (3, "disk error"), (4, "fatal"), (1, "<é>"), (1, "alert")]),
    (f"{DAY}&order=&next=1&size=3", [(1, "<é>"), (4, "fatal"), (3, "disk error")]),
    (f"{DAY}&level=fatal", [(4, "fatal")]),
    (f"{DAY}&time=08:15&to=08:16&tz=00:00", [(1, "<é>")]),
    (f"{DAY}&requestid=run1&level=error", [(3, "disk error"), (4, "fatal")]),
    (f"{DAY}&actionname=a&query=%20r%20", [(3, "disk error")]),
    (f"{DAY}&size=0", []),
    ("", []),
])
def test_legacy_filters(logs, query, expected):
    rows = logs.api.get(f"/api/vlegacy/logs/AP?format=json&{query}").json()
    assert [(row["LineNumber"], row["Message"]) for row in rows] == expected


def test_legacy_forms(logs):
    def form(query):
        return logs.api.get(f"/api/vlegacy/logs/app?{DAY}&query=é&{query}").text

    assert form("") == "1 [2024-03-07 08:15:02.005] WARN (Worker) <é>\n"
    assert form("logformat=rfc5424") == (logs.folder / "app_20240307_2.log").read_text()
    assert form("format=json") == (
        '[{"Index":1,"LineNumber":1,"Date":"2024-03-07T08:15:02.0056+00:00","Category":"Worker",'
        '"Reference":"run2","Level":"WARN","Message":"\\u003C\\u00E9\\u003E"}]')
    assert '"Message":"\\u003C\\u00E9\\u003E","StructuredData":{' in form("format=7&logformat=1")


def test_legacy_lines_of_the_action_manager(logs):
    now = datetime.datetime.now(OFFSET).replace(microsecond=0)
    logs.send(line("ran", INFO, now.isoformat(), "VelmorActionManager", executionId="run9"))
    logs.wait_for_lines("VelmorActionManager_*")
    rows = logs.api.get(f"/api/vlegacy/logs/DOVERIN?format=json&date={now.date()}").json()
    assert [(row["Reference"], row["Message"]) for row in rows] == [("run9", "ran")]


def test_legacy_download(logs):
    def download(query):
        files = logs.api.get(f"/api/vlegacy/logs/download?LOGTYPE=app&{query}").json()
        assert all(file["Updated"].endswith("+09:00") for file in files)
        assert all(file["Size"] == len(base64.b64decode(file["Contents"])) for file in files)
        return {file["Name"]: base64.b64decode(file["Contents"]).decode() for file in files}

    converted = download("logdate=2024-03-07")
    assert list(converted) == ["app_20240307.log", "app_20240307_2.log", "app_20240307_10.log"]
    assert converted["app_20240307.log"] == (
        "[2024-03-07 03:00:00.000] INFO (Worker) info\n"
        "[2024-03-07 03:00:00.000] ERROR (Worker) disk error\n"
        "[2024-03-07 03:00:00.000] FATAL (Worker) fatal\n")
    assert download("logformat=rfc5424") == {
        file.name: file.read_text() for file in logs.folder.glob("app_*")}


def test_a_cut_lines_reply_never_looks_whole_and_a_slow_reader_does_not_cut_it(hub):
    logs = LogsManager(hub)
    logs.store("cut_20240307.log", line("one"), line("two"))
    logs.store("cut_20240307_2.log").write_bytes(b"\xff.\n")
    logs.store("many_20240307.log", *(text for number in range(100_000)
                                      for text in (line(f"entry {number}"), line("passed over"))))
    logs.start()

    # The second file fails after two rows have gone: the reply lacks its last chunk.
    with pytest.raises(requests.exceptions.ChunkedEncodingError):
        logs.api.get(f"/api/vlegacy/logs/cut?format=json&{DAY}").content
    assert "failed while trying to legacy getLogLines" in logs.own_log()

    # The reader waits before it reads; the search's two seconds count the search alone.
    plain = socket.socket()
    plain.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    plain.connect(("127.0.0.1", logs.port))
    with plain:
        plain.sendall(f"GET /api/vlegacy/logs/many?format=json&size=100000&query=entry&{DAY} "
                      "HTTP/1.1\r\nHost: logs\r\n\r\n".encode())
        time.sleep(3)
        answer = http.client.HTTPResponse(plain)
        answer.begin()
        rows = json.loads(answer.read())
    assert [row["Message"] for row in rows[::25_000]] == [
        "entry 0", "entry 25000", "entry 50000", "entry 75000"]
    assert len(rows) == 100_000


def test_development_environment(hub):
    logs = LogsManager(hub).start(env={"VELMOR_ENVIRONMENT": "development"})
    paths = logs.api.get("/openapi/v1.json").json()["paths"]
    assert sum(len(methods) for methods in paths.values()) == 12
    paging = paths["/api/v1/logs/{logger}"]["get"]
    assert paging["operationId"] == "LogsPaging"
    assert [(parameter["name"], parameter["in"]) for parameter in paging["parameters"][:2]] == [
        ("logger", "path"), ("limit", "query")]
    assert logs.api.get("/openapi/v2.json").status_code == 404

    reply = logs.api.delete("/api/v1/logs")
    assert reply.status_code == 500 and "not implemented" in reply.text
    reply = logs.api.get("/api/vlegacy/logs/download")
    assert reply.status_code == 400 and 'Required parameter "string logger"' in reply.text


@pytest.mark.parametrize("logformat", ["legacy", "rfc5424"])
def test_a_large_log_downloads_in_little_memory(logformat):
    with Hub() as hub:
        manager = LogsManager(hub)
        entry = line("x" * 200, INFO)
        manager.store("big_20240307.log", *[entry] * 200_000)  # Some 48 MB.
        manager.store("big_20240308.log", line("next"))
        manager.start()
        before = peak_memory(manager.process.pid)

        with manager.api.get("/api/vlegacy/logs/download?logtype=big&logformat=" + logformat,
                             stream=True) as reply:
            assert reply.status_code == 200
            files = json.loads(reply.content)
        assert [file["Name"] for file in files] == ["big_20240307.log", "big_20240308.log"]
        first = base64.b64decode(files[0]["Contents"])
        assert files[0]["Size"] == len(first) and first.count(b"\n") == 200_000
        if logformat == "rfc5424":
            assert first == (manager.folder / "big_20240307.log").read_bytes()
        assert peak_memory(manager.process.pid) - before < 32 * MIB * memory_factor()
