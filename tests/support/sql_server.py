"""A scripted stand-in for SQL Server: enough of its protocol (MS-TDS 7.4) to take a login, with or
without TLS, to record statements and their arguments, and to give prepared answers."""

import contextlib
import io
import socketserver
import ssl
import struct
import threading

BATCH, CALL, REPLY, PRELOGIN = 0x01, 0x03, 0x04, 0x12
LOGIN_ONLY, EVERYTHING, NOTHING = 0, 1, 2
COLLATION = bytes.fromhex("0904d00034")
PACKET_DATA = 4088


def _text(text, length="B"):
    encoded = text.encode("utf-16-le")
    return struct.pack("<" + length, len(encoded) // 2) + encoded


def _token(kind, body):
    return struct.pack("<BH", kind, len(body)) + body


def _done(kind, status, count=0):
    return struct.pack("<BHHQ", kind, status, 0, count)


def error(message):
    """The answer of a refused statement."""
    body = struct.pack("<IBB", 50000, 1, 16) + _text(message, "H") + _text("") * 2 + bytes(4)
    return _token(0xAA, body), None


def count(rows):
    """The answer of a statement that has changed so many rows."""
    return b"", rows


def table(*columns):
    """The answer of one row. A column is its name, its TYPE_INFO, and its value on the wire."""
    head = b"".join(struct.pack("<IH", 0, 1) + kind + _text(name) for name, kind, _ in columns)
    row = b"".join(value for _, _, value in columns)
    return struct.pack("<BH", 0x81, len(columns)) + head + b"\xD1" + row, 1


SILENCE = object()


def _read(stream, layout):
    return struct.unpack("<" + layout, stream.read(struct.calcsize(layout)))[0]


def _read_argument(stream):
    kind = _read(stream, "B")
    if layout := {0x26: "q", 0x68: "?", 0x6D: "d"}.get(kind):
        stream.read(2)
        return _read(stream, layout)

    is_text = {0xE7: True, 0xA5: False}[kind]
    chunked = _read(stream, "H") == 0xFFFF
    stream.read(len(COLLATION) * is_text + 8 * chunked)
    if chunked:
        data = b"".join(iter(lambda: stream.read(_read(stream, "I")), b""))
    else:
        data = stream.read(_read(stream, "H"))
    return data.decode("utf-16-le") if is_text else data


def _read_call(stream):
    assert stream.read(2 * _read(stream, "H")).decode("utf-16-le") == "sp_executesql"
    stream.read(2)
    arguments = {}
    while length := stream.read(1):
        name = stream.read(2 * length[0]).decode("utf-16-le")
        stream.read(1)
        arguments[name] = _read_argument(stream)
    return arguments.pop("@stmt"), arguments


def _read_login(packet):
    def field(position):
        offset, length = struct.unpack_from("<HH", packet, position)
        return packet[offset:offset + 2 * length]

    password = bytes((b ^ 0xA5) >> 4 | (b ^ 0xA5) << 4 & 0xFF for b in field(44))
    return tuple(part.decode("utf-16-le") for part in (field(40), password, field(68)))


class _Session(socketserver.BaseRequestHandler):
    tls = None

    def handle(self):
        with contextlib.suppress(EOFError, OSError):
            self.log_in()
            while True:
                self.answer(*self.receive())
        self.server.closed += 1

    def log_in(self):
        _, options = self.receive()
        wish = options[struct.unpack_from(">H", options, options[::5].index(1) * 5 + 1)[0]]
        self.send(REPLY, struct.pack(">BHHBHHB", 0, 11, 6, 1, 17, 1, 0xFF) + bytes(6) + bytes([wish]))
        if wish != NOTHING:
            self.shake_hands()
        self.server.logins.append((*_read_login(self.receive()[1]), wish))
        if wish == LOGIN_ONLY:
            self.tls = None
        self.send(REPLY, _token(0xE3, b"\x07\x05" + COLLATION + b"\0")
                  + _token(0xAD, b"\x01\x74\0\0\x04" + _text("Microsoft SQL Server") + b"\x0F\0\0\0")
                  + _done(0xFD, 0))

    def shake_hands(self):
        """The handshake travels inside packets; afterwards packets travel inside TLS."""
        self.incoming, self.outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
        tls = self.server.tls.wrap_bio(self.incoming, self.outgoing, server_side=True)
        while not tls.version():
            self.incoming.write(self.receive()[1])
            with contextlib.suppress(ssl.SSLWantReadError):
                tls.do_handshake()
            self.send(PRELOGIN, self.outgoing.read())
        self.tls = tls

    def answer(self, kind, packet):
        stream = io.BytesIO(packet[int.from_bytes(packet[:4], "little"):])
        text, arguments = _read_call(stream) if kind == CALL else (stream.read().decode("utf-16-le"), {})
        if text.lower().startswith(("set ", "use ")):
            return self.send(REPLY, _done(0xFD, 0))

        self.server.requests.append((text, arguments))
        answer = self.server.answers.get(text, count(0))
        if answer is SILENCE:
            return None
        tokens, rows = answer
        status = 0x02 if rows is None else 0x10
        if kind == BATCH:
            return self.send(REPLY, tokens + _done(0xFD, status, rows or 0))
        return self.send(REPLY, tokens + _done(0xFF, status | 1, rows or 0) + b"\x79" + bytes(4)
                         + _done(0xFE, status & 0x02))

    def read(self, size):
        data = b""
        while len(data) < size:
            try:
                piece = (self.tls.read if self.tls else self.request.recv)(size - len(data))
            except ssl.SSLWantReadError:
                if not self.incoming.write(self.request.recv(4096)):
                    raise EOFError from None
                continue
            if not piece:
                raise EOFError
            data += piece
        return data

    def receive(self):
        message, last = b"", False
        while not last:
            kind, status, size = struct.unpack(">BBH4x", self.read(8))
            message += self.read(size - 8)
            last = status & 1
        return kind, message

    def send(self, kind, message):
        for start in range(0, len(message), PACKET_DATA):
            piece = message[start:start + PACKET_DATA]
            last = start + PACKET_DATA >= len(message)
            packet = struct.pack(">BBH4x", kind, last, len(piece) + 8) + piece
            if self.tls:
                self.tls.write(packet)
            self.request.sendall(self.outgoing.read() if self.tls else packet)


class SqlServer(socketserver.ThreadingTCPServer):
    """`answers` maps statements to their answers. `logins` collects user, password, database and
    encryption, and `requests` each statement with its arguments."""

    daemon_threads = True

    def __init__(self, certificates):
        super().__init__(("127.0.0.1", 0), _Session)
        self.port = self.server_address[1]
        self.certificates = certificates
        self.tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.tls.maximum_version = ssl.TLSVersion.TLSv1_2
        self.tls.load_cert_chain(certificates.folder / "localhost.crt",
                                 certificates.folder / "localhost.key")
        self.answers, self.logins, self.requests, self.closed = {}, [], [], 0

    def __enter__(self):
        threading.Thread(target=self.serve_forever, args=(0.05,)).start()
        return self

    def __exit__(self, *_):
        self.shutdown()
        self.server_close()
