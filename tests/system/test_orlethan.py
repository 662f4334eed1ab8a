"""The firmware updater of the first-generation dongle, against a real XMODEM receiver."""

import os
import random
import re
import subprocess
import threading

import pytest

from support.process import PATIENCE
from support.serial_peer import SerialPeer
from support.udev import Udev

VERSION_QUERY = bytes.fromhex("00 00 01 00 00 AA")
UPDATE_REQUEST = bytes.fromhex("00 00 E0 00 00 AA")
UPDATE_START = bytes.fromhex("00 00 E1 00 08 00 00 00 00 00 00 00 00 AA")


class BootLoader(SerialPeer):
    """Answers the frames in `replies`; once started, it hands the line to `receiver`, if set."""

    def __init__(self, folder):
        self.folder = folder
        self.replies = {VERSION_QUERY: bytes.fromhex("00 01 01 08 02 0D 1A AA"),
                        UPDATE_REQUEST: bytes.fromhex("00 07 E0 08 01 00 AA"),
                        UPDATE_START: b"ready\r\nC"}
        self.receiver = None
        self.process = None
        super().__init__()

    def consume(self, pending):
        if self.process:
            self.process.stdin.write(pending)
            return len(pending)

        for request, reply in self.replies.items():
            if pending.startswith(request):
                self.send(reply)
                if request == UPDATE_START and self.receiver:
                    self._start_receiver()
                return len(request)
        return 0

    def _start_receiver(self):
        self.wait_until_read()
        self.process = subprocess.Popen(self.receiver, cwd=self.folder, bufsize=0,
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        threading.Thread(target=self._relay_answers, daemon=True).start()

    def _relay_answers(self):
        while data := self.process.stdout.read(64):
            self.send(data)

    def unplug(self):
        super().unplug()
        if self.process:
            self.process.kill()
            self.process.wait()


class Bench:
    """A machine whose second USB serial converter is the dongle."""

    def __init__(self, hub, dongle):
        self.hub = hub
        self.dongle = dongle
        self.udev = Udev(hub.root)
        self.udev.add("ttyUSB0", "ID_MODEL_ID=6015", "ID_VENDOR_ID=10c4")
        self.udev.add("ttyUSB1", "ID_MODEL_ID=6015", "ID_VENDOR_ID=0403")
        hub.path("dev").mkdir()
        hub.path("dev/ttyUSB1").symlink_to(dongle.path)

    def run(self, *arguments):
        """The exit status and the standard output."""
        run = self.hub.run("orlethan_rig", "-l", "update.log", *arguments, env=self.udev.env)
        return run.returncode, run.stdout

    def log(self):
        return self.hub.path("update.log").read_text()


@pytest.fixture
def bench(hub):
    with BootLoader(hub.root) as dongle:
        yield Bench(hub, dongle)


def test_reads_the_version(bench):
    assert bench.run("-f", "ignored.bin", "-currentversion") == (1, "1.10.0.13\n")
    assert re.fullmatch(r"orlethan: \d{4}/\d\d/\d\d \d\d:\d\d:\d\d \S+\n"
                        r"device: dev/ttyUSB1\n"
                        r"Received: 00 01 01 08 02 0d 1a aa \n", bench.log())


@pytest.mark.parametrize("reply, word, attempts", [
    ("", "ERROR", 1),
    ("00 01 01 08 02 34 12", "NORESPONSE", 6),
])
def test_tells_silence_from_invalid_replies(bench, reply, word, attempts):
    bench.dongle.replies[VERSION_QUERY] = bytes.fromhex(reply)

    assert bench.run("-currentversion") == (255, word + "\n")
    assert bench.dongle.received == VERSION_QUERY * attempts


@pytest.mark.parametrize("mode, size, padded_size", [
    (["--with-crc"], 33000, 33024),  # Enough for the block number to wrap.
    ([], 256, 384),
])
def test_a_real_receiver_gets_the_image(bench, mode, size, padded_size):
    image = random.Random(size).randbytes(size)
    bench.hub.write("image.bin", image)
    received = bench.hub.path("received.bin")
    bench.dongle.receiver = ["rx", "--binary", *mode, received.name]

    assert bench.run("-file", "image.bin") == (0, "SUCCESS\n")
    assert bench.dongle.process.wait(PATIENCE) == 0
    assert received.read_bytes() == (image + b"\x1a").ljust(padded_size, b"\0")
    assert bench.log().endswith(f"firmware size = {size}\nNow updating...may take 5 mins.\n"
                                f"result = {padded_size} (success)\n")


def test_a_cancelled_transfer_fails_with_the_log_on_standard_output(bench):
    bench.hub.write("image.bin", b"")
    bench.dongle.receiver = ["sh", "-c", r"printf '\030\030'; exec cat >/dev/null"]

    status, output = bench.run("-f", "image.bin", "-log", "stdout")

    assert status == 255
    assert output.endswith("result = -1 (canceled by remote)\nERROR: fail to update firmware\n")


def test_gives_up_on_a_boot_loader_that_never_asks_for_the_image(bench):
    bench.hub.write("image.bin", b"image")
    bench.dongle.replies[UPDATE_START] = b"C?"

    assert bench.run("-f", "image.bin") == (255, "ERROR: cannot access port\n")
    assert bench.dongle.received == (UPDATE_REQUEST + UPDATE_START) * 6
    assert bench.log().endswith("ERROR: update init fail!\n")


@pytest.mark.parametrize("path, reason, step", [
    ("missing.bin", "No such file or directory", "access"),
    ("dev", "Is a directory", "read"),
    # A kernel attribute stands 4096 bytes long and reads a few, as an image cut while it is read.
    ("/sys/devices/system/cpu/online", "unexpected EOF", "read"),
    # A pipe, whose open would wait for a writer, and a device, which opening alone can act on.
    ("image.fifo", "not a regular file", "open"),
    ("/dev/zero", "not a regular file", "open"),
])
def test_an_unreadable_image_leaves_the_dongle_alone(bench, path, reason, step):
    os.mkfifo(bench.hub.path("image.fifo"))
    assert bench.run("-f", path) == (255, f"ERROR: invalid firmware file\nERROR: {reason}: {path}\n")
    assert bench.log().endswith(f"ERROR: cannot {step} {path}\n")
    assert bench.dongle.received == b""


def test_looks_for_the_dongle_before_it_asks_for_an_image(bench):
    assert bench.run() == (255, "ERROR: argument error\n")
    assert "USAGE: orlethan -f <firmware file>" in bench.log()

    bench.hub.path("sys/ttyUSB1").unlink()
    assert bench.run() == (255, "NONE\n")
    assert bench.log().endswith("ERROR: cannot find Zigbee device.\n")

    assert bench.run("-vhub", "-currentversion") == (255, "ERROR\n")
    assert bench.log().endswith("device: dev/ttyS4\nopen: No such file or directory\n")


def test_logs_below_the_installation_unless_told_otherwise(bench):
    run = bench.hub.run("orlethan_rig", env=bench.udev.env)

    assert (run.returncode, run.stdout) == (255, "ERROR: argument error\n")
    assert "USAGE: orlethan -f" in bench.hub.path("/var/log/orlethan.log").read_text()


@pytest.mark.parametrize("arguments, output", [
    (["-f"], "ERROR: argument error\nUSAGE: orlethan -f"),
    (["--vhub"], "ERROR: argument error\nUSAGE: orlethan -f"),
    (["-l", "no/log"], "ERROR: cannot open log file\nERROR: No such file or directory: no/log\n"),
])
def test_refuses_bad_arguments(hub, arguments, output):
    run = hub.run("orlethan", *arguments)

    assert run.returncode == 255
    assert run.stdout.startswith(output)
