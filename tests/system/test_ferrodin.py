"""The app service ferrodin with the real action manager and trigger manager."""

import collections
import contextlib
import http.client
import http.server
import json
import os
import re
import socket
import sqlite3
import ssl
import subprocess
import threading
import time
from concurrent.futures import ThreadPoolExecutor

import pytest
import requests

from support.actions import component
from support.cast import CastDevice
from support.ferrodin import USER_PORT_VARIABLE, Ferrodin
from support.hub import faked_clock, memory_factor, program
from support.logs import LogsManager
from support.process import Process, free_port, is_listening, wait_for
from support.triggers import reading
from support.web import WebServer

IDMAP = "/var/opt/loomix/doverin/devices/idmap.json"


@pytest.mark.parametrize("name", ["ferrodin", "doverin"])
def test_a_pipe_at_the_name_of_the_identifier_map_holds_up_no_start(hub, name):
    """The map lies in the action manager's folder, which actions write too; both programs read it
    as they start."""
    path = hub.path(IDMAP)
    path.parent.mkdir(parents=True, exist_ok=True)
    os.mkfifo(path)
    if name == "ferrodin":
        assert Ferrodin(hub).admin.get("/health").status_code == 200
    else:
        hub.start(name)
        assert hub.api(name).get("/health").status_code == 200


def assign(expressions):
    return [component("Call", pre=expressions)]


def test_commands(hub):
    assert hub.run("ferrodin", "version").stdout[-1].isdigit()
    for words, error in [(["server"], "accepts 1 arg(s), received 0"),
                         (["server", "start", "stop"], "accepts 1 arg(s), received 2"),
                         (["server", "restart"], 'invalid argument: "restart"')]:
        result = hub.run("ferrodin", *words)
        assert result.returncode == 1 and error in result.stderr

    # Nothing listening is no failure; a listener that is not the service is.
    result = hub.run("ferrodin", "server", "stop", "--config", "missing.conf")
    assert result.returncode == 0 and "failed to read configuration: " in result.stdout
    with subprocess.Popen(["openssl", "s_server", "-quiet", "-accept", str(hub.ports["ferrodin"]),
                           "-cert", hub.certificate, "-key", hub.key, "-www", "-no_tls1_3",
                           "-cipher", "NULL"], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL) as impostor:
        try:
            wait_for(lambda: subprocess.run(["ss", "-ltnH", f"sport = {hub.ports['ferrodin']}"],
                                            capture_output=True, text=True).stdout, "openssl")
            result = hub.run("ferrodin", "server", "stop")
            assert result.returncode == 1 and "failed to do command: " in result.stderr + result.stdout
        finally:
            impostor.terminate()

    # A server that answers, but refuses the stop, has not stopped.
    with refusing_server(hub, hub.ports["ferrodin"]):
        result = hub.run("ferrodin", "server", "stop")
    assert result.returncode == 1, result.stdout
    assert "failed to do command: " in result.stderr + result.stdout
    assert "OK" not in result.stdout


@contextlib.contextmanager
def refusing_server(hub, port):
    """An HTTPS server with the platform certificate that answers every request 404."""
    class Refusing(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            self.send_error(404)

        def log_message(self, *_):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Refusing)
    tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    tls.load_cert_chain(hub.certificate, hub.key)
    server.socket = tls.wrap_socket(server.socket, server_side=True)
    serving = threading.Thread(target=server.serve_forever)
    serving.start()
    try:
        yield
    finally:
        server.shutdown()
        serving.join()
        server.server_close()


def test_an_app_service_on_another_listen_address_is_still_seen_and_stopped_on_the_loopback(hub):
    """LISTEN_IP adds an address; the hub's programs and "server stop" still find the service on
    the loopback, where the service table puts it."""
    hub.env["LISTEN_IP"] = "127.0.0.2"
    ferrodin = Ferrodin(hub)
    assert is_listening(hub.ports["ferrodin"], "127.0.0.2")
    hub.start("marbeck")
    services = hub.api("marbeck").get("/api/loomixinfo/services").json()
    assert [entry["Status"] for entry in services if entry["Port"] == hub.ports["ferrodin"]] == [
        "up"]
    result = hub.run("ferrodin", "server", "stop")
    assert result.returncode == 0 and "OK" in result.stdout
    assert ferrodin.process.wait() == 0


