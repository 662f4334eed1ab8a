"""The administration service resolan: its start in a fresh installation, its store, its relays
to the real control manager and to stand-ins, its listeners and its request log."""

import contextlib
import http.client
import json
import resource
import signal
import socket
import sqlite3
import ssl
import subprocess
import threading
import time

import pytest
import requests

from support.federation import log_in_as_administrator
from support.host import StandInHost
from support.hub import program
from support.listeners import trickled_body
from support.logs import LogsManager
from support.process import PATIENCE, free_port, wait_for
from support.web import WebServer
from test_resolan_backup import CONTAINERS, appliance, docker_turns  # noqa: F401 (a fixture)

PRIMARY = "/var/opt/coordinator/db/coordinator.sqlite3"
SENSOR = "/var/opt/coordinator/db/coordinatorSensorDB.sqlite3"


def schema(hub, database):
    with sqlite3.connect(hub.path(database)) as connection:
        return sorted(connection.execute(
            "SELECT type, name, sql FROM sqlite_master WHERE name NOT LIKE 'sqlite_%'"))


def start(hub, env=None):
    """Starts resolan with nothing set but the root and its two ports."""
    return hub.start("resolan", env=env)


@pytest.fixture
def admin(hub):
    start(hub)
    return hub.api("resolan")


def test_a_first_start_lays_down_the_store_and_logs_to_both_places(hub):
    logs = LogsManager(hub).start()
    process = start(hub)

    tables = {name for kind, name, _ in schema(hub, PRIMARY) if kind == "table"}
    assert {"vsses", "loomix_certs", "file_infos", "biz_cal_models", "sensor_data_labels",
            "sensor_layouts", "user_sensor_charts", "user_kiosk_settings"} <= tables
    indexes = {name for kind, name, _ in schema(hub, SENSOR) if kind == "index"}
    assert {"idx_sensor_data_hub_row_id", "idx_sensor_data_layer_id",
            "idx_sensor_data_timestamp"} <= indexes

    record = hub.path("/var/opt/loomix/resolan/resolan.dat")
    assert record.stat().st_mode & 0o777 == 0o600
    assert json.loads(record.read_text())["httpsPort"] == 443
    config = hub.path("/etc/opt/coordinator/cert/config.json")
    assert json.loads(config.read_text()) == {
        "httpPort": 80, "httpsPort": 443, "Auth": {"UseExternalAuth": False}}
    key = hub.path("/etc/opt/coordinator/cert/coordinator.key")
    assert key.stat().st_mode & 0o777 == 0o600
    assert hub.path("/etc/opt/coordinator/cert/user").is_dir()

    log = wait_for(lambda: hub.log("coordinator"), "the service log")
    assert "starting Velmor Coordinator version  " in log
    lines = logs.wait_for_lines("*WebUI*")
    assert any("starting Velmor Coordinator version " in line for line in lines)

    before = schema(hub, PRIMARY), schema(hub, SENSOR)
    process.stop()
    start(hub)
    assert (schema(hub, PRIMARY), schema(hub, SENSOR)) == before


def test_a_primary_file_from_before_the_split_is_split(hub):
    hub.path(PRIMARY).parent.mkdir(parents=True)
    with sqlite3.connect(hub.path(PRIMARY)) as old:
        old.execute("CREATE TABLE sensor_data (hub_id text, row_id integer)")
        old.execute("INSERT INTO sensor_data VALUES ('hub', 7)")
    start(hub)
    with sqlite3.connect(hub.path(SENSOR)) as sensor:
        assert sensor.execute("SELECT hub_id, row_id FROM sensor_data").fetchall() == [("hub", 7)]
    assert "sensor_data" not in {name for _, name, _ in schema(hub, PRIMARY)}


