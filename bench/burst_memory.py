"""What marbeck, kindrel and doverin keep resident after a burst of HTTPS connections has ended,
beside what they hold idle.

Each connection gets a thread of its own, so a burst leaves the memory allocator with as many
threads' worth of freed memory as were open at once.
"""

import concurrent.futures
import socket
import ssl
import time

from support.hub import Hub
from support.process import status_figure

CONNECTIONS = 1000
AT_ONCE = 1000
PATHS = {"marbeck": "/api/layout/areas", "kindrel": "/triggers", "doverin": "/runactions"}


def resident_megabytes(process):
    return status_figure(process.pid, "VmRSS") / 1024


def connect(tls, port):
    plain = socket.create_connection(("127.0.0.1", port))
    return tls.wrap_socket(plain, server_hostname="localhost")


def ask(connection, path):
    with connection:
        connection.sendall(f"GET {path} HTTP/1.1\r\nHost: hub\r\nConnection: close\r\n\r\n"
                           .encode())
        while connection.recv(65536):
            pass


def burst(tls, port, path):
    """Opens the connections of a wave together, so that their threads live at the same time."""
    with concurrent.futures.ThreadPoolExecutor(64) as callers:
        for _ in range(CONNECTIONS // AT_ONCE):
            wave = list(callers.map(lambda _: connect(tls, port), range(AT_ONCE)))
            list(callers.map(lambda connection: ask(connection, path), wave))


def settled(process, threads):
    """The resident size once the threads of the burst, which idle for a while, have ended."""
    deadline = time.monotonic() + 60
    while status_figure(process.pid, "Threads") > threads and time.monotonic() < deadline:
        time.sleep(0.5)
    time.sleep(1)
    return resident_megabytes(process)


def main(hub):
    tls = ssl.create_default_context(cafile=hub.certificate)
    for name, path in PATHS.items():
        process = hub.start(name)
        ask(connect(tls, hub.ports[name]), path)
        time.sleep(1)
        threads, idle = status_figure(process.pid, "Threads"), resident_megabytes(process)
        burst(tls, hub.ports[name], path)
        after = settled(process, threads)
        print(f"{name}: idle {idle:.1f} MB, after {CONNECTIONS:,} HTTPS connections "
              f"({AT_ONCE} at once) {after:.1f} MB, {after - idle:+.1f} MB")


with Hub() as installation:
    main(installation)