def test_a_service_runs_its_action_and_answers_with_its_output(hub, actions):
    actions.install("greet", assign({
        "cv.Payload": 'tp.Word + " " + tv.Vars.name + " " + tv.Request.Method + " " + cv.Payload',
        "cv.ContentType": '"text/csv"', "cv.Status": "201"}))
    actions.install("plain", assign({"cv.Payload": '"ok"'}))
    actions.api  # Starts doverin.
    ferrodin = Ferrodin(hub)
    ferrodin.create("services", Path="/hello/{name}", Action="greet", Methods=["POST"],
                    tp={"Word": "hi"})
    ferrodin.create("services", Path="/private", Action="plain", RequiredToken=True)
    ferrodin.create("tokens", Token="secret")

    response = ferrodin.call("POST", "/hello/hub", data="there", headers={"Content-Type": "text/plain"})
    assert (response.status_code, response.headers["Content-Type"], response.text) == \
        (201, "text/csv", "hi hub POST there")
    assert ferrodin.call("GET", "/hello/hub").status_code == 404
    assert ferrodin.call("POST", "/hello/hub/").status_code == 404

    for authorization, status in [(None, 401), ("Bearer wrong", 401), ("bearer secret", 401),
                                  ("Bearer secret", 200), ("secret", 200)]:
        headers = {"Authorization": authorization} if authorization else {}
        response = ferrodin.call("GET", "/private", headers=headers)
        assert response.status_code == status, authorization
    assert response.headers.get("WWW-Authenticate") is None
    assert ferrodin.call("GET", "/private").headers["WWW-Authenticate"] == "Bearer"

    # Forms reach the action as fields, without their files, and chunked bodies as they are.
    actions.install("describe", assign({"cv.Payload": "tv.Request"}))
    ferrodin.create("services", Path="/describe", Action="describe")
    curl = ["curl", "-s", "--noproxy", "*", ferrodin.user_url + "/describe"]
    posted = json.loads(subprocess.run([*curl, "-F", "name=hub", "-F", "file=@/etc/hostname"],
                                       capture_output=True, text=True, check=True).stdout)
    assert posted["PostForm"] == {"name": ["hub"]} and posted["Method"] == "POST"
    chunked = json.loads(subprocess.run([*curl, "-H", "Transfer-Encoding: chunked", "-d", "x=1"],
                                        capture_output=True, text=True, check=True).stdout)
    assert (chunked["ContentLength"], chunked["PostForm"]) == (-1, {"x": ["1"]})

    log = ferrodin.log()
    assert re.search(r"\[[0-9a-f]{8}\] \[127\.0\.0\.1\] /hello/hub", log)
    assert re.search(r"\[[0-9a-f]{8}\] 201 Created: 17", log)