def test_a_split_cut_short_leaves_the_readings_for_the_next_start(hub):
    hub.path(PRIMARY).parent.mkdir(parents=True)
    with sqlite3.connect(hub.path(PRIMARY)) as old:
        old.execute("CREATE TABLE sensor_data (hub_id text, row_id integer, data text)")
        old.executemany("INSERT INTO sensor_data VALUES ('hub', ?, ?)",
                        [(row, "x" * 1000) for row in range(2000)])
    half = hub.path(PRIMARY).stat().st_size // 2

    def file_size_bound():
        resource.setrlimit(resource.RLIMIT_FSIZE, (half, half))

    # The bound ends the process with SIGXFSZ half-way through the copy, as a kill would.
    cut = subprocess.run([program("resolan")], env={**hub.env, **hub.store.environment()},
                         cwd=hub.root, capture_output=True, timeout=PATIENCE,
                         preexec_fn=file_size_bound)
    assert cut.returncode == -signal.SIGXFSZ
    start(hub)
    with sqlite3.connect(hub.path(SENSOR)) as sensor:
        assert sensor.execute("SELECT count(*) FROM sensor_data").fetchall() == [(2000,)]
    assert "sensor_data" not in {name for _, name, _ in schema(hub, PRIMARY)}


@pytest.mark.parametrize("name", [PRIMARY, SENSOR])
def test_a_link_at_a_databases_name_is_no_database(hub, name):
    # The databases' folder lies in the repository, in the hub account's home.
    hub.path(PRIMARY).parent.mkdir(parents=True)
    if name == SENSOR:  # Readings from before the split would be copied through the link.
        with sqlite3.connect(hub.path(PRIMARY)) as old:
            old.execute("CREATE TABLE sensor_data (hub_id text, row_id integer)")
            old.execute("INSERT INTO sensor_data VALUES ('hub', 7)")
    elsewhere = hub.path("/etc/elsewhere.sqlite3")
    hub.path(name).symlink_to(elsewhere)
    result = hub.run("resolan", env={**hub.env, **hub.store.environment()})
    assert result.returncode != 0
    assert not elsewhere.exists()


def test_refuses_to_start_without_its_secrets(hub):
    hub.path("/etc/loomix/secrets/admin.conf").unlink()
    result = hub.run("resolan")
    assert result.returncode == 2
    assert "AdminPassword" in result.stderr


@pytest.mark.parametrize("name", ["SessionKey", "UserKeySalt", "OrganizationKeySalt"])
def test_refuses_to_start_without_the_secrets_of_its_users(hub, name):
    secrets = hub.path("/etc/loomix/secrets/admin.conf")
    secrets.write_text("".join(line for line in secrets.read_text().splitlines(keepends=True)
                               if not line.startswith(name + "=")))
    result = hub.run("resolan")
    assert result.returncode == 2
    assert name in result.stderr


def test_a_client_that_stalls_relayed_uploads_leaves_the_hubs_programs_room_at_the_control_manager(
        hub):
    """The control manager counts the relay's connections as the loopback's, whose bound of 256
    the hub's programs share; and the client holds only its share of the relay's, so that other
    clients' relayed requests are still served."""
    hub.start("marbeck")
    start(hub)
    context = ssl.create_default_context(cafile=hub.coordinator_certificate)
    context.check_hostname = False
    stalled = []

    def stall():
        connection = socket.create_connection(("127.0.0.1", hub.ports["resolan"]),
                                              source_address=("127.0.0.2", 0), timeout=PATIENCE)
        connection = context.wrap_socket(connection)
        connection.sendall(b"POST /api/loomixs/local/layout/areas HTTP/1.1\r\nHost: h\r\n"
                           b"Content-Type: application/octet-stream\r\n"
                           b"Content-Length: 100000\r\n\r\n{")
        stalled.append(connection)

    threads = [threading.Thread(target=stall) for _ in range(256)]
    try:
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        assert len(stalled) == 256

        def relayed():
            listed = subprocess.run(["ss", "-tnH", "state", "established",
                                     f"sport = :{hub.ports['marbeck']}"],
                                    capture_output=True, text=True, check=True).stdout
            return len(listed.splitlines()) >= 32

        wait_for(relayed, "the relayed uploads")
        assert hub.api("marbeck").get("/api/layout/areas", timeout=10).status_code == 200
        other = hub.api("resolan").get("/api/loomixs/local/layout/areas", timeout=10)
        assert other.status_code == 200, other.text
    finally:
        for connection in stalled:
            connection.close()


