"""The service's certificates through resolan: an uploaded server pair and its revoke, served by the
next handshake; the control manager's client certificates and switch; a user's certificate copied
for a trusted caller; and ACME certificates from pebble and from a stand-in authority."""

import base64
import concurrent.futures
import contextlib
import datetime
import hashlib
import json
import os
import shutil
import ssl
import subprocess
import time

import pytest
import requests

from support.host import StandInHost
from support.namespace import isolated
from support.process import PATIENCE, Process, wait_for
from support.resolan import admin_session, sign_in
from support.web import WebServer

CERT_DIR = "/etc/opt/coordinator/cert"
CLIENT_DIR = "/etc/loomix/clientcert"

# Two containers of the hub software, which `docker ps` lists unless the file "stopped" exists.
DOCKER = """
case "$1" in
ps) printf 'CONTAINER ID   IMAGE\\n'; [ -e "$STOPPED" ] || printf '1 loomix loomix-com-1\\n1 loomix loomix-trim-1\\n' ;;
esac
"""
COMPOSE = "services:\n" + "".join(f"  {name}:\n    container_name: ${{LOOMIX}}-{name}\n"
                                   for name in ["com-1", "trim-1"])


def make_pair(folder, name, names="IP:127.0.0.1"):
    """A new self-signed EC pair in `folder`: the certificate's and the key's paths."""
    certificate, key = folder / f"{name}.crt", folder / f"{name}.key"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:P-256", "-nodes", "-keyout", key, "-out", certificate,
                    "-subj", f"/CN={name}", "-days", "2", "-addext", f"subjectAltName={names}"],
                   check=True, capture_output=True)
    return certificate, key


def served(port):
    """The DER of the leaf certificate that a new handshake presents."""
    return ssl.PEM_cert_to_DER_cert(ssl.get_server_certificate(("127.0.0.1", port)))


def der(path):
    return ssl.PEM_cert_to_DER_cert(path.read_text())


def bare(reply):
    return reply.status_code, reply.json()


def upload(session, certificate, key, certificate_name="server.crt", key_name="dir/server.key"):
    return session.post("/api/installCoordinatorCert", files={
        "certFile": (certificate_name, certificate), "keyFile": (key_name, key)})


@pytest.fixture
def host(hub):
    host = StandInHost(hub.root)
    host.add("docker", DOCKER)
    hub.env.update(host.environment())
    hub.env["STOPPED"] = str(hub.root / "stopped")
    hub.write("/var/opt/loomix/resolan/dockerinit.stage", "")
    host.host_file("home/velmor/docker-compose.yml").parent.mkdir(parents=True)
    host.host_file("home/velmor/docker-compose.yml").write_text(COMPOSE)
    return host


def test_an_uploaded_pair_is_served_by_the_next_handshake_and_a_revoke_lays_the_shipped_one(
        hub, tmp_path):
    hub.start("resolan")
    port = hub.ports["resolan"]
    session = admin_session(hub)
    shipped = der(hub.coordinator_certificate)
    assert served(port) == shipped
    assert session.get("/api/getCoordinatorSSL").json() == {"enabled": True}

    # Neither a pair that does not match nor one that is no certificate replaces what is served.
    certificate, key = make_pair(tmp_path, "uploaded")
    _, other_key = make_pair(tmp_path, "other")
    for files in [(certificate.read_bytes(), other_key.read_bytes()),
                  (b"not a certificate", key.read_bytes()),
                  (certificate.read_bytes(), b"")]:
        assert bare(upload(session, *files)) == (400, "invalid request parameters")
    assert served(port) == shipped
    installed = hub.path(f"{CERT_DIR}/coordinator.crt")
    assert der(installed) == shipped
    assert not hub.path(f"{CERT_DIR}/temp.key").exists()

    assert bare(upload(session, certificate.read_bytes(), key.read_bytes())) == (200, "success")
    wait_for(lambda: served(port) == der(certificate), "the new pair at the next handshake")
    assert hub.path(f"{CERT_DIR}/coordinator.key").stat().st_mode & 0o777 == 0o600
    assert json.loads(hub.path("/var/opt/loomix/resolan/certnames.dat").read_text()) == {
        "certName": "server.crt", "keyName": "server.key"}
    session.verify = str(certificate)
    assert session.get("/api/getCoordinatorSSL").json() == {
        "enabled": True, "cert": "server.crt", "key": "server.key"}

    for _ in range(2):
        assert bare(session.get("/api/revokeCoordinatorCert")) == (200, "success")
    wait_for(lambda: served(port) == shipped, "the shipped pair again")
    assert hub.path("/var/opt/loomix/resolan/certnames.dat").read_text() == "{}"
    assert der(installed) == shipped

    # Two empty files switch HTTPS off at the next start, and the listener goes on meanwhile.
    session.verify = str(hub.coordinator_certificate)
    assert bare(upload(session, b"", b"")) == (200, "success")
    assert session.get("/api/getCoordinatorSSL").json() == {"enabled": False}
    time.sleep(0.3)
    assert served(port) == shipped


