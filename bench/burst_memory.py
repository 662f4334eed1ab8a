"""What each daemon with an HTTP server keeps resident after bursts of connections have ended,
beside what it holds idle.

Each connection gets a thread of its own, so a burst leaves the memory allocator with as many
threads' worth of freed memory as were open at once. The connections come two ways, one after the
other: one wave of 1,000, opened and then asked in turn; and two waves of 500, each opened in full
and then sending all its requests at the same moment, as browsers do when a dashboard reconnects.
Each figure is taken once the threads of the burst have ended. In a network namespace of its own,
so that the video manager's discovery stays on the machine.
"""

import concurrent.futures
import socket
import ssl
import sys
import threading
import time

from support.hub import Hub
from support.namespace import enter_isolation
from support.process import status_figure

REACH = 10  # MB above idle
PATHS = {
    "VelmorLogsManager": "/api/v1/logs",
    "marbeck": "/api/layout/areas",
    "doverin": "/runactions",
    "kindrel": "/health",
    "sandrow": "/health",
    "tollick": "/health",
    "ferrodin": "/health",
    "wembrel": "/health",
    "lumbrack": "/health",
    "pellory": "/health",
    "resolan": "/",
}


def resident_megabytes(process):
    return status_figure(process.pid, "VmRSS") / 1024


class Daemon:
    def __init__(self, hub, name):
        self.name = name
        self.port = hub.ports[name]
        self.path = PATHS[name]
        self.tls = None
        if not hub.url(name).startswith("http:"):
            certificate = hub.coordinator_certificate if name == "resolan" else hub.certificate
            self.tls = ssl.create_default_context(cafile=certificate)

    def connect(self):
        plain = socket.create_connection(("127.0.0.1", self.port))
        if self.tls is None:
            return plain
        return self.tls.wrap_socket(plain, server_hostname="localhost")

    def ask(self, connection):
        with connection:
            connection.sendall(f"GET {self.path} HTTP/1.1\r\nHost: localhost\r\n"
                               "Connection: close\r\n\r\n".encode())
            while connection.recv(65536):
                pass


def one_wave(daemon, size=1000):
    """Opens all the connections, and then asks on each, 64 at a time."""
    with concurrent.futures.ThreadPoolExecutor(64) as callers:
        wave = list(callers.map(lambda _: daemon.connect(), range(size)))
        list(callers.map(daemon.ask, wave))


def barrier_waves(daemon, waves=2, size=500):
    """Each wave is opened in full; then all its connections send their requests at once."""
    for _ in range(waves):
        with concurrent.futures.ThreadPoolExecutor(64) as openers:
            wave = list(openers.map(lambda _: daemon.connect(), range(size)))
        together = threading.Barrier(size)

        def ask(connection):
            together.wait()
            daemon.ask(connection)

        callers = [threading.Thread(target=ask, args=(connection,)) for connection in wave]
        for caller in callers:
            caller.start()
        for caller in callers:
            caller.join()


def settled(process, threads):
    """The resident size once the threads of the burst, which idle for a while, have ended, and
    whether they did within a minute."""
    deadline = time.monotonic() + 60
    while status_figure(process.pid, "Threads") > threads:
        if time.monotonic() > deadline:
            return resident_megabytes(process), False
        time.sleep(0.5)
    time.sleep(1)  # The ended threads are joined by an idle one, which then frees their stacks.
    return resident_megabytes(process), True


def verdict(growth):
    return "within" if growth < REACH else "NOT within"


def main():
    enter_isolation([sys.executable, "-P", __file__, *sys.argv[1:]])
    names = sys.argv[1:] or list(PATHS)
    with Hub() as hub:
        for name in names:
            daemon = Daemon(hub, name)
            process = hub.start(name)
            daemon.ask(daemon.connect())
            time.sleep(1)
            threads, idle = status_figure(process.pid, "Threads"), resident_megabytes(process)
            one_wave(daemon)
            after_one, ended_one = settled(process, threads)
            barrier_waves(daemon)
            after_two, ended_two = settled(process, threads)
            ended = "" if ended_one and ended_two else "; the burst's threads had not all ended"
            print(f"{name:<18} idle {idle:5.1f} MB; 1,000 at once {after_one - idle:+5.1f} MB;"
                  f" 2 x 500 sent together {after_two - idle:+5.1f} MB"
                  f" ({verdict(max(after_one, after_two) - idle)} {REACH} MB{ended})", flush=True)
            process.stop()


if __name__ == "__main__":
    main()