def test_relayed_bodies_that_trickle_leave_other_clients_the_relay_and_the_webhooks(hub):
    """Clients that fill every seat of the relay with bodies that trickle, before any sign-in is
    checked, give up the slowest to whoever comes next."""
    hub.start("marbeck")
    start(hub)
    port = hub.ports["resolan"]
    sources = [f"127.0.0.{10 + index // 32}" for index in range(4 * 32)]
    trickling = [trickled_body(port, True, source, "/api/loomixs/local/layout/areas")
                 for source in sources]
    try:
        def relayed():
            listed = subprocess.run(["ss", "-tnH", "state", "established",
                                     f"sport = :{hub.ports['marbeck']}"],
                                    capture_output=True, text=True, check=True).stdout
            return len(listed.splitlines()) >= len(sources)

        wait_for(relayed, "the relayed uploads")
        admin = hub.api("resolan")
        for method, path in [("GET", "/api/loomixs/local/loomixinfo/uuid"),
                             ("POST", "/webhook/urls/unknown")]:
            begun = time.monotonic()
            reply = admin.request(method, path, json={"a": 1} if method == "POST" else None,
                                  timeout=PATIENCE)
            assert reply.status_code != 503, (path, reply.text)
            assert time.monotonic() - begun < 5, path
    finally:
        for stream in trickling:
            stream.close()


@pytest.mark.parametrize("external_auth", [False, True])
def test_relays_to_the_control_manager_answer_as_it_does(hub, external_auth):
    hub.write("/etc/opt/coordinator/cert/config.json", {"Auth": {"UseExternalAuth": external_auth}})
    hub.start("marbeck")
    marbeck = hub.api("marbeck")
    admin = (start(hub), hub.api("resolan"))[1]

    for path in ["/loomixinfo/uuid", "/LoomixInfo/Base"]:
        relayed = admin.get("/api/loomixs/local" + path)
        direct = marbeck.get("/api" + path)
        assert (relayed.status_code, relayed.content) == (direct.status_code, direct.content)

    areas = admin.get("/api/loomixs/local/layout/areas")
    if external_auth:
        assert (areas.status_code, areas.json()) == (401, {"error": "not logged in"})
    else:
        assert (areas.status_code, areas.content) == (200, marbeck.get("/api/layout/areas").content)

    assert admin.get("/api/loomixs/LOCAL/loomixinfo/uuid").json() == {"error": "loomix not found"}
    webhook = admin.post("/webhook/urls/unknown", json={"a": 1})
    direct = marbeck.post("/api/webhook/urls/unknown", json={"a": 1})
    assert (webhook.status_code, webhook.content) == (direct.status_code, direct.content)


def test_the_public_api_limits_clients_and_asks_for_a_token(hub, admin):
    replies = []

    def ask():
        with hub.api("resolan") as session:
            replies.append(session.get("/public/v1/cameras"))

    # The bucket holds 100 and gains 10 a second while the handshakes of the burst go on.
    threads = [threading.Thread(target=ask) for _ in range(150)]
    started = time.monotonic()
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    refilled = int(10 * (time.monotonic() - started)) + 1
    statuses = [reply.status_code for reply in replies]
    assert set(statuses) == {401, 429}
    assert 100 <= statuses.count(401) <= 100 + refilled
    limited = next(reply for reply in replies if reply.status_code == 429).json()
    assert (limited["Type"], limited["Title"], limited["Extensions"]) == (
        "VE_Rate_Limit_Exceeded", "Rate limit exceeded", {"Limit": 10})
    missing = next(reply for reply in replies if reply.status_code == 401).json()
    assert (missing["Type"], missing["Detail"]) == ("VE_Unauthorized", "Missing Authorization header")

    time.sleep(0.15)
    wrong = admin.get("/public/v1/cameras", headers={"Authorization": "bearer x"})
    assert wrong.json()["Detail"] == (
        "A valid Bearer token must be included in the Authorization header to access this API.")


