"""The coordinator's federation under load, on each back end of its store: its own SQLite files,
then a MariaDB server that commits to its disk. Each figure is a function of FIGURES, run in order
against one coordinator; a later figure may compare itself with those before it, and the chart of
MariaDB's push with SQLite's.

- "build information": the floor, bare "/api/getBuildInfo" round trips over HTTPS;
- "status reports": 10,000 reports of 1,000 managed hubs from 64 connections under the one-time
  token, every one answered and stored;
- "readings floor": the same upserts that the pushes below make, in a bare loop on the same
  database (one prepared statement of as many rows as the coordinator puts in one there, one
  transaction for each hub) into a copy of the coordinator's sensor table;
- "readings push" and "readings re-push": 64 hubs push 2,000 readings each at once through the
  hub's coordinator client into a sensor table of 1,000,000 rows, every row stored once; meanwhile
  a "last24Hours" chart of 86,400 rows and a listing of the 1,000 newest rows are timed, and the
  coordinator's memory is watched."""

import datetime
import hashlib
import http.client
import json
import multiprocessing
import shutil
import sqlite3
import ssl
import statistics
import subprocess
import threading
import time

from support.coordinator_store import MARIADB, SQLITE, MariaDbStore, SqliteStore
from support.databases import MariaDb
from support.hub import Hub, program
from support.process import status_figure

# A server with room for the table in memory, and a redo log that a million rows do not fill.
SERVER_OPTIONS = ["--innodb-buffer-pool-size=1G", "--innodb-log-file-size=512M"]
PUSHING_HUBS = 64
ROWS_PER_HUB = 2000
TABLE_ROWS = 1_000_000
CHART_ROWS = 86_400
AIMED_PUSH_RATE = 25_000
AIMED_CHART_MS = 250
AIMED_CHART_RATIO = 2  # MariaDB's chart, against SQLite's.
AIMED_LISTING_MS = 50
AIMED_MEMORY_MB = 80
HUBS = 1000
REQUESTS = 10_000
CONNECTIONS = 64
PROCESSES = 8
AIMED_REPORT_RATE = 1000


def one_time_token(subject):
    minute = datetime.datetime.now(datetime.timezone.utc).strftime("%y%m%d%H%M")
    return hashlib.sha256((subject + minute).encode()).hexdigest()


def hub_id(number):
    return f"bench-hub-{number:04}"


def seed_hubs(coordinator, admin):
    """Registers one hub through the service and copies its record and account for the others:
    a registration makes two key pairs, far too slow for a thousand."""
    made = admin.post("/api/registerTrustedServer", json={
        "name": "bench", "vssId": hub_id(0), "host": "bench.local", "hubAccountPassword": "bench"})
    assert made.status_code == 200, made.text
    store = coordinator.store
    with store.connect("primary") as database:
        copies = [("vsses", "loomix_id", ["id"], ["uuid", "loomix_account_id"]),
                  ("users", "username", [], ["user_id"])]
        for table, key, generated, renamed in copies:
            columns = [name for name in store.columns("primary", table) if name not in generated]
            quoted = ",".join(f'"{name}"' for name in columns)
            (original,) = database.execute(
                f"SELECT {quoted} FROM {table} WHERE {key} = ?", (hub_id(0),)).fetchall()
            copied = []
            for number in range(1, HUBS):
                row = dict(zip(columns, original))
                row[key] = hub_id(number)
                for column in renamed:
                    row[column] = f"{row[column]}-{number}"
                if table == "users":
                    row["vss_bindings"] = hub_id(number)
                else:
                    row["property"] = json.dumps({"vssId": hub_id(number), "host": "bench.local"})
                copied.append(list(row.values()))
            database.executemany(f"INSERT INTO {table} ({quoted}) VALUES "
                                 f"({','.join('?' * len(columns))})", copied)


