"""The broker and the client of the message bus, against a client written from the wire format."""

import concurrent.futures
import contextlib
import os
import queue
import signal
import socket
import struct
import threading
import time

import msgpack
import pytest

from support import bus
from support.bus import BusClient, Message, encode
from support.hub import program
from support.process import PATIENCE, Process

SUCCESS = {"C": 0, "D": ""}


def await_line(process, line, count=1):
    process.wait_for(lambda: process.output().splitlines().count(line) >= count, repr(line))


def start(hub, role):
    log = hub.root / f"{role}-{len(hub.processes)}.log"
    process = Process([program("bus_rig"), role], log, env=hub.env)
    hub.processes.append(process)
    await_line(process, "ready")
    return process


@pytest.fixture
def broker(hub):
    return start(hub, "broker")


@pytest.fixture
def rig(hub, broker):
    return start(hub, "client")


@pytest.fixture
def client(hub, broker):
    with BusClient(hub) as connected:
        yield connected


def test_requests_carry_values_and_megabytes(client, rig):
    moment = msgpack.ExtType(5, struct.pack(">qI", 1700000000, 5))
    values = {"n": -200, "u": 2**63, "f": 0.5, "b": b"\0", "t": moment, "m": {"l": [None, "é"]}}
    body = os.urandom(20_000_000)
    assert client.request("/rig/echo", values, body) == Message(SUCCESS, values, body)

    with client.open() as stream:
        for _ in range(2):
            stream.write(encode({"C": ord("G")}, body=b"skipped"), frame=1)
            stream.write(encode({"C": bus.REQUEST, "T": "rig/echo"}, body=b"abc", chunk=1), frame=3)
            assert stream.read_message() == Message(SUCCESS, {}, b"abc")

        # Requests that arrive together on one stream are answered in turn.
        stream.write(b"".join(encode({"C": bus.REQUEST, "T": "rig/echo"}, body=bytes([n]))
                              for n in range(1, 4)))
        assert [stream.read_message().body for _ in range(3)] == [b"\1", b"\2", b"\3"]


def test_concurrent_large_requests_keep_apart(client, rig):
    bodies = [os.urandom(1_500_000) for _ in range(12)]
    with concurrent.futures.ThreadPoolExecutor(len(bodies)) as callers:
        replies = callers.map(lambda body: client.request("/rig/echo", body=body), bodies)
        assert all(reply.body == body for reply, body in zip(replies, bodies))


def test_serves_the_hubs_own_client(client, rig, broker):
    client.handle("/py/{id:x([0-9]+)}", "seven")
    await_line(broker, "python:added handle: /py/{id:x([0-9]+)}")
    body = os.urandom(8_000_000)
    with concurrent.futures.ThreadPoolExecutor() as publisher:
        publisher.submit(client.publish, "/rig/forward/py/x12", body=body)
        request = client.answer(body=b"thanks")

    variables = {"id": {"P": "x12", "S": ["x12", "12"]}}
    assert request == Message({"C": bus.REQUEST, "I": "seven", "M": variables}, {}, body)
    await_line(rig, "answer: thanks")


def test_publications_are_relayed_while_they_arrive(hub, client):
    with BusClient(hub) as subscriber:
        subscriber.subscribe("/t", "a")
        client.publish("t", {"k": 1})
        assert subscriber.receive() == Message({"C": bus.PUBLISH, "I": "a"}, {"k": 1}, b"")

        with client.open() as stream:
            stream.write(encode({"C": bus.PUBLISH, "T": "t"}, body=bytes(100_000))[:-1])
            assert subscriber.accept().read_value() == {"C": bus.PUBLISH, "I": "a"}


def test_the_broker_ends_a_stream_as_soon_as_the_client_has(client):
    # Far below the 10 s between keep-alives, which would otherwise carry the end.
    prompt = 3
    for data in encode({"C": bus.PUBLISH, "T": "t"}), encode({"C": bus.PUBLISH, "T": "t"})[:-1]:
        with client.open() as stream:
            stream.write(data)
        assert stream.arrivals.get(timeout=prompt) == b""


def test_the_broker_refuses(client, broker):
    for headers, description in [
        ({"C": bus.REQUEST}, "no topic"),
        ({"C": bus.REQUEST, "T": "/nobody"}, 'not found: "/nobody"'),
        ({"C": bus.REGISTER, "H": [{"T": "a"}]}, "no id"),
        ({"C": bus.REGISTER, "S": [{"T": "{r:*}/x", "I": "1"}]}, "wild should be end"),
    ]:
        assert client.ask(headers, body=b"unread") == Message({"C": 1, "D": description}, {}, b"")

    with client.open() as stream:
        stream.write(b"\x81\xa1C\xcc\x50\x80\xc2")  # The command in an unsigned form.
        with pytest.raises(EOFError):
            stream.read_message()
    await_line(broker, "python: no cmd")


