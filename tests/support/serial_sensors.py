"""Simulators of the sensors that are polled. Those that only talk are a plain SerialPeer."""

import struct

import crcmod.predefined

from support.serial_peer import SerialPeer

modbus_crc = crcmod.predefined.mkCrcFun("modbus")
xmodem_crc = crcmod.predefined.mkCrcFun("xmodem")


class OmronSensor(SerialPeer):
    """An environment sensor at 21.5 degrees, 40 %, 300 lx, 1013.25 hPa and 60 dB, lying flat."""

    _SENSING = struct.pack("<hhhihhh", 2150, 4000, 300, 1013250, 6000, 5, 400)
    _INDICES = struct.pack("<hhBHHH", 7000, 1800, 0, 30, 120, 2500)
    _RECORDS = {0x5021: b"\x01" + _SENSING + _INDICES + bytes(21),
                0x5013: b"\x01" + _INDICES + struct.pack("<hhh", 10, -20, 9800)}

    @staticmethod
    def frame(address, data=b""):
        content = b"RB" + struct.pack("<HBH", len(data) + 5, 1, address) + data
        return content + struct.pack("<H", modbus_crc(content))

    def consume(self, pending):
        for address, record in self._RECORDS.items():
            if pending.startswith(request := self.frame(address)):
                self.send(self.frame(address, record))
                return len(request)
        return 0


class Tr7aLogger(SerialPeer):
    """A TR72A whose first channel reads 23.4, between 20 and 25, and whose second is open.

    `disturbances` are sent, one at a time, in place of the first replies to who it is.
    """

    _REPLIES = {0x33: struct.pack("<6H", 1234, 0xEEEE, 1250, 1200, 0xEEEE, 0xEEEE) + bytes(3),
                0x35: bytes(4) + struct.pack("<I", 0x523C0D0A) + bytes(16)}

    _GET_DEVICE_INFO = 0x35

    def __init__(self, disturbances=()):
        self.disturbances = list(disturbances)
        super().__init__()

    @staticmethod
    def frame(command, status=0, data=b""):
        content = struct.pack("<BBBH", 1, command, status, len(data)) + data
        return content + struct.pack(">H", xmodem_crc(content))

    def consume(self, pending):
        for command, data in self._REPLIES.items():
            if pending.startswith(request := self.frame(command)):
                if command == self._GET_DEVICE_INFO and self.disturbances:
                    self.send(self.disturbances.pop(0))
                else:
                    self.send(self.frame(command, 0x06, data))
                return len(request)
        return 0


class Pca3xxBus(SerialPeer):
    """Two controllers: number 1 measures and is short of reagent, number 2 refuses everything.

    `noise` goes out before each reply, which has a wrong check digit when `wrong_lrc` is set.
    """

    _REGISTERS = {0x160B: [150, 720, 65000, 2500], 0x1406: [0, 0, 1]}

    def __init__(self, noise=b"", wrong_lrc=False):
        self.noise = noise
        self.wrong_lrc = wrong_lrc
        super().__init__()

    def consume(self, pending):
        line, end, _ = pending.partition(b"\r\n")
        if not end:
            return 0

        request = bytes.fromhex(line[1:].decode())
        assert sum(request) % 256 == 0
        address, _, first, count = struct.unpack(">BBHH", request[:-1])
        if address == 1:
            self._reply(struct.pack(f">BBB{count}H", address, 3, 2 * count, *self._REGISTERS[first]))
        elif address == 2:
            self._reply(struct.pack(">BBHB", address, 0x83, first, 2))
        return len(line + end)

    def _reply(self, content):
        lrc = (-sum(content) + self.wrong_lrc) % 256
        self.send(self.noise + f":{content.hex().upper()}{lrc:02X}\r\n".encode())
