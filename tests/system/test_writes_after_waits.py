"""Every route of the programs that call peers, while each of their calls to a peer is held: the
programs' HTTP client holds the call (the "delay" way of net/http/client/fault_injection.h) until
the test releases it, as the administration service's stand-ins for host programs and scripts hold
each run, and meanwhile the test changes what the route may have read, one value of each settings
file and one of each stored record. A route that then writes back what it read
before its wait undoes that change; none may, unless it answers that the record moved. The routes
are the programs' own tables, as test_peer_failures walks them, so that a route added later is
tried too."""

import contextlib
import json
import sqlite3
import threading
import time
import uuid

import pytest

from support.resolan import admin_session, held_run, hub_host
from support.walk import concrete, methods_of, route_table, succeeded
from support.control import make_layer
from support.peer_walk import (BODIES, CLOUD_ACCOUNT, DAEMONS, LEAVE_OUT, VALUES, calls_made,
                               program_of, send, settled)

# What the test leaves alone: the logs, the run and temporary folders, its own files, and the
# programs and shipped files of the installation.
UNTOUCHED = ("var/log", "tmp", "run", "var/run", "opt", "usr", "peer-faults", "routes.jsonl",
             "standins.jsonl")
# Files that a program makes anew from others, whole, so that a change of them is no change of what
# was read: the control manager's map of identifiers to names, which it rebuilds from the layout and
# the managers' devices.
DERIVED = ("idmap.json",)
LARGEST = 1 << 20
ROWS = 50  # Of each table.
SQLITE = b"SQLite format 3\x00"

# What a failure says that refused the change because the record moved meanwhile.
MOVED = ("changed meanwhile", "modified meanwhile", "conflict")


def moved(value):
    try:
        uuid.UUID(value)
        return str(uuid.uuid4())
    except ValueError:
        return value + "-moved"


def leaves(document, path=()):
    """The paths of the texts of a JSON document, in a fixed order."""
    if isinstance(document, dict):
        for key in sorted(document):
            yield from leaves(document[key], (*path, key))
    elif isinstance(document, list):
        for index, item in enumerate(document):
            yield from leaves(item, (*path, index))
    elif isinstance(document, str) and document:
        yield path


def at(document, path):
    for step in path:
        document = document[step]
    return document


def put(document, path, value):
    at(document, path[:-1])[path[-1]] = value


def shared_files(hub):
    for path in sorted(hub.root.rglob("*")):
        relative = path.relative_to(hub.root).as_posix()
        if (relative.startswith(UNTOUCHED) or path.name in DERIVED or not path.is_file()
                or path.is_symlink()):
            continue
        if path.stat().st_size <= LARGEST:
            yield path


class Change:
    """One value of a settings file or of a stored row, changed while a route waits."""

    def __init__(self, where, before, after, read):
        self.where, self.before, self.after, self.read = where, before, after, read

    def undone(self):
        try:
            return self.read() == self.before
        except (OSError, ValueError, KeyError, IndexError, TypeError, sqlite3.Error):
            return False  # Gone, or no longer of that shape: replaced, not written back.


def change_json(path):
    try:
        document = json.loads(path.read_bytes())
    except (OSError, ValueError):
        return []
    found = next(leaves(document), None)
    if found is None:
        return []
    before = at(document, found)
    after = moved(before)
    put(document, found, after)
    temporary = path.with_name(path.name + ".walk")
    temporary.write_text(json.dumps(document, indent=1))
    temporary.replace(path)
    return [Change(f"{path.name} {'/'.join(map(str, found))}", before, after,
                   lambda: at(json.loads(path.read_bytes()), found))]


def change_rows(path):
    changes = []
    try:
        database = sqlite3.connect(path, timeout=10, isolation_level=None)
    except sqlite3.Error:
        return []
    with database:
        tables = [row[0] for row in database.execute(
            "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'")]
        for table in tables:
            try:
                columns = database.execute(f'PRAGMA table_info("{table}")').fetchall()
                # A value that names the row, in its key or an index, stays: the routes would
                # no longer find the record that they were given.
                naming = {column[1] for column in columns if column[5]}
                for index in database.execute(f'PRAGMA index_list("{table}")').fetchall():
                    naming.update(column[2] for column in database.execute(
                        f'PRAGMA index_info("{index[1]}")'))
                text = [column[1] for column in columns if column[1] not in naming]
                rows = database.execute(f'SELECT rowid, * FROM "{table}" LIMIT {ROWS}').fetchall()
            except sqlite3.Error:
                continue
            names = ["rowid"] + [column[1] for column in columns]
            for row in rows:
                values = dict(zip(names, row))
                column = next((name for name in text if isinstance(values.get(name), str)
                               and values[name]
                               and not values[name].lstrip().startswith(("{", "["))), None)
                if column is None:
                    continue
                before = values[column]
                after = moved(before)
                try:
                    database.execute(f'UPDATE "{table}" SET "{column}" = ? WHERE rowid = ?',
                                     (after, values["rowid"]))
                except sqlite3.Error:
                    continue

                def read(table=table, column=column, rowid=values["rowid"]):
                    with sqlite3.connect(f"file:{path}?mode=ro", uri=True, timeout=10) as reader:
                        return reader.execute(f'SELECT "{column}" FROM "{table}" WHERE rowid = ?',
                                              (rowid,)).fetchone()[0]

                changes.append(Change(f"{path.name} {table}.{column} of row {values['rowid']}",
                                      before, after, read))
    return changes


def change_what_was_read(hub):
    changes = []
    for path in shared_files(hub):
        with path.open("rb") as file:
            start = file.read(len(SQLITE))
        if start == SQLITE:
            changes += change_rows(path)
        elif start.lstrip()[:1] in (b"{", b"["):
            changes += change_json(path)
    return changes


