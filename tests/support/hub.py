"""A whole installation below a temporary root, with ports of its own, and its real programs."""

import contextlib
import glob
import json
import os
import re
import shutil
import signal
import sqlite3
import subprocess
import tempfile
from pathlib import Path

import requests

from support import sanitizers
from support.coordinator_store import SqliteStore
from support.process import PATIENCE, Process, free_port

CHECKOUT = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("HUB_BUILD", CHECKOUT / "build"))

PORT_VARIABLES = {
    "VelmorLogsManager": "VELMOR_LOGS_MANAGER_PORT",
    "marbeck": "VELMOR_CONTROL_MANAGER_PORT",
    "doverin": "VELMOR_ACTION_MANAGER_PORT",
    "kindrel": "VELMOR_TRIGGER_MANAGER_PORT",
    "sandrow": "VELMOR_MQTT_MANAGER_PORT",
    "tollick": "VELMOR_SERIAL_PORT_MANAGER_PORT",
    "wembrel": "VELMOR_BLUETOOTH_MANAGER_PORT",
    "pellory": "VELMOR_VIDEO_MANAGER_PORT",
    "lumbrack": "VELMOR_IMAGE_PROCESSING_MANAGER_PORT",
    "ferrodin": "VELMOR_FERRODIN_PORT",
    "resolan": "HTTPS_PORT",
    "resolan-http": "HTTP_PORT",
}

_CRASHES = {-signal.SIGSEGV, -signal.SIGABRT, -signal.SIGBUS, -signal.SIGILL, -signal.SIGPIPE}


def build_sanitizers():
    """The sanitizers that the programs of this build run under, as "address,undefined", or ""."""
    cache = BUILD / "CMakeCache.txt"
    found = cache.exists() and re.search(r"^VELMOR_SANITIZE:STRING=(.*)$", cache.read_text(), re.M)
    return found[1] if found else ""


def memory_factor():
    """How many times the memory of a plain build a program of this build holds: a sanitizer keeps
    shadows of what it allocates."""
    return 8 if build_sanitizers() else 1


def faked_clock(time):
    """The environment that starts a program's clock at `time`, a text of UTC such as
    "2026-12-21 12:00:55", from which it runs on at the true pace."""
    [library] = glob.glob("/usr/lib/*/faketime/libfaketimeMT.so.1")
    return {"LD_PRELOAD": library, "FAKETIME": f"@{time}", "TZ": "UTC",
            "FAKETIME_DONT_FAKE_MONOTONIC": "1", "FAKETIME_FORCE_MONOTONIC_FIX": "0",
            "ASAN_OPTIONS": sanitizers.options("ASAN_OPTIONS", "verify_asan_link_order=0")}


def program(name):
    """The path of a program of the hub, or of one that is built only for tests or benchmarks."""
    for folder in "bin", "test", "bench":
        if (BUILD / folder / name).exists():
            return BUILD / folder / name
    raise FileNotFoundError(f"{name} is not built in {BUILD}")


class FromAddress(requests.adapters.HTTPAdapter):
    """Connects from a loopback address of its own, so that a daemon tells this client apart."""

    def __init__(self, address):
        self.address = address
        super().__init__()

    def init_poolmanager(self, *args, **options):
        super().init_poolmanager(*args, **options, source_address=(self.address, 0))


class Api(requests.Session):
    """A session whose paths are relative to one daemon, which it verifies; with `client` (such as
    "127.0.0.2") it connects from that loopback address."""

    def __init__(self, base, certificate, client=None):
        super().__init__()
        self.base = base
        self.verify = str(certificate)
        self.trust_env = False
        if client:
            self.mount("https://", FromAddress(client))
            self.mount("http://", FromAddress(client))

    def request(self, method, path, **options):
        options.setdefault("timeout", PATIENCE)
        return super().request(method, self.base + path, **options)


