"""The logs manager: datagrams taken without loss, and the newest page of a very large file."""

import resource
import socket
import statistics
import time

from support.hub import Hub
from support.logs import LogsManager, line

RATE = 20_000
SECONDS = 10
BURST = 100
FILE_SIZE = 500_000_000
PAGE_REQUESTS = 50

ENTRY = line("Stored the reading of a temperature sensor and evaluated three event triggers",
             category="trigger", executionId="0123456789abcdef0123456789abcdef")


def ingestion():
    with Hub() as hub, socket.socket(type=socket.SOCK_DGRAM) as sender:
        logs = LogsManager(hub).start()
        sender.connect(("127.0.0.1", logs.port))
        datagram = ENTRY.encode()
        total = RATE * SECONDS

        start = time.monotonic()
        for sent in range(0, total, BURST):
            time.sleep(max(0, start + sent / RATE - time.monotonic()))
            for _ in range(BURST):
                sender.send(datagram)
        sending = time.monotonic() - start
        memory = logs.process.peak_megabytes()
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        logs.process.stop()
        backlog = time.monotonic() - start - sending
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        processor = (after.ru_utime + after.ru_stime) - (before.ru_utime + before.ru_stime)

        lost = total - len(logs.lines("app_*"))
        print(f"ingestion: {total / sending:,.0f} datagrams/s for {sending:.0f} s, {lost} lost, "
              f"stopped {backlog * 1000:.0f} ms after the last, {memory:.0f} MB, "
              f"{processor / total * 1e6:.1f} µs of processor time a datagram")


def newest_page():
    with Hub() as hub:
        logs = LogsManager(hub)
        block = f"{ENTRY}\n".encode() * 5000
        with logs.store("app_20240307.log").open("wb") as file:
            while file.tell() < FILE_SIZE:
                file.write(block)
        logs.start()

        times = []
        for _ in range(PAGE_REQUESTS):
            start = time.monotonic()
            assert len(next(logs.pages("app"))) == 50
            times.append((time.monotonic() - start) * 1000)
        print(f"newest page of a {FILE_SIZE // 10**6} MB file: first {times[0]:.1f} ms, "
              f"median {statistics.median(times):.1f} ms, {logs.process.peak_megabytes():.0f} MB")


if __name__ == "__main__":
    ingestion()
    newest_page()
