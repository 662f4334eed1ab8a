"""The host of the hub's local MQTT broker in a test: nsenter and the container engine stand in for
the host's, and the engine runs a real mosquitto from the broker folder that `./hub init` lays down,
copied to the host's "/opt/mosquitto" below "host-root"."""

import json
import os
import shutil
import signal
import subprocess
from pathlib import Path

from support.host import StandInHost
from support.process import PATIENCE, free_port

STANDINS = Path(__file__).parent / "standins"


class BrokerHost(StandInHost):
    """Must be made before the service starts, whose environment it sets. As a context manager it
    ends a broker that a test left running."""

    def __init__(self, hub):
        super().__init__(hub.root)
        self.broker_folder = self.host_file("/opt/mosquitto")
        shutil.copytree(hub.path("/opt/mosquitto"), self.broker_folder)
        self.host_programs = self.root / "host-programs"
        self.host_programs.mkdir()
        shutil.copy(STANDINS / "docker", self.host_programs / "docker")
        self.docker = self.root / "docker-state"
        self.docker.mkdir()
        self.ports = {"1883": free_port(), "8883": free_port()}
        (self.docker / "ports.json").write_text(json.dumps(self.ports))
        self.add("nsenter", f'exec {STANDINS / "nsenter"} "$@"')
        hub.env.update(self.environment())
        hub.env.update({"HOST_PROGRAMS": str(self.host_programs), "DOCKER_STATE": str(self.docker)})

    def __enter__(self):
        return self

    def __exit__(self, *_):
        pid = self.broker_pid()
        if pid:
            os.kill(pid, signal.SIGTERM)

    def broker_pid(self):
        try:
            return int((self.docker / "pid").read_text())
        except (OSError, ValueError):
            return None

    def on_host(self):
        """The host programs and their arguments of each nsenter call so far."""
        return [arguments[3:] for arguments in self.calls("nsenter")]

    def broker_users(self):
        passwords = self.broker_folder / "config/passwd"
        if not passwords.exists():
            return []
        return [line.split(":")[0] for line in passwords.read_text().splitlines()]

    def broker_log(self):
        log = self.docker / "log"
        return log.read_text() if log.exists() else ""

    def login(self, user, password, listener="8883"):
        """Whether `user` can log in to the broker and read a message, and what the client said; the
        TLS listener is checked against the broker's certificate."""
        tls = (["--cafile", str(self.broker_folder / "certs/cert.pem")]
               if listener == "8883" else [])
        done = subprocess.run(
            ["mosquitto_sub", "-h", "127.0.0.1", "-p", str(self.ports[listener]), *tls,
             "-u", user, "-P", password, "-t", "$SYS/broker/version", "-C", "1", "-W", "10"],
            capture_output=True, text=True, timeout=PATIENCE)
        return done.returncode == 0, done.stdout + done.stderr
