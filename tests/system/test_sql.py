"""The SQL kinds in doverin, against real PostgreSQL and MariaDB servers and SQLite files."""

import signal
import socket
import subprocess
from urllib.parse import quote

import pytest

from support.actions import component
from support.databases import PASSWORD, MariaDb, Postgres
from support.process import free_port, wait_for


@pytest.fixture(scope="module")
def postgres():
    with Postgres() as server:
        yield server


@pytest.fixture(scope="module")
def mariadb():
    with MariaDb() as server:
        yield server


class Database:
    """A server as actions reach it, with an empty table `t`."""

    def __init__(self, actions, server):
        self.actions, self.server = actions, server
        self.login = server.login(actions.encrypt)
        self.query("DROP TABLE IF EXISTS t")
        self.query("CREATE TABLE t(id integer PRIMARY KEY, name text)")

    def step(self, verb, sql, **properties):
        return component(self.server.KIND + verb, {**self.login, "SQL": sql, **properties})

    def query(self, sql, payload=None, **properties):
        return self.actions.run([self.step("Query", sql, **properties)], payload=payload)

    def refusal(self, sql="SELECT 1", **properties):
        error = self.actions.fail([self.step("Query", sql, **properties)])
        return error.removeprefix(f"component: {self.server.KIND}Query: ")

    def insert(self, **properties):
        """An action that inserts the records of a CSV text."""
        return [component("CSVRead", {"Input": "Payload", "Output": "Array"}),
                self.step("Exec", "INSERT INTO t VALUES $$$", **properties)]

    def runs(self, word):
        return any(word in statement for _, statement in self.server.sessions())


@pytest.fixture(params=["postgres", "mariadb"])
def database(request, actions):
    return Database(actions, request.getfixturevalue(request.param))


def test_records_go_in_by_batches_and_come_out_as_rows(actions, database):
    text = "".join(f"{number},温度 '{number}\n" for number in range(2500))
    out = actions.out(database.insert(BulkMode=True), payload=text)
    assert (out["Payload"], out["RowsAffected"]) == (["2499", "温度 '2499"], 500)
    assert database.server.rows("SELECT count(*), min(name) FROM t") == [["2500", "温度 '0"]]

    actions.run([database.step("Query", "SELECT * FROM t ORDER BY id"),
                 component("CSVFileWrite", {"Filename": "copy.csv"})])
    assert actions.data("copy.csv").read_text() == text

    named = "SELECT id, ':id' AS literal FROM t WHERE id=:id AND name<>:name"
    assert database.query(named, {"id": 7.0, "name": "' OR 1=1 --"}, Output="Object") == {
        "id": 7, "literal": ":id"}


def test_only_the_statement_names_the_arguments(actions, postgres, mariadb):
    # A key of the payload that the statement does not mark changes nothing in the statement:
    # MariaDB's variable, PostgreSQL's absolute value and array slice stay the server's own.
    tenants = Database(actions, mariadb)
    tenants.query("INSERT INTO t VALUES (1, 'a'), (2, 'b')")
    sql = "SELECT id FROM t WHERE name = @tenant AND name LIKE :pattern"
    for payload in {"pattern": "%"}, {"pattern": "%", "tenant": "b"}:
        assert tenants.query(sql, payload, StartupSQL="SET @tenant = 'a'") == [1]

    slice_ = "SELECT @v, (ARRAY[1,2,3])[1:n], :n::int FROM (SELECT -3 AS v, 2 AS n) AS s"
    assert Database(actions, postgres).query(slice_, {"v": 9, "n": 3}) == [3, "{1,2}", 3]
    step = tenants.step("Query", "SELECT :tenant, :missing")
    assert actions.fail([step], payload={"tenant": "a"}).endswith(
        "no argument for parameter missing")


def test_a_failed_record_rolls_the_run_back(actions, database):
    error = actions.fail(database.insert(), payload="1,a\n2,b\n1,again\n")
    assert "Exec: failed to Exec: " in error and "uplicate" in error
    assert "failed to read" in actions.fail(database.insert(), payload="1,a\n2,b\nuneven\n")
    assert database.server.rows("SELECT * FROM t") == []
    assert database.refusal("SELECT * FROM missing").startswith("failed to query: ")


@pytest.mark.parametrize("verb", ["Query", "Exec"])
def test_cancelling_stops_the_statement_on_the_server(actions, database, verb):
    sleep = "pg_sleep($1) IS NULL" if database.server.KIND == "Pgx" else "sleep(?)"
    source = database.step("Query", "SELECT 0 UNION SELECT 600 ORDER BY 1")
    slow = (f"SELECT {sleep}" if verb == "Query"
            else f"INSERT INTO t SELECT count(*), max(concat({sleep})) FROM (SELECT 1) AS one")
    cancel = actions.start([source, database.step(verb, slow)])
    wait_for(lambda: database.runs("sleep"), "the statement")
    cancel()
    wait_for(lambda: not database.runs("sleep") and not actions.api.get("/runactions").json(),
             "its end")
    assert database.server.rows("SELECT * FROM t") == []


