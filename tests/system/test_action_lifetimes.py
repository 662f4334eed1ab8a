"""What ends a run that is under way, and what waits for it."""

import concurrent.futures
import signal
import socket
import ssl
import subprocess
import threading
import time

import pytest

from support.actions import component
from support.bus import BusClient
from support.process import status_figure, wait_for
from support.web import WebServer


@pytest.fixture
def gate(actions):
    """A server that holds the action "held" until `gate.opened` is set."""
    opened = threading.Event()
    with WebServer(lambda _: opened.wait() and (200, "through")) as server:
        server.opened = opened
        actions.install("held", [component("HTTPRequest", {"Method": "GET", "URL": server.url})])
        yield server
        opened.set()


@pytest.fixture
def call(hub, gate):
    """Asks for a run of "held" in the background; gives the reply's future once it is held."""
    with concurrent.futures.ThreadPoolExecutor() as pool:
        def begin():
            reply = pool.submit(lambda: hub.api("doverin").get("/action/held"))
            gate.wait_for_requests()
            return reply

        yield begin
        gate.opened.set()


def runs(actions):
    return actions.api.get("/runactions").json()


def test_a_run_is_listed_and_can_be_cancelled(actions, call):
    assert runs(actions) == []
    reply = call()
    [run] = runs(actions)
    assert actions.api.get(f"/runactions/{run}").json() == {"success": True, "id": run}

    assert actions.api.delete(f"/runactions/{run}").status_code == 200
    assert reply.result().status_code == 400
    assert reply.result().json()["id"] == run and "canceled" in reply.result().json()["err"]
    assert actions.api.delete(f"/runactions/{run}").status_code == 404


def test_a_caller_that_hangs_up_cancels_only_the_run_it_waits_for(hub, actions, gate):
    unattended = actions.api.post("/runactions/held").json()["id"]
    actions.api.close()

    tls = ssl.create_default_context(cafile=hub.certificate)
    connection = socket.create_connection(("127.0.0.1", hub.ports["doverin"]))
    with tls.wrap_socket(connection, server_hostname="localhost") as caller:
        caller.sendall(b"GET /action/held HTTP/1.1\r\nHost: localhost\r\n\r\n")
        gate.wait_for_requests(2)
    wait_for(lambda: runs(actions) == [unattended])


def test_a_burst_of_runs_that_nobody_waits_for_is_run_in_turn_or_refused(hub, actions, gate):
    """Each run holds a thread while it goes on, so only so many go on at once and so many more
    wait for their turn. The rest are refused; none is answered as started and then lost."""
    hub.start("marbeck")  # The bus broker.
    actions.install("quick", [component("Call")])
    assert actions.api.get("/health").json()["ServiceState"] == "up"
    before = status_figure(actions.process.pid, "Threads")
    burst = 2000
    sessions = threading.local()

    def start(_):
        if not hasattr(sessions, "api"):
            sessions.api = hub.api("doverin")
        response = sessions.api.post("/runactions/held")
        return response.status_code, response.json()

    begun = time.monotonic()
    with concurrent.futures.ThreadPoolExecutor(16) as pool:
        replies = list(pool.map(start, range(burst)))
    seconds = time.monotonic() - begun
    threads = status_figure(actions.process.pid, "Threads")
    started = [reply["id"] for status, reply in replies if status == 200 and reply["success"]]
    refused = [reply for status, reply in replies if status == 503]
    print(f"{burst} runs asked for in {seconds:.1f} s: {len(started)} started, {len(refused)} "
          f"refused; doverin's threads {before} -> {threads}")
    assert len(started) + len(refused) == burst
    assert all(reply == {"success": False, "err": "too many runs started without waiting"}
               for reply in refused)
    assert refused and threads - before < 400

    # The bus is bound alike; a caller that waits for its run is served all the same.
    with BusClient(hub) as bus:
        refusal = bus.request("/doverin/runactions", {"Method": "POST"}, b'{"action": "held"}')
        assert (refusal.headers["C"], refusal.headers["D"]) == (
            1, "too many runs started without waiting")
    assert actions.api.post("/action", json={"action": "quick"}).json()["success"]

    # Those that wait for their turn are listed as under way, and each runs when its turn comes.
    assert sorted(runs(actions)) == sorted(started)
    gate.opened.set()
    wait_for(lambda: runs(actions) == [], "the end of the runs")
    assert len(gate.requests) == len(started)
    log = actions.log()
    assert all(f"[{run}] Action Ended" in log for run in started)


def test_a_server_in_the_foreground_answers_its_callers_before_it_ends(hub, gate, call):
    server = hub.start("doverin", "action", "start")
    reply = call()
    server.popen.send_signal(signal.SIGTERM)
    server.wait_for(lambda: "shutdown action server" in hub.log("doverin"), "the shutdown")

    gate.opened.set()
    assert reply.result().json()["out"]["Payload"] == "through"
    assert server.wait() == 0


def test_a_service_waits_for_nobody(hub, call):
    server = hub.start("doverin")
    call()
    hub.api("doverin").post("/runactions/held")
    assert server.stop() == 0


def test_an_interrupt_cancels_a_direct_run(hub, gate):
    run = hub.start("doverin", hub.path("/var/opt/loomix/doverin/actions/held.acs"), wait=False)
    gate.wait_for_requests()
    assert run.stop(signal.SIGINT) == 0
    assert "interrupted" in run.output() and "failed to execute: " in run.output()


@pytest.fixture
def stuck(hub, actions):
    """An action that cannot be cancelled: it writes more to the standard output than a pipe holds,
    where doverin's standard output is a pipe that nobody reads (`unread`).

    The write blocks, where a sanitizer still lets the signals through."""
    actions.install("stuck", [component("FileWrite", {"Filename": "(stdout)"},
                                        pre={"log.Info": '"about to write"',
                                             "cv.Payload": "Repeat('x', 1048576)"})])
    return hub.path("/var/opt/loomix/doverin/actions/stuck.acs")


unread = {"stdout": subprocess.PIPE}


def test_a_stuck_run_does_not_keep_the_server_from_ending(hub, actions, stuck):
    actions.process = hub.start("doverin", **unread)
    actions.api.post("/runactions/stuck")
    wait_for(lambda: "about to write" in actions.log())
    actions.api.get("/server/stop")
    assert actions.process.wait() == 0


def test_a_second_interrupt_ends_a_stuck_direct_run(hub, stuck):
    run = hub.start("doverin", stuck, wait=False, **unread)
    run.wait_for(lambda: "about to write" in run.output(), "the run")
    run.popen.send_signal(signal.SIGINT)
    run.wait_for(lambda: "interrupted" in run.output(), "the first interrupt")
    assert run.stop(signal.SIGINT) == 1