class Hub:
    """As a context manager, stops its programs, checks that none crashed and removes the root."""

    # Makes the store of each new installation's administration service from the installation
    # (see support/coordinator_store.py); tests that run on both back ends set it.
    make_store = SqliteStore

    def __init__(self):
        # Short, because the path of the bus's socket is limited.
        self.root = Path(tempfile.mkdtemp(prefix="hub-"))
        subprocess.run([CHECKOUT / "hub", "init", self.root], check=True)
        self.certificate = self.path("/etc/loomix/cert/loomix.crt")
        self.key = self.path("/etc/loomix/cert/loomix.key")
        # The administration service's own pair, which it copies in place at its first start.
        self.coordinator_certificate = self.path("/opt/loomix/bundled/cert/coordinator.crt")
        self.ports = {name: free_port() for name in PORT_VARIABLES}
        self.env = {key: value for key, value in os.environ.items()
                    if not key.lower().endswith("_proxy")}
        # OpenSSL's variable names the administration service's own folder there, which must lie
        # in this installation; OpenSSL's default is the same folder as the system's.
        self.env.pop("SSL_CERT_DIR", None)
        self.env["LOOMIX_ROOT"] = str(self.root)
        # The administration service makes its key pairs in a folder that its start sweeps: this
        # installation's own, not the system's, which other programs share.
        key_work = self.root / "openssl-work"
        key_work.mkdir(mode=0o700)
        self.env["OPENSSL_TEMP_FOLDER"] = str(key_work)
        self.env.update({PORT_VARIABLES[name]: str(port) for name, port in self.ports.items()})
        self.processes = []
        self.store = Hub.make_store(self)

    def __enter__(self):
        return self

    def __exit__(self, *_):
        with contextlib.ExitStack() as cleanup:
            cleanup.callback(shutil.rmtree, self.root, ignore_errors=True)
            cleanup.callback(self.store.close)
            for process in self.processes:
                cleanup.callback(self._stop_and_check, process)

    @staticmethod
    def _stop_and_check(process):
        """Stops a program and fails if it crashed. A sanitizer's report, which goes to a file of
        its own, fails the test as well (see tests/system/conftest.py)."""
        status = process.stop()
        output = process.output()
        assert status not in _CRASHES, f"{process.name} crashed ({status}):\n{output[-4000:]}"

    def path(self, installed):
        """Where an installation path such as "/etc/loomix" lies in this hub."""
        return self.root / str(installed).lstrip("/")

    def secret(self, file, name):
        """A value of a file of the installation's secrets: `hub.secret("admin.conf", "SessionKey")`."""
        for line in self.path(f"/etc/loomix/secrets/{file}").read_text().splitlines():
            key, _, value = line.partition("=")
            if key == name:
                return value
        raise KeyError(name)

    def write(self, installed, content):
        """Writes a file of the installation: bytes, a text, or anything else as JSON."""
        path = self.path(installed)
        path.parent.mkdir(parents=True, exist_ok=True)
        if not isinstance(content, (bytes, str)):
            content = json.dumps(content)
        path.write_bytes(content if isinstance(content, bytes) else content.encode())
        return path

    def start(self, name, *arguments, env=None, wait=True, **options):
        """Starts a program in the background; for a daemon, waits until it listens. `options` go
        to subprocess.Popen, such as a `stdout` of the test's own."""
        store = self.store.environment() if name == "resolan" else {}
        process = Process([program(name), *arguments], self.root / f"{name}.out",
                          port=self.ports.get(name) if wait else None,
                          env={**self.env, **store, **(env or {})}, cwd=self.root, **options)
        self.processes.append(process)
        return process

    def run(self, name, *arguments, env=None, input="", text=True):
        """Runs a program to its end, and returns the CompletedProcess with both outputs."""
        return subprocess.run([program(name), *map(str, arguments)], input=input, text=text,
                              capture_output=True, timeout=PATIENCE, cwd=self.root,
                              env={**self.env, **(env or {})})

    def url(self, name):
        scheme = "http" if name == "VelmorLogsManager" else "https"
        return f"{scheme}://127.0.0.1:{self.ports[name]}"

    def api(self, name, client=None):
        """A client of a daemon: `hub.api("marbeck").get("/api/areas")`; `client` is the loopback
        address that it connects from."""
        if name == "resolan":
            return Api(self.url(name), self.coordinator_certificate, client)
        return Api(self.url(name), self.certificate, client)

    def log(self, name):
        """Everything that a daemon has written to its dated log files."""
        files = sorted(self.path("/var/log/loomix").glob(f"{name}-*.log"))
        return "".join(file.read_text(errors="replace") for file in files)

    def readings(self):
        """The rows of the reading store, as dictionaries in order of arrival."""
        store = self.path("/var/opt/loomix/kindrel/db/sensordata.db")
        with contextlib.closing(sqlite3.connect(f"file:{store}?mode=ro", uri=True)) as database:
            database.row_factory = sqlite3.Row
            return [dict(row) for row in database.execute("SELECT * FROM SensorData ORDER BY Id")]