def seed_marbeck(api):
    """An area with a layer, which the routes on an area or a layer name, so that they reach the
    records that they change."""
    layer = make_layer(api, DisplayName="walk")
    return {"area": layer["AreaId"], "layer": layer["Id"]}


# What a daemon is given before the walk, and the values of the path variables that name it.
SEEDS = {"marbeck": seed_marbeck}


def remove_cloud_account(hub, api, held):
    """While the owner's web login waits on the cloud, an administrator removes the organisation's
    cloud account, and is answered once the removal's own call to the cloud is let go. Gives the
    check, run once everything went on, that the removal stayed, in the store and in the account
    that the later cloud calls act as; the account is then set again for the routes after."""
    administrator = admin_session(hub)
    removal = {}
    remover = threading.Thread(target=lambda: removal.setdefault("reply", send(
        administrator, "POST", "/api/setVelmorComAccount", {"userName": ""})))
    remover.start()
    # The removal has forgotten the kept account once its logout at the cloud is held.
    held(2)

    def check(releasing):
        with releasing():
            remover.join()
            found = []
            removed = removal.get("reply")
            if removed is None or not succeeded(removed):
                found.append(f"the cloud account's removal failed: {removed and removed.text}")
            stored = administrator.get("/api/getVelmorComAccount").json()["response"][0]
            if stored["userName"]:
                found.append(f"the cloud account {stored['userName']!r} is stored again")
            asked = len(api.cloud.requests)
            administrator.get("/api/listRemoteModels")
            if len(api.cloud.requests) > asked:
                found.append("the cloud's models are still listed as the removed account")
            again = administrator.post("/api/setVelmorComAccount", json=CLOUD_ACCOUNT).json()
            assert again["response"][0]["isValid"] is True, again
        return found

    return check


# What an administrator changes in memory and in the store, through the program's routes, while a
# route waits on its peer, and which must stay.
DURING = {"resolan": {"POST /api/webLogin": remove_cloud_account}}


def delayed(calls, before):
    return [line for line in calls_made(calls)[before:] if line.startswith("delay ")]


def awaiting(calls, before, count, patience=30):
    """Waits until `count` calls since `before` are held."""
    deadline = time.monotonic() + patience
    while len(delayed(calls, before)) < count:
        assert time.monotonic() < deadline, f"fewer than {count} calls held: {delayed(calls, before)}"
        time.sleep(0.02)


@pytest.mark.parametrize("daemon", DAEMONS)
def test_no_route_undoes_a_change_made_while_it_waited_on_its_peer(hub, daemon):
    settings = hub.root / "peer-faults"
    calls = settings.with_name("peer-faults.calls")
    release = settings.with_name("peer-faults.release")
    host_release = settings.with_name("peer-faults.host-release")
    if program_of(daemon) == "resolan":
        hub_host(hub)
    routes = route_table(hub, program_of(daemon))
    if program_of(daemon) == "resolan":
        hub_host(hub, held_run(calls, host_release))
    settings.write_text("delay\n")
    hub.env["VELMOR_PEER_FAULTS"] = str(settings)

    def release_all():
        held = delayed(calls, 0)
        on_host = sum(line.startswith("delay host ") for line in held)
        release.write_text(f"{len(held) - on_host}\n")
        host_release.write_text(f"{on_host}\n")

    @contextlib.contextmanager
    def releasing():
        """Lets every held call and run go on as soon as it is seen, while the block runs."""
        done = threading.Event()

        def keep_releasing():
            while not done.wait(0.05):
                release_all()

        keeper = threading.Thread(target=keep_releasing)
        keeper.start()
        try:
            yield
        finally:
            done.set()
            keeper.join()
            settled(calls)
            release_all()

    def seeded(api):
        """The path variables' values, with the seeded records made anew, since a DELETE may have
        removed them."""
        with releasing():
            return {**VALUES.get(daemon, {}), **SEEDS.get(daemon, lambda _: {})(api)}

    found, waited = [], []
    with contextlib.ExitStack() as running:
        # The program's start, and what its jobs do at once, waits for nothing.
        with releasing():
            api = running.enter_context(DAEMONS[daemon](hub))
        values = seeded(api)
        for route in routes:
            if route["path"] in LEAVE_OUT:
                continue
            for method in methods_of(route):
                name = f"{method} {route['path']}"
                before = len(calls_made(calls))
                reply = {}
                request = threading.Thread(target=lambda: reply.setdefault(
                    "reply", send(api, method, concrete(route["path"], values=values),
                                  BODIES.get(daemon, {}).get(name))))
                request.start()
                while request.is_alive() and not delayed(calls, before):
                    time.sleep(0.02)
                if not delayed(calls, before):
                    request.join()
                    continue
                changes = change_what_was_read(hub)
                waited.append(f"{name} ({', '.join(change.where for change in changes)})")
                during = DURING.get(daemon, {}).get(name)
                check = during and during(hub, api, lambda count: awaiting(calls, before, count))
                with releasing():
                    request.join()
                if check:
                    found += [f"{name}: {finding}" for finding in check(releasing)]
                answer = reply.get("reply")
                told = answer is not None and not succeeded(answer) and any(
                    word in answer.text.lower() for word in MOVED)
                for change in changes:
                    if change.undone() and not told:
                        found.append(f"{name}: {change.where} went back to {change.before!r} "
                                     f"from {change.after!r}")
                if method == "DELETE":
                    values = seeded(api)
        # Nothing is held any longer, the stop of the program included.
        for file in (release, host_release):
            file.write_text(f"{1 << 62}\n")
    print(f"{daemon}: {len(waited)} requests waited on a peer or a host program: {waited}")
    assert not found, f"{daemon} wrote back what it read before a wait:\n" + "\n".join(found)
