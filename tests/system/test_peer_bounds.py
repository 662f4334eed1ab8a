"""What the programs read from their peers is bounded: a peer that answers far more than any reply
of its kind holds costs the caller little memory, and the call fails as too large or goes on
without that reply.

The callers of the HTTP client and the bound of each, as the sources have them:

| caller                                                  | bound                         |
|---------------------------------------------------------|-------------------------------|
| control manager: device managers, doverin, kindrel      | client default, 16 MiB        |
| control manager: logs manager (files, rows of a run)    | client default                |
| control manager: log archive relayed                    | streamed to the client        |
| control manager: model packages, coordinator link       | package streamed to a file    |
| automation components (HTTPRequest and the rest)        | client default                |
| AI components (OpenAI, Claude, Gemini, Nova)            | 64 MiB                        |
| cloud downloads (S3, GCS, Drive, Box)                   | default; streamed into a file |
| OAuth2 token endpoints                                  | 1 MiB, 1 KiB quoted in errors |
| kindrel's action requests, daemons' client commands     | client default                |
| app service: doverin's action reply                     | 256 MiB                       |
| device managers: readings to kindrel                    | client default                |
| video manager: snapshots over HTTP                      | 32 MiB                        |
| video manager: model downloads                          | streamed to a file            |
| ONVIF SOAP                                              | 4 MiB                         |
| administration service: peers, coordinator, cloud, ACME | 16 MiB                        |
| administration service: file downloads                  | the download's own bound      |
| coordinator client: sensor data rows                    | streamed row by row           |
| cast tool: video sites                                  | client default                |

The head of every reply, its status line and header fields, is bounded by the client itself at
256 KiB, whoever calls it.
"""

import socket
import threading

import pytest

from support.actions import component
from support.hub import memory_factor
from support.process import peak_memory
from support.web import WebServer

MIB = 1 << 20
# Far more than any bound, sent as it is read: a peer that never stops.
ENDLESS = 600 * MIB


def endless_listing(size=ENDLESS):
    """A JSON array that never closes within `size`, in pieces of a megabyte."""
    piece = b'{"Id": "device", "Name": "' + b"x" * (MIB - 40) + b'"},'
    yield b"["
    for _ in range(size // len(piece)):
        yield piece


def answer_endlessly(request):
    return 200, endless_listing(), {"Content-Type": "application/json"}


def test_the_control_manager_reads_its_peers_within_the_bound(hub):
    """A device manager's listing, a run's reply and the logs manager's list of files."""
    process = hub.start("marbeck")
    control = hub.api("marbeck")
    assert control.get("/api/summary/devices").status_code == 200
    before = peak_memory(process.pid)

    def stand_in(daemon):
        if daemon == "VelmorLogsManager":  # It serves plain HTTP.
            return WebServer(answer_endlessly, hub.ports[daemon])
        return WebServer.instead_of(hub, daemon, answer_endlessly)

    cases = [
        ("sandrow", lambda: control.get("/api/summary/devices")),
        ("VelmorLogsManager", lambda: control.get("/api/view/logs")),
        ("doverin", lambda: control.post("/api/actions/run", json={"actiondef": {
            "Components": [component("Empty")]}})),
    ]
    for daemon, call in cases:
        with stand_in(daemon) as peer:
            reply = call()
            assert peer.requests, daemon
        assert reply.status_code in (200, 500), (daemon, reply.text)
        assert "device" * 10 not in reply.text
        assert peak_memory(process.pid) - before < 64 * MIB * memory_factor(), daemon
    assert "reply too large: more than 16777216 bytes" in hub.log("marbeck")


def test_device_summaries_are_held_to_what_they_cost_decoded(hub):
    """Five device managers whose summaries are small as text but costly once decoded."""
    costly = b"[" + b",".join([b"{}"] * 1_400_000) + b"]"
    managers = [WebServer.instead_of(hub, daemon, lambda request: (
        200, costly if request.path == "/summary/devices" else b"[]",
        {"Content-Type": "application/json"}))
        for daemon in ("lumbrack", "tollick", "pellory", "wembrel", "sandrow")]
    try:
        process = hub.start("marbeck")
        before = peak_memory(process.pid)
        reply = hub.api("marbeck").get("/api/summary/devices")
    finally:
        for manager in managers:
            manager.__exit__()
    assert reply.json() == {"Devices": []}
    assert peak_memory(process.pid) - before < 64 * MIB * memory_factor()
    assert hub.log("marbeck").count("Fail to Unmarshal devices summary. host:127.0.0.1") == 5


@pytest.mark.parametrize("announced", [True, False])
def test_an_action_request_fails_as_too_large(actions, announced):
    def answer(request):
        if announced:
            return 200, b"x" * (32 * MIB), {"Content-Type": "text/plain"}
        return answer_endlessly(request)

    with WebServer(answer) as server:
        actions.run("Empty")
        before = peak_memory(actions.process.pid)
        failure = actions.fail("HTTPRequest", {"Method": "GET", "URL": server.url})
    assert "reply too large: more than 16777216 bytes" in failure
    assert peak_memory(actions.process.pid) - before < 64 * MIB * memory_factor()


@pytest.mark.parametrize("endless", [b"x" * 65536, b"X-More: " + b"x" * 200 + b"\r\n"],
                         ids=["one line", "many lines"])
def test_an_action_request_fails_on_an_endless_reply_head(actions, endless):
    """A peer whose head never ends: the request fails at the client's bound of a head."""
    listener = socket.create_server(("127.0.0.1", 0))

    def answer():
        with listener, listener.accept()[0] as connection:
            connection.recv(65536)
            try:
                connection.sendall(b"HTTP/1.1 200 OK\r\nX-Endless: ")
                while True:
                    connection.sendall(endless)
            except OSError:
                pass

    server = threading.Thread(target=answer, daemon=True)
    server.start()
    url = f"http://127.0.0.1:{listener.getsockname()[1]}/"
    failure = actions.fail("HTTPRequest", {"Method": "GET", "URL": url})
    server.join(30)
    assert "reply head too large" in failure, failure
