"""Twenty TR71A loggers, each advertising ten times a second for a minute, through wembrel into
the store of kindrel; against a floor of the same readings, on the same beat, posted straight to
kindrel by one client."""

import contextlib
import sqlite3
import threading
import time
import uuid
from datetime import datetime, timezone

from support.bluez import FakeBluez
from support.hub import Hub
from support.process import status_figure, wait_for
from support.triggers import STORE

LOGGERS = 20
PER_SECOND = 10
SECONDS = 60
ADVERTISEMENTS = LOGGERS * PER_SECOND * SECONDS
CH1 = "66074a78-90a8-455f-8888-9eebf11f542b"


def address(logger):
    return f"11:22:33:44:55:{logger:02X}"


def logger_data(count):
    """Channel 1 counts the advertisements in tenths of a degree; channel 2 has no measurement."""
    return (bytes.fromhex("AB123A00 00 01 00 05") + (1000 + count).to_bytes(2, "little")
            + bytes.fromhex("EEEE 0000 0000"))


def text(count):
    """Channel 1's reading as the manager writes it: a whole number without a fraction."""
    value = count / 10
    return str(int(value)) if value.is_integer() else repr(value)


def on_the_beat(send):
    """Calls send(logger, count) for every logger PER_SECOND times a second, SECONDS long, and
    gives the moment it began."""
    start = time.monotonic()
    for count in range(PER_SECOND * SECONDS):
        delay = start + count / PER_SECOND - time.monotonic()
        if delay > 0:
            time.sleep(delay)
        for logger in range(LOGGERS):
            send(logger, count)
    return start


def sampled(pid):
    return status_figure(pid, "Threads"), status_figure(pid, "VmRSS") / 1024


def main():
    with contextlib.ExitStack() as stack:
        hub = stack.enter_context(Hub())
        bluez = stack.enter_context(FakeBluez())
        hub.write("/etc/loomix/wembrel/config/BleConfig.json", {"ContinuousScanEnabled": True})
        hub.start("kindrel")
        store = stack.enter_context(contextlib.closing(sqlite3.connect(hub.path(STORE))))

        def stored():
            return store.execute("SELECT COUNT(*) FROM SensorData").fetchone()[0]

        # The floor: one client posts the readings itself.
        kindrel = hub.api("kindrel")

        def post(logger, count):
            kindrel.post("/datareadings", json={
                "AreaId": "area", "LayerId": "layer", "KindId": CH1,
                "VirtualDeviceId": str(uuid.uuid4()), "PhysicalDeviceId": address(logger),
                "Timestamp": datetime.now(timezone.utc).isoformat(), "DataId": uuid.uuid4().hex,
                "DataType": "double", "Data": text(count)}).raise_for_status()

        start = on_the_beat(post)
        wait_for(lambda: stored() >= ADVERTISEMENTS, "the floor's readings", timeout=600)
        floor = ADVERTISEMENTS / (time.monotonic() - start)

        # The same through the manager.
        manager = hub.start("wembrel", env=bluez.env)
        api = hub.api("wembrel")
        for logger in range(LOGGERS):
            bluez.add_device(address(logger), f"TR71A_{logger}")
        wait_for(lambda: len(api.get("/bles").json()) == LOGGERS, "the loggers")
        for logger in range(LOGGERS):
            binding = api.post("/virtuals", json={"DeviceId": address(logger), "KindId": CH1,
                                                  "AreaId": "area", "LayerId": "layer"}).json()
            api.post(f"/virtuals/{binding['Id']}/listen").raise_for_status()

        samples = {}
        started = time.monotonic()

        def sample_later():
            for moment in 10, SECONDS:
                time.sleep(max(0, started + moment - time.monotonic()))
                samples[moment] = sampled(manager.pid)

        sampler = threading.Thread(target=sample_later)
        sampler.start()
        start = on_the_beat(lambda logger, count: bluez.advertise(address(logger),
                                                                   logger_data(count)))
        wait_for(lambda: stored() >= 2 * ADVERTISEMENTS, "the manager's readings", timeout=600)
        rate = ADVERTISEMENTS / (time.monotonic() - start)
        sampler.join()

        expected = {(address(logger), text(count)) for logger in range(LOGGERS)
                    for count in range(PER_SECOND * SECONDS)}
        through_manager = store.execute(
            "SELECT PhysicalDeviceId, Data FROM SensorData WHERE Id > ?", (ADVERTISEMENTS,))
        received = [tuple(row) for row in through_manager]
        assert len(received) == ADVERTISEMENTS and set(received) == expected, "lost or doubled"

        (threads_10, megabytes_10), (threads_end, megabytes_end) = samples[10], samples[SECONDS]
        print(f"ble: {ADVERTISEMENTS:,} advertisements of {LOGGERS} loggers, every reading stored")
        print(f"ble: {rate:,.0f} readings a second, {rate / floor:.0%} of the floor of "
              f"{floor:,.0f} posted straight by one client")
        print(f"ble: after 10 s {threads_10} threads and {megabytes_10:.1f} MB, after {SECONDS} s "
              f"{threads_end} threads and {megabytes_end:.1f} MB")
        assert rate >= 0.9 * floor, "slower than the floor"


main()
