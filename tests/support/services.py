"""The outside services that components talk to, served on the loopback.

A hub reaches them as it would the real ones: through a CONNECT proxy named by HTTPS_PROXY, which
answers every host itself over TLS, with a certificate for that host from a root of its own; as
HTTP_PROXY it answers plain-HTTP requests too. Each test puts a function for each host that it
serves into `services`:

    proxy.services["slack.com"] = lambda request: (200, {"ok": True})
"""

import contextlib
import datetime
import socketserver
import ssl
import threading

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import NameOID

from support.web import _Handler


def _name(text):
    return x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, text)])


def _pem(key):
    return key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                             serialization.NoEncryption())


class _Replay:
    """A stream of lines that gives `first` before the rest of `rest`."""

    def __init__(self, first, rest):
        self.first, self.rest = first, rest

    def readline(self, *limit):
        first, self.first = self.first, b""
        return first or self.rest.readline(*limit)

    def read(self, *size):
        return self.rest.read(*size)


class _Tunnel(socketserver.StreamRequestHandler):
    def handle(self):
        raw = self.rfile.readline()
        line = raw.decode("latin-1").split()
        if len(line) >= 2 and line[1].startswith("http://"):
            self._serve_plain(raw)
            return
        while self.rfile.readline() not in (b"\r\n", b"\n", b""):
            pass
        if len(line) < 2 or line[0] != "CONNECT":
            self.wfile.write(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n")
            return
        host = line[1].rsplit(":", 1)[0]
        self.server.owner.tunnels.append(line[1])
        self.wfile.write(b"HTTP/1.1 200 Connection established\r\n\r\n")
        self.wfile.flush()
        try:
            secure = self.server.owner.context_for(host).wrap_socket(self.request, server_side=True)
        except (ssl.SSLError, OSError):
            return
        _Handler(secure, self.client_address, self.server.owner)

    def _serve_plain(self, first_line):
        """A request in absolute form, as HTTP_PROXY sends it for a plain-HTTP URL."""
        outer = self.rfile

        class Plain(_Handler):
            def setup(self):
                super().setup()
                self.rfile = _Replay(first_line, outer)

        Plain(self.request, self.client_address, self.server.owner)


class ServiceProxy(socketserver.ThreadingTCPServer):
    """Serves until closed; use it as a context manager. `requests` holds every request of the
    services, whose `host` member names the host that it went to."""

    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, folder, root_name="Stand-in services root"):
        """`root_name` tells this proxy's root from another's that a program trusts as well."""
        super().__init__(("127.0.0.1", 0), _Tunnel)
        self.owner = self
        self.services = {}
        self.requests = []
        self.tunnels = []
        self._contexts = {}
        self._lock = threading.Lock()
        self._folder = folder
        self._root_key = ec.generate_private_key(ec.SECP256R1())
        now = datetime.datetime.now(datetime.timezone.utc)
        # Long enough for a program whose clock is set ahead to a day of the coming year.
        self._validity = (now - datetime.timedelta(days=1), now + datetime.timedelta(days=400))
        self._root = (x509.CertificateBuilder()
                      .subject_name(_name(root_name))
                      .issuer_name(_name(root_name))
                      .public_key(self._root_key.public_key())
                      .serial_number(x509.random_serial_number())
                      .not_valid_before(self._validity[0]).not_valid_after(self._validity[1])
                      .add_extension(x509.BasicConstraints(ca=True, path_length=None), True)
                      .sign(self._root_key, hashes.SHA256()))
        self.root_file = folder / "services-root.pem"
        self.root_file.write_bytes(self._root.public_bytes(serialization.Encoding.PEM))
        self.url = f"http://127.0.0.1:{self.server_address[1]}"
        threading.Thread(target=self.serve_forever, args=(0.02,), daemon=True).start()

    def environment(self):
        """What a program needs in its environment to reach the services through this proxy."""
        return {"HTTPS_PROXY": self.url, "SSL_CERT_FILE": str(self.root_file)}

    def context_for(self, host):
        with self._lock:
            if host not in self._contexts:
                key = ec.generate_private_key(ec.SECP256R1())
                certificate = (x509.CertificateBuilder()
                               .subject_name(_name(host)).issuer_name(self._root.subject)
                               .public_key(key.public_key())
                               .serial_number(x509.random_serial_number())
                               .not_valid_before(self._validity[0])
                               .not_valid_after(self._validity[1])
                               .add_extension(x509.SubjectAlternativeName([x509.DNSName(host)]),
                                              False)
                               .sign(self._root_key, hashes.SHA256()))
                files = self._folder / f"{host}.pem", self._folder / f"{host}.key"
                files[0].write_bytes(certificate.public_bytes(serialization.Encoding.PEM))
                files[1].write_bytes(_pem(key))
                context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
                context.load_cert_chain(*map(str, files))
                self._contexts[host] = context
            return self._contexts[host]

    def answer(self, request):
        request.host = request.headers.get("Host", "").rsplit(":", 1)[0]
        if request.path.startswith("http://"):
            request.path = "/" + request.path.split("/", 3)[3]
        service = self.services.get(request.host)
        if not service:
            return 502, f"no stand-in for {request.host}"
        return service(request)

    def of(self, host):
        """The requests that went to `host`."""
        return [request for request in self.requests if request.host == host]

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.shutdown()
        self.server_close()


@contextlib.contextmanager
def settings_proxy(hub, services):
    """A second proxy, named by the hub's proxy settings, whose root the hub's programs trust beside
    the root of `services`, the proxy of their environment."""
    folder = hub.root / "settings-proxy"
    folder.mkdir()
    with ServiceProxy(folder, "Stand-in root of the hub's proxy") as proxy:
        roots = folder / "roots.pem"
        roots.write_bytes(services.root_file.read_bytes() + proxy.root_file.read_bytes())
        hub.env["SSL_CERT_FILE"] = str(roots)
        hub.write("/var/opt/loomix/conf/proxy.conf",
                  {"Properties": {"HTTPSProxyEnable": True, "HTTPSProxyURL": proxy.url}})
        yield proxy
