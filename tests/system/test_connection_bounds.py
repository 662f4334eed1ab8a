"""Every listener of every daemon bounds how long a client may hold it: a connection that sends
nothing, a body that stops coming, a body that trickles a byte now and then and a connection left
idle after its request each end within their bound. The listeners are those that each daemon has
open, read from the kernel's tables, so that a listener added later is tried too. Last, thousands
of connections held open at once, also by bodies that trickle from many addresses or from many
addresses of one IPv6 host, leave a daemon's threads and memory bounded, and a new client is still
served within seconds."""

import contextlib
import resource
import subprocess
import time
from concurrent.futures import ThreadPoolExecutor

import pytest

from support.daemons import ferrodin, lumbrack, tollick, wembrel
from support.host import StandInHost
from support.hub import memory_factor
from support.listeners import (connect, idle_after_request, listening_ports, read_reply,
                               seconds_until_closed, speaks_tls, stalled_body, trickle,
                               trickled_body)
from support.logs import LogsManager
from support.mqtt import MqttManager
from support.namespace import isolated
from support.process import status_figure, wait_for

# The servers' bounds: the handshake and the headers, a body without a byte, the window in which a
# body must bring 1 KiB, and the time between two requests, which the managers' settings make
# shorter.
HEADER_BOUND = 30
BODY_STALL_BOUND = 30
BODY_RATE_WINDOW = 30
IDLE_BOUND = 120
# How often a trickled body brings its next byte: never still for as long as the stall bound.
TRICKLE_EVERY = 10
# What a busy test machine may add.
SLACK = 15


@contextlib.contextmanager
def started(hub, name, *arguments):
    yield hub.start(name, *arguments)


@contextlib.contextmanager
def sandrow(hub):
    yield MqttManager(hub).process


@contextlib.contextmanager
def logs_manager(hub):
    yield LogsManager(hub).start().process


DAEMONS = {
    "VelmorLogsManager": logs_manager,
    "marbeck": lambda hub: started(hub, "marbeck"),
    "doverin": lambda hub: started(hub, "doverin"),
    "kindrel": lambda hub: started(hub, "kindrel"),
    "sandrow": sandrow,
    "tollick": tollick,
    "ferrodin": ferrodin,
    "wembrel": wembrel,
    "lumbrack": lumbrack,
    "resolan": lambda hub: started(hub, "resolan"),
}


# A route of each daemon's main port that reads its body, since a body that no handler reads is
# skipped within the header bound; other ports are sent theirs to "/".
BODY_ROUTES = {
    "VelmorLogsManager": ("POST", "/api/v1/logs/test"),
    "marbeck": ("POST", "/api/layout/areas"),
    "doverin": ("POST", "/runactions"),
    "kindrel": ("POST", "/datareadings"),
    "lumbrack": ("POST", "/ivar/event"),
    "wembrel": ("PUT", "/bles/walk"),
    "resolan": ("POST", "/api/webLogin"),
}


def probe(port, secure, kind, route=("POST", "/")):
    """Holds a connection to the listener as a client of `kind` would, and gives how long the
    daemon took to end it, or None."""
    if kind == "silent":
        stream = connect(port, False)
        limit = HEADER_BOUND
    elif kind == "stalled body":
        method, path = route
        stream = stalled_body(port, secure, path=path, method=method)
        limit = BODY_STALL_BOUND + HEADER_BOUND
    elif kind == "trickled body":
        method, path = route
        with trickled_body(port, secure, path=path, method=method) as stream:
            return trickle(stream, TRICKLE_EVERY, BODY_RATE_WINDOW + HEADER_BOUND + SLACK)
    else:
        stream = idle_after_request(port, secure)
        limit = IDLE_BOUND
    with stream:
        return seconds_until_closed(stream, limit + SLACK)


def every_listener_bounds_its_clients(hub, name, start):
    hub.env.update(StandInHost(hub.root).environment())
    with start(hub) as process:
        # The daemon may open a listener of its own a moment after its main port.
        time.sleep(0.5)
        ports = listening_ports(process.pid)
        assert hub.ports[name] in ports
        route = BODY_ROUTES.get(name, ("POST", "/"))
        cases = [(port, speaks_tls(port), kind, route if port == hub.ports[name] else ("POST", "/"))
                 for port in ports
                 for kind in ("silent", "stalled body", "trickled body", "idle")]
        with ThreadPoolExecutor(len(cases)) as pool:
            ended = list(pool.map(lambda case: probe(*case), cases))
        report = [f"{port} {'https' if secure else 'http'} {kind}: {seconds}"
                  for (port, secure, kind, _), seconds in zip(cases, ended)]
        print(f"{name}:", "; ".join(report))
        assert all(seconds is not None for seconds in ended), "\n".join(report)
        assert process.running()


@pytest.mark.parametrize("name", DAEMONS)
def test_every_listener_ends_silent_stalled_and_idle_connections(hub, name):
    every_listener_bounds_its_clients(hub, name, DAEMONS[name])


