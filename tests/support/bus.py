"""A client of the message bus that knows only the wire format, and shares no code with the hub."""

import contextlib
import dataclasses
import itertools
import queue
import socket
import struct
import threading

import msgpack

from support.process import PATIENCE

SOCKET = "/var/run/velmor/mbroker.sock"
OPEN, END, DATA = 0, 1, 2
REGISTER, PUBLISH, REQUEST = b"HPR"
_FRAME = struct.Struct("<BBHI")


def header(name):
    """What a client sends first."""
    body = msgpack.packb({"N": name})
    return b"MB1\n" + struct.pack(">I", len(body)) + body


def encode(headers, values=None, body=b"", chunk=70000):
    """A whole message."""
    parts = [msgpack.packb(part) for part in (headers, values or {}, bool(body))]
    for start in range(0, len(body), chunk):
        piece = body[start:start + chunk]
        parts += [msgpack.packb(len(piece)), piece]
    return b"".join(parts) + (b"\0" if body else b"")


@dataclasses.dataclass
class Message:
    headers: dict
    values: dict
    body: bytes


class Stream:
    """As a context manager it is closed. Reading beyond its end raises EOFError."""

    def __init__(self, client, number):
        self.client = client
        self.number = number
        self.arrivals = queue.SimpleQueue()
        self._unpacker = msgpack.Unpacker()

    def __enter__(self):
        return self

    def __exit__(self, *_):
        with contextlib.suppress(OSError):
            self.client.send_frame(END, self.number)

    def write(self, data, frame=32768):
        for start in range(0, len(data), frame):
            self.client.send_frame(DATA, self.number, data[start:start + frame])

    def _fill(self):
        if not (data := self.arrivals.get(timeout=PATIENCE)):
            self.arrivals.put(data)
            raise EOFError
        self._unpacker.feed(data)

    def read_value(self):
        while True:
            try:
                return self._unpacker.unpack()
            except msgpack.OutOfData:
                self._fill()

    def read_message(self):
        headers, values, has_body = (self.read_value() for _ in range(3))
        body = bytearray()
        while has_body and (size := self.read_value()):
            end = len(body) + size
            body += self._unpacker.read_bytes(size)
            while len(body) < end:
                self._fill()
                body += self._unpacker.read_bytes(end - len(body))
        return Message(headers, values, bytes(body))


class BusClient:
    """As a context manager it is disconnected. Sending no keep-alives, it lasts 30 s idle."""

    def __init__(self, hub, name="python"):
        self.socket = socket.socket(socket.AF_UNIX)
        self.socket.connect(str(hub.path(SOCKET)))
        self.socket.sendall(header(name))
        self._numbers = itertools.count(3, 2)
        self._streams = {}
        self._deliveries = queue.SimpleQueue()
        self._sending = threading.Lock()
        self._receiver = threading.Thread(target=self._receive, daemon=True)
        self._receiver.start()

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.disconnect()

    def disconnect(self):
        with contextlib.suppress(OSError):
            self.socket.shutdown(socket.SHUT_RDWR)
        self._receiver.join()
        self.socket.close()

    def _receive(self):
        with contextlib.suppress(OSError), self.socket.makefile("rb") as wire:
            while head := wire.read(_FRAME.size):
                version, command, size, number = _FRAME.unpack(head)
                assert version == 1 and size <= 32768
                data = wire.read(size)
                if command == OPEN:
                    assert number % 2 == 0
                    self._streams[number] = Stream(self, number)
                    self._deliveries.put(self._streams[number])
                elif command in (DATA, END):
                    self._streams[number].arrivals.put(data)
        for stream in list(self._streams.values()):
            stream.arrivals.put(b"")

    def send_frame(self, command, number, data=b""):
        with self._sending:
            self.socket.sendall(_FRAME.pack(1, command, len(data), number) + data)

    def open(self):
        stream = Stream(self, next(self._numbers))
        self._streams[stream.number] = stream
        self.send_frame(OPEN, stream.number)
        return stream

    def open_many(self, count, data):
        """Opens so many streams with `data` on each, all sent at once."""
        streams = [Stream(self, next(self._numbers)) for _ in range(count)]
        frames = bytearray()
        for stream in streams:
            self._streams[stream.number] = stream
            frames += _FRAME.pack(1, OPEN, 0, stream.number)
            frames += _FRAME.pack(1, DATA, len(data), stream.number) + data
        with self._sending:
            self.socket.sendall(frames)
        return streams

    def accept(self, timeout=PATIENCE):
        """The next stream that the broker opens."""
        return self._deliveries.get(timeout=timeout)

    def ask(self, headers, values=None, body=b""):
        with self.open() as stream:
            stream.write(encode(headers, values, body))
            return stream.read_message()

    def request(self, topic, values=None, body=b""):
        return self.ask({"C": REQUEST, "T": topic}, values, body)

    def publish(self, topic, values=None, body=b""):
        with self.open() as stream:
            stream.write(encode({"C": PUBLISH, "T": topic}, values, body))

    def subscribe(self, topic, identifier="1"):
        self._register("S", {"T": topic, "I": identifier})

    def handle(self, topic, identifier="1"):
        self._register("H", {"T": topic, "I": identifier})

    def _register(self, kind, item):
        assert self.ask({"C": REGISTER, kind: [item]}) == Message({"C": 0, "D": ""}, {}, b"")

    def receive(self, timeout=PATIENCE):
        """The next publication."""
        with self.accept(timeout) as stream:
            return stream.read_message()

    def answer(self, values=None, body=b""):
        """Answers the next request with success, and returns the request."""
        with self.accept() as stream:
            request = stream.read_message()
            stream.write(encode({"C": 0, "D": ""}, values, body))
            return request