def test_connections_are_kept_replaced_and_cleared(actions, database):
    def identifiers():
        return [identifier for identifier, _ in database.server.sessions()]

    def run():
        assert actions.api.post("/action", json={"action": "Count"}).json()["success"]

    actions.install("Count", [database.step("Query", "SELECT count(*) FROM t",
                                            StartupSQL="INSERT INTO t VALUES(1,'once')")])
    actions.api.get("/actions/clear")
    wait_for(lambda: not identifiers(), "the idle connections to close")
    run()
    [kept] = identifiers()
    run()
    assert identifiers() == [kept]

    database.server.end_session(kept)
    wait_for(lambda: not identifiers(), "the session to end")
    run()


def test_an_interrupted_direct_run_closes_its_connections_at_once(hub, actions, postgres):
    def sessions():
        return {identifier for identifier, _ in postgres.sessions()}

    # The write to a standard output that nobody reads blocks, so the run cannot end: only closing
    # the pools ends the session.
    login = postgres.login(actions.encrypt)
    actions.install("held", [
        component("PgxQuery", {**login, "SQL": "SELECT 1"}),
        component("FileWrite", {"Filename": "(stdout)"},
                  pre={"log.Info": '"about to write"', "cv.Payload": "Repeat('x', 1048576)"})])
    others = sessions()
    run = hub.start("doverin", hub.path("/var/opt/loomix/doverin/actions/held.acs"), wait=False,
                    stdout=subprocess.PIPE)
    run.wait_for(lambda: "about to write" in run.output(), "the run")
    assert sessions() > others

    run.popen.send_signal(signal.SIGINT)
    run.wait_for(lambda: sessions() == others, "the connection to close")
    assert run.running()
    assert run.stop(signal.SIGINT) == 1


def test_bad_logins_and_silent_servers(actions, database):
    wrong = database.refusal(Password=actions.encrypt("wrong"))
    assert wrong.startswith("failed to open connection: ") and "hub" in wrong
    assert database.query("SELECT 1", Host=f"localhost:{database.server.port}", Port=0) == [1]
    assert database.refusal(Port=free_port()).startswith("failed to open connection: ")

    with socket.create_server(("127.0.0.1", 0)) as silent:
        cancel = actions.start([database.step("Query", "SELECT 1", Port=silent.getsockname()[1])])
        with silent.accept()[0]:
            assert database.query("SELECT 1") == [1]
            cancel()
            wait_for(lambda: not actions.api.get("/runactions").json(), "its end", timeout=20)


def test_client_certificates(actions, database):
    certificates = database.server.certificates
    certificate = certificates.text("certified.crt")
    login = {"Username": "certified", "Password": ""}
    assert database.refusal(**login).startswith("failed to open connection: ")

    assert database.query("SELECT 1", **login,
                          Certificate=certificate + certificates.text("certified.key")) == [1]
    login.update(Certificate=certificate,
                 PrivateKey=actions.encrypt(certificates.text("encrypted.key")))
    assert "failed to normalize private key" in database.refusal(**login)
    assert database.query("SELECT 1", **login,
                          PrivateKeyPassword=actions.encrypt(certificates.KEY_PASSWORD)) == [1]


def check_tls_modes(database, property_name, is_encrypted, cases):
    """A case is a mode, the roots, the host, and whether TLS is used; None when refused."""
    for mode, roots, host, expected in cases:
        properties = {property_name: mode, "Host": host,
                      "RootCA": database.server.certificates.text(roots) if roots else ""}
        if expected is None:
            assert database.refusal(**properties).startswith("failed to open connection: ")
        else:
            assert database.query(is_encrypted, **properties) == [expected], (mode, roots, host)


def test_postgres_tls_modes(actions, postgres):
    is_encrypted = "SELECT ssl FROM pg_stat_ssl WHERE pid=pg_backend_pid()"
    check_tls_modes(Database(actions, postgres), "SSLMode", is_encrypted, [
        ("disable", None, "localhost", False),
        ("allow", None, "localhost", False),
        ("Verify-Full", "stranger.crt", "localhost", True),
        ("require", None, "127.0.0.1", True),
        ("require", "stranger.crt", "localhost", None),
        ("verify-ca", "ca.crt", "127.0.0.1", True),
        ("verify-ca", "localhost.key", "localhost", None),
        ("verify-full", None, "localhost", None),
        ("verify-full", "ca.crt", "127.0.0.1", None),
        ("verify-full", "ca.crt", "localhost", True)])