def test_a_client_that_finishes_no_message_takes_only_so_many_threads(client, broker):
    # The broker waits for the rest of each in a task of its own.
    bound = 256
    *begun, refused = client.open_many(bound + 1, b"\x83")  # The start of a map of three.
    too_many = Message({"C": 1, "D": f"too many streams: {bound}"}, {}, b"")
    assert refused.read_message() == too_many
    await_line(broker, f"python: too many streams: {bound}")

    # What has arrived whole is served; a stream is refused only once it would wait.
    client.subscribe("/t")
    client.publish("t", body=b"whole")
    assert client.receive().body == b"whole"
    with client.open() as stream:
        stream.write(encode({"C": ord("G")}) + b"\x83")
        assert stream.read_message() == too_many

    for stream in begun:
        stream.__exit__()
    nobody = Message({"C": 1, "D": 'not found: "/nobody"'}, {}, b"")
    broker.wait_for(lambda: client.request("/nobody") == nobody, "room for a request")


def test_a_dying_peer_breaks_off_only_its_own_messages(hub, client, rig, broker):
    client.subscribe("/t")
    with BusClient(hub, "publisher") as dying:
        dying.open().write(encode({"C": bus.PUBLISH, "T": "t"}, body=bytes(100_000))[:-1])
    with pytest.raises(EOFError):
        client.receive()

    with BusClient(hub, "handler") as dying, client.open() as stream:
        dying.handle("/slow")
        stream.write(encode({"C": bus.REQUEST, "T": "/slow"}))
        dying.accept().read_message()
        dying.disconnect()
        assert stream.read_message().headers == {"C": 1, "D": "error: EOF"}

    await_line(broker, "handler:disconnected")
    assert client.request("/slow").headers["D"] == 'not found: "/slow"'
    assert client.request("/rig/echo", body=b"alive").body == b"alive"


def test_replies_are_relayed_whole_however_they_arrive(hub, client, broker):
    reply = encode(SUCCESS, {"n": 1}, body=b"in pieces", chunk=3)
    with BusClient(hub, "handler") as handler:
        handler.handle("/pieces")
        # A frame for each byte, a few bytes at a time, all at once; the handler keeps its stream.
        for frame in 1, 5, len(reply):
            with client.open() as stream:
                stream.write(encode({"C": bus.REQUEST, "T": "/pieces"}))
                delivery = handler.accept()
                delivery.read_message()
                delivery.write(reply, frame=frame)
                assert stream.read_message() == Message(SUCCESS, {"n": 1}, b"in pieces")

        # A reply that no more bytes can mend is refused at once; one broken off, when it ends.
        for broken, description in [(b"\xc1", "error: msgpack: unsupported type prefix 0xc1"),
                                    (reply[:3], "error: unexpected EOF")]:
            with client.open() as stream:
                stream.write(encode({"C": bus.REQUEST, "T": "/pieces"}))
                delivery = handler.accept()
                delivery.read_message()
                delivery.write(broken)
                if len(broken) > 1:
                    delivery.__exit__()
                assert stream.read_message().headers == {"C": 1, "D": description}


class Hog:
    """A client that sends what it is given and never reads: its socket fills, then the broker's.
    It keeps the connection alive meanwhile, as a client does whose other threads are stuck."""

    FRAME = struct.Struct("<BBHI")
    KEEP_ALIVE = FRAME.pack(1, 3, 0, 0)

    def __init__(self, hub, name):
        self.socket = socket.socket(socket.AF_UNIX)
        self.socket.connect(str(hub.path(bus.SOCKET)))
        self.socket.sendall(bus.header(name))
        self.streams = iter(range(3, 1_000_000, 2))
        self.sending = threading.Lock()
        self.closed = threading.Event()
        self.keeping_alive = threading.Thread(target=self._keep_alive)
        self.keeping_alive.start()

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.closed.set()
        self.keeping_alive.join()
        self.socket.close()

    def read_slowly(self, pause):
        """From now on it takes 4 KB every `pause` seconds."""
        def read():
            with contextlib.suppress(OSError):
                while not self.closed.wait(pause) and self.socket.recv(4096):
                    pass
        threading.Thread(target=read, daemon=True).start()

    def _keep_alive(self):
        with contextlib.suppress(OSError):  # The broker may have cut it loose.
            while not self.closed.wait(1):
                with self.sending:
                    self.socket.sendall(self.KEEP_ALIVE)

    def send(self, message):
        number = next(self.streams)
        with self.sending:
            self.socket.sendall(self.FRAME.pack(1, bus.OPEN, 0, number) +
                                self.FRAME.pack(1, bus.DATA, len(message), number) + message)


