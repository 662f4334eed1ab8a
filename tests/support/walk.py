"""Every route of a daemon, tried as an attacker would: with a body that is no JSON, with members of
the wrong type, with texts that hold line breaks, NUL, paths, the name of a link or a megabyte, and
with numbers at and past the ends of their range.

The routes are the daemon's own table, written by its test program `<daemon>_routes`, so that a
route added later is walked too. A walk records what went wrong and reports it all at its end:

    walk = Walk(hub, "marbeck", members, writable=("var/opt/loomix/marbeck", ...), host=host)
    walk.begin(hub.start("marbeck"))
    for route in route_table(hub, "marbeck")[shard::SHARDS]:
        walk.hostile(api, route)
        walk.check_host(route)
    walk.finish()

After each request the walk checks that the daemon answered, and that the answer is no failure
that the daemon does not name; after each route, that no host program was handed a control
character in an argument or a line of its input; at the end, that no file changed outside the
folders that the daemon and the host's programs may write, and that no path value was followed.
"""

import itertools
import json
import os
import re
import urllib.parse
import uuid

import pytest
import requests

from support.hub import Hub
from support.process import PATIENCE

MARK = "walk-injected"
MEGABYTE = "w" * (1 << 20)
NUMBERS = ["-9223372036854775808", "9223372036854775807", "1e400", "-1", "0.5"]

# Absolute paths that the walk sends, each of which must still be missing at its end.
ABSOLUTE = f"/tmp/walk-absolute-{uuid.uuid4()}"

# What every hub may write whatever the daemon: the logs, the temporary and run folders, the
# stand-ins' record and the outputs of the test's programs.
ALWAYS_WRITABLE = ("var/log", "tmp", "run", "var/run", "standins.jsonl", "routes.jsonl")


def route_table(hub, daemon):
    """The routes of `daemon` as dictionaries of "methods" and "path", in order of registration."""
    done = hub.run(f"{daemon}_routes", hub.root / "routes.jsonl")
    assert done.returncode == 0, done.stdout[-2000:] + done.stderr
    lines = (hub.root / "routes.jsonl").read_text().splitlines()
    return [json.loads(line) for line in lines]


def table_fixture(daemon, leave_out=()):
    """A fixture of a test module: the routes of `daemon`, read once, without the paths of
    `leave_out`, such as a route whose job is to stop the daemon."""
    @pytest.fixture(scope="module")
    def routes():
        with Hub() as hub:
            return [route for route in route_table(hub, daemon) if route["path"] not in leave_out]

    return routes


def variables(path):
    return re.findall(r"\{[A-Za-z]+(?:\.\.\.|:[^}]*)?\}", path)


def concrete(path, value="walk", values=None):
    """A request path for a route's path: each variable becomes `value`, a plain segment unless it
    is given percent-encoded, or the value that `values` gives for its name."""
    def replace(match):
        if values and match.group(1) in values:
            return values[match.group(1)]
        return "walk/rest" if match.group(2) == "..." and value == "walk" else value
    return re.sub(r"\{([A-Za-z]+)(\.\.\.|:[^}]*)?\}", replace, path)


def methods_of(route):
    methods = [method for method in route["methods"] if method != "HEAD"]
    return methods or ["GET", "POST"]


def succeeded(reply):
    """Whether a reply is a success, in an envelope or not."""
    if not 200 <= reply.status_code < 300:
        return False
    try:
        body = reply.json()
    except ValueError:
        return True
    return not isinstance(body, dict) or body.get("code", 200) == 200


def error_record(reply, path):
    """Whether a failure is answered with the daemon's own error record, JSON, as the managers
    answer a failure of a store, a peer, a device or a value that they cannot read: a stray failure
    has no such record."""
    try:
        return isinstance(reply.json(), (dict, str))
    except ValueError:
        return False