def test_routes_redirect_plain_requests_and_final_slashes(hub, admin):
    plain = f"http://127.0.0.1:{hub.ports['resolan-http']}/api/getBuildInfo?a=1"
    reply = requests.get(plain, allow_redirects=False, timeout=PATIENCE)
    assert reply.status_code == 301
    assert reply.headers["Location"] == (
        f"https://127.0.0.1:{hub.ports['resolan-http']}/api/getBuildInfo?a=1")

    slash = admin.get("/api/getBuildInfo/", allow_redirects=False)
    assert (slash.status_code, slash.headers["Location"]) == (301, "/api/getBuildInfo")
    info = admin.get("/api/getBuildInfo").json()
    assert (info["isLinux"], info["os"], info["mode"], info["mainCoordinator"]) == (
        True, "linux", "Velmor", "")
    assert admin.get("/api/blockchain/blocks/x").status_code == 404
    assert admin.post("/api/getBuildInfo").status_code == 404
    assert admin.get("/api/blockchain/blocks?wbs=h").json() == "operation not allowed"


def test_serves_the_web_interface_and_its_pages(hub, admin):
    index = admin.get("/")
    assert index.status_code == 200 and "<title>" in index.text
    assert admin.get("/app.js").headers["Content-Type"].startswith("text/javascript")
    assert admin.get("/login").text == index.text
    assert admin.get("/noinit").text == index.text  # Nobody can sign in yet.
    hubs = admin.get("/hubs", allow_redirects=False)
    assert (hubs.status_code, hubs.headers["Location"]) == (301, "/login")
    assert admin.get("/download/model/x.zip").status_code == 404
    assert admin.get("/download/some-uuid").json() == "Not logged in"

    challenge = hub.path("/etc/opt/coordinator/cert/acme-challenge")
    challenge.mkdir()
    (challenge / "token-1").write_text("proof")
    assert admin.get("/.well-known/acme-challenge/token-1").text == "proof"
    assert admin.get("/.well-known/acme-challenge/").text == "token-1\n"
    missing = admin.get("/.well-known/acme-challenge/other")
    assert (missing.status_code, missing.content) == (404, b"")


def test_logs_requests_and_masks_secrets_in_bodies(hub, admin):
    admin.post("/api/webLogin", json={"userName": "a", "password": "hidden", "accessToken": "t"})
    admin.get("/api/introspect")
    log = wait_for(lambda: (text := hub.log("coordinator")) and "/api/webLogin" in text and text)
    assert '"password": "****"' in log and '"accessToken": "****"' in log
    assert "hidden" not in log
    assert '| 200 |' in log and '"/api/webLogin"' in log
    assert "/api/introspect" not in log


class SlowStream(WebServer):
    """An MCP stand-in that sends an event stream one piece every 300 ms, and notes a client that
    leaves."""

    def __init__(self, port):
        self.left = threading.Event()
        super().__init__(port=port)
        self.RequestHandlerClass = self._handler()

    def _handler(self):
        stream = self
        import http.server

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):
                self.send_response(200)
                self.send_header("Content-Type", "text/event-stream")
                self.end_headers()
                try:
                    for index in range(50):
                        self.wfile.write(f"data: {index}\n\n".encode())
                        self.wfile.flush()
                        time.sleep(0.3)
                except OSError:
                    stream.left.set()

            def log_message(self, *_):
                pass

        return Handler


