"""Stands in for the cloud brokers that cannot be reached from a test."""

import queue
import socket
import threading

import jwt
from cryptography import x509

from support.process import PATIENCE

CONNECTION_ACCEPTED = b"\x20\x02\x00\x00"


def _read_packet(stream):
    """The body of the next MQTT packet."""
    stream.read(1)
    length = shift = 0
    while True:
        byte = stream.read(1)[0]
        length |= (byte & 0x7F) << shift
        shift += 7
        if byte < 0x80:
            return stream.read(length)


def _texts(data):
    while data:
        size = int.from_bytes(data[:2], "big")
        yield data[2:2 + size].decode()
        data = data[2 + size:]


class LoginRecorder:
    """Accepts every client, notes its login, and hangs up after its next packet."""

    def __init__(self):
        self._listener = socket.create_server(("127.0.0.1", 0))
        self.port = self._listener.getsockname()[1]
        self._logins = queue.Queue()
        threading.Thread(target=self._serve, daemon=True).start()

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self._listener.shutdown(socket.SHUT_RDWR)
        self._listener.close()

    def _serve(self):
        fixed_part = 10  # The protocol's name and level, the flags and the keep-alive.
        while True:
            try:
                connection, _ = self._listener.accept()
            except OSError:
                return
            with connection, connection.makefile("rb") as stream:
                _, user, password = _texts(_read_packet(stream)[fixed_part:])
                self._logins.put((user, password))
                connection.sendall(CONNECTION_ACCEPTED)
                connection.recv(65536)

    def next_token(self, identity, algorithm, audience):
        """The claims of the next login's token, which must be valid and signed by `identity`."""
        user, token = self._logins.get(timeout=PATIENCE)
        assert user == "unused"
        key = x509.load_pem_x509_certificate(identity.certificate.encode()).public_key()
        return jwt.decode(token, key, algorithms=[algorithm], audience=audience)
