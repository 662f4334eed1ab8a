"""The HTTPS server and the reverse proxy: large transfers, and small posts beside slow clients."""

import contextlib
import re
import resource
import socket
import ssl
import subprocess
import time

from support.http_rig import HttpRig
from support.hub import Hub

GIBIBYTE = 1 << 30
SLOW_CLIENTS = 1000
POST_SCRIPT = 'wrk.method = "POST"\nwrk.body = string.rep("x", 300)\n'


def measure_transfers(rig, way):
    started = time.monotonic()
    for name in rig.transfers(way, GIBIBYTE):
        print(f"{way}: 1 GiB {name} in {time.monotonic() - started:.1f} s, "
              f"peak memory {rig.peak_memory() >> 20} MiB")
        started = time.monotonic()


def measure_posts(rig, way, setting=""):
    script = rig.hub.write("post.lua", POST_SCRIPT)
    report = subprocess.check_output(
        ["wrk", "-t2", "-c32", "-d5s", "--latency", "-s", script, rig.url(way, "/echo")], text=True)
    assert "Non-2xx" not in report and "Socket errors" not in report, report
    rate = re.search(r"Requests/sec:\s+(\d+)", report)[1]
    slowest = re.search(r"99%\s+(\S+)", report)[1]
    print(f"{way}: {rate} posts a second at 32 connections{setting}, 99% within {slowest}, "
          f"peak memory {rig.peak_memory() >> 20} MiB")


@contextlib.contextmanager
def slow_clients(rig):
    """Half of them never begin their handshake, and half never finish their request."""
    _, most = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (most, most))
    tls = ssl.create_default_context(cafile=rig.hub.certificate)
    address = ("127.0.0.1", rig.ports["server"])
    with contextlib.ExitStack() as clients:
        for _ in range(SLOW_CLIENTS // 2):
            clients.enter_context(socket.create_connection(address))
            secured = tls.wrap_socket(socket.create_connection(address), server_hostname="localhost")
            clients.enter_context(secured).sendall(b"POST /echo HTTP/1.1\r\nHo")
        yield


with Hub() as hub:
    http_rig = HttpRig(hub)
    for route in http_rig.ports:
        measure_transfers(http_rig, route)
    for route in http_rig.ports:
        measure_posts(http_rig, route)
    with slow_clients(http_rig):
        measure_posts(http_rig, "server", f" beside {SLOW_CLIENTS} slow clients")