# Its folder camera looks for the network's interfaces, which only a network of its own has.
@isolated
def test_every_listener_of_the_video_manager_ends_held_connections(hub):
    every_listener_bounds_its_clients(hub, "pellory", lambda hub: started(hub, "pellory"))


def served_within(hub, name, source, limit):
    """Whether a new client from `source` gets an answer within `limit` seconds, and how long it
    waited for it."""
    begun = time.monotonic()
    try:
        with connect(hub.ports[name], True, source, timeout=limit) as stream:
            stream.sendall(b"GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
            status = read_reply(stream)
    except OSError:
        status = 0
    waited = time.monotonic() - begun
    return status != 0 and waited < limit, round(waited, 2)


def figures(process):
    return {"threads": status_figure(process.pid, "Threads"),
            "megabytes": status_figure(process.pid, "VmRSS") // 1024}


@pytest.mark.parametrize("name", ["resolan", "marbeck"])
def test_thousands_of_held_connections_cost_little_and_lock_nobody_out(hub, name):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    many = min(10000, hard - 2000)
    hub.env.update(StandInHost(hub.root).environment())
    port = hub.ports[name]
    path = "/api/webLogin" if name == "resolan" else "/api/layout/areas"
    held = []
    try:
        with DAEMONS[name](hub) as process:
            before = figures(process)
            # A thousand bodies that stop coming, from one address, each served by a thread
            # until its bound; and then many connections from another that send nothing.
            def stall(_):
                with contextlib.suppress(OSError):
                    held.append(stalled_body(port, True, "127.0.0.2", path))

            with ThreadPoolExecutor(50) as pool:
                list(pool.map(stall, range(1000)))
            stalled = figures(process)
            for _ in range(many):
                with contextlib.suppress(OSError):
                    held.append(connect(port, False, "127.0.0.3"))
            silent = figures(process)
            served = {source: served_within(hub, name, source, 5)
                      for source in ("127.0.0.1", "127.0.0.3", "127.0.0.2")}
            print(f"{name}: before {before}, 1000 stalled bodies {stalled}, {many} silent "
                  f"{silent}, new clients served (within 5 s, waited): {served}")
            # The flooding addresses may lose their own connections, never the others.
            assert served["127.0.0.1"][0] and served["127.0.0.3"][0], served
            growth = max(stalled["threads"], silent["threads"]) - before["threads"]
            assert growth < 300, (before, stalled, silent)
            assert silent["megabytes"] - before["megabytes"] < 150 * memory_factor()
            assert process.running()
    finally:
        for stream in held:
            stream.close()
        resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))


def settled(process):
    """Whether the daemon's threads have stopped coming and going, for a moment."""
    first = figures(process)["threads"]
    time.sleep(0.3)
    return figures(process)["threads"] == first


def newcomers_are_served_though_bodies_trickle(hub, sources, newcomers):
    """Bodies that trickle into resolan's sign-in, one from each of `sources`, each brought on the
    thread that reads it; gives what they cost and whether each of `newcomers` is served."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    hub.env.update(StandInHost(hub.root).environment())
    port = hub.ports["resolan"]
    held = []
    try:
        with DAEMONS["resolan"](hub) as process:
            before = figures(process)

            def begin(source):
                with contextlib.suppress(OSError):
                    held.append(trickled_body(port, True, source, "/api/webLogin"))

            with ThreadPoolExecutor(50) as pool:
                list(pool.map(begin, sources))
            wait_for(lambda: settled(process), "the trickled bodies to be read")
            trickling = figures(process)
            served = {source: served_within(hub, "resolan", source, 5) for source in newcomers}
            print(f"before {before}, {len(sources)} trickled bodies from {len(set(sources))} "
                  f"addresses {trickling}, new clients served (within 5 s, waited): {served}")
            assert process.running()
            return trickling["threads"] - before["threads"], served
    finally:
        for stream in held:
            stream.close()
        resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))


def test_bodies_that_trickle_from_many_addresses_lock_no_newcomer_out(hub):
    """Eight addresses fill every place with bodies that trickle: a newcomer takes the place of the
    slowest."""
    sources = [f"127.0.0.{10 + index // 256}" for index in range(8 * 256)]
    newcomers = ["127.0.0.1", "127.0.0.30"]
    _, served = newcomers_are_served_though_bodies_trickle(hub, sources, newcomers)
    assert all(ok for ok, _ in served.values()), served


# Only a network of its own has many IPv6 addresses.
@isolated
def test_many_addresses_of_one_ipv6_host_are_one_client(hub):
    """A host may take any address of its /64, and has the places of one client there."""
    sources = [f"2001:db8::{1 + index // 256:x}" for index in range(9 * 256)]
    other = "2001:db8:0:1::10"
    subprocess.run(["ip", "-batch", "-"], text=True, check=True,
                   input="".join(f"address add {address}/128 dev lo nodad\n"
                                 for address in [*sorted(set(sources)), other]))
    growth, served = newcomers_are_served_though_bodies_trickle(hub, sources, [other, "127.0.0.1"])
    assert all(ok for ok, _ in served.values()), served
    # The bound of one client's connections, 256, and those that wind up.
    assert growth < 400, growth