def send(job):
    """One connection's share: (port, certificate, path, bodies with their headers). Gives each
    reply's status and body, and the time of each round trip."""
    port, certificate, path, requests = job
    context = ssl.create_default_context(cafile=certificate)
    context.check_hostname = False
    connection = http.client.HTTPSConnection("127.0.0.1", port, context=context, timeout=60)
    outcomes = []
    for body, headers in requests:
        started = time.perf_counter()
        connection.request("POST" if body else "GET", path, body=body, headers=headers)
        reply = connection.getresponse()
        content = reply.read()
        outcomes.append((reply.status, content, time.perf_counter() - started))
    connection.close()
    return outcomes


def run(coordinator, path, shares):
    """Sends each share over a connection of its own, all at once; gives the outcomes in the order
    of the shares, and the seconds that all of them took."""
    jobs = [(coordinator.ports["resolan"], str(coordinator.coordinator_certificate), path, share)
            for share in shares]
    with multiprocessing.Pool(PROCESSES) as pool:
        pool.map(send, jobs[:PROCESSES])  # Warms the pool's processes up.
        started = time.monotonic()
        outcomes = pool.map(send, jobs, chunksize=1)
        return outcomes, time.monotonic() - started


def describe(name, outcomes, seconds):
    times = [elapsed for share in outcomes for _, _, elapsed in share]
    rate = len(times) / seconds
    print(f"{name}: {len(times)} from {len(outcomes)} connections in {seconds:.2f} s, "
          f"{rate:.0f} a second, median {1000 * statistics.median(times):.2f} ms, "
          f"99% within {1000 * statistics.quantiles(times, n=100)[98]:.2f} ms")
    return rate


def build_information(coordinator, results):
    per_connection = REQUESTS // CONNECTIONS
    outcomes, seconds = run(coordinator, "/api/getBuildInfo",
                            [[(None, {})] * per_connection for _ in range(CONNECTIONS)])
    assert all(status == 200 for share in outcomes for status, _, _ in share)
    return describe("bare /api/getBuildInfo", outcomes, seconds)


def status_reports(coordinator, results):
    subject = coordinator.secret("federation.conf", "StatusSubject")
    tokens = {number: one_time_token(subject + hub_id(number)) for number in range(HUBS)}
    # Each hub reports over one connection, so its last report is the one that must be stored.
    shares = [[] for _ in range(CONNECTIONS)]
    last = {}
    for sequence in range(REQUESTS):
        number = sequence % HUBS
        body = json.dumps({"vssId": hub_id(number), "status": {
            "systemUptime": sequence, "cpuUser": 1.25, "freeMemory": 3.5,
            "layers": [{"areaName": "a", "layerName": "l", "deviceCount": 3}]}})
        shares[number % CONNECTIONS].append(
            (body, {"Content-Type": "application/json", "Velmor-OTT": tokens[number]}))
        last[hub_id(number)] = sequence
    outcomes, seconds = run(coordinator, "/api/updateServerStatus", shares)
    for share in outcomes:
        for status, content, _ in share:
            assert status == 200 and "calendar_last_updated_at" in json.loads(content), content
    stored = {hub: json.loads(json.loads(properties)["status"])["systemUptime"]
              for hub, properties in coordinator.store.rows(
                  "primary", "SELECT loomix_id, property FROM vsses WHERE deleted_at IS NULL")}
    assert stored == last, "a report was lost"
    rate = describe("status reports", outcomes, seconds)
    floor = results["build information"]
    print(f"status reports keep {100 * rate / floor:.0f} % of the bare rate "
          f"(aim: {AIMED_REPORT_RATE} a second at least)")
    return rate