def test_the_client_certificate_switch_reads_and_writes_the_flag_as_the_control_manager_does(
        hub, host):
    # The control manager takes the names of its file in any letter case, the later one counting.
    conf = "/etc/loomix/marbeck/conf/config.json"
    hub.path(conf).parent.mkdir(parents=True, exist_ok=True)
    hub.path(conf).write_text('{"Client": {"UseClientCertificates": false}, "Port": 29442,'
                              ' "client": {"useclientcertificates": true}}')
    (hub.root / "stopped").touch()
    hub.start("resolan")
    session = admin_session(hub)
    assert session.get("/api/isClientCertEnabled").json() is True

    assert bare(session.post("/api/SetClientCert", json={"enabled": False})) == (200, "OK")
    assert json.loads(hub.path(conf).read_text()) == {
        "Client": {"UseClientCertificates": False}, "Port": 29442,
        "client": {"useclientcertificates": False}}
    assert session.get("/api/isClientCertEnabled").json() is False
    # The control manager, started on the file, asks its clients for no certificate.
    hub.start("marbeck")
    hub.api("marbeck").get("/api/info")
    assert "Client certificates verification is on." not in hub.path("/marbeck.out").read_text()


def test_client_certificates_and_the_switch_want_the_hub_software_stopped(hub, host):
    hub.write(f"{CERT_DIR}/config.json", {"httpPort": 8080, "httpsPort": 8443,
                                          "Auth": {"UseExternalAuth": False}})
    hub.start("resolan")
    session = admin_session(hub)
    listed = session.get("/api/listClientCertFiles")
    assert bare(listed) == (200, [])

    # While the hub software runs nothing changes.
    assert bare(session.post("/api/SetClientCert", json={"enabled": True})) == (
        403, "operation not allowed")
    stored = session.post("/api/installClientCertFile", files={"file": ("a.cer", b"A")})
    assert bare(stored) == (403, "operation not allowed")
    wait_for(lambda: "loomix must be stopped" in hub.log("coordinator"), "the refusal's log line")
    assert not hub.path("/etc/loomix/marbeck/conf/config.json").exists()

    (hub.root / "stopped").touch()
    assert bare(session.post("/api/SetClientCert", json={"enabled": True})) == (200, "OK")
    assert session.get("/api/isClientCertEnabled").json() is True
    document = {"Client": {"UseClientCertificates": True}}
    assert json.loads(hub.path("/etc/loomix/marbeck/conf/config.json").read_text()) == document
    # The service's own copy keeps the ports that it listens on.
    assert json.loads(hub.path(f"{CERT_DIR}/config.json").read_text()) == {
        **document, "httpPort": 8080, "httpsPort": 8443}

    for name, content in [("a.cer", b"A"), ("dir/b.cer", b"B"), ("a.cer", b"A2")]:
        reply = session.post("/api/installClientCertFile", files={"file": (name, content)})
        assert reply.status_code == 200, reply.text
    assert reply.json() == ["a.cer", "b.cer"]
    assert hub.path(f"{CLIENT_DIR}/a.cer").read_bytes() == b"A2"
    for name in ["..", "."]:
        refused = session.post("/api/installClientCertFile", files={"file": (name, b"X")})
        assert bare(refused) == (400, "invalid request parameters")
    # A name with a control character, even one encoded in the header, or one too long to be a
    # file, is refused before anything is written; the log line does not carry it.
    for disposition in ['filename="a\x01b.cer"', "filename*=UTF-8''a%0Ab.cer",
                        "filename*=UTF-8''a%00b.cer", f'filename="{"x" * 300}"']:
        body = ('--XyZ\r\nContent-Disposition: form-data; name="file"; '
                f'{disposition}\r\n\r\nX\r\n--XyZ--\r\n')
        refused = session.post("/api/installClientCertFile", data=body.encode(),
                               headers={"Content-Type": "multipart/form-data; boundary=XyZ"})
        assert bare(refused) == (400, "invalid request parameters"), disposition
    assert not [line for line in hub.log("coordinator").splitlines()
                if any(c in line for c in "\x00\x01") or line.startswith("b.cer")]

    for name, expected in [("", (400, "invalid request parameters")),
                           ("../a.cer", (400, "invalid request parameters")),
                           ("a\nb.cer", (400, "invalid request parameters")),
                           ("missing.cer", (400, "invalid request parameters")),
                           ("a.cer", (200, ["b.cer"]))]:
        assert bare(session.post("/api/uninstallClientCertFile", json={"filename": name})) == (
            expected), name
    assert os.listdir(hub.path(CLIENT_DIR)) == ["b.cer"]