def test_a_relayed_event_stream_arrives_piece_by_piece_and_ends_with_its_client(hub):
    # A port of its own: one next to another test's could be that test's.
    with SlowStream(free_port()) as mcp:
        start(hub, env={"VELMOR_MCP_SERVER_PORT": str(mcp.port)})
        context = ssl.create_default_context(cafile=str(hub.coordinator_certificate))
        client = http.client.HTTPSConnection("127.0.0.1", hub.ports["resolan"], context=context,
                                             timeout=PATIENCE)
        client.request("GET", "/mcp")
        reply = client.getresponse()
        started = time.monotonic()
        first = reply.readline()
        assert first == b"data: 0\n" and time.monotonic() - started < 5
        reply.readline()
        assert reply.readline() == b"data: 1\n"
        # The connection is closed here and now, not whenever its last reference goes.
        client.close()
        assert mcp.left.wait(PATIENCE)


@pytest.fixture
def slow_stream(hub):
    """A stand-in MCP server that the service started next relays to."""
    with SlowStream(free_port()) as mcp:
        hub.env["VELMOR_MCP_SERVER_PORT"] = str(mcp.port)
        yield mcp


def test_ends_soon_after_sigterm_while_busy_and_starts_the_containers_it_was_stopping(
        hub, slow_stream, appliance):
    host, _, admin = appliance
    service = hub.processes[-1]
    # A relayed stream that does not end, and a backup whose stop of the containers hangs.
    (hub.root / "hold").touch()
    stream = admin.get("/mcp", stream=True)
    assert next(stream.iter_lines()) == b"data: 0"
    assert admin.get("/api/backupLoomixRepo").status_code == 200
    wait_for(lambda: docker_turns(host), "the backup's stop of the containers")

    started = time.monotonic()
    assert service.stop() == 0
    assert time.monotonic() - started < 5
    assert slow_stream.left.wait(PATIENCE)
    # The first container may have stopped: all of them are started again, and the lines that say
    # so are in the log.
    assert docker_turns(host) == [["stop", CONTAINERS[0]]] + [["start", name] for name in CONTAINERS]
    wait_for(lambda: f'host command: "docker" "start" "{CONTAINERS[-1]}"' in hub.log("coordinator"),
             "the log line")
    for database in hub.root.rglob("*.sqlite3"):
        with sqlite3.connect(database) as connection:
            assert connection.execute("PRAGMA integrity_check").fetchall() == [("ok",)], database
    assert not list(hub.root.rglob("*.sqlite3-journal"))


def test_tells_its_build_version_and_refuses_unknown_options(hub):
    version = hub.run("resolan", "-v", env={"COORDINATOR_VERSION": "9.9"})
    assert version.returncode == 0
    assert version.stdout[0].isdigit() and "\n" not in version.stdout  # The build's, not 9.9.
    assert version.stdout != "9.9"
    refused = hub.run("resolan", "-x")
    assert refused.returncode == 2 and "-version" in refused.stderr


