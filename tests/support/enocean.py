"""A simulated EnOcean dongle, and the radio devices that it hears."""

import struct

import crcmod.predefined

from support.process import wait_for
from support.serial_peer import SerialPeer

crc8 = crcmod.predefined.mkCrcFun("crc-8")

RADIO_ERP1, RESPONSE, COMMON_COMMAND, RADIO_ERP2 = 1, 2, 5, 10
ONE_BYTE, FOUR_BYTES, VARIABLE_LENGTH, UNIVERSAL_TEACH_IN = 0xD5, 0xA5, 0xD2, 0xD4


def packet(kind, data, optional=b""):
    header = struct.pack(">HBB", len(data), len(optional), kind)
    body = data + optional
    return b"\x55" + header + bytes([crc8(header)]) + body + bytes([crc8(body)])


class EnOceanDongle(SerialPeer):
    """Tells its chip id, and keeps in `transmitted` the telegrams that it is asked to send."""

    def __init__(self, chip_id="01 0D 0A 11"):
        self.chip_id = bytes.fromhex(chip_id)
        self.transmitted = []
        super().__init__()

    def consume(self, pending):
        if len(pending) < 6:
            return 0
        length, optional_length, kind = struct.unpack(">HBB", pending[1:5])
        size = 7 + length + optional_length
        if len(pending) < size:
            return 0

        data = pending[6:6 + length]
        assert pending[:size] == packet(kind, data, pending[6 + length:size - 1])
        if kind == COMMON_COMMAND and data == b"\x03":
            version = bytes(8) + self.chip_id + bytes(4) + b"GATEWAYCTRL".ljust(16, b"\0")
            self.send(packet(RESPONSE, b"\0" + version))
        elif kind == RADIO_ERP2:
            self.transmitted.append(data)
            self.send(packet(RESPONSE, b"\0"))
        return size


class _Sender:
    def __init__(self, dongle, address):
        self.dongle = dongle
        self.address = address.to_bytes(4, "big")
        self.id = (bytes(2) + self.address).hex("-").upper()


class StandardSensor(_Sender):
    """A sensor with an equipment profile such as "A5-02-05". It speaks ERP1."""

    def __init__(self, dongle, address, profile):
        super().__init__(dongle, address)
        self.rorg, self.function, self.type = bytes.fromhex(profile.replace("-", ""))

    def teach_in(self):
        self.dongle.send_alone(self.teach_in_packet())

    def teach_in_packet(self):
        if self.rorg == ONE_BYTE:
            rorg, data = ONE_BYTE, b"\0"
        elif self.rorg == FOUR_BYTES:
            rorg = FOUR_BYTES
            data = struct.pack(">HH", self.function << 10 | self.type << 3, 0x0B80)
        else:
            rorg = UNIVERSAL_TEACH_IN
            data = bytes([0x40, 0xFF, 0x0B, 0, self.type, self.function, self.rorg])
        return self._packet(rorg, data)

    def report(self, data):
        self.dongle.send_alone(self.data_packet(data))

    def data_packet(self, data):
        return self._packet(self.rorg, bytes.fromhex(data))

    def _packet(self, rorg, data):
        reception = bytes.fromhex("01 FFFFFFFF 40 00")
        return packet(RADIO_ERP1, bytes([rorg]) + data + self.address + b"\0", reception)


class GenericSensor(_Sender):
    """A sensor that describes its own channels. It speaks ERP2, and chains its teach-in."""

    _CHAINED, _TEACH_IN_RESPONSE, _COMPLETE_DATA = 3, 6, 7
    _CHUNK_SIZE = 6

    def __init__(self, dongle, address, manufacturer, channels):
        super().__init__(dongle, address)
        self.request = struct.pack(">H", manufacturer << 5) + bytes.fromhex("".join(channels))

    def teach_in(self, accepted=True):
        """Returns when the hub has accepted the sensor, or at once unless it is to be."""
        for index, start in enumerate(range(0, len(self.request), self._CHUNK_SIZE)):
            head = struct.pack(">HB", len(self.request), 0xB0) if index == 0 else b""
            piece = self.request[start:start + self._CHUNK_SIZE]
            self._send(self._CHAINED, bytes([1 << 6 | index]) + head + piece)
        if accepted:
            answer = self.answer()
            wait_for(lambda: answer in self.dongle.transmitted, "the answer to the teach-in")

    def answer(self):
        """The hub's answer to this sensor's teach-in."""
        addresses = self.dongle.chip_id + self.address
        return bytes([0x4F, self._TEACH_IN_RESPONSE]) + addresses + b"\xFF\xE8"

    def report(self, data):
        self._send(self._COMPLETE_DATA, bytes.fromhex(data))

    def _send(self, extended_type, data):
        telegram = bytes([0x2F, extended_type]) + self.address + data
        self.dongle.send_alone(packet(RADIO_ERP2, telegram + bytes([crc8(telegram)]), b"\x01\x40"))