def token(subject, at=None):
    at = at or datetime.datetime.now(datetime.timezone.utc)
    return hashlib.sha256((subject + at.strftime("%y%m%d%H%M")).encode()).hexdigest()


def test_a_trusted_caller_copies_a_users_certificate_among_the_client_certificates(hub, host):
    hub.start("resolan")
    session = admin_session(hub)
    made = session.post("/api/createUser", json={"userName": "kim", "password": "12345678"})
    assert made.json()["code"] == 200
    subject = hub.secret("federation.conf", "UserCertificateSubject")
    caller = hub.api("resolan")

    def ask(body):
        return caller.post("/api/updateCoordinatorUserCert", json=body)

    stale = datetime.datetime.now(datetime.timezone.utc) - datetime.timedelta(minutes=30)
    for body in [{"username": "kim", "accessToken": token(subject + "lee")},
                 {"username": "kim", "accessToken": token(subject + "kim", stale)}]:
        assert bare(ask(body)) == (400, "'accessToken' invalid")
    assert bare(ask({"accessToken": "x"}))[0] == 400
    for name in ["..", "k\nm", "k" * 252]:
        assert bare(ask({"username": name, "accessToken": token(subject + name)})) == (
            400, "invalid request parameters"), name

    host.forget()
    reply = ask({"username": "kim", "accessToken": token(subject + "kim")}).json()
    assert isinstance(reply, dict), reply
    assert (reply["code"], reply["message"], reply["response"]) == (200, "success", None)
    assert hub.path(f"{CLIENT_DIR}/kim.cer").read_text() == hub.path(
        f"{CERT_DIR}/user/kim.cer").read_text()
    assert ["stop", "loomix-com-1"] in host.calls("docker")

    deleted = {"username": "kim", "deleted": True, "accessToken": token(subject + "kim")}
    assert ask(deleted).json()["code"] == 200
    assert not hub.path(f"{CLIENT_DIR}/kim.cer").exists()
    host.forget()
    assert bare(ask(deleted)) == (500, "internal server error")
    assert host.calls("docker") == []