# Readings of earlier days, of other hubs, and the last 24 hours of one chart's device, one a
# second up to now. SQLite keeps their times in UTC, MariaDB in the service's local time.
_SEED = {SQLITE: """
WITH RECURSIVE numbers(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM numbers WHERE n + 1 < ?)
INSERT INTO sensor_data(hub_id, row_id, area_id, layer_id, kind_id, timestamp, data, data_type,
                        data_id, virtual_device_id, physical_device_id)
SELECT CASE WHEN n < ? THEN 'chart-hub' ELSE 'old-hub-' || (n % 50) END, n, 'area', 'layer',
       'kind', strftime('%Y-%m-%d %H:%M:%S+00:00', ?, '-' || n || ' seconds'),
       20 + n % 7, 'double', 'id', 'binding', 'device'
FROM numbers
""", MARIADB: """
INSERT INTO sensor_data(hub_id, row_id, area_id, layer_id, kind_id, timestamp, data, data_type,
                        data_id, virtual_device_id, physical_device_id)
SELECT CASE WHEN seq < ? THEN 'chart-hub' ELSE concat('old-hub-', seq % 50) END, seq, 'area',
       'layer', 'kind', ? - INTERVAL seq SECOND, 20 + seq % 7, 'double', 'id', 'binding', 'device'
FROM seq_0_to_999999 WHERE seq < ?
"""}


def seed_readings(coordinator):
    """The sensor table of TABLE_ROWS rows, and the labels that make the chart's kind one that is
    averaged."""
    store = coordinator.store
    if store.name == SQLITE:
        now = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M:%S")
        store.execute("sensor", _SEED[SQLITE], TABLE_ROWS, CHART_ROWS, now)
    else:
        now = datetime.datetime.now().strftime("%Y-%m-%d %H:%M:%S")
        store.execute("sensor", _SEED[MARIADB], CHART_ROWS, now, TABLE_ROWS)
    store.execute("primary", "INSERT INTO sensor_layouts VALUES "
                  "('chart-hub', 'KindId', 'kind', 'layer')")
    store.executemany("primary", "INSERT INTO sensor_data_labels VALUES (?, ?, ?, ?)", [
        ("", "KindId", "kind", "Room Temperature"), ("", "DataType", "kind", "double")])


def resident_mb(process):
    return status_figure(process.pid, "VmRSS") / 1024


def pusher(*arguments):
    """The C++ side of this benchmark, as a hub of the coordinator's installation, which shares
    its secrets and trusts its certificate."""
    done = subprocess.run([str(program("federation")), *map(str, arguments)], capture_output=True,
                          text=True, env=PUSHER_ENVIRONMENT)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout) if done.stdout.strip() else {}


PUSHER_ENVIRONMENT = {}


def readings_floor(coordinator, results):
    store = coordinator.store
    if store.name == SQLITE:
        folder = coordinator.root / "floor"
        folder.mkdir()
        copy = folder / "sensor.sqlite3"
        with sqlite3.connect(store.path("sensor"), timeout=60) as source, \
                sqlite3.connect(copy) as target:
            source.backup(target)
        seconds = pusher("floor", copy, PUSHING_HUBS, ROWS_PER_HUB)["seconds"]
        shutil.rmtree(folder)
    else:
        copy = store.copy_database("sensor", f"{store.database}_floor")
        try:
            seconds = pusher("server-floor", store.connection_text(copy), PUSHING_HUBS,
                             ROWS_PER_HUB)["seconds"]
        finally:
            store.drop_database(copy)
    rate = PUSHING_HUBS * ROWS_PER_HUB / seconds
    print(f"readings floor: {PUSHING_HUBS * ROWS_PER_HUB} upserts in {seconds:.2f} s, "
          f"{rate:.0f} a second")
    return rate


def timed(session, method, path, body):
    started = time.perf_counter()
    reply = session.request(method, path, json=body, timeout=60)
    assert reply.status_code == 200, reply.text
    return reply, 1000 * (time.perf_counter() - started)


