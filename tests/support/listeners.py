"""The TCP ports that a process listens on, read from the kernel's socket tables, and clients that
hold a connection to one of them the way a slow or silent client does."""

import contextlib
import functools
import os
import socket
import ssl
import time
from pathlib import Path

# A listening TCP socket, in the state column of /proc/net/tcp.
_LISTEN = "0A"


def listening_ports(pid):
    """Every TCP port on which the process `pid` listens, on any address."""
    inodes = set()
    for link in Path(f"/proc/{pid}/fd").iterdir():
        with contextlib.suppress(OSError):
            target = os.readlink(link)
            if target.startswith("socket:["):
                inodes.add(target[8:-1])
    ports = set()
    for table in "/proc/net/tcp", "/proc/net/tcp6":
        for row in Path(table).read_text().splitlines()[1:]:
            fields = row.split()
            if fields[3] == _LISTEN and fields[9] in inodes:
                ports.add(int(fields[1].rsplit(":", 1)[1], 16))
    return sorted(ports)


@functools.cache
def _unverified():
    # Made once: loading the system's roots, which a default context does, takes tens of ms.
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    return context


def connect(port, secure, source="127.0.0.1", timeout=10):
    """A connection to the loopback port from the loopback address `source`, over TLS when
    `secure`, with the handshake done. An IPv6 source, which only a network of its own has besides
    ::1, connects to itself."""
    target = source if ":" in source else "127.0.0.1"
    plain = socket.create_connection((target, port), timeout=timeout, source_address=(source, 0))
    if not secure:
        return plain
    try:
        return _unverified().wrap_socket(plain, server_hostname="127.0.0.1")
    except BaseException:
        plain.close()
        raise


def speaks_tls(port):
    """Whether the listener at `port` answers a TLS handshake."""
    try:
        connect(port, True, timeout=5).close()
        return True
    except (ssl.SSLError, OSError):
        return False


def read_reply(stream):
    """Reads one HTTP reply to a request without a body; gives its status, or 0 when none came."""
    data = b""
    while b"\r\n\r\n" not in data:
        piece = stream.recv(65536)
        if not piece:
            return 0
        data += piece
    head, _, body = data.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    fields = {name.strip().lower(): value.strip()
              for name, _, value in (line.partition(":") for line in lines[1:])}
    if "chunked" in fields.get("transfer-encoding", "").lower():
        while not body.endswith(b"0\r\n\r\n"):
            piece = stream.recv(65536)
            if not piece:
                break
            body += piece
    else:
        length = int(fields.get("content-length", "0"))
        while len(body) < length:
            piece = stream.recv(65536)
            if not piece:
                break
            body += piece
    return int(lines[0].split(" ")[1])


def seconds_until_closed(stream, limit):
    """Waits, reading and dropping whatever comes, until the peer closes the connection; gives how
    long that took, or None when it did not within `limit` seconds."""
    begun = time.monotonic()
    while (left := limit - (time.monotonic() - begun)) > 0:
        stream.settimeout(left)
        try:
            if not stream.recv(65536):
                break
        except TimeoutError:
            return None
        except (ssl.SSLError, OSError):
            break
    else:
        return None
    return time.monotonic() - begun


def stalled_body(port, secure, source="127.0.0.1", path="/", method="POST"):
    """A connection that has sent the head of a request with a body of 100,000 bytes, and 12 bytes
    of that body."""
    stream = connect(port, secure, source)
    stream.sendall(f"{method} {path} HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                   f"Content-Length: 100000\r\n\r\n{{\"a\":\"123456".encode())
    return stream


def trickled_body(port, secure, source="127.0.0.1", path="/", method="POST"):
    """A connection that has sent the head of a request with a chunked body, and the first byte of
    a chunk of 1,024; trickle() sends it on."""
    stream = connect(port, secure, source)
    stream.sendall(f"{method} {path} HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                   "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"
                   "400\r\n{".encode())
    return stream


def trickle(stream, every, limit):
    """Sends one more byte of a trickled body every `every` seconds, reading and dropping whatever
    comes, until the peer closes the connection; gives how long that took, or None when it did not
    within `limit` seconds."""
    begun = time.monotonic()
    while (left := limit - (time.monotonic() - begun)) > 0:
        stream.settimeout(min(left, every))
        try:
            if not stream.recv(65536):
                break
        except TimeoutError:
            try:
                stream.sendall(b"a")
            except (ssl.SSLError, OSError):
                break
        except (ssl.SSLError, OSError):
            break
    else:
        return None
    return time.monotonic() - begun


def idle_after_request(port, secure, source="127.0.0.1", path="/"):
    """A connection that has made one request, read its reply and sends nothing more."""
    stream = connect(port, secure, source)
    stream.sendall(f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n".encode())
    read_reply(stream)
    return stream