def test_a_new_users_key_pair_opens_with_its_id_and_leaves_no_work_file(hub, tmp_path):
    work = tmp_path / "work"
    work.mkdir()
    hub.start("resolan", env={"OPENSSL_TEMP_FOLDER": str(work)})
    session = admin_session(hub)
    made = session.post("/api/createUser", json={"userName": "kim", "password": "12345678"}).json()
    assert made["code"] == 200
    user_id = made["response"][0]["userId"]
    assert list(work.iterdir()) == []

    with sign_in(hub, "kim", "12345678") as kim:
        store = tmp_path / "kim.p12"
        store.write_bytes(base64.b64decode(kim.get("/api/getUserPkcs12").json()["response"][0]))
    opened = subprocess.run(["openssl", "pkcs12", "-in", store, "-nodes", "-passin",
                             f"pass:{user_id}"], capture_output=True, text=True, check=True).stdout
    assert "-----BEGIN PRIVATE KEY-----" in opened
    certificate = opened[opened.index("-----BEGIN CERTIFICATE-----"):]
    text = subprocess.run(["openssl", "x509", "-noout", "-text", "-dates"], input=certificate,
                          capture_output=True, text=True, check=True).stdout
    assert "Subject: C = JP, O = Durnhaven Pte. Ltd., CN = velmor.local" in text
    assert "Public-Key: (2048 bit)" in text
    dates = dict(line.split("=", 1) for line in text.splitlines() if line.startswith("not"))
    begin, end = (datetime.datetime.strptime(dates[key], "%b %d %H:%M:%S %Y %Z")
                  for key in ("notBefore", "notAfter"))
    assert end - begin == datetime.timedelta(days=3650)
    wrong = subprocess.run(["openssl", "pkcs12", "-in", store, "-nodes", "-passin", "pass:x"],
                           capture_output=True)
    assert wrong.returncode != 0


def test_a_key_pair_that_a_killed_generation_left_goes_at_the_next_start(hub, tmp_path):
    """The service killed while it made a new user's key pair left the unencrypted private key in
    its work folder for good."""
    work = tmp_path / "work"
    work.mkdir()
    openssl = tmp_path / "openssl"
    release = tmp_path / "release"
    # Signs nothing: waits until it is released, and fails.
    openssl.write_text(f'#!/bin/sh\nif [ "$1" = x509 ]; then\n'
                       f'  while [ ! -e "{release}" ]; do sleep 0.05; done; exit 1\nfi\n'
                       'exec openssl "$@"\n')
    openssl.chmod(0o755)
    resolan = hub.start("resolan", env={"OPENSSL_TEMP_FOLDER": str(work),
                                        "OPENSSL_PATH": str(openssl)})
    session = admin_session(hub)
    with concurrent.futures.ThreadPoolExecutor(1) as pool:
        made = pool.submit(session.post, "/api/createUser",
                           json={"userName": "kim", "password": "12345678"})
        wait_for(lambda: list(work.glob("*/*.privkey")), "the key being made")
        resolan.kill()
        release.touch()
        with pytest.raises(requests.ConnectionError):
            made.result()
    hub.start("resolan", env={"OPENSSL_TEMP_FOLDER": str(work)})
    assert list(work.iterdir()) == []


class Authority:
    """An ACME server over plain HTTP that answers with its `answer(request)`."""

    def __init__(self):
        self.server = WebServer(self.answer)
        self.url = self.server.url

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.server.__exit__()


class StandInAuthority(Authority):
    """An ACME server over plain HTTP that refuses the first nonce and then fails as it is told:
    "busy" answers new orders 503, "token" offers a challenge whose token is a path."""

    def __init__(self, failure):
        self.failure = failure
        self.nonces = 0
        self.posts = []
        super().__init__()

    def answer(self, request):
        self.nonces += 1
        headers = {"Replay-Nonce": f"n{self.nonces}"}
        url = self.url
        if request.method == "GET" and request.path == "/dir":
            return 200, {"newNonce": url + "/nonce", "newAccount": url + "/account",
                         "newOrder": url + "/order"}, headers
        if request.method == "HEAD":
            return 200, "", headers
        protected = json.loads(base64.urlsafe_b64decode(
            request.json()["protected"] + "=="))
        self.posts.append((request.path, protected))
        if len(self.posts) == 1:
            return 400, {"type": "urn:ietf:params:acme:error:badNonce",
                         "detail": "JWS has an invalid anti-replay nonce"}, headers
        if request.path == "/account":
            return 200, {"status": "valid"}, {**headers, "Location": url + "/account/1"}
        if request.path == "/order":
            if self.failure == "busy":
                return 503, {"type": "urn:ietf:params:acme:error:rateLimited",
                             "detail": "Service busy; retry later"}, headers
            return 201, {"status": "pending", "authorizations": [url + "/authz"],
                         "finalize": url + "/finalize"}, {**headers, "Location": url + "/o/1"}
        if request.path == "/authz":
            return 200, {"identifier": {"type": "dns", "value": "hub.example"},
                         "status": "pending", "challenges": [
                             {"type": "http-01", "url": url + "/chall", "status": "pending",
                              "token": "../../../host-root/evil\nforged"}]}, headers
        return 404, {"type": "urn:ietf:params:acme:error:malformed", "detail": "no"}, headers


