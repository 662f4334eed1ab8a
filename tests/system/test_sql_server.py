"""The SQL Server kinds in doverin, against a stand-in that speaks the protocol but knows no SQL."""

import datetime
import socket
import struct

import pytest

from support import sql_server
from support.actions import component
from support.databases import PASSWORD, Certificates
from support.process import wait_for


@pytest.fixture
def server(tmp_path):
    with sql_server.SqlServer(Certificates(tmp_path)) as stand_in:
        yield stand_in


@pytest.fixture
def step(actions, server):
    login = {"Host": "localhost", "Port": server.port, "Username": "sa", "Encrypt": "disable",
             "Password": actions.encrypt(PASSWORD), "Database": "plant"}
    return lambda verb, sql, **properties: component("MSSQL" + verb,
                                                     {**login, "SQL": sql, **properties})


def test_logs_in_with_each_kind_of_encryption(actions, server, step):
    text = server.certificates.text
    for properties, encryption in [
            ({}, sql_server.NOTHING),
            ({"Encrypt": "TRUE", "TrustServerCertificate": True}, sql_server.LOGIN_ONLY),
            ({"Encrypt": "true", "RootCA": text("ca.crt")}, sql_server.EVERYTHING)]:
        actions.run([step("Query", "SELECT", **properties)])
        assert server.logins.pop() == ("sa", PASSWORD, "plant", encryption)

    for properties in [{"Encrypt": "false"},
                       {"RootCA": text("stranger.crt")},
                       {"RootCA": "no certificate"},
                       {"RootCA": text("ca.crt"), "Host": "127.0.0.1"},
                       {"Host": "localhost\nencryption = off"},
                       {"Certificate": text("certified.crt") + text("certified.key")}]:
        error = actions.fail([step("Query", "SELECT", **{"Encrypt": "true", **properties})])
        assert error.startswith("component: MSSQLQuery: failed to open connection: mssql: ")
        assert not server.logins, properties


def test_binds_arguments(actions, server, step):
    long_text = "温" * 5000
    actions.run([step("Query", "SELECT ?")], payload=[7, 0.5, True, "温度", "", None, long_text])
    assert server.requests.pop() == ("SELECT ?", {
        "@params": "@p1 bigint,@p2 float,@p3 bit,@p4 nvarchar(4000) = N'',"
                   "@p5 nvarchar(4000) = N'',@p6 nvarchar(1) = NULL,@p7 nvarchar(max)",
        "@p1": 7, "@p2": 0.5, "@p3": True, "@p4": "温度", "@p7": long_text})

    actions.run([step("Query", "SELECT @id")], payload={"id": 1, "x int) DROP TABLE t--": 2})
    assert server.requests.pop() == ("SELECT @id", {"@params": "@id bigint", "@id": 1})

    encoded = component("CSVWrite", {"Output": "Payload"})
    dsn = f"server=localhost,{server.port};user id=sa"
    actions.run([encoded, step("Query", "SELECT ?, '?', $1", DSN=dsn)], payload="a")
    assert server.requests.pop() == ("SELECT @p1, '?', @p1",
                                     {"@params": "@p1 varbinary(max) = 0x", "@p1": b"a\n"})


def test_reads_columns(actions, server, step):
    text = b"\xE7\x10\x00" + sql_server.COLLATION
    noon = (12 * 3600).to_bytes(3, "little") + (
        datetime.date(2024, 5, 1).toordinal() - 1).to_bytes(3, "little")
    server.answers["SELECT"] = sql_server.table(
        ("int", b"\x26\x04", struct.pack("<Bi", 4, -7)),
        ("", b"\x26\x08", b"\0"),
        ("bit", b"\x68\x01", b"\x01\x01"),
        ("text", text, b"\x02\x00" + "温".encode("utf-16-le")),
        ("empty", text, b"\x00\x00"),
        ("decimal", b"\x6A\x05\x05\x02", struct.pack("<BBI", 5, 1, 150)),
        ("money", b"\x6E\x08", struct.pack("<Bii", 8, -1, -12345)),
        ("datetime2", b"\x2A\x00", b"\x06" + noon),
        ("datetimeoffset", b"\x2B\x00", b"\x08" + noon + struct.pack("<h", 540)))
    assert actions.run([step("Query", "SELECT")]) == [
        -7, None, True, "温", "", "1.50", "-1.2345", "2024-05-01T12:00:00Z",
        "2024-05-01T12:00:00Z"]
    assert actions.fail([step("Query", "SELECT", Output="object")], payload=1).endswith(
        "there is no column name at column 2")


def test_commits_only_a_whole_input(actions, server, step):
    insert = [component("CSVRead", {"Input": "Payload", "Output": "Array"}),
              step("Exec", "INSERT $$$", BulkMode=True, BulkSize=2)]
    full, rest = "INSERT (@p1,@p2),(@p3,@p4)", "INSERT (@p1,@p2)"
    server.answers[full] = sql_server.count(2)
    assert actions.out(insert, payload="1,a\n2,b")["RowsAffected"] == 2
    assert [text for text, _ in server.requests] == ["BEGIN TRANSACTION", full, "COMMIT"]

    server.requests.clear()
    server.answers[rest] = sql_server.error("Violation of PRIMARY KEY")
    assert actions.fail(insert, payload="1,a\n2,b\n1,c") == (
        "component: MSSQLExec: failed to Exec: mssql: Violation of PRIMARY KEY")
    wait_for(lambda: server.closed, "the session's end, which rolls back")
    assert [text for text, _ in server.requests] == ["BEGIN TRANSACTION", full, rest]


def test_cancelling_ends_a_statement_and_a_login(actions, server, step):
    server.answers["WAITFOR"] = sql_server.SILENCE
    cancel = actions.start([step("Query", "WAITFOR")])
    wait_for(lambda: server.requests, "the statement")
    cancel()
    wait_for(lambda: server.closed, "the session's end")

    with socket.create_server(("127.0.0.1", 0)) as silent:
        cancel = actions.start([step("Query", "SELECT", Port=silent.getsockname()[1])])
        with silent.accept()[0]:
            cancel()
            wait_for(lambda: not actions.api.get("/runactions").json(), "its end", timeout=10)
