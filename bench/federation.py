"""The coordinator's federation under load. Each figure is a function of FIGURES, run in order
against one coordinator; a later figure may compare itself with those before it.

- "build information": the floor, bare "/api/getBuildInfo" round trips over HTTPS;
- "status reports": 10,000 reports of 1,000 managed hubs from 64 connections under the one-time
  token, every one answered and stored."""

import datetime
import hashlib
import http.client
import json
import multiprocessing
import sqlite3
import ssl
import statistics
import time

from support.hub import Hub

PRIMARY = "/var/opt/coordinator/db/coordinator.sqlite3"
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
    with sqlite3.connect(coordinator.path(PRIMARY), timeout=30) as database:
        copies = [("vsses", "loomix_id", ["id"], ["uuid", "loomix_account_id"]),
                  ("users", "username", [], ["user_id"])]
        for table, key, generated, renamed in copies:
            columns = [row[1] for row in database.execute(f"PRAGMA table_info({table})")
                       if row[1] not in generated]
            (original,) = database.execute(
                f"SELECT {','.join(columns)} FROM {table} WHERE {key} = ?", (hub_id(0),))
            for number in range(1, HUBS):
                row = dict(zip(columns, original))
                row[key] = hub_id(number)
                for column in renamed:
                    row[column] = f"{row[column]}-{number}"
                if table == "users":
                    row["vss_bindings"] = hub_id(number)
                else:
                    row["property"] = json.dumps({"vssId": hub_id(number), "host": "bench.local"})
                database.execute(f"INSERT INTO {table} ({','.join(row)}) VALUES "
                                 f"({','.join('?' * len(row))})", list(row.values()))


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
    with sqlite3.connect(coordinator.path(PRIMARY)) as database:
        stored = {hub: json.loads(json.loads(properties)["status"])["systemUptime"]
                  for hub, properties in database.execute(
                      "SELECT loomix_id, property FROM vsses WHERE deleted_at IS NULL")}
    assert stored == last, "a report was lost"
    rate = describe("status reports", outcomes, seconds)
    floor = results["build information"]
    print(f"status reports keep {100 * rate / floor:.0f} % of the bare rate "
          f"(aim: {AIMED_REPORT_RATE} a second at least)")
    return rate


FIGURES = {"build information": build_information, "status reports": status_reports}


def main():
    with Hub() as coordinator:
        coordinator.write("/var/opt/loomix/resolan/resolan.dat", {"coordinatorRole": "main"})
        coordinator.start("resolan")
        admin = coordinator.api("resolan")
        login = admin.post("/api/webLogin", json={
            "userName": "velmor", "password": coordinator.secret("admin.conf", "AdminPassword")})
        assert login.json()["code"] == 200, login.text
        seed_hubs(coordinator, admin)
        results = {}
        for name, measure in FIGURES.items():
            results[name] = measure(coordinator, results)


if __name__ == "__main__":
    main()