@pytest.mark.parametrize("failure, expected", [
    ("busy", ["Response code of 503", "Service busy; retry later"]),
    ("token", ["challenge token", "is not base64url"])])
def test_a_failed_issue_tells_the_authoritys_words_and_changes_nothing(hub, failure, expected):
    with StandInAuthority(failure) as authority:
        hub.start("resolan", env={"ACME_DIRECTORY_URL": authority.url + "/dir"})
        session = admin_session(hub)
        before = hub.path(f"{CERT_DIR}/coordinator.crt").read_bytes()
        missing = session.post("/api/installCoordinatorACMECert", json={})
        assert missing.status_code == 400
        assert missing.json().startswith("invalid request parameters, ")
        for domain in ["hub.example\n/CN=bank.example", "hub.example\0", "hub\x1b.example"]:
            refused = session.post("/api/installCoordinatorACMECert", json={"domain": domain})
            assert bare(refused) == (
                400, "invalid request parameters, domain holds a control character"), domain
        assert authority.posts == []

        reply = session.post("/api/installCoordinatorACMECert", json={"domain": "hub.example"})
        assert bare(reply) == (500, "internal server error")
        log = wait_for(lambda: (text := hub.log("coordinator")) and "Failed to request" in text
                       and text)
        line = next(line for line in log.splitlines() if "Failed to request certificate" in line)
        assert "internal server error, Failed to request certificate: " in line
        assert all(words in line for words in expected), line
        assert not [line for line in log.splitlines() if line.startswith("forged")]
        # The refused nonce was replaced, and the account key was made and named in the requests.
        assert [path for path, _ in authority.posts[:2]] == ["/account", "/account"]
        assert authority.posts[1][1]["nonce"] != authority.posts[0][1]["nonce"]
        assert "jwk" in authority.posts[0][1] and authority.posts[2][1]["kid"].endswith("/account/1")
        account_key = hub.path(f"{CERT_DIR}/acme.key")
        assert account_key.read_text().startswith("-----BEGIN RSA PRIVATE KEY-----")
        assert account_key.stat().st_mode & 0o777 == 0o600
        assert hub.path(f"{CERT_DIR}/coordinator.crt").read_bytes() == before
        assert not hub.path("/host-root/evil").exists()
        record = json.loads(hub.path("/var/opt/loomix/resolan/resolan.dat").read_text())
        assert record.get("acmeDomain") is None


