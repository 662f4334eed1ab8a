"""The USB serial device lister."""

import contextlib
import os
import signal
import subprocess
from pathlib import Path

from support.hub import memory_factor, program
from support.process import peak_memory, wait_for
from support.udev import Udev


def test_prints_every_converter_and_the_modems_that_udev_knows(hub):
    udev = Udev(hub.root)
    udev.add("ttyUSB0", "ID_MODEL_ID=0000", "ID_VENDOR_ID=0403", "ID_MODEL_ID=6015",
             "ID_USB_MODEL_ID=ffff")
    udev.add("odd;touch injected")
    udev.add(".hidden", "ID_MODEL_ID=1111")
    udev.add("ttyACM1", "ID_VENDOR_ID=248a", "ID_MODEL_ID=8840")
    udev.add("ttyACM2", "DEVNAME=/dev/ttyACM2")
    udev.add("ttyACM9", "ID_VENDOR_ID=1546")

    run = hub.run("ulmarin_rig", env=udev.env)

    lines = run.stdout.splitlines()
    assert sorted(lines[:2]) == [",,/dev/odd;touch injected", "6015,0403,/dev/ttyUSB0"]
    assert lines[2:] == ["8840,248a,/dev/ttyACM1", ",1546,/dev/ttyACM9"]
    assert (run.returncode, run.stderr) == (0, "")
    assert not (hub.root / "injected").exists()


def test_absent_devices_are_no_failure_of_the_real_udevadm(hub):
    run = hub.run("ulmarin", "ignored")

    assert (run.returncode, run.stderr) == (0, "")
    assert all(line.count(",") == 2 for line in run.stdout.splitlines())


def test_fails_without_udevadm(hub):
    run = hub.run("ulmarin", env={"PATH": str(hub.root)})

    assert (run.returncode, run.stdout, run.stderr) == (255, "", "error!!!\n")


def test_a_listing_that_cannot_be_written_is_no_success(hub):
    udev = Udev(hub.root)
    udev.add("ttyUSB0", "ID_MODEL_ID=6015", "ID_VENDOR_ID=0403")
    with open("/dev/full", "w") as full:
        run = subprocess.run([program("ulmarin_rig")], cwd=hub.root, env={**hub.env, **udev.env},
                             stdout=full, stderr=subprocess.PIPE, text=True, timeout=60)

    assert (run.returncode, run.stderr) == (1, "cannot write the listing: No space left on device\n")


# udevadm gone wrong: 100 MB without a line end, 100 MB of complaints, and then no end.
_ENDLESS_UDEVADM = """#!/bin/sh
echo "E: ID_MODEL_ID=6015"
head -c 100000000 /dev/zero | tr '\\0' x
yes complaint | head -c 100000000 >&2
echo $$ > "$(dirname "$0")/hung"
exec sleep 600
"""


def test_a_udevadm_that_never_ends_costs_little_and_goes_with_the_lister(hub):
    udev = Udev(hub.root)
    udev.add("ttyUSB0")
    (hub.root / "udev" / "udevadm").write_text(_ENDLESS_UDEVADM)
    hung = hub.root / "udev" / "hung"

    # In a group of its own, as the serial port manager starts it, and ends the group when it
    # takes too long.
    lister = subprocess.Popen([program("ulmarin_rig")], cwd=hub.root, env={**hub.env, **udev.env},
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              process_group=0)
    try:
        wait_for(lambda: hung.exists() and hung.read_text().strip(), "the hang of udevadm")
        assert peak_memory(lister.pid) < 64e6 * memory_factor()
    finally:
        os.killpg(lister.pid, signal.SIGKILL)
        lister.wait()
    udevadm = int(hung.read_text())
    try:
        wait_for(lambda: not is_alive(udevadm), "the end of udevadm", timeout=5)
    finally:
        if is_alive(udevadm):
            os.kill(udevadm, signal.SIGKILL)


def is_alive(pid):
    """Whether the process runs: it has neither ended nor become a zombie."""
    with contextlib.suppress(FileNotFoundError):
        return Path(f"/proc/{pid}/stat").read_text().rpartition(")")[2].split()[0] != "Z"
    return False