def test_a_peer_that_stops_reading_holds_up_no_other(hub, client, rig, broker):
    # Each message fills most of a frame, and so many of them more than the 4 MiB that the broker
    # queues for a peer.
    filling, count = bytes(17_000), 300
    with BusClient(hub, "handler") as handler, Hog(hub, "requester") as requester:
        handler.handle("/h")
        answering = concurrent.futures.ThreadPoolExecutor(1)

        def answer(count):
            for _ in range(count):
                with handler.accept() as stream:
                    stream.read_message()
                    stream.write(encode(SUCCESS, body=filling))

        # The replies to a requester that never reads them wait; others' replies do not.
        answered = answering.submit(answer, count + 1)
        for _ in range(count):
            requester.send(encode({"C": bus.REQUEST, "T": "/h"}))
        assert client.request("/h").body == filling
        answered.result()

    # Requests for a handler that never reads them wait; others' requests do not.
    with Hog(hub, "handler") as handler:
        handler.send(encode({"C": bus.REGISTER, "H": [{"T": "/hog", "I": "1"}]}))
        await_line(broker, "handler:added handle: /hog")
        for _ in range(count):
            with client.open() as stream:
                stream.write(encode({"C": bus.REQUEST, "T": "/hog"}, body=filling))
        assert client.request("/rig/echo", body=b"alive").body == b"alive"


# The first burst fits in what the broker queues for a subscriber; the others are held up until
# the broker gives the subscriber up, within seconds, whether it reads nothing or too little.
@pytest.mark.parametrize("count, size, pause", [(600, 4096, None), (600, 16_000, None),
                                                (3000, 4096, 0.5)])
def test_a_subscriber_that_stops_reading_holds_up_no_burst_of_publications(
        hub, client, broker, count, size, pause):
    body = bytes(size)
    with Hog(hub, "stalled") as stalled, BusClient(hub, "healthy") as healthy:
        if pause:
            stalled.read_slowly(pause)
        stalled.send(encode({"C": bus.REGISTER, "S": [{"T": "/t", "I": "1"}]}))
        await_line(broker, "stalled:added subscribe: /t")
        healthy.subscribe("/t")

        deadline = time.monotonic() + 10
        publication = encode({"C": bus.PUBLISH, "T": "t"}, body=body)
        for stream in client.open_many(count, publication):
            stream.__exit__()
        received = 0
        with contextlib.suppress(queue.Empty):
            while received < count:
                assert healthy.receive(timeout=max(0, deadline - time.monotonic())).body == body
                received += 1
        assert received == count
    assert "too many streams" not in broker.output()


def test_many_replies_that_arrive_in_pieces_are_relayed(hub, client):
    # Together, their first pieces are more than the broker keeps unread for a connection.
    count, first = 140, 32_000
    reply = encode(SUCCESS, body=bytes(first))
    with BusClient(hub, "handler") as handler:
        handler.handle("/pieces")
        streams = [client.open() for _ in range(count)]
        for stream in streams:
            stream.write(encode({"C": bus.REQUEST, "T": "/pieces"}))
        deliveries = [handler.accept() for _ in range(count)]

        def answer():
            for delivery in deliveries:
                delivery.write(reply[:first])
            for delivery in deliveries:
                delivery.write(reply[first:])

        threading.Thread(target=answer, daemon=True).start()
        assert all(stream.read_message().body == bytes(first) for stream in streams)


def test_rubbish_harms_no_other(hub, client, rig, broker):
    def connect(data):
        peer = socket.socket(socket.AF_UNIX)
        peer.settimeout(PATIENCE)
        peer.connect(str(hub.path(bus.SOCKET)))
        peer.sendall(data)
        return peer

    with connect(b""):  # It stays silent throughout.
        for data, notice in [
            (b"MB2\n", "invalid connection header mark"),
            (b"MB1\n\xff\xff\xff\xff", "invalid connection header size: too large"),
            (b"MB1\n\0\0\0\1\x80", "invalid connection header: no name"),
            (bus.header("noise") + b"\7" * 8,
             "noise: disconnected: failed to accept stream: invalid protocol"),
        ]:
            with connect(data) as peer:
                assert peer.recv(1) == b""
            await_line(broker, notice)

        for data in b"\xdd\xff\xff\xff\xff", b"\x91" * 100_000, b"\x80\x80\x07", b"\xc1":
            with client.open() as stream:
                stream.write(data)
        assert client.request("/rig/echo", body=b"alive").body == b"alive"


def test_clients_register_again_after_the_broker_was_killed(hub, broker, rig):
    broker.stop(signal.SIGKILL)
    successor = start(hub, "broker")
    await_line(successor, "rig:added handle: /rig/echo")
    assert successor.output().splitlines()[-2] == "rig:added subscribe: /rig/forward/{topic:*}"

    with BusClient(hub) as client:
        assert client.request("/rig/echo", body=b"again").body == b"again"
    assert "reconnected" in rig.output()