def test_a_form_of_many_short_fields_counts_as_what_it_becomes(hub, actions):
    """A call holds a form's fields four times over, at more than a hundred bytes a field: a body of
    3.5 MB took the service to 350 MB, and a few at once took what the machine had, also when they
    were counted only once parsed."""
    actions.install("plain", assign({"cv.Payload": '"ok"'}))
    actions.api  # Starts doverin.
    ferrodin = Ferrodin(hub, "--maxbodysize", str(4 << 20))
    ferrodin.create("services", Path="/form", Action="plain", Methods=["POST"])
    form = {"Content-Type": "application/x-www-form-urlencoded"}
    many = "&".join(f"k{number}=" for number in range(400_000))
    assert ferrodin.call("POST", "/form", data=many, headers=form).status_code == 503
    assert ferrodin.process.peak_megabytes() < 150 * memory_factor()
    # The fields count before they are made: sixteen such forms at once took it to 950 MB.
    with ThreadPoolExecutor(16) as pool:
        calls = list(pool.map(
            lambda _: ferrodin.call("POST", "/form", data=many, headers=form), range(16)))
    assert {call.status_code for call in calls} == {503}
    assert ferrodin.process.peak_megabytes() < 150 * memory_factor()
    # Of parts at once, each is served or refused for now at whichever step lacks the room.
    part = '--b\r\nContent-Disposition: form-data; name="k"\r\n\r\n\r\n'
    parts = part * ((4 << 20) // len(part) - 10) + "--b--\r\n"
    multipart = {"Content-Type": "multipart/form-data; boundary=b"}
    with ThreadPoolExecutor(16) as pool:
        calls = list(pool.map(
            lambda _: ferrodin.call("POST", "/form", data=parts, headers=multipart), range(16)))
    assert {call.status_code for call in calls} <= {200, 503}
    assert ferrodin.process.peak_megabytes() < 150 * memory_factor()
    assert ferrodin.call("POST", "/form", data="a=1&b=2", headers=form).text == "ok"


def test_json_bodies_waiting_on_their_action_count_as_what_they_became(hub):
    """A list of empty lists decodes to ten times its text, and each call keeps it while its action
    runs: sixteen bodies of 4 MB at once, against an action manager that took its time, took the
    service to 490 MB and were refused only then, when they were sent on."""
    released = threading.Event()

    def slow(request):
        released.wait(2)
        return 200, {"out": {"Payload": "ok"}}

    with WebServer.instead_of(hub, "doverin", slow) as action_manager:
        ferrodin = Ferrodin(hub, "--maxbodysize", str(4 << 20))
        ferrodin.create("services", Path="/json", Action="plain", Methods=["POST"])
        body = "[" + ",".join(["[]"] * 1_300_000) + "]"
        json_type = {"Content-Type": "application/json"}
        with ThreadPoolExecutor(16) as pool:
            calls = list(pool.map(
                lambda _: ferrodin.call("POST", "/json", data=body, headers=json_type), range(16)))
        released.set()
        assert collections.Counter(call.status_code for call in calls).keys() <= {200, 503}
        assert ferrodin.process.peak_megabytes() < 300 * memory_factor()
        assert ferrodin.call("POST", "/json", json=[1, "<"]).text == "ok"
        assert action_manager.requests[-1].json()["in"]["Payload"] == [1, "<"]


def test_the_admin_api_keeps_services_and_tokens(hub):
    ferrodin = Ferrodin(hub)
    admin = ferrodin.admin
    assert admin.get("/health").json()["ServiceState"] == "up"
    assert admin.get("/ferrodin/services").json() == []

    refused = admin.post("/ferrodin/services", json={"Path": "api/x", "Action": "a"})
    assert refused.status_code == 400
    assert refused.json() == {"error": "CreateService: failed to parse: invalid Path: /api/x"}

    service = ferrodin.create("services", Path="p", Action="a", Extra=[1])
    stored = admin.get(f"/ferrodin/services/{service}").json()
    assert stored == {"Action": "a", "Extra": [1], "Id": service, "Path": "p"}
    assert admin.put("/ferrodin/tokens/mine", json={"Token": "t"}).json() == {"Id": "mine", "Token": "t"}
    assert [token["Id"] for token in admin.get("/ferrodin/tokens").json()] == ["mine"]

    assert admin.delete("/ferrodin/services").status_code == 405
    assert admin.get("/ferrodin/services/").status_code == 404
    moved = admin.get("/ferrodin//services", allow_redirects=False)
    assert (moved.status_code, moved.headers["Location"]) == (301, "/ferrodin/services")
    assert admin.delete(f"/ferrodin/services/{service}").status_code == 200
    assert admin.delete(f"/ferrodin/services/{service}").status_code == 400

    # A service copied in by hand counts after a reload.
    hub.write(f"/var/opt/loomix/ferrodin/data/services/byhand.json", {"Path": "/h", "Action": "a",
                                                                     "Headers": [["X-A", "("]]})
    assert admin.get("/ferrodin/reload").status_code == 200
    ferrodin.wait_for_log("no route for the service \"/h\"")
    assert ferrodin.call("GET", "/h", headers={"X-A": "("}).status_code == 404


def test_the_bearer_tokens_are_stored_for_the_service_alone(hub):
    """A token opens the services that require one, so no other account of the host may read its
    file; a token file of an earlier start is closed at the next one. Services hold no secret."""
    tokens = hub.path("/var/opt/loomix/ferrodin/data/tokens")
    tokens.mkdir(parents=True, mode=0o755)
    (tokens / "old.json").write_text('{"Id": "old", "Token": "old-secret"}')
    (tokens / "old.json").chmod(0o644)
    (tokens / "kept.json").write_text('{"Id": "kept", "Token": "kept-secret"}')
    (tokens / "kept.json").chmod(0o644)
    ferrodin = Ferrodin(hub)
    made = ferrodin.create("tokens", Token="new-secret")
    assert ferrodin.admin.put("/ferrodin/tokens/kept", json={"Token": "changed"}).status_code == 200
    service = ferrodin.create("services", Path="p", Action="a")

    def mode(path):
        return oct(path.stat().st_mode & 0o777)

    assert {path.name: mode(path) for path in tokens.iterdir()} == \
        {"old.json": "0o600", "kept.json": "0o600", f"{made}.json": "0o600"}
    services = hub.path("/var/opt/loomix/ferrodin/data/services")
    assert (mode(services), mode(services / f"{service}.json")) == ("0o755", "0o644")


def test_records_stored_at_once_all_count_once_answered(hub):
    """Each change reloads its folder; a reload that read the folder before another change must not
    put back what it read once the reload of that change has put in what it read, and the reloads
    of changes at once are shared."""
    ferrodin = Ferrodin(hub)
    admin = ferrodin.admin
    for kind in "services", "tokens":
        for number in range(1000):  # Make each reload take long enough to overlap another.
            hub.write(f"/var/opt/loomix/ferrodin/data/{kind}/old{number}.json",
                      {"Path": f"/old{number}", "Action": "a", "Token": f"old{number}",
                       "Enable": False})
    writes = [(kind, number) for kind in ("services", "tokens") for number in range(8)]
    lost = []
    with ThreadPoolExecutor(len(writes)) as pool:
        for turn in range(8):
            def write(change):
                kind, number = change
                record = {"Path": f"/{turn}/{number}", "Action": "a", "Token": f"{turn}.{number}"}
                response = admin.put(f"/ferrodin/{kind}/{turn}-{number}", json=record)
                assert response.status_code == 200, response.text

            list(pool.map(write, writes))
            for number in range(8):
                if ferrodin.call("GET", f"/{turn}/{number}").status_code == 404:
                    lost.append(f"service {turn}-{number}")
                headers = {"Authorization": f"{turn}.{number}"}
                if ferrodin.call("GET", "/api/v1/sensordata", headers=headers).status_code == 401:
                    lost.append(f"token {turn}-{number}")
    assert lost == []
    # One reading of the folder serves every change made before it began: the eight changes of a
    # turn at once cost a few, not eight of 1008 files each.
    for kind in "services", "tokens":
        assert ferrodin.log().count(f"load all {kind}") < 8 * 8 // 2, kind


def test_a_pipe_among_the_stored_services_holds_no_request(hub):
    """A record copied in by hand is read only as a file: a pipe in the folder, which nobody
    fills, is passed over by the listing and the reload, and refused by its own name."""
    ferrodin = Ferrodin(hub)
    admin = ferrodin.admin
    service = ferrodin.create("services", Path="p", Action="a")
    os.mkfifo(hub.path("/var/opt/loomix/ferrodin/data/services/piped.json"))
    listed = admin.get("/ferrodin/services", timeout=5)
    assert (listed.status_code, [record["Id"] for record in listed.json()]) == (200, [service])
    assert admin.get("/ferrodin/services/piped", timeout=5).status_code == 400
    assert admin.get("/ferrodin/reload", timeout=5).status_code == 200
    assert admin.get(f"/ferrodin/services/{service}", timeout=5).json()["Path"] == "p"


def test_readings_come_back_with_the_names_of_the_identifier_map(hub):
    hub.start("kindrel")
    trigger_manager = hub.api("kindrel")
    for value in range(3):
        response = trigger_manager.post("/datareadings", json=reading(value, Timestamp=f"2024-05-01T12:04:0{value}.5Z"))
        assert response.ok, response.text
    hub.write(IDMAP, "\ufeff" + json.dumps({"AreaId": {"area": "Kitchen"}, "KindId": {"kind": 7}}))
    ferrodin = Ferrodin(hub)
    ferrodin.create("tokens", Token="t")

    assert ferrodin.call("GET", "/api/v1/sensordata").status_code == 401
    # A service whose path begins with a variable does not take the fixed routes, nor the rest of
    # "/api"; elsewhere it answers.
    ferrodin.create("services", Path="/{first}/v1/{what}", Action="absent")
    assert ferrodin.admin.get("/ferrodin/reload").status_code == 200
    for method, path, status in [("GET", "/api/v1/sensordata", 401),
                                 ("POST", "/api/v1/sensordata", 404),
                                 ("GET", "/api/v1/tempurl", 404)]:
        assert ferrodin.call(method, path).status_code == status, (method, path)
    assert ferrodin.call("GET", "/app/v1/sensordata").status_code not in (401, 404)
    rows = ferrodin.call("GET", "/api/v1/sensordata?fp=2&lid=layer",
                         headers={"Authorization": "Bearer t"}).json()
    assert [row["Data"] for row in rows] == [1, 2]
    assert rows[0] == {"AreaId": "area", "AreaName": "Kitchen", "Data": 1, "DataId": "id",
                       "DataType": "int", "KindId": "kind", "KindName": "7", "LayerId": "layer",
                       "LayerName": "Unknown", "PhysicalDeviceId": "device",
                       "PhysicalDeviceName": "Unknown", "Timestamp": "2024-05-01T12:04:01.5Z",
                       "VirtualDeviceId": "binding"}
    window = ferrodin.call("GET", "/api/v1/sensordata?s=2024-05-01T12:04:01Z&e=20240501T120402Z",
                           headers={"Authorization": "t"}).json()
    assert [row["Data"] for row in window] == [1]
    refused = ferrodin.call("GET", "/api/v1/sensordata?fp=0", headers={"Authorization": "t"})
    assert (refused.status_code, refused.json()) == (400, {"error": "invalid fp: 0"})


def test_a_reading_that_is_not_a_number_leaves_the_query_whole(hub):
    """The trigger manager stores "NaN" and "Inf" as doubles, which JSON cannot carry."""
    hub.start("kindrel")
    trigger_manager = hub.api("kindrel")
    for data in "1.5", "NaN", "-Inf":
        response = trigger_manager.post("/datareadings", json=reading(data, "double"))
        assert response.ok, response.text
    ferrodin = Ferrodin(hub)
    ferrodin.create("tokens", Token="t")
    response = ferrodin.call("GET", "/api/v1/sensordata?fp=5", headers={"Authorization": "t"})
    assert response.status_code == 200, response.text
    assert [row["Data"] for row in response.json()] == [1.5, None, None]


def test_a_query_of_every_row_is_sent_as_it_is_read(hub):
    ferrodin = Ferrodin(hub)
    ferrodin.create("tokens", Token="t")
    # A query that fails before its first rows is still answered whole.
    missing = ferrodin.call("GET", "/api/v1/sensordata", headers={"Authorization": "t"})
    assert missing.status_code == 400
    assert missing.json()["error"].startswith("failed to query db: ")

    hub.start("kindrel")
    assert hub.api("kindrel").post("/datareadings", json=reading(0)).ok
    data = "x" * 4000
    store = hub.path("/var/opt/loomix/kindrel/db/sensordata.db")
    with contextlib.closing(sqlite3.connect(store, timeout=30)) as database, database:
        database.executemany(
            "INSERT INTO SensorData (AreaId, LayerId, KindId, Timestamp, Data, DataType, DataId,"
            " VirtualDeviceId, PhysicalDeviceId) VALUES ('a', 'l', 'k', ?, ?, 'string', '', '', '')",
            ((f"2024-05-01T12:{second // 60 % 60:02}:{second % 60:02}.000000000Z", data)
             for second in range(40_000)))
    before = ferrodin.process.peak_megabytes()

    # The longest window there is: 160 MB of rows.
    with ferrodin.call("GET", "/api/v1/sensordata?aid=a&s=0001-01-01T00:00:00Z"
                       "&e=9999-12-31T23:59:59Z", headers={"Authorization": "t"}, stream=True,
                       timeout=120) as reply:
        assert reply.status_code == 200
        count, tail = 0, b""
        for chunk in reply.iter_content(1 << 20):
            # A mark may be split between two chunks; the tail is too short to hold a whole one.
            count += (tail + chunk).count(b'"Data":"x')
            tail = chunk[-8:]
    assert count == 40_000
    print(f"ferrodin's peak grew by {ferrodin.process.peak_megabytes() - before:.0f} MB")
    assert ferrodin.process.peak_megabytes() - before < 64


def test_temporary_urls_serve_a_file_with_ranges_and_head(hub):
    clip = hub.write("media/clip.mp3", bytes(range(256)) * 4)
    ferrodin = Ferrodin(hub)
    created = ferrodin.admin.post("/ferrodin/tempurls", json={"filename": str(clip), "period": 60000})
    assert created.headers["Content-Type"] == "text/plain; chatset=utf-8"
    url = created.text
    assert re.fullmatch(rf"http://[0-9.]+:{ferrodin.user_port}/api/v1/tempurl/[0-9a-f]{{32}}", url)
    path = url[url.index("/api"):]

    curl = ["curl", "-s", "--noproxy", "*", "-o", "/dev/null", "-w", "%{http_code} %{size_download}"]
    assert subprocess.run([*curl, "-r", "10-19", ferrodin.user_url + path],
                          capture_output=True, text=True).stdout == "206 10"
    head = subprocess.run(["curl", "-sI", "--noproxy", "*", ferrodin.user_url + path],
                          capture_output=True, text=True).stdout
    assert "Content-Length: 1024" in head and "Content-Type: audio/mpeg" in head

    identifier = path.rsplit("/", 1)[1]
    assert ferrodin.admin.delete(f"/ferrodin/tempurls/{identifier}").status_code == 200
    assert ferrodin.call("GET", path).status_code == 404
    refused = ferrodin.admin.delete(f"/ferrodin/tempurls/{identifier}")
    assert refused.json() == {"error": f"not found temp url id: {identifier}"}


def test_a_temporary_urls_period_runs_on_whatever_the_wall_clock_is_set_to(hub, tmp_path):
    """A period is a time from now: a clock set back three days keeps no address of a few seconds
    open for three days, and a clock set forwards ends no address of a minute."""
    clip = hub.write("media/clip.mp3", bytes(range(256)))
    clock = tmp_path / "clock"
    clock.write_text("@2026-12-21 12:00:00")
    # The clock is read from the file at each look at it.
    environment = {**faked_clock("2026-12-21 12:00:00"), "FAKETIME_NO_CACHE": "1",
                   "FAKETIME_TIMESTAMP_FILE": str(clock)}
    del environment["FAKETIME"]
    ferrodin = Ferrodin(hub, env=environment)

    def address(period):
        url = ferrodin.admin.post("/ferrodin/tempurls",
                                  json={"filename": str(clip), "period": period}).text
        return url[url.index("/api"):]

    brief, minute = address(2000), address(60000)
    clock.write_text("@2026-12-18 12:00:00")
    time.sleep(3)
    assert ferrodin.call("GET", brief).status_code == 404
    assert ferrodin.call("GET", minute).status_code == 200
    brief, minute = address(2000), address(60000)
    clock.write_text("@2026-12-24 12:00:00")
    assert ferrodin.call("GET", minute).status_code == 200
    time.sleep(3)
    assert ferrodin.call("GET", brief).status_code == 404


def test_no_log_shows_a_temporary_address_or_a_line_that_a_request_forged(hub):
    logs = LogsManager(hub).start()
    clip = hub.write("media/clip.mp3", b"x" * 64)
    ferrodin = Ferrodin(hub)
    url = ferrodin.admin.post("/ferrodin/tempurls",
                              json={"filename": str(clip), "period": 60000}).text
    path = url[url.index("/api"):]
    secret = path.rsplit("/", 1)[1]
    # The server decodes the path before it routes it, so these open the file too.
    for written in path, path.replace("/tempurl/", "/%74empurl%2F"), path.replace("/", "%2f"):
        assert ferrodin.call("GET", written.replace("%2f", "/", 1)).status_code == 200
    ferrodin.admin.get("/ferrodin/services/b%0D%0AINJECTED")
    assert ferrodin.admin.delete("/ferrodin/tempurls/a%0D%0Ab").status_code == 400

    def received():
        return "\n".join(logs.lines("VelmorFerrodin_*"))

    ferrodin.wait_for_log("not found temp url id: a")
    logs.process.wait_for(lambda: "not found temp url id: a" in received(), "ferrodin's entries")
    for log in ferrodin.log(), received():
        assert "/api/v1/tempurl/****" in log and secret not in log
        assert "b\\r\\nINJECTED" in log and "not found temp url id: a\\r\\nb" in log
        assert not [line for line in log.splitlines() if line.startswith(("INJECTED", "b"))]


def test_a_stop_waits_for_running_calls_and_a_broken_listener_ends_with_1(hub, actions):
    actions.install("slow", [component("Sleep", {"Time": 1000})])
    actions.api
    ferrodin = Ferrodin(hub)
    ferrodin.create("services", Path="/slow", Action="slow")
    answers = []
    call = threading.Thread(target=lambda: answers.append(ferrodin.call("GET", "/slow").status_code))
    call.start()
    ferrodin.wait_for_log("/slow")
    result = hub.run("ferrodin", "server", "stop")
    assert result.returncode == 0 and "OK" in result.stdout
    assert ferrodin.process.wait() == 0
    call.join()
    assert answers == [200]
    assert "receive API server/stop" in ferrodin.log()


def test_many_slow_calls_leave_the_hubs_programs_room_at_the_action_manager(hub, actions):
    """The action manager counts the calls of the app service as the loopback's, whose bound of
    256 connections the hub's other programs share."""
    actions.install("slow", [component("Sleep", {"Time": 5000})])
    actions.api
    ferrodin = Ferrodin(hub)
    ferrodin.create("services", Path="/slow", Action="slow")
    callers = []

    def call():
        caller = socket.create_connection(("127.0.0.1", ferrodin.user_port),
                                          source_address=("127.0.0.2", 0))
        caller.sendall(b"GET /slow HTTP/1.1\r\nHost: h\r\n\r\n")
        callers.append(caller)

    threads = [threading.Thread(target=call) for _ in range(256)]
    try:
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()

        wait_for(lambda: ferrodin.log().count("[127.0.0.2] /slow") == 256, "the calls")
        doverin = hub.api("doverin")
        for _ in range(10):
            assert doverin.get("/health", timeout=10).status_code == 200
            time.sleep(0.1)
    finally:
        for caller in callers:
            caller.close()


def test_calls_go_on_when_the_action_manager_comes_back(hub, actions):
    actions.install("plain", assign({"cv.Payload": '"ok"'}))
    actions.api
    ferrodin = Ferrodin(hub)
    ferrodin.create("services", Path="/plain", Action="plain")

    def call_all(count=8):
        with ThreadPoolExecutor(count) as callers:
            return list(callers.map(lambda _: ferrodin.call("GET", "/plain").status_code,
                                    range(count)))

    # Several kept connections, each of which the restart closes.
    assert call_all() == [200] * 8
    assert actions.process.stop() == 0
    assert ferrodin.call("GET", "/plain").status_code == 500
    actions.process = None
    actions.api
    assert call_all() == [200] * 8
    assert "failed to call action" in ferrodin.log()


def test_more_calls_at_once_than_the_action_manager_takes_from_one_address_are_all_served(
        hub, actions):
    """The app service calls the action manager from the loopback, whose connections the action
    manager bounds at 256: the calls past them wait for room rather than fail."""
    actions.install("slow", [component("Sleep", {"Time": 2000})])
    actions.api
    ferrodin = Ferrodin(hub)
    ferrodin.create("services", Path="/slow", Action="slow")
    count = 300

    def call(index):
        # Clients of the LAN come from many addresses, each with its own bound at the app service.
        source = (f"127.0.0.{2 + index % 4}", 0)
        connection = http.client.HTTPConnection("127.0.0.1", ferrodin.user_port, timeout=60,
                                                source_address=source)
        try:
            connection.request("GET", "/slow")
            return connection.getresponse().status
        finally:
            connection.close()

    with ThreadPoolExecutor(count) as callers:
        statuses = list(callers.map(call, range(count)))
    assert statuses == [200] * count, collections.Counter(statuses)
    assert "failed to call action" not in ferrodin.log()


def test_a_client_that_leaves_does_not_end_its_action_call(hub, actions):
    actions.install("late", [component("Sleep", {"Time": 500}),
                             component("FileWrite", {"Filename": "late.txt"})])
    actions.api
    ferrodin = Ferrodin(hub)
    ferrodin.create("services", Path="/late", Action="late")
    with pytest.raises(requests.Timeout):
        ferrodin.call("POST", "/late", data="done", headers={"Content-Type": "text/plain"},
                      timeout=0.1)
    written = actions.data("late.txt")
    wait_for(lambda: written.exists() and written.read_text() == "done", "the action's file")

    with socket.socket() as holder:
        holder.bind(("127.0.0.1", 0))
        holder.listen()
        port = str(holder.getsockname()[1])
        for words in [("server", "start"), ()]:
            taken = hub.start("ferrodin", *words, env={"VELMOR_FERRODIN_PORT": port}, wait=False)
            assert taken.wait() == 1, words
    assert "address already in use" in hub.log("ferrodin")


def test_the_system_service_ends_at_once(hub, actions):
    actions.install("slow", [component("Sleep", {"Time": 30000})])
    actions.api
    hub.env[USER_PORT_VARIABLE] = str(free_port())
    service = hub.start("ferrodin")
    service.wait_for(lambda: "started service server" in hub.log("ferrodin"), "the user services")
    hub.write("/var/opt/loomix/ferrodin/data/services/slow.json", {"Path": "/slow", "Action": "slow"})
    assert hub.api("ferrodin").get("/ferrodin/reload").status_code == 200

    def call():
        with contextlib.suppress(requests.RequestException):
            requests.get(f"http://127.0.0.1:{hub.env[USER_PORT_VARIABLE]}/slow", timeout=60)

    caller = threading.Thread(target=call, daemon=True)
    caller.start()
    service.wait_for(lambda: "/slow" in hub.log("ferrodin"), "the call")
    started = time.monotonic()
    assert service.stop() == 0
    assert time.monotonic() - started < 10


def test_the_user_service_server_chooses_its_own_tls_suites(hub):
    ferrodin = Ferrodin(hub, "--servicename", "localhost", "--servicecert", hub.certificate,
                        "--servicertkey", hub.key)
    created = ferrodin.admin.post("/ferrodin/tempurls", json={"filename": "x"}).text
    assert created.startswith(f"https://localhost:{ferrodin.user_port}/api/v1/tempurl/")

    def handshake(*options):
        return subprocess.run(["openssl", "s_client", "-connect", f"127.0.0.1:{ferrodin.user_port}",
                               *options], input="", capture_output=True, text=True, timeout=30)

    chosen = handshake("-tls1_2", "-cipher", "ECDHE-ECDSA-AES256-SHA:ECDHE-ECDSA-CHACHA20-POLY1305")
    assert "Cipher is ECDHE-ECDSA-CHACHA20-POLY1305" in chosen.stdout
    assert handshake("-tls1_2", "-cipher", "ECDHE-ECDSA-AES128-SHA256").returncode != 0
    assert handshake("-tls1_1").returncode != 0
    assert "TLSv1.3" in handshake("-tls1_3").stdout


def test_a_host_with_only_its_loopback_starts_only_with_a_service_name(hub):
    # Its temporary URLs would name 127.0.0.1, which no other device can open.
    hub.env[USER_PORT_VARIABLE] = str(free_port())
    command = f"ip link set lo up && exec {program('ferrodin')} server start"
    isolated = Process(["unshare", "-rn", "sh", "-c", command], hub.root / "isolated.out",
                       env=hub.env, cwd=hub.root)
    hub.processes.append(isolated)
    assert isolated.wait() != 0
    log = hub.log("ferrodin")
    assert "failed to get outbound ip address: " in log
    assert "set server.servicename to a name under which the network reaches it" in log
    assert "started service server" not in log

    named = Process(["unshare", "-rn", "sh", "-c", command + " --servicename hub.lan"],
                    hub.root / "named.out", env=hub.env, cwd=hub.root)
    hub.processes.append(named)
    named.wait_for(lambda: "started https server" in hub.log("ferrodin"), "the admin API")
    assert f"started service server: http://hub.lan:{hub.env[USER_PORT_VARIABLE]}/" in hub.log(
        "ferrodin")


@pytest.mark.parametrize("words", [("server", "start"), ()])
def test_an_admin_listener_that_fails_while_serving_ends_with_1(hub, words):
    # In a network namespace of its own the listener can be destroyed from outside, and accepting
    # on it then fails for good.
    port = hub.ports["ferrodin"]
    hub.env[USER_PORT_VARIABLE] = str(free_port())
    # With only its loopback there, it starts only with a name for its URLs.
    hub.env["FERRODIN_SERVER_SERVICENAME"] = "localhost"
    command = (f"ip link set lo up && {program('ferrodin')} {' '.join(words)} & "
               f"until ss -ltnH 'sport = :{port}' | grep -q .; do sleep 0.05; done; "
               f"ss -K state listening 'sport = :{port}' >/dev/null; wait $!")
    isolated = Process(["unshare", "-rn", "sh", "-c", command], hub.root / "isolated.out",
                       env=hub.env, cwd=hub.root)
    hub.processes.append(isolated)
    assert isolated.wait() == 1
    assert "ERROR (ferrodin) accept: " in hub.log("ferrodin"), hub.log("ferrodin")


def test_the_cast_component_plays_a_local_file_through_a_temporary_url(hub, actions):
    content = b"ID3" + bytes(range(256)) * 8
    actions.write_data("chime.mp3", content)
    ferrodin = Ferrodin(hub, "--servicename", "localhost")
    with CastDevice(hub) as device:
        actions.run("Chromecast", {"Device": device.address, "Filename": "chime.mp3"})
        url = device.media["contentId"]
        assert url.startswith(f"http://localhost:{ferrodin.user_port}/api/v1/tempurl/")
        assert device.fetched == content

    head = subprocess.run(["curl", "-sI", "--noproxy", "*", url], capture_output=True, text=True)
    assert "HTTP/1.1 200 OK" in head.stdout and f"Content-Length: {len(content)}" in head.stdout
    ranged = subprocess.run(["curl", "-s", "--noproxy", "*", "-r", "-5", url], capture_output=True)
    assert ranged.stdout == content[-5:]
