"""Real PostgreSQL and MariaDB servers with TLS, in temporary folders and on free ports.

Each has the database "plant" and two accounts: "hub" logs in with PASSWORD, and "certified" with
the client certificate of its `certificates`.
"""

import contextlib
import os
import pwd
import signal
import subprocess
import tempfile
from pathlib import Path

from support.process import PATIENCE, Process, free_port

# With what would break a connection text.
PASSWORD = "p@ss /?;#:w=rd"


class Certificates:
    """An authority, with certificates for the server "localhost" and the client "certified"."""

    KEY_PASSWORD = "key secret"

    def __init__(self, folder):
        self.folder = Path(folder)
        self._issue("ca")
        self._issue("stranger")
        signed = "-CA", "ca.crt", "-CAkey", "ca.key", "-addext", "basicConstraints=CA:FALSE"
        self._issue("localhost", *signed, "-addext", "subjectAltName=DNS:localhost")
        self._issue("certified", *signed)
        self._openssl("pkcs8", "-topk8", "-in", "certified.key", "-out", "encrypted.key",
                      "-passout", f"pass:{self.KEY_PASSWORD}")

    def text(self, name):
        return (self.folder / name).read_text()

    def _issue(self, name, *options):
        self._openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                      "-nodes", "-subj", f"/CN={name}", "-keyout", f"{name}.key",
                      "-out", f"{name}.crt", *options)

    def _openssl(self, *arguments):
        subprocess.run(["openssl", *arguments], cwd=self.folder, check=True, capture_output=True)


class DatabaseServer(contextlib.ExitStack):
    """As a context manager, runs the server and removes its files."""

    def __enter__(self):
        with contextlib.ExitStack() as undo:
            undo.push(self)
            self.folder = Path(self.enter_context(tempfile.TemporaryDirectory(prefix="db-")))
            self.certificates = Certificates(self.folder)
            self.port = free_port()
            self._options = {"cwd": self.folder, **self._leave_root()}
            self._start()
            undo.pop_all()
        return self

    def login(self, encrypt):
        """The connection properties of "hub". `encrypt` turns a secret into its stored form."""
        return {"Host": "localhost", "Port": self.port, "Username": "hub",
                "Password": encrypt(PASSWORD), "Database": "plant"}

    def rows(self, sql):
        """Runs `sql` in the server's own client, as the administrator, and gives lists of texts."""
        return [line.split("\t") for line in self._run(*self._client(), sql).splitlines()]

    def _leave_root(self):
        """PostgreSQL refuses to run as root, so root hands the servers to "nobody"."""
        if os.geteuid() != 0:
            return {}
        nobody = pwd.getpwnam("nobody")
        for path in self.folder, *self.folder.iterdir():
            os.chown(path, nobody.pw_uid, nobody.pw_gid)
        return {"user": nobody.pw_uid, "group": nobody.pw_gid, "extra_groups": []}

    def _run(self, *command):
        result = subprocess.run(list(map(str, command)), capture_output=True, text=True,
                                timeout=PATIENCE, **self._options)
        assert result.returncode == 0, result.stdout + result.stderr
        return result.stdout

    def restart(self, meanwhile=None):
        """Stops the server, which ends every session, calls `meanwhile` while it is down, and
        starts it again on its port with its files."""
        self._process.stop(self._stop_signal)
        if meanwhile:
            meanwhile()
        self._launch()

    def _serve(self, command, ready, stop_signal):
        self._command, self._ready, self._stop_signal = command, ready, stop_signal
        self._process = None
        self.callback(self._stop)
        self._launch()

    def _stop(self):
        if self._process and self._process.running():
            self._process.stop(self._stop_signal)

    def _launch(self):
        log = self.folder / "server.out"
        started = log.read_text().count(self._ready) if log.exists() else 0
        self._process = Process(self._command, log, port=self.port, **self._options)
        self._process.wait_for(lambda: self._process.output().count(self._ready) > started,
                               "readiness")


class Postgres(DatabaseServer):
    KIND = "Pgx"

    def sessions(self):
        """The identifier and the running statement, or "", of each session of "hub"."""
        return self.rows("SELECT pid, CASE state WHEN 'active' THEN query END "
                         "FROM pg_stat_activity WHERE usename='hub'")

    def end_session(self, identifier):
        self.rows(f"SELECT pg_terminate_backend({identifier})")

    def _start(self):
        self._programs = max(Path("/usr/lib/postgresql").glob("*/bin"))
        self._run(self._programs / "initdb", "--no-sync", "--no-locale", "--encoding=UTF8",
                  "--username=admin", "data")
        (self.folder / "data/pg_hba.conf").write_text(
            "local all admin trust\nhostssl all certified all cert\nhost all hub all scram-sha-256\n")
        self._serve([self._programs / "postgres", "-D", "data", "-F", "-h", "127.0.0.1",
                     "-p", self.port, "-k", self.folder, "--ssl=on", "--ssl_ca_file=../ca.crt",
                     "--ssl_cert_file=../localhost.crt", "--ssl_key_file=../localhost.key"],
                    "ready to accept connections", signal.SIGINT)
        self._run(*self._client("postgres"),
                  f"CREATE USER hub PASSWORD '{PASSWORD}'; CREATE USER certified",
                  "-c", "CREATE DATABASE plant OWNER hub")

    def _client(self, database="plant"):
        return [self._programs / "psql", "-XqAtF\t", "-h", self.folder, "-p", self.port,
                "-U", "admin", "-d", database, "-c"]


class MariaDb(DatabaseServer):
    KIND = "MySQL"

    def __init__(self, durable=False, options=()):
        """`durable` makes commits wait for the disk, as on a real server, which tests need not;
        `options` are more of the server's options."""
        super().__init__()
        self._durable = durable
        self._more = list(options)

    def sessions(self):
        return self.rows("SELECT id, coalesce(info, '') FROM information_schema.processlist "
                         "WHERE user='hub'")

    def end_session(self, identifier):
        self.rows(f"KILL {identifier}")

    def _start(self):
        files = ["--no-defaults", f"--datadir={self.folder}/data", f"--tmpdir={self.folder}",
                 "--innodb-log-file-size=16M", "--skip-name-resolve",
                 *([] if self._durable else ["--debug-no-sync"])]
        self._run("mariadb-install-db", *files, "--skip-test-db",
                  "--auth-root-authentication-method=normal")
        self._serve(["/usr/sbin/mariadbd", *files, "--bind-address=127.0.0.1",
                     f"--port={self.port}", f"--socket={self.folder}/socket",
                     f"--ssl-ca={self.folder}/ca.crt", f"--ssl-cert={self.folder}/localhost.crt",
                     f"--ssl-key={self.folder}/localhost.key", *self._more],
                    "ready for connections", signal.SIGTERM)
        self._run(*self._client("mysql"),
                  "CREATE DATABASE plant CHARACTER SET utf8mb4;"
                  f"GRANT ALL ON plant.* TO hub IDENTIFIED BY '{PASSWORD}';"
                  "CREATE USER certified REQUIRE X509; GRANT ALL ON plant.* TO certified")

    def _client(self, database="plant"):
        return ["mariadb", "--no-defaults", "--default-character-set=utf8mb4", "-BN", "-uroot",
                f"--socket={self.folder}/socket", database, "-e"]
