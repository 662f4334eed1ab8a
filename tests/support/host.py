"""Stand-ins for the hub's host programs below an installation's root, and the hub's shipped
scripts run against them.

Every stand-in lies in one folder below the root, which goes first in PATH: the administration
service and the scripts take programs only from PATH folders below a moved root, so a stand-in is
the only program of its name that they can reach. Each run of a stand-in is recorded with its
argument vector, its standard input and its working folder; it then answers as the test told it.

    host = StandInHost(hub.root)
    host.add("nsenter", 'echo "Time zone: Asia/Tokyo (JST, +0900)"')
    hub.env.update(host.environment())
    ...
    assert host.calls("nsenter") == [["-t", "1", "-m", "timedatectl", "status"]]
"""

import json
import os
import subprocess
from pathlib import Path

from support.process import PATIENCE

_STAND_IN = """#!/usr/bin/python3
import json, os, subprocess, sys
data = b"" if sys.stdin is None or sys.stdin.isatty() else sys.stdin.buffer.read()
with open({record!r}, "a") as record:
    record.write(json.dumps({{"name": {name!r}, "arguments": sys.argv[1:], "cwd": os.getcwd(),
                             "input": data.decode(errors="replace")}}) + "\\n")
answer = {answer!r}
if answer:
    sys.exit(subprocess.run(["/bin/sh", "-c", answer, {name!r}, *sys.argv[1:]], input=data,
                            env={{**os.environ, "PATH": os.environ.get("STAND_IN_PATH", "")}}).returncode)
"""


class StandInHost:
    """Stand-in programs in `<root>/standins`, and the host's files in `<root>/host-root`."""

    def __init__(self, root):
        self.root = Path(root)
        self.folder = self.root / "standins"
        self.folder.mkdir(parents=True, exist_ok=True)
        self.record = self.root / "standins.jsonl"
        self.host_root = self.root / "host-root"
        self.scripts = self.root / "opt/loomix"

    def add(self, name, answer="", folder=None):
        """A stand-in for `name` that records each run and then runs `answer`, shell text, with the
        same arguments ($1...) and input; its exit status is the stand-in's. PATH there is the
        system's, with this folder first. With `folder`, such as `self.scripts`, the stand-in lies
        there instead, in place of a shipped script of that name."""
        path = (folder or self.folder) / name
        path.write_text(_STAND_IN.format(record=str(self.record), name=name, answer=answer))
        path.chmod(0o755)
        return path

    def environment(self):
        """What a program below the root needs to find the stand-ins and the shipped scripts."""
        system = os.environ.get("PATH", "/usr/bin:/bin")
        return {"PATH": f"{self.folder}:{system}", "BINDIR": str(self.scripts),
                "STAND_IN_PATH": f"{self.folder}:/usr/bin:/bin"}

    def runs(self, name=None):
        """The recorded runs, in order: dictionaries of "name", "arguments", "cwd" and "input"."""
        if not self.record.exists():
            return []
        runs = [json.loads(line) for line in self.record.read_text().splitlines()]
        return [run for run in runs if name is None or run["name"] == name]

    def calls(self, name):
        """The argument vectors of the runs of `name`."""
        return [run["arguments"] for run in self.runs(name)]

    def forget(self):
        self.record.unlink(missing_ok=True)

    def host_file(self, path):
        """A file of the host, such as "etc/crontab", as the service sees it."""
        return self.host_root / str(path).lstrip("/")

    def run_script(self, name, *arguments, input="", env=None):
        """Runs the shipped script `name` of the program folder, as the service would, and returns
        the CompletedProcess with both outputs."""
        environment = {**os.environ, "LOOMIX_ROOT": str(self.root), **self.environment(),
                       **(env or {})}
        return subprocess.run([self.scripts / name, *map(str, arguments)], input=input, text=True,
                              capture_output=True, timeout=PATIENCE, cwd=self.root,
                              env=environment)
