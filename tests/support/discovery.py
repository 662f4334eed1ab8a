"""A scripted WS-Discovery responder in a second network namespace, joined to the test's own by a
veth pair, for scans in a namespace of their own (see support.namespace)."""

import contextlib
import json
import subprocess
import sys
from pathlib import Path

from support.namespace import ADDRESS
from support.process import Process, wait_for

SCANNER, RESPONDER, NEIGHBOUR = "10.13.0.1", "10.13.0.2", "10.13.0.3"
_SCRIPT = Path(__file__).resolve().parent / "discovery_responder.py"


def ip(*arguments, pid=None):
    prefix = ["nsenter", "-t", str(pid), "-n"] if pid else []
    subprocess.run([*prefix, "ip", *arguments], check=True)


@contextlib.contextmanager
def responder(folder, replies):
    """Answers each probe with `replies` (see discovery_responder.py); yields its process. Its
    namespace has a second address, NEIGHBOUR, for replies as from another host."""
    holder = subprocess.Popen(["unshare", "--net", "sleep", "infinity"])
    process = None
    try:
        wait_for(lambda: Path(f"/proc/{holder.pid}/ns/net").resolve() !=
                 Path("/proc/self/ns/net").resolve(), "the second namespace")
        ip("address", "del", f"{ADDRESS}/24", "dev", "lo")  # Only the veth pair's address remains.
        ip("link", "add", "veth0", "type", "veth", "peer", "name", "veth1")
        ip("link", "set", "veth1", "netns", str(holder.pid))
        ip("address", "add", f"{SCANNER}/24", "dev", "veth0")
        ip("link", "set", "veth0", "up")
        ip("route", "add", "239.255.255.250/32", "dev", "veth0")
        ip("link", "set", "lo", "up", pid=holder.pid)
        ip("address", "add", f"{RESPONDER}/24", "dev", "veth1", pid=holder.pid)
        ip("address", "add", f"{NEIGHBOUR}/24", "dev", "veth1", pid=holder.pid)
        ip("link", "set", "veth1", "up", pid=holder.pid)
        command = ["nsenter", "-t", str(holder.pid), "-n", sys.executable, _SCRIPT, RESPONDER,
                   "8080", json.dumps(replies)]
        process = Process(command, folder / "responder.out")
        process.wait_for(lambda: "listening" in process.output(), "the responder")
        yield process
    finally:
        if process:
            process.kill()
        holder.kill()
        holder.wait()
