"""The administration service's store on a MariaDB server: its start on an empty server and on
one that an earlier start filled, the refusals of a start that cannot open it, readings that share
the primary database, and a push that goes on while the server restarts."""

import datetime
import hashlib
import itertools
import re
import threading

import pytest
import requests

from support.coordinator_store import MariaDbStore
from support.databases import MariaDb
from support.federation import log_in_as_administrator
from support.hub import CHECKOUT, Hub
from support.process import free_port, wait_for

PRIMARY_TABLES = {"organizations", "access_tokens", "users", "user_group_users", "user_groups",
                  "user_icons", "vsses", "loomix_certs", "file_infos", "biz_cal_models",
                  "sensor_data_labels", "sensor_layouts", "user_sensor_charts",
                  "user_kiosk_settings"}


def push_rows(hub_id, numbers):
    return [{"hubId": hub_id, "rowId": number, "areaId": "area", "layerId": "layer",
             "kindId": "kind", "timestamp": "2026-05-01T12:00:00Z", "data": str(number)}
            for number in numbers]


def push_token(hub):
    minute = datetime.datetime.now(datetime.timezone.utc).strftime("%y%m%d%H%M")
    subject = hub.secret("federation.conf", "PushSubject")
    return hashlib.sha256((subject + minute).encode()).hexdigest()


@pytest.fixture
def on_mariadb(mariadb_server):
    """An installation whose store is on the worker's MariaDB server."""
    original = Hub.make_store
    Hub.make_store = lambda _: MariaDbStore(mariadb_server)
    try:
        with Hub() as installation:
            yield installation
    finally:
        Hub.make_store = original


def test_a_first_start_lays_down_both_databases_and_the_next_keeps_what_they_hold(on_mariadb):
    hub, store = on_mariadb, on_mariadb.store
    process = hub.start("resolan")
    assert store.tables("primary") == PRIMARY_TABLES
    assert store.tables("sensor") == {"sensor_data"}
    indexes = {name for (name,) in store.rows(
        "sensor", "SELECT index_name FROM information_schema.statistics "
        "WHERE table_schema = ? AND table_name = 'sensor_data'", store.sensor_database)}
    assert {"idx_sensor_data_hub_row_id", "idx_sensor_data_layer_id",
            "idx_sensor_data_timestamp"} <= indexes
    admin = log_in_as_administrator(hub)
    made = admin.post("/api/createUser", json={"userName": "kim", "password": "12345678"}).json()
    assert made["code"] == 200, made

    columns = {table: store.columns("primary", table) for table in PRIMARY_TABLES}
    process.stop()
    hub.processes.remove(process)
    hub.start("resolan")
    assert {table: store.columns("primary", table) for table in PRIMARY_TABLES} == columns
    assert store.rows("primary", "SELECT username FROM users ORDER BY username") == [
        ("kim",), ("velmor",)]
    assert log_in_as_administrator(hub).post("/api/getUser", json={"userName": "kim"}).json()[
        "code"] == 200


def test_readings_share_the_primary_database_when_no_other_is_named(mariadb_server):
    original = Hub.make_store
    Hub.make_store = lambda _: MariaDbStore(mariadb_server, sensor_database=False)
    try:
        with Hub() as hub:
            hub.start("resolan")
            assert hub.store.tables("primary") == PRIMARY_TABLES | {"sensor_data"}
            admin = log_in_as_administrator(hub)
            stored = admin.post("/api/upsertSensorData", json=push_rows("hub-1", range(1, 4)))
            assert stored.status_code == 200, stored.text
            assert hub.store.rows("primary", "SELECT row_id FROM sensor_data ORDER BY row_id") == [
                (1,), (2,), (3,)]
    finally:
        Hub.make_store = original


def test_a_start_that_cannot_open_the_store_stops_and_never_shows_the_password(on_mariadb):
    hub, store = on_mariadb, on_mariadb.store
    variables = store.environment()
    text = (f"{store.user}:@tcp(127.0.0.1:{{port}})/{{database}}"
            "?charset=utf8mb4&parseTime=True&loc=Local, ")

    def refusal(**changes):
        env = {name: value for name, value in {**variables, **changes}.items()
               if value is not None}
        done = hub.run("resolan", env=env)
        assert done.returncode != 0
        assert store.password not in done.stdout + done.stderr
        return done.stdout + done.stderr

    for missing in "MYSQL_USER", "MYSQL_PASSWORD", "MYSQL_DATABASE":
        assert f"env. var. {missing} is missing" in refusal(**{missing: None})
    nobody = free_port()
    assert "fail to open mysql database, " + text.format(
        port=nobody, database=store.database) in refusal(MYSQL_PORT=str(nobody))
    assert "fail to open mysql sensor database, " + text.format(
        port=store.environment()["MYSQL_PORT"], database="elsewhere") in refusal(
        MYSQL_SENSOR_DATABASE="elsewhere")
    assert not store.tables("primary")