class LyingAuthority(Authority):
    """An ACME server over plain HTTP that shows every authorization valid and then issues what it
    should not: "other-key" a leaf for a key of its own, "other-domain" a leaf for the request's
    key under the name "bank.example"; "huge" answers the directory with 300 MB, streamed."""

    def __init__(self, folder, lie):
        self.folder = folder
        self.lie = lie
        self.sent = 0
        self.authority = make_pair(folder, "lying-authority", "DNS:authority.example")
        super().__init__()

    def endless_directory(self):
        piece = b" " * (1 << 20)
        for _ in range(300):
            self.sent += len(piece)
            yield piece

    def leaf(self, csr):
        request = self.folder / "request.der"
        request.write_bytes(csr)
        names = self.folder / "names.cnf"
        names.write_text("subjectAltName=DNS:bank.example\n")
        authority, key = self.authority
        return subprocess.run(["openssl", "x509", "-req", "-inform", "DER", "-in", request,
                               "-CA", authority, "-CAkey", key, "-days", "30", "-extfile", names,
                               "-subj", "/CN=bank.example"],
                              check=True, capture_output=True).stdout

    def answer(self, request):
        headers = {"Replay-Nonce": "n"}
        url = self.url
        if request.method == "GET" and request.path == "/dir":
            if self.lie == "huge":
                return 200, self.endless_directory(), {"Content-Type": "application/json"}
            return 200, {"newNonce": url + "/nonce", "newAccount": url + "/account",
                         "newOrder": url + "/order"}, headers
        if request.method == "HEAD":
            return 200, "", headers
        body = request.json()
        payload = body["payload"] and json.loads(base64.urlsafe_b64decode(body["payload"] + "=="))
        if request.path == "/account":
            return 200, {"status": "valid"}, {**headers, "Location": url + "/account/1"}
        if request.path == "/order":
            return 201, {"status": "pending", "authorizations": [url + "/authz"],
                         "finalize": url + "/finalize"}, {**headers, "Location": url + "/o/1"}
        if request.path == "/authz":
            return 200, {"identifier": {"type": "dns", "value": "hub.example"},
                         "status": "valid", "challenges": []}, headers
        if request.path == "/finalize":
            csr = base64.urlsafe_b64decode(payload["csr"] + "==")
            self.issued = (make_pair(self.folder, "other", "DNS:hub.example")[0].read_bytes()
                           if self.lie == "other-key" else self.leaf(csr))
            return 200, {"status": "valid", "certificate": url + "/cert"}, headers
        if request.path == "/cert":
            return 200, self.issued + self.authority[0].read_bytes(), {
                **headers, "Content-Type": "application/pem-certificate-chain"}
        return 404, {"type": "urn:ietf:params:acme:error:malformed", "detail": "no"}, headers


@pytest.mark.parametrize("lie, expected", [
    ("other-key", "tls: private key does not match public key"),
    ("other-domain", 'tls: the certificate is not for "hub.example"'),
    ("huge", "too large")])
def test_a_certificate_that_does_not_fit_its_request_changes_nothing_and_the_service_starts_again(
        hub, tmp_path, lie, expected):
    with LyingAuthority(tmp_path, lie) as authority:
        environment = {"ACME_DIRECTORY_URL": authority.url + "/dir"}
        resolan = hub.start("resolan", env=environment)
        session = admin_session(hub)
        before = hub.path(f"{CERT_DIR}/coordinator.crt").read_bytes()
        reply = session.post("/api/installCoordinatorACMECert", json={"domain": "hub.example"})
        assert bare(reply) == (500, "internal server error")
        log = wait_for(lambda: (text := hub.log("coordinator")) and "internal server error, " in text
                       and text)
        line = next(line for line in log.splitlines() if "internal server error, " in line)
        assert expected in line, line
        # The bound stopped the read long before the authority's 300 MB.
        assert authority.sent < 64 << 20
        assert hub.path(f"{CERT_DIR}/coordinator.crt").read_bytes() == before
        record = json.loads(hub.path("/var/opt/loomix/resolan/resolan.dat").read_text())
        assert record.get("acmeDomain") is None
        # The built-in administrator still signs in, and the service listens after a restart.
        resolan.stop()
        hub.start("resolan", env=environment)
        admin_session(hub)
        assert served(hub.ports["resolan"]) == der(hub.path(f"{CERT_DIR}/coordinator.crt"))


PEBBLE_DIRECTORY = "https://127.0.0.1:14000/dir"


