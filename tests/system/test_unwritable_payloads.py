"""A payload that JSON cannot write (a NaN inside a list or an object), through the components that
write or send their payload as text: each fails the run, naming why, and writes or sends nothing."""

from support.actions import component
from support.mqtt import Mosquitto
from support.smtp import SmtpServer
from support.web import WebServer

UNWRITABLE = {"cv.Payload": '{"t": [NaN()]}'}
WHY = "cannot be written as text: json: unsupported value: NaN"


def test_a_payload_without_a_text_form_fails_what_would_write_or_send_it(actions, hub):
    broker = Mosquitto(hub)
    messages = broker.watch()
    actions.write_data("kept", "old")
    actions.write_data("kept.csv", "old\n")
    with WebServer() as web, SmtpServer() as smtp:
        for kind, properties, error in [
            ("FileWrite", {"Filename": "kept"}, "failed to write"),
            ("Exec", {"Command": "cat > ran", "Output": "stdout"},
             "failed to run: failed to encode string"),
            ("CSVWrite", {"Output": "Payload"}, "failed to write"),
            ("CSVFileWrite", {"Filename": "kept.csv"}, "failed to write"),
            ("CSVRead", {"Input": "Payload", "Output": "Array"}, "failed to read"),
            ("HTTPRequest", {"Method": "POST", "URL": web.url, "Content-Type": "(default)"},
             "invalid payload"),
            ("HTTPRequest", {"Method": "POST", "URL": web.url,
                             "Content-Type": "(application/x-www-form-urlencoded)"},
             "invalid payload for application/x-www-form-urlencoded"),
            ("HTTPRequest", {"Method": "POST", "URL": web.url,
                             "Content-Type": "(multipart/form-data)"}, "failed to build form data"),
            ("MailSend", {"Host": "localhost", "Port": smtp.port, "From": "hub@example.com",
                          "To": "ann@example.com", "Subject": "Hot"}, "invalid mail body"),
            ("MQTTPublish", {"URL": "tcp://127.0.0.1", "Port": broker.ports["tcp"], "Topic": "out"},
             "failed to publish"),
        ]:
            failure = actions.fail([component(kind, properties, pre=UNWRITABLE)], payload=0)
            assert failure.startswith(f"component: {kind}: "), failure
            assert failure.endswith(f"{error}: {WHY}"), failure
        assert (web.requests, smtp.mails) == ([], [])

    assert [actions.data(name).read_text() for name in ["kept", "kept.csv"]] == ["old", "old\n"]
    assert not actions.data("ran").exists()
    actions.run("MQTTPublish", {"URL": "tcp://127.0.0.1", "Port": broker.ports["tcp"],
                                "Topic": "out"}, payload="next")
    assert messages(1) == [("out", 0, False, b"next")]


def test_an_argument_without_a_text_form_is_refused_and_stores_nothing(actions):
    def step(verb, sql, **members):
        return component("SQLite3" + verb, {"Filename": "plant.db", "SQL": sql}, **members)

    actions.run([step("Exec", "CREATE TABLE t(v text)")])
    insert = step("Exec", "INSERT INTO t VALUES (?)", pre={"cv.Payload": '[{"t": [NaN()]}]'})
    failure = actions.fail([insert])
    assert failure.endswith(f"sql: argument: {WHY}"), failure
    assert actions.run([step("Query", "SELECT count(*) AS n FROM t")]) == ["0"]


def test_a_cell_without_a_text_form_fails_the_table_and_writes_no_workbook(actions):
    for payload in ['[{"t": [NaN()]}]', '[[1, {"t": NaN()}]]']:
        write = component("WriteToExcelLocal", {"Filename": "book", "WriteMode": "NewFile",
                                                "StartRow": 1}, pre={"cv.Payload": payload})
        assert actions.fail([write]).endswith(WHY), payload
        assert not actions.data("book.xlsx").exists()
