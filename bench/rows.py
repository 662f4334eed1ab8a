"""A million rows through the CSV, SQL and reading-store kinds: their rate, and doverin's memory."""

import contextlib
import sqlite3
import time

from support.actions import Actions, component
from support.databases import MariaDb, Postgres
from support.hub import Hub

ROWS = 1_000_000
MEMORY_LIMIT = 100
RUN_LIMIT = 600

READ = component("CSVRead", {"Input": "File", "Filename": "in.csv", "Output": "Array"})
WRITE = component("CSVFileWrite", {"Filename": "out.csv"})


def measure(actions, name, components):
    """Runs the action in a doverin of its own, so that the peak is this run's."""
    process = actions.hub.start("doverin")
    start = time.monotonic()
    reply = actions.hub.api("doverin").post(
        "/action", json={"actiondef": {"Components": components}}, timeout=RUN_LIMIT).json()
    seconds = time.monotonic() - start
    memory = process.peak_megabytes()
    process.stop()

    assert reply["success"], reply
    if components[-1] is WRITE:
        with actions.data("out.csv").open() as lines:
            assert sum(1 for _ in lines) == ROWS
    print(f"{name}: {ROWS / seconds:,.0f} rows/s, {memory:.0f} MB (limit {MEMORY_LIMIT})")


def measure_database(actions, kind, login):
    insert = {**login, "SQL": "INSERT INTO t VALUES $$$", "BulkMode": True,
              "StartupSQL": "CREATE TABLE t(id integer, name text, level real)"}
    measure(actions, f"CSVRead to {kind}Exec", [READ, component(f"{kind}Exec", insert)])
    select = component(f"{kind}Query", {**login, "SQL": "SELECT * FROM t"})
    measure(actions, f"{kind}Query to CSVFileWrite", [select, WRITE])


def fill_reading_store(hub):
    hub.start("kindrel").stop()
    store = hub.path("/var/opt/loomix/kindrel/db/sensordata.db")
    with contextlib.closing(sqlite3.connect(store)) as database, database:
        database.executemany(
            "INSERT INTO SensorData(AreaId,LayerId,KindId,Timestamp,Data,DataType,DataId,"
            "VirtualDeviceId,PhysicalDeviceId) VALUES('area','layer','kind',"
            "'2024-05-01T12:00:00.000000000Z',?,'double','id','binding','device')",
            ((number / 8,) for number in range(ROWS)))


def main():
    with Hub() as hub:
        actions = Actions(hub)
        actions.write_data("in.csv", "".join(f'{number},"hall {number}, north",{number / 8}\n'
                                             for number in range(ROWS)))
        measure(actions, "CSVRead to CSVFileWrite", [READ, WRITE])

        measure_database(actions, "SQLite3", {"Filename": "rows.db"})
        for product in Postgres, MariaDb:
            with product() as server:
                measure_database(actions, server.KIND, server.login(actions.encrypt))

        fill_reading_store(hub)
        select = {"Timescale": "Records", "AllRecords": True, "LayerId": "layer"}
        measure(actions, "SensorDataDB to CSVFileWrite", [component("SensorDataDB", select), WRITE])


if __name__ == "__main__":
    main()