@contextlib.contextmanager
def pebble(folder):
    """pebble and its DNS stand-in, which answers every name with the loopback; pebble checks the
    challenges over plain HTTP on port 80. Gives the certificate that pebble's directory shows."""
    certificate, key = make_pair(folder, "pebble", "IP:127.0.0.1,DNS:localhost")
    config = folder / "pebble.json"
    config.write_text(json.dumps({"pebble": {
        "listenAddress": "127.0.0.1:14000", "managementListenAddress": "127.0.0.1:15000",
        "certificate": str(certificate), "privateKey": str(key), "httpPort": 80,
        "tlsPort": 5001, "ocspResponderURL": "", "externalAccountBindingRequired": False}}))
    environment = {**os.environ, "PEBBLE_VA_NOSLEEP": "1"}
    with Process([shutil.which("pebble-challtestsrv"), "-defaultIPv4", "127.0.0.1",
                  "-defaultIPv6", "", "-dns01", "127.0.0.1:8053", "-http01", "",
                  "-https01", "", "-tlsalpn01", "", "-management", "127.0.0.1:8055"],
                 folder / "challtestsrv.out", port=8055, env=environment, cwd=folder), \
            Process([shutil.which("pebble"), "-config", config, "-dnsserver", "127.0.0.1:8053"],
                    folder / "pebble.out", port=14000, env=environment, cwd=folder):
        yield certificate


@isolated
def test_a_certificate_from_pebble_is_served_by_the_next_handshake(hub, tmp_path):
    with pebble(tmp_path) as trusted:
        hub.start("resolan", env={"HTTP_PORT": "80", "ACME_DIRECTORY_URL": PEBBLE_DIRECTORY,
                                  "ACME_TRUSTED_ROOTS": str(trusted),
                                  "ACME_CONTACT_EMAIL": "admin@hub.velmor.test"})
        session = admin_session(hub)
        reply = session.post("/api/installCoordinatorACMECert", json={"domain": "hub.velmor.test"})
        assert bare(reply) == (200, "OK"), hub.log("coordinator")

        chain = hub.path(f"{CERT_DIR}/coordinator.crt").read_text()
        certificates = [block + "-----END CERTIFICATE-----\n"
                        for block in chain.split("-----END CERTIFICATE-----\n")[:-1]]
        assert len(certificates) == 2
        leaf = ssl.PEM_cert_to_DER_cert(certificates[0])
        wait_for(lambda: served(hub.ports["resolan"]) == leaf, "the issued certificate")
        text = subprocess.run(["openssl", "x509", "-noout", "-text"], input=certificates[0],
                              capture_output=True, text=True, check=True).stdout
        assert "DNS:hub.velmor.test" in text
        key = hub.path(f"{CERT_DIR}/coordinator.key")
        assert key.read_text().startswith("-----BEGIN PRIVATE KEY-----")
        assert key.stat().st_mode & 0o777 == 0o600
        record = json.loads(hub.path("/var/opt/loomix/resolan/resolan.dat").read_text())
        assert record["acmeDomain"] == "hub.velmor.test" and record["acmeExpiry"]
        log = wait_for(lambda: (text := hub.log("coordinator"))
                       and "Certificate obtained successfully!" in text and text, "the log lines")
        assert "ACME challenge validated for domain hub.velmor.test" in log

        # An account key on P-256, in PKCS #8, signs as well; its account is a new one. The
        # service now presents a certificate for its public name alone.
        subprocess.run(["openssl", "genpkey", "-algorithm", "EC", "-pkeyopt",
                        "ec_paramgen_curve:P-256", "-out", hub.path(f"{CERT_DIR}/acme.key")],
                       check=True, capture_output=True)
        session.verify = False
        reply = session.post("/api/installCoordinatorACMECert", json={"domain": "hub.velmor.test"})
        assert bare(reply) == (200, "OK"), hub.log("coordinator")
        renewed = ssl.PEM_cert_to_DER_cert(hub.path(f"{CERT_DIR}/coordinator.crt").read_text())
        assert renewed != leaf
        wait_for(lambda: served(hub.ports["resolan"]) == renewed, "the second certificate")


def test_two_empty_files_switch_https_off_and_the_log_says_so(hub):
    hub.write(f"{CERT_DIR}/coordinator.crt", "")
    hub.write(f"{CERT_DIR}/coordinator.key", "")
    hub.start("resolan", wait=False)
    wait_for(lambda: "AngularUIPath = " in hub.log("coordinator"), "the start in the log")
    assert "found empty cert files.  SSL disabled." in hub.log("coordinator")