def test_a_push_across_a_restart_of_the_server_stores_every_answered_row_once():
    """Hubs push batches while the server stops and starts again. A batch answered 200 is stored;
    one refused meanwhile is sent again, as a hub does, and no row is stored twice."""
    with MariaDb() as server:
        original = Hub.make_store
        Hub.make_store = lambda _: MariaDbStore(server)
        try:
            coordinator = Hub()
        finally:
            Hub.make_store = original
        with coordinator:
            coordinator.start("resolan")
            answered, refused, stop = [], [], threading.Event()
            numbers = itertools.count(1)

            def push(hub_id):
                with coordinator.api("resolan") as session:
                    while not stop.is_set():
                        batch = push_rows(hub_id, [next(numbers) for _ in range(50)])
                        try:
                            reply = session.post("/api/upsertSensorData", json=batch, headers={
                                "Velmor-OTT": push_token(coordinator)}, timeout=30)
                            done = reply.status_code == 200 and reply.json()["code"] == 200
                        except requests.RequestException:
                            done = False
                        (answered if done else refused).append(batch)

            pushers = [threading.Thread(target=push, args=(f"hub-{n}",)) for n in range(4)]
            for pusher in pushers:
                pusher.start()
            try:
                wait_for(lambda: len(answered) > 20, "answered pushes")
                server.restart(meanwhile=lambda: wait_for(lambda: len(refused) > 4,
                                                          "refused pushes"))
                count = len(answered)
                wait_for(lambda: len(answered) > count + 20, "pushes answered after the restart")
            finally:
                stop.set()
                for pusher in pushers:
                    pusher.join()

            with coordinator.api("resolan") as session:
                for batch in refused:
                    reply = session.post("/api/upsertSensorData", json=batch, headers={
                        "Velmor-OTT": push_token(coordinator)})
                    assert reply.json()["code"] == 200, reply.text
            stored = coordinator.store.rows(
                "sensor", "SELECT hub_id, row_id, count(*) FROM sensor_data "
                "GROUP BY hub_id, row_id")
            assert all(times == 1 for _, _, times in stored)
            sent = {(row["hubId"], row["rowId"]) for batch in answered + refused for row in batch}
            assert {(hub_id, row_id) for hub_id, row_id, _ in stored} == sent


def test_the_guides_example_makes_a_store_that_the_service_opens(hub, mariadb_server):
    guide = (CHECKOUT / "docs/administration.md").read_text()
    section = guide.split("## The coordinator's store on MariaDB")[1].split("\n## ")[0]
    statements = re.search(r"```sql\n(.*?)```", section, re.S)[1]
    variables = dict(re.findall(r"(MYSQL_\w+)=(\S+)", re.search(r"```sh\n(.*?)```", section,
                                                                 re.S)[1]))
    mariadb_server.rows(statements)
    try:
        service = hub.start("resolan", env={**variables, "MYSQL_HOST": "127.0.0.1",
                                            "MYSQL_PORT": str(mariadb_server.port)})
        admin = log_in_as_administrator(hub)
        stored = admin.post("/api/upsertSensorData", json=push_rows("hub-1", [1]))
        assert stored.json()["code"] == 200, stored.text
        tables = mariadb_server.rows(
            "SELECT table_schema, table_name FROM information_schema.tables "
            f"WHERE table_schema IN ('{variables['MYSQL_DATABASE']}', "
            f"'{variables['MYSQL_SENSOR_DATABASE']}') AND table_name IN ('users', 'sensor_data') "
            "ORDER BY table_name")
        assert tables == [[variables["MYSQL_SENSOR_DATABASE"], "sensor_data"],
                          [variables["MYSQL_DATABASE"], "users"]]
        service.stop()
        hub.processes.remove(service)
    finally:
        mariadb_server.rows(f"DROP DATABASE IF EXISTS {variables['MYSQL_DATABASE']};"
                            f"DROP DATABASE IF EXISTS {variables['MYSQL_SENSOR_DATABASE']};"
                            f"DROP USER IF EXISTS '{variables['MYSQL_USER']}'@'%'")
