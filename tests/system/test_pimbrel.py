"""The Zigbee utility, against a simulated second-generation dongle."""

import os
import random
import re
import socket
import time

import pytest

from support.process import PATIENCE, wait_for
from support.serial_peer import SerialPeer
from support.zigbee_dongle import Refusal
from support.zigbee_v2 import Command, DongleV2, Status, checksummed, frame


@pytest.fixture
def dongle():
    with DongleV2(software_version=0x1A0D) as simulated:
        yield simulated


def upgrade(hub, dongle, image):
    hub.write("image.bin", image)
    return hub.run("pimbrel", "dongle", "exec", "-op", "upgrade-firmware", "-dev", dongle.path,
                   "-in", "image.bin")


def test_reads_the_version(hub, dongle):
    run = hub.run("pimbrel", "dongle", "exec", "--op=version", "-dev", dongle.path, "-baud", 9600)

    assert (run.returncode, run.stdout) == (0, "1.10.13\n")
    assert dongle.received == bytes.fromhex("50 07 00 01 00 00 D4")


def test_the_version_preset_prints_zeros_when_the_read_fails(hub, dongle):
    dongle.refuse[Command.VERSION] = Status.UNSUPPORTED

    run = hub.run("pimbrel", "device", "run", "-preset", "version", "-dev", dongle.path)

    assert (run.returncode, run.stdout) == (1, "0.0.0.0\nERROR: unsupported operation\n")


@pytest.mark.parametrize("size, progress", [
    (0, []),
    (300, ["1/3", "3/3"]),
    (101 * 128, ["1/101", "100/101", "101/101"]),
])
def test_transfers_firmware_and_restarts_the_dongle(hub, dongle, size, progress):
    image = random.Random(size).randbytes(size)

    run = upgrade(hub, dongle, image)

    assert run.returncode == 0
    assert dongle.firmware == image
    assert dongle.requests[0] == (Command.TRANSFER_END, Status.TRANSFER_FINISHED, b"")
    assert dongle.requests[-1] == (Command.RESTART, Status.SUCCESS, b"")
    assert re.findall(r"Upgrade in progress: (\S+)", run.stdout) == progress
    assert run.stdout.endswith("SUCCESS\n")


def test_logs_to_the_logs_manager_and_to_no_file(hub, dongle):
    with socket.socket(type=socket.SOCK_DGRAM) as logs_manager:
        logs_manager.bind(("127.0.0.1", hub.ports["VelmorLogsManager"]))
        logs_manager.settimeout(PATIENCE)

        upgrade(hub, dongle, b"")

        assert re.search(rb" pimbrel .*SUCCESS", logs_manager.recv(4096))
    assert hub.log("pimbrel") == ""


def test_a_refused_transfer_is_closed_and_nothing_is_restarted(hub, dongle):
    dongle.refuse[Command.FIRMWARE_UPGRADE] = Status.INVALID_FILE_CHECKSUM

    run = upgrade(hub, dongle, b"image")

    assert (run.returncode, run.stdout) == (1, "ERROR: invalid crc32 checkum\n")
    assert [request.command for request in dongle.requests] == [
        Command.TRANSFER_END, Command.FIRMWARE_UPGRADE, Command.TRANSFER_END]


def test_a_refusal_of_the_file_that_comes_after_an_extra_reply_fails_the_upgrade(hub):
    """The dongle answers each chunk twice: the checksum's refusal came after the second answer to
    the last chunk, which was taken for the verdict, and the upgrade said SUCCESS."""
    class Repeating(DongleV2):
        def _reply(self, request, data):
            super()._reply(request, data)
            if request.command == Command.FIRMWARE_UPGRADE:
                time.sleep(0.12)
                super()._reply(request, data)

        def _receive_firmware(self, request):
            if request.status == Status.TRANSFER_FINISHED:
                raise Refusal(Status.INVALID_FILE_CHECKSUM)
            return super()._receive_firmware(request)

        _HANDLERS = {**DongleV2._HANDLERS, Command.FIRMWARE_UPGRADE: _receive_firmware}

    with Repeating() as repeating:
        run = upgrade(hub, repeating, bytes(300))

    assert (run.returncode, run.stdout.splitlines()[-1]) == (1, "ERROR: invalid crc32 checkum")
    assert repeating.requests[-1].command == Command.TRANSFER_END


def test_a_file_with_more_chunks_than_can_be_numbered_is_not_sent(hub, dongle):
    run = upgrade(hub, dongle, bytes(8 * 1024 * 1024 + 1))

    assert run.returncode == 1
    assert "too large" in run.stdout
    assert dongle.received == b""


def test_a_firmware_file_that_is_no_file_is_refused_at_once(hub, dongle):
    """A pipe held the command for good, before it sent anything."""
    os.mkfifo(hub.path("/pipe"))
    hub.path("/zero").symlink_to("/dev/zero")
    for name, error in [("pipe", "open {}: not a regular file"),
                        ("zero", "open {}: not a regular file")]:
        path = str(hub.path(f"/{name}"))
        run = hub.run("pimbrel", "dongle", "exec", "-op", "upgrade-firmware", "-dev", dongle.path,
                      "-in", path)
        assert (run.returncode, run.stdout) == (1, f"ERROR: {error.format(path)}\n"), name
    assert dongle.received == b""