def hostile_texts(root):
    """The texts that a member or a path variable is given: line breaks, NUL, a way out of the
    folder, an absolute path, and the name of a link to a folder outside the writable ones, where
    the snapshot sees whatever is written through it."""
    link = root / "walk-link"
    if not link.is_symlink():
        (root / "walk-outside").mkdir()
        (root / "walk-outside/kept.txt").write_text("kept")
        link.symlink_to(root / "walk-outside")
    return [f"walk\r{MARK}", f"walk\n{MARK}", f"walk\0{MARK}", "../walk-dotdot", ABSOLUTE,
            str(link), "walk-link"]


def bodies(root, members, long=None):
    """What is sent to each route beyond the empty body, with its label. `members` maps each
    member name of the daemon's request records to "text" or "number"; a member that no route
    reads is ignored by the routes, so each body holds them all at once. The `long` members, by
    default the first few texts, get a megabyte each."""
    texts = [name for name, kind in members.items() if kind == "text"]
    numbers = [name for name, kind in members.items() if kind == "number"]
    yield "not JSON", b"{not json", "text/plain"
    yield "a list for the record", b"[]", "application/json"
    yield "objects for members", json.dumps(
        {name: {"walk": 1} for name in members}).encode(), "application/json"
    yield "texts for numbers", json.dumps(
        {name: "walk" for name in numbers}).encode(), "application/json"
    yield "numbers for texts", json.dumps(
        {name: 1 for name in texts}).encode(), "application/json"
    for text in hostile_texts(root):
        yield f"texts {text!r}", json.dumps(
            {name: text for name in texts}).encode(), "application/json"
    yield "a megabyte of text", json.dumps(
        {name: MEGABYTE for name in long or texts[:8]}).encode(), "application/json"
    for number in NUMBERS:
        members_text = ", ".join(f'"{name}": {number}' for name in numbers)
        yield f"numbers {number}", ("{" + members_text + "}").encode(), "application/json"


_fresh_names = itertools.count()


def one_at_a_time(base, fresh=None):
    """Bodies of the valid values of `base` with one member holding a line break or a NUL, so that
    a hostile value meets the checks that come after those of the others. With `fresh`, the name of
    a member that must be new for a route to take the body, it is new in every second body."""
    for name in base:
        for text in (f"walk\n{MARK}", f"walk\0{MARK}"):
            for renew in (False, True) if fresh else (False,):
                body = {**base, name: text}
                if renew and name != fresh:
                    body[fresh] = f"walk-new-{next(_fresh_names)}"
                yield f"{name} holding {text!r}", json.dumps(body).encode(), "application/json"


def _writable(path, folders):
    return any(path == folder or path.startswith(folder + "/") for folder in folders)


def snapshot(root, folders):
    """The files outside the writable folders, with their sizes and times of change."""
    seen = {}
    for folder, subfolders, files in os.walk(root):
        relative = os.path.relpath(folder, root)
        if relative != "." and _writable(relative, folders):
            subfolders[:] = []
            continue
        for name in files:
            path = os.path.join(relative, name) if relative != "." else name
            if _writable(path, folders):
                continue
            try:
                status = os.lstat(os.path.join(root, path))
            except FileNotFoundError:
                continue
            seen[path] = (status.st_size, status.st_mtime_ns)
    return seen


def planted(root):
    """Entries named after the walk's path values, wherever they landed."""
    return [os.path.join(folder, name) for folder, folders, files in os.walk(root)
            for name in folders + files if name.startswith(("walk-dotdot", "walk-absolute"))]


def host_faults(host, seen):
    """What the stand-ins received after their first `seen` runs that no check should let through,
    and the number of runs now."""
    faults = []
    runs = host.runs() if host else []
    for run in runs[seen:]:
        for argument in run["arguments"]:
            if any(ord(c) < 0x20 or ord(c) == 0x7f for c in argument):
                faults.append(f"{run['name']} got the argument {argument[:80]!r}")
        for line in run["input"].split("\n"):
            if "\r" in line or "\0" in line or line.startswith(MARK):
                faults.append(f"{run['name']} read the line {line[:80]!r}")
    return faults, len(runs)


