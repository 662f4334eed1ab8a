"""The road of a reading through kindrel, marbeck and doverin, beside its floors.

Durability and logging are as on a real hub. The store lies in the temporary folder, so set TMPDIR
to measure another disk.
"""

import contextlib
import json
import os
import re
import selectors
import socket
import sqlite3
import ssl
import statistics
import subprocess
import threading
import time

from support import reading_store
from support.actions import Actions, component
from support.hub import Hub
from support.process import (PATIENCE, ProcessorTime, processor_seconds,
                             proportional_megabytes)
from support.triggers import STORE, reading, write_event_trigger

SECONDS = 5
CONNECTIONS = 32
OTHER_TRIGGERS = 1000
OLD_ROWS = 1_000_000
SINGLE_POSTS = 2000
PACED_RATE = 300
PACED_SECONDS = 20
PACED_CONNECTIONS = 4


class Sink:
    """The HTTP server that the action posts to. It works only inside serve_until()."""

    def __init__(self):
        self.listener = socket.create_server(("127.0.0.1", 0), backlog=1024)
        self.address = self.listener.getsockname()
        self.selector = selectors.DefaultSelector()
        self.selector.register(self.listener, selectors.EVENT_READ)
        self.count = 0

    def serve_until(self, done):
        deadline = time.monotonic() + PATIENCE
        while not done():
            assert time.monotonic() < deadline, f"stuck after {self.count} requests"
            for ready, _ in self.selector.select(0.05):
                self._serve(ready.fileobj)

    def _serve(self, connection):
        if connection is self.listener:
            self.selector.register(connection.accept()[0], selectors.EVENT_READ)
        elif not (received := connection.recv(65536)):
            self.selector.unregister(connection)
            connection.close()
        elif received.startswith(b"POST "):
            self.count += 1
            connection.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n")


def open_store(path):
    return contextlib.closing(sqlite3.connect(path, isolation_level=None))


def last_row(hub):
    with open_store(hub.path(STORE)) as store:
        return store.execute("SELECT coalesce(max(Id), 0) FROM SensorData").fetchone()[0]


def bare_commits(hub):
    """Prints how long one commit takes, too, since no trigger fires before its reading's commit,
    and the processor time that it costs, which is the floor of a reading that arrives alone."""
    spent = time.process_time()
    times = reading_store.bare_commits(hub, SECONDS)
    spent = time.process_time() - spent
    percentiles = statistics.quantiles(times, n=100)
    print(f"a bare loop that commits each row: {len(times) / SECONDS:,.0f} a second, "
          f"one commit: median {percentiles[49]:.2f} ms, 99th percentile {percentiles[98]:.2f} ms, "
          f"{spent / len(times) * 1e6:.0f} µs of processor time")
    return len(times) / SECONDS


def start_flood(hub, layer):
    script = hub.write("post.lua", f"wrk.method = 'POST'\nwrk.body = '{body(layer)}'\n")
    return subprocess.Popen(["wrk", "-t2", f"-c{CONNECTIONS}", f"-d{SECONDS}s", "--timeout", "30s",
                             "-s", script, hub.url("kindrel") + "/datareadings"],
                            stdout=subprocess.PIPE, text=True)


def answered_by(flood):
    report = flood.communicate()[0]
    assert "Non-2xx" not in report and "Socket errors" not in report, report
    return int(re.search(r"(\d+) requests in", report)[1])


def body(layer):
    return json.dumps(reading(21, layer=layer))


def memory(daemons):
    return proportional_megabytes([daemon.pid for daemon in daemons])


def start_daemons(hub):
    daemons = []
    for name in "marbeck", "doverin", "kindrel":
        started = time.monotonic()
        daemons.append(hub.start(name))
        print(f"{name} serves after {time.monotonic() - started:.2f} s")
    return daemons


def measure_idling(daemons):
    time.sleep(1)
    share = sum(processor_seconds([daemon.pid for daemon in daemons], SECONDS).values()) / SECONDS
    print(f"the three, idle: {memory(daemons):.0f} MB, {share:.3%} of a core")


def measure_storing(hub, daemons, floor, setting):
    before, spent = last_row(hub), ProcessorTime(daemons)
    answered = answered_by(start_flood(hub, "layer"))
    stored = last_row(hub) - before
    assert stored >= answered
    print(f"stored at {CONNECTIONS} connections, {setting}: {answered / SECONDS:,.0f} a second, "
          f"{answered / SECONDS / floor:.1f} times the bare loop")
    spent.cost(stored, "stored reading")


def measure_latency(sink, connection, what):
    """From sending a post on `connection` to the arrival of a request at the sink."""
    content = body("watched")
    request = f"POST /datareadings HTTP/1.1\r\nHost: hub\r\nContent-Length: {len(content)}\r\n\r\n"
    times = []
    with connection:
        for _ in range(SINGLE_POSTS):
            before, started = sink.count, time.perf_counter()
            connection.sendall((request + content).encode())
            sink.serve_until(lambda: sink.count > before)
            times.append((time.perf_counter() - started) * 1000)
            assert connection.recv(65536).startswith(b"HTTP/1.1 200")
            time.sleep(0.001)
    percentiles = statistics.quantiles(times, n=100)
    print(f"{what}: median {percentiles[49]:.2f} ms, 99th percentile {percentiles[98]:.2f} ms")