def test_mariadb_tls_modes(actions, mariadb):
    is_encrypted = ("SELECT variable_value<>'' FROM information_schema.session_status "
                    "WHERE variable_name='ssl_cipher'")
    check_tls_modes(Database(actions, mariadb), "TLS", is_encrypted, [
        ("false", None, "localhost", False),
        ("True", "stranger.crt", "localhost", True),
        ("skip-verify", None, "127.0.0.1", True),
        ("true", None, "localhost", None),
        ("true", "stranger.crt", "localhost", None),
        ("true", "localhost.key", "localhost", None),
        ("true", "ca.crt", "127.0.0.1", None),
        ("true", "ca.crt", "localhost", True)])


def test_postgres_types_and_settings(actions, postgres):
    database = Database(actions, postgres)
    sql = ("SELECT $1::int8, $2::float8, 1.50::numeric, $3::bool, $4::bytea, $5::jsonb->>'a',"
           " 2=ANY($6::int[]), NULL, '2024-05-01'::date, '2024-05-01 12:00:00.5Z'::timestamptz")
    assert database.query(sql, [2 ** 40, 0.1, True, "\\x", {"a": "b"}, [1, 2]],
                          Params={"TimeZone": "Asia/Kolkata"}) == [
        2 ** 40, 0.1, "1.50", True, "\\x", "b", True, None, "2024-05-01T00:00:00Z",
        "2024-05-01T12:00:00.5Z"]
    assert database.refusal("SELECT 1/(2-n) FROM generate_series(1,3) n") == (
        "failed to Next: ERROR: division by zero (SQLSTATE 22012)")
    assert "not supported" in database.refusal("COPY t FROM STDIN")

    url = f"postgres://hub:{quote(PASSWORD, safe='')}@localhost:{postgres.port}/plant"
    pairs = f"host=localhost port={postgres.port} user=hub password='{PASSWORD}' dbname=plant"
    for dsn in url + "?search_path=a,+b", pairs + r" options='-c search_path=a,\\ b'":
        assert actions.run("PgxQuery", {"DSN": dsn, "SQL": "SHOW search_path"}) == ["a, b"]


def test_mariadb_types_and_settings(actions, mariadb):
    database = Database(actions, mariadb)
    database.query("CREATE OR REPLACE TABLE v(id serial, f float, d double, n decimal(4,2), b blob,"
                   " s text, e text, z int, at datetime(3), t time) AUTO_INCREMENT=41")
    insert = database.step("Exec", "INSERT INTO v(f,d,n,b,s,e,z,at,t) VALUES $$$")
    values = [0.5, 0.1, "1.50", "bytes", "🙂" * 5000, "", None, "2024-05-01 12:00:00.5", "25:00:00"]
    assert actions.out([insert], payload=values)["LastInsertId"] == 41
    assert database.query("SELECT * FROM v", Timezone="Asia/Tokyo") == [
        41, *values[:-2], "2024-05-01T03:00:00.5Z", "25:00:00"]

    # Only bytes are decoded from an encoding.
    read = component("CSVRead", {"Input": "Payload", "Output": "Array", "Encoding": "sjis"},
                     pre={"cv.Payload": "cv.Payload[0]"})
    database.query("UPDATE v SET b=x'89B7'")
    assert actions.run([database.step("Query", "SELECT b FROM v"), read]) == ["温"]

    database.query("CREATE OR REPLACE PROCEDURE two() BEGIN SELECT 1; SELECT 2; END")
    assert database.query("CALL two()") == [1]
    assert actions.run([database.step("Exec", "CALL two()")], payload=[]) == []

    assert database.refusal("SELECT sleep(600)", Params={"readTimeout": "1s"}).startswith(
        "failed to query: ")

    dsn = f"hub:{PASSWORD}@tcp(localhost:{mariadb.port})/plant?time_zone=%27%2B09:00%27"
    assert actions.run("MySQLQuery", {"DSN": dsn, "SQL": "SELECT @@time_zone, at FROM v"}) == [
        "+09:00", "2024-05-01 12:00:00.500"]


def test_sqlite_copies_within_one_file(actions):
    def step(verb, sql, **properties):
        return component("SQLite3" + verb, {"Filename": "plant.db", "SQL": sql, **properties})

    actions.run([step("Exec", "INSERT INTO t VALUES $$$", StartupSQL="CREATE TABLE t(n)")], payload=1)
    actions.run([step("Query", "SELECT n + 1 FROM t"), step("Exec", "INSERT INTO t VALUES $$$")])
    assert actions.run([step("Query", "SELECT sum(n), count(*) FROM t")]) == ["3", "2"]
    assert actions.data("plant.db").exists()