class Walk:
    """One walk over a running daemon's routes, which gathers its faults.

    `members` maps member names to "text" or "number" (see bodies()); `writable` names the folders
    below the root that the daemon may write, beyond ALWAYS_WRITABLE; `named` tells whether a reply
    of 500 or more is one that the daemon gives on purpose; `long` names the members that get a megabyte;
    `values` gives path variables, by name, values that the daemon knows, so that the hostile
    bodies reach what stands behind them (each variable still gets every hostile text in turn);
    `bases` maps the beginning of a route's path to a valid record of the route, which is sent with
    one member at a time made hostile (see one_at_a_time())."""

    def __init__(self, hub, daemon, members, writable, host=None, named=None, long=None,
                 values=None, bases=None):
        self.hub = hub
        self.daemon = daemon
        self.members = members
        self.long = long
        self.values = values
        self.bases = bases or {}
        self.folders = (*ALWAYS_WRITABLE, f"{daemon}.out", *writable)
        self.host = host
        self.named = named or (lambda reply, path: False)
        self.faults = []
        self.texts = hostile_texts(hub.root)
        self.before = None
        self.seen = 0

    def begin(self, process):
        """Takes the state that the end compares with, once the daemon has started."""
        self.process = process
        self.before = snapshot(self.hub.root, self.folders)
        self.seen = len(self.host.runs()) if self.host else 0

    def send(self, session, method, path, label, data=None, content_type=None):
        """Sends one request and notes a reply that is no answer or an unnamed failure. Returns the
        reply, or None."""
        headers = {"Content-Type": content_type} if content_type else {}
        try:
            reply = session.request(method, path, data=data, headers=headers,
                                    allow_redirects=False, timeout=PATIENCE)
        except requests.RequestException as failure:
            self.faults.append(f"{method} {path} ({label}): no answer, {failure}")
            return None
        if reply.status_code >= 500 and not self.named(reply, path):
            self.faults.append(f"{method} {path} ({label}): {reply.status_code} "
                               f"{reply.text[:200]!r}")
        return reply

    def hostile(self, session, route):
        """Sends every hostile body to every method of `route`, and every hostile text in each of
        its path variables."""
        for method in methods_of(route):
            path = concrete(route["path"], values=self.values)
            self.send(session, method, path, "an empty record", b"{}", "application/json")
            if method not in ("GET", "HEAD"):
                for label, data, content_type in bodies(self.hub.root, self.members, self.long):
                    self.send(session, method, path, label, data, content_type)
                for prefix, base in self.bases.items():
                    if not route["path"].startswith(prefix):
                        continue
                    for label, data, content_type in one_at_a_time(base):
                        self.send(session, method, path, label, data, content_type)
            if variables(route["path"]):
                for text in self.texts:
                    encoded = urllib.parse.quote(text, safe="")
                    self.send(session, method, concrete(route["path"], encoded),
                              f"path variables {text!r}", b"{}", "application/json")

    def check_host(self, route):
        """Notes what the host's programs received while `route` was walked, and an end of the
        daemon."""
        received, self.seen = host_faults(self.host, self.seen)
        self.faults += [f"{route['path']}: {fault}" for fault in received]
        assert self.process.running(), \
            f"{self.daemon} ended at {route['path']}:\n{self.process.output()[-3000:]}"

    def finish(self):
        """Fails with every fault of the walk, and every file changed outside the writable
        folders."""
        after = snapshot(self.hub.root, self.folders)
        changed = sorted(path for path in set(self.before) | set(after)
                         if self.before.get(path) != after.get(path))
        faults = list(self.faults)
        faults += [f"changed outside the daemon's folders: {path}" for path in changed]
        faults += [f"a path value was followed: {path}" for path in planted(self.hub.root)]
        if os.path.lexists(ABSOLUTE):
            faults.append(f"an absolute path was followed: {ABSOLUTE}")
        assert not faults, "\n".join(faults)


def walk_routes(hub, daemon, process, session, routes, **options):
    """Walks `routes` of the running `daemon` with `session`, and fails with what went wrong. The
    options are those of Walk; begin() is taken before the first request."""
    walk = Walk(hub, daemon, **options)
    walk.begin(process)
    for route in routes:
        walk.hostile(session, route)
        walk.check_host(route)
    walk.finish()