def measure_firing(hub, sink, daemons):
    rows, requests, started = last_row(hub), sink.count, time.monotonic()
    spent = ProcessorTime(daemons)
    flood = start_flood(hub, "watched")
    sink.serve_until(lambda: flood.poll() is not None)
    flooded = memory(daemons)
    answered_by(flood)

    # Posts that were open when the flood ended may still add their rows.
    while sink.count - requests < (fired := last_row(hub) - rows):
        sink.serve_until(lambda: sink.count - requests >= fired)
    print(f"each firing an action that posts: {fired / (time.monotonic() - started):,.0f} a second, "
          f"all {fired:,} arrived; the three under this flood: {flooded:.0f} MB")
    spent.cost(fired, "reading that fires an action")


def read_answer(connection):
    """Reads one answer on a kept connection and gives its status line."""
    received = b""
    while b"\r\n\r\n" not in received:
        assert (more := connection.recv(65536)), "the connection closed"
        received += more
    head, _, content = received.partition(b"\r\n\r\n")
    length = re.search(rb"(?i)content-length: *(\d+)", head)
    while length and len(content) < int(length[1]):
        assert (more := connection.recv(65536)), "the connection closed"
        content += more
    return head.partition(b"\r\n")[0]


def post_paced(connection, offset, contents, times):
    """Posts each of `contents` at its moment of a steady pace of PACED_RATE among
    PACED_CONNECTIONS, and keeps how long each waited for its answer."""
    interval, start = PACED_CONNECTIONS / PACED_RATE, time.monotonic() + offset
    with connection:
        for number, content in enumerate(contents):
            time.sleep(max(0.0, start + number * interval - time.monotonic()))
            started = time.perf_counter()
            connection.sendall(f"POST /datareadings HTTP/1.1\r\nHost: hub\r\n"
                               f"Content-Length: {len(content)}\r\n\r\n{content}".encode())
            status = read_answer(connection)
            times.append((time.perf_counter() - started) * 1000)
            assert status.startswith(b"HTTP/1.1 200"), status


def settle(hub, sink):
    """Waits until the posts of a flood whose connections have closed have added their rows, and
    serves their actions meanwhile. Gives the last row."""
    rows = None
    while rows != (rows := last_row(hub)):
        until = time.monotonic() + 0.2
        sink.serve_until(lambda: time.monotonic() > until)
    return rows


def measure_paced(hub, sink, daemons, firing_every):
    """Readings at the steady rate of a busy hub, where each commit holds few of them, and one in
    `firing_every` meets the trigger when that is given."""
    tls = ssl.create_default_context(cafile=hub.certificate)
    each = PACED_RATE * PACED_SECONDS // PACED_CONNECTIONS
    rows = settle(hub, sink)
    requests, spent = sink.count, ProcessorTime(daemons)
    times, posters = [], []
    for number in range(PACED_CONNECTIONS):
        connection = tls.wrap_socket(socket.create_connection(("127.0.0.1", hub.ports["kindrel"])),
                                     server_hostname="localhost")
        first = number * each
        contents = [body("watched" if firing_every and (first + index) % firing_every == 0
                         else "layer") for index in range(each)]
        posters.append(threading.Thread(target=post_paced, args=(
            connection, number / PACED_RATE, contents, times)))
    for poster in posters:
        poster.start()
    sink.serve_until(lambda: not any(poster.is_alive() for poster in posters))
    for poster in posters:
        poster.join()
    posted = each * PACED_CONNECTIONS
    assert len(times) == posted, f"{posted - len(times)} posts failed"
    fired = posted // firing_every if firing_every else 0
    sink.serve_until(lambda: sink.count - requests >= fired)
    assert last_row(hub) - rows == posted

    percentiles = statistics.quantiles(times, n=100)
    what = f"one in {firing_every} firing an action" if firing_every else "none firing"
    print(f"paced at {PACED_RATE} a second over {PACED_CONNECTIONS} connections, {what}: "
          f"answered in a median {percentiles[49]:.2f} ms, 99th percentile {percentiles[98]:.2f} ms")
    spent.cost(posted, "paced reading")


def grow(hub):
    with open_store(hub.path(STORE)) as store:
        store.execute(f"""WITH numbers(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM numbers LIMIT ?)
                          INSERT INTO SensorData SELECT NULL, {reading_store.ROW} FROM numbers""",
                      [OLD_ROWS])
    for number in range(OTHER_TRIGGERS):
        write_event_trigger(hub, f"other-{number}", layer=f"other-{number}")
    hub.api("kindrel").get("/triggers/reload").raise_for_status()
    os.sync()


def main(hub):
    sink = Sink()
    post = component("HTTPRequest", {"Method": "POST", "URL": "http://%s:%d/" % sink.address})
    Actions(hub).install("post", [post])
    write_event_trigger(hub, "post", layer="watched")
    hub.start("VelmorLogsManager")
    daemons = start_daemons(hub)
    measure_idling(daemons)

    floor = bare_commits(hub)
    measure_storing(hub, daemons, floor, "a new store")

    tls = ssl.create_default_context(cafile=hub.certificate)
    kindrel = socket.create_connection(("127.0.0.1", hub.ports["kindrel"]))
    measure_latency(sink, socket.create_connection(sink.address), "a bare HTTP post")
    measure_latency(sink, tls.wrap_socket(kindrel, server_hostname="localhost"),
                    "from a reading's post to its action's request")
    measure_firing(hub, sink, daemons)
    measure_paced(hub, sink, daemons, None)
    measure_paced(hub, sink, daemons, 10)

    grow(hub)
    measure_storing(hub, daemons, floor, f"{OTHER_TRIGGERS:,} triggers and {OLD_ROWS:,} rows")


with Hub() as installation:
    main(installation)