def streamed(size, piece=1 << 20):
    """A body of `size` zero bytes, sent in pieces without a declared length."""
    for _ in range(size // piece):
        yield bytes(piece)


def test_relays_and_uploads_take_bodies_past_the_bound_of_other_routes(hub):
    size = 9 << 20  # Past the 8 MiB that other routes take.

    def received(request):
        return 200, {"received": len(request.body)}

    with WebServer.instead_of(hub, "marbeck", received), WebServer(received) as mcp:
        start(hub, env={"VELMOR_MCP_SERVER_PORT": str(mcp.port)})
        admin = log_in_as_administrator(hub)
        for path in "/api/loomixs/local/fs/upload", "/mcp":
            reply = admin.post(path, data=streamed(size))
            assert (reply.status_code, reply.text) == (200, '{"received": %d}' % size), path
        # A webhook's data becomes one reading, which the trigger manager takes up to 8 MiB: the
        # relay refuses more at once rather than pass on what could never be stored.
        reply = admin.post("/webhook/urls/big", data=streamed(size))
        assert reply.status_code == 413, reply.text

        form = {"filePath": "/", "fileName": "big.bin", "mimeType": "application/octet-stream"}
        reply = admin.post("/api/uploadOrganizationFile", data=form,
                           files={"fileContent": ("big.bin", bytes(size))})
        assert reply.json()["response"][0]["fileSize"] == size
        # Neither package is valid, which their checks find once the whole body has come.
        for path, field in ("/api/uploadModelFile", "model"), ("/api/validateLoomixRepo", "file"):
            reply = admin.post(path, files={field: ("big.zip", bytes(size))})
            assert reply.status_code != 413 and "too large" not in reply.text, (path, reply.text)


def test_a_visitors_look_at_the_containers_ends_with_its_client_and_holds_no_stop(hub):
    """The build information that a visitor of a coordinator is shown asks the container engine of
    the state of the containers; an engine that never answers, and ignores SIGTERM, is ended with
    the request that waits for it."""
    host = StandInHost(hub.root)
    listing = hub.root / "docker-ps.pid"
    host.add("docker", f'[ "$1" = ps ] && {{ trap "" TERM; echo $$ > "{listing}"; '
                       'while :; do sleep 0.05; done; }; echo "$2"')
    hub.env.update(host.environment())
    hub.path("/var/opt/loomix/resolan").mkdir(parents=True, exist_ok=True)
    hub.path("/var/opt/loomix/resolan/dockerinit.stage").touch()
    service = start(hub)
    visitor = hub.api("resolan")
    with pytest.raises(requests.exceptions.ReadTimeout):
        visitor.get("/api/getBuildInfo", timeout=1)
    engine = int(wait_for(lambda: listing.exists() and listing.read_text().strip(), "docker ps"))
    wait_for(lambda: not alive(engine), "the end of the listing that its client left")

    # A second one under way at the stop.
    listing.unlink()
    def visit():
        with contextlib.suppress(requests.exceptions.ConnectionError):
            hub.api("resolan").get("/api/getBuildInfo", timeout=PATIENCE)
    visitor = threading.Thread(target=visit)
    visitor.start()
    engine = int(wait_for(lambda: listing.exists() and listing.read_text().strip(), "docker ps"))
    started = time.monotonic()
    assert service.stop() == 0
    assert time.monotonic() - started < 5
    assert not alive(engine)
    visitor.join()


@pytest.mark.parametrize("hub_version, program", [(None, "vhubinit.sh"), ("velmorhub2", "nsenter")])
def test_a_stop_during_the_start_ends_what_the_start_runs_on_the_host(hub, hub_version, program):
    """A coordinator prepares its containers as it starts, and a hub reads its ssh unit and its WiFi
    radio: a program that never ends there, and ignores SIGTERM, ends with the stop. (The host
    account's password, set first, has a bound of its own.)"""
    host = StandInHost(hub.root)
    preparation = hub.root / "program.pid"
    host.add(program, f'[ "$4" = passwd ] && exit 0; trap "" TERM; echo $$ > "{preparation}"; '
                      'while :; do sleep 0.05; done',
             folder=host.scripts if program.endswith(".sh") else None)
    if hub_version:
        host.host_file("etc/velmorhub.txt").parent.mkdir(parents=True, exist_ok=True)
        host.host_file("etc/velmorhub.txt").write_text(hub_version + "\n")
    hub.env.update(host.environment())
    service = hub.start("resolan", wait=False)
    script = int(wait_for(lambda: preparation.exists() and preparation.read_text().strip(),
                          "the program that the start runs"))
    started = time.monotonic()
    assert service.stop() == 0
    assert time.monotonic() - started < 5
    assert not alive(script)


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().split(") ")[-1][0] != "Z"
    except FileNotFoundError:
        return False
