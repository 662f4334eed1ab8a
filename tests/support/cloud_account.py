"""A stand-in for the maker's cloud account service: it logs one account in with a session cookie,
answers "Not logged in" to a request without it, and offers one inference-model package."""

import io
import json
import socket
import threading
import time
import zipfile

from support.web import WebServer

SESSION = "cloud-session"


def model_package(name="people"):
    """A small package as the service offers them: settings and a model file."""
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as package:
        package.writestr("settings.config", json.dumps({"KeyName": name, "Engine": "TensorFlowLite"}))
        package.writestr(f"{name}.tflite", b"\x00model bytes")
    return buffer.getvalue()


class CloudAccountService:
    """Serves on the loopback under the name of this machine, so that clients which go directly
    to loopback addresses still take the hub's proxy to reach it. `hub` gives the certificate."""

    def __init__(self, hub, user="ann@cloud", password="cloud-pass"):
        self.user, self.password = user, password
        self.package = model_package()
        self.cut = False  # Whether a package download breaks off halfway.
        self.moved_to = None  # Where a package download is redirected, if anywhere.
        self.hostnames = []  # The bodies of "/updateLoomixHostname".
        self.login_delay = 0  # Seconds that each login takes.
        self._sessions = set()
        self._lock = threading.Lock()
        self.host = socket.gethostname()
        assert socket.gethostbyname(self.host).startswith("127."), "the host's name must be local"
        self.server = WebServer(self._answer, tls=(hub.certificate, hub.key))
        self.url = f"https://{self.host}:{self.server.port}"

    def __enter__(self):
        return self

    def __exit__(self, *rest):
        self.server.__exit__(*rest)

    @property
    def requests(self):
        return self.server.requests

    def expire(self):
        """Forgets every session, as the service does after a while."""
        with self._lock:
            self._sessions.clear()

    def _broken_off(self):
        """Half the package, then the connection goes without the end of the body."""
        yield self.package[:len(self.package) // 2]
        raise ConnectionAbortedError("the package source went away")

    def _session_of(self, request):
        for part in (request.headers.get("Cookie") or "").split(";"):
            name, _, value = part.strip().partition("=")
            if name == SESSION:
                return value
        return None

    @staticmethod
    def _envelope(code, message, response=None):
        return 200, {"code": code, "message": message, "response": response}

    def _answer(self, request):
        path, _, query = request.path.partition("?")
        if path == "/logout":
            with self._lock:
                self._sessions.discard(self._session_of(request))
            return 200, ""
        if path == "/login":
            time.sleep(self.login_delay)
            body = request.json()
            if (body["userName"], body["password"]) != (self.user, self.password):
                return self._envelope(401, "wrong user name or password")
            session = f"s{len(self.requests)}"
            with self._lock:
                self._sessions.add(session)
            code, reply = self._envelope(200, "success", [
                {"firstName": "Ann", "lastName": "Cloud", "orgId": "o1", "orgName": "Cloud Org"}])
            return code, reply, {"Set-Cookie": f"{SESSION}={session}; Path=/; Secure"}
        if path == "/packages/people.zip":
            if self.moved_to:
                return 302, "", {"Location": self.moved_to}
            if self.cut:
                return 200, self._broken_off(), {"Content-Type": "application/zip"}
            return 200, self.package, {"Content-Type": "application/zip"}
        with self._lock:
            known = self._session_of(request) in self._sessions
        if not known:
            return self._envelope(401, "Not logged in")
        if path == "/getModelList":
            return self._envelope(200, "success", ["people"])
        if path == "/listModelFile":
            return self._envelope(200, "success", [{
                "filePath": "models/people.zip", "fileName": "people.zip",
                "fileSize": len(self.package), "lastModified": "2026-01-02T03:04:05Z"}])
        if path == "/getModelItem":
            return self._envelope(200, "success", [{"url": f"{self.url}/packages/people.zip"}])
        if path == "/dedicatedserver/available":
            contract = request.json()["contractNo"]
            return self._envelope(200, "success", {
                "success": contract == "c-1", "code": 200, "data": f"contract {contract}"})
        if path == "/dedicatedserver/create":
            body = request.json()
            return self._envelope(200, "success", [{
                "subdomain": body["subdomain"], "ipaddr": "192.0.2.10",
                "OwnerName": body["coordAdmin"]["userName"], "ContractNo": body["contractNo"],
                "ForEvaluate": False, "Status": "creating", "EstablishedAt": None}])
        if path == "/updateLoomixHostname":
            self.hostnames.append(request.json())
            return self._envelope(200, "success")
        return 404, "not found"