def readings_push(coordinator, results, label="readings push"):
    folder = coordinator.root / "stores"
    if not folder.exists():
        folder.mkdir()
        pusher("stores", folder, PUSHING_HUBS, ROWS_PER_HUB)
    session = coordinator.bench_session
    chart = {"hubId": "chart-hub", "areaId": "area", "layerId": "layer", "deviceIds": ["device"],
             "dynamicTime": "last24Hours"}
    charts, listings, memory, stop = [], [], [], threading.Event()
    before = resident_mb(coordinator.service)

    def watch():
        while not stop.is_set():
            reply, elapsed = timed(session, "POST", "/api/querySensorData", chart)
            assert reply.json()["dataCount"] > 0, reply.text
            charts.append(elapsed)
            reply, elapsed = timed(session, "GET", "/api/listSensorData",
                                   {"lastRecords": 1000})
            assert len(reply.json()) == 1000
            listings.append(elapsed)
            memory.append(resident_mb(coordinator.service))

    watcher = threading.Thread(target=watch)
    watcher.start()
    try:
        pushed = pusher("push", f"https://127.0.0.1:{coordinator.ports['resolan']}", folder,
                        PUSHING_HUBS)
    finally:
        stop.set()
        watcher.join()
    assert pushed["failures"] == 0, pushed
    ((stored, distinct),) = coordinator.store.rows(
        "sensor", "SELECT count(*), count(DISTINCT hub_id || '/' || row_id) FROM sensor_data "
        "WHERE hub_id LIKE 'push-hub-%'")
    assert stored == distinct == PUSHING_HUBS * ROWS_PER_HUB, (stored, distinct)
    rate = stored / pushed["seconds"]
    floor = results["readings floor"]
    print(f"{label}: {stored} rows from {PUSHING_HUBS} hubs in {pushed['seconds']:.2f} s, "
          f"{rate:.0f} a second, {100 * rate / floor:.0f} % of the floor "
          f"(aim: {AIMED_PUSH_RATE} a second and a third of the floor)")
    results.setdefault("charts", []).extend(charts)
    print(f"  meanwhile: last24Hours chart median {statistics.median(charts):.0f} ms over "
          f"{len(charts)} (aim: {AIMED_CHART_MS}), lastRecords 1000 median "
          f"{statistics.median(listings):.1f} ms (aim: {AIMED_LISTING_MS}), resolan at most "
          f"{max(memory):.0f} MB, {before:.0f} MB before (aim: below {AIMED_MEMORY_MB})")
    return rate


def readings_repush(coordinator, results):
    return readings_push(coordinator, results, "readings re-push")


FIGURES = {"build information": build_information, "status reports": status_reports,
           "readings floor": readings_floor, "readings push": readings_push,
           "readings re-push": readings_repush}


def measure(backend, server):
    """Runs every figure against a coordinator whose store is on `backend`; gives the results."""
    Hub.make_store = SqliteStore if backend == SQLITE else lambda _: MariaDbStore(server)
    with Hub() as coordinator:
        print(f"-- the store on {backend}")
        coordinator.write("/var/opt/loomix/resolan/resolan.dat", {"coordinatorRole": "main"})
        coordinator.service = coordinator.start("resolan")
        PUSHER_ENVIRONMENT.clear()
        PUSHER_ENVIRONMENT.update(coordinator.env,
                                  SSL_CERT_FILE=str(coordinator.coordinator_certificate))
        admin = coordinator.api("resolan")
        login = admin.post("/api/webLogin", json={
            "userName": "velmor", "password": coordinator.secret("admin.conf", "AdminPassword")})
        assert login.json()["code"] == 200, login.text
        seed_hubs(coordinator, admin)
        seed_readings(coordinator)
        coordinator.bench_session = admin
        results = {}
        for name, figure in FIGURES.items():
            results[name] = figure(coordinator, results)
        return results


def main():
    with MariaDb(durable=True, options=SERVER_OPTIONS) as server:
        outcomes = {backend: measure(backend, server) for backend in (SQLITE, MARIADB)}
    medians = {backend: statistics.median(outcome["charts"])
               for backend, outcome in outcomes.items()}
    print(f"MariaDB's last24Hours chart takes {medians[MARIADB] / medians[SQLITE]:.1f} times "
          f"SQLite's median (aim: {AIMED_CHART_RATIO} at most)")


if __name__ == "__main__":
    main()
