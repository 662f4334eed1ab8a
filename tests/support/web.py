"""A local HTTP or HTTPS server that records requests, to stand where an outside server would."""

import dataclasses
import email
import email.message
import email.policy
import http.server
import json
import ssl
import threading
import types

from support.process import wait_for


@dataclasses.dataclass
class Request:
    method: str
    path: str  # As sent, with the query.
    headers: email.message.Message
    body: bytes

    def json(self):
        return json.loads(self.body)


def form_parts(content_type, body):
    """The parts of a multipart body: (name, file name, type, content) each."""
    head = f"Content-Type: {content_type}\r\n\r\n".encode()
    form = email.message_from_bytes(head + body, policy=email.policy.HTTP)
    return [(part.get_param("name", header="Content-Disposition"), part.get_filename(),
             part["Content-Type"], part.get_payload(decode=True)) for part in form.iter_parts()]


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    disable_nagle_algorithm = True

    def _read_body(self):
        if self.headers.get("Transfer-Encoding") != "chunked":
            return self.rfile.read(int(self.headers.get("Content-Length", 0)))
        body = b""
        while size := int(self.rfile.readline(), 16):
            body += self.rfile.read(size)
            self.rfile.readline()
        self.rfile.readline()
        return body

    def _serve(self):
        request = Request(self.command, self.path, self.headers, self._read_body())
        self.server.requests.append(request)
        status, body, *rest = self.server.answer(request)
        headers = dict(*rest)
        if isinstance(body, types.GeneratorType):
            self._stream(status, body, headers)
            return
        if not isinstance(body, (bytes, str)):
            body = json.dumps(body)
            headers.setdefault("Content-Type", "application/json")
        if isinstance(body, str):
            body = body.encode()

        self.send_response(status)
        for name, value in {"Content-Length": len(body), **headers}.items():
            self.send_header(name, value)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def _stream(self, status, chunks, headers):
        """Sends each chunk as soon as the generator makes it."""
        self.send_response(status)
        for name, value in {**headers, "Transfer-Encoding": "chunked"}.items():
            self.send_header(name, value)
        self.end_headers()
        try:
            for chunk in chunks:
                self.wfile.write(b"%x\r\n%s\r\n" % (len(chunk), chunk))
                self.wfile.flush()
            self.wfile.write(b"0\r\n\r\n")
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True  # The client has gone.

    do_GET = do_HEAD = do_POST = do_PUT = do_PATCH = do_DELETE = do_OPTIONS = _serve

    def log_message(self, *_):
        pass


class WebServer(http.server.ThreadingHTTPServer):
    """Serves until closed; use it as a context manager.

    `answer(request)` returns (status, body) or (status, body, headers), where the body is bytes, a
    text, a generator of bytes that are sent as they come, or anything else as JSON. `tls` is a pair of certificate and key files.
    """

    request_queue_size = 1024

    def __init__(self, answer=lambda request: (200, ""), port=0, tls=None):
        super().__init__(("127.0.0.1", port), _Handler)
        self.answer = answer
        self.requests = []
        self.port = self.server_address[1]
        self.url = f"{'https' if tls else 'http'}://127.0.0.1:{self.port}"
        if tls:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(*tls)
            self.socket = context.wrap_socket(
                self.socket, server_side=True, do_handshake_on_connect=False)
        threading.Thread(target=self.serve_forever, args=(0.02,), daemon=True).start()

    @classmethod
    def instead_of(cls, hub, daemon, answer=lambda request: (200, {})):
        """Stands in for a daemon of `hub`: on its port, with the platform certificate."""
        return cls(answer, hub.ports[daemon], (hub.certificate, hub.key))

    def __exit__(self, *_):
        self.shutdown()
        self.server_close()

    def wait_for_requests(self, count=1):
        wait_for(lambda: len(self.requests) >= count, f"{count} requests")
        return self.requests