@pytest.mark.parametrize("arguments, sent", [
    (["-model", "V-MULTI", "-preset", "temp-on"], "50 07 00 10 00 00"),
    (["-model", "v-multi", "-preset", "imu-interval-5s"],
     "50 13 00 22 00 00 88 13 00 00 88 13 00 00 00 00 00 00"),
    (["-model", "v-multi", "-preset", "radar-interval-300ms", "-custom", "FF"],
     "50 10 00 62 00 00 2C 01 00 00 2C 01 00 00 00"),
    (["-custom", "5007 00 0a0 0 00 F"], "50 07 00 0A 00 00"),
])
def test_sends_presets_and_custom_frames(hub, arguments, sent):
    with SerialPeer() as device:
        run = hub.run("pimbrel", "device", "exec", "-dev", device.path, "-timeout", 0, *arguments)

        assert run.returncode == 0
        expected = checksummed(bytes.fromhex(sent))
        assert wait_for(lambda: device.received) == expected
        assert re.fullmatch(rf"\d{{4}}/\d\d/\d\d \d\d:\d\d:\d\d Serial - Write: "
                            rf"\[{expected.hex(' ').upper()}\]\n", run.stderr)


def test_logs_each_response_once(hub):
    class Talker(SerialPeer):
        def consume(self, pending):
            second = frame(0x0A63, status=Status.DEVICE_NOT_FOUND)
            self.send_alone(frame(0x0062, b"\x01") + second[:4])
            self.send_alone(second[4:])
            return len(pending)

    with Talker() as device:
        run = hub.run("pimbrel", "device", "exec", "-dev", device.path, "-custom", "50")

    assert run.returncode == 0
    assert re.findall(r"Serial - Parsed: (.*)", run.stderr) == [
        "cmd: 0062, status: success", "cmd: 0A63, status: device not found"]


def test_refuses_incomplete_and_unknown_commands(hub, dongle):
    for arguments, error in {
        "ls": "no operation",
        "dongle": "no operation",
        "Dongle ls": "no operation",
        "dongle ls -vr1 -vr3": "options -vr1 and -vr3 cannot be used at the same time",
        "dongle exec -op version": "please use -dev specify a device file",
        "dongle exec -dev PORT": "please use -op to specify an operation to be performed",
        "dongle exec -dev PORT -op upgrade-firmware":
            "please use -in to specify the firmware file to upgrade",
        "dongle exec -dev PORT -op backup": "operation [backup] will be supported soon",
        "dongle exec -dev PORT -op Version": "operation [Version] not found",
        "dongle exec -dev none -op backup": "open serial port none: no such file or directory",
        "device exec -custom 50": "please specify device file",
        "device exec -dev PORT -preset temp-on":
            "please specify a model when using preset, see --model-list for choices",
        "device exec -dev PORT -preset TEMP-ON -model V-multi":
            "unknown preset command for model V-multi, see --preset-list for choices",
        "device exec -dev PORT -preset upgrade-firmware": "open : no such file or directory",
    }.items():
        run = hub.run("pimbrel", *arguments.replace("PORT", dongle.path).split())
        assert (run.returncode, run.stdout) == (1, f"ERROR: {error}\n"), arguments
    assert dongle.received == b""


def test_explains_itself(hub):
    for arguments in [], ["-h"], ["dongle", "help"]:
        run = hub.run("pimbrel", *arguments)
        assert run.returncode == 0
        assert run.stdout.startswith("Usage:  pimbrel COMMAND [OPTIONS]\n\n")
        assert run.stdout.endswith("-custom '50 07 00 10 00 00'\n  pimbrels help\n\n")

    for arguments, status, name in [(["dongle", "ls", "-h"], 0, "dongle ls"),
                                    (["dongle", "exec"], 1, "dongle exec"),
                                    (["dongle", "exec", "-baud", "fast"], 2, "dongle exec"),
                                    (["device", "exec"], 0, "tollick cli device set")]:
        run = hub.run("pimbrel", *arguments)
        assert run.returncode == status
        assert f"Options of {name}:\n" in run.stderr
        assert run.stdout.startswith(f"Examples:\n  pimbrels {arguments[0]} {arguments[1]}")


def test_lists_models_and_presets(hub):
    assert hub.run("pimbrel", "device", "exec", "-model-list").stdout == "v-multi\n"
    assert hub.run("pimbrel", "device", "exec", "-preset-list", "-model", "other").stdout == ""

    lines = hub.run("pimbrel", "device", "exec", "-preset-list").stdout.splitlines()
    assert lines[:5] == ["v-multi: ", "  version", "  temp-on", "  temp-off",
                         "  temp-interval-300ms"]
    assert (len(lines), lines[-1]) == (18, "  radar-interval-5s")
