"""The program sandrow: its commands, settings, listeners and exit statuses."""

import os
import socket

import pytest

from support.mqtt import MqttManager
from support.process import free_port


def test_commands(hub):
    assert hub.run("sandrow", "version").stdout[-1].isdigit()
    for words, error in [(["server"], "accepts 1 arg(s), received 0"),
                         (["server", "restart"], 'invalid argument: "restart"')]:
        result = hub.run("sandrow", *words)
        assert result.returncode == 1 and error in result.stderr

    result = hub.run("sandrow", "server", "stop", "--config", "missing.conf")
    assert result.returncode == 1
    assert "failed to read configuration: " in result.stdout
    assert "failed to do command: " in result.stdout


def test_a_signal_stops_the_service_and_its_records_last(hub):
    manager = MqttManager(hub)
    assert manager.api.get("/health").json()["ServiceState"] == "up"
    broker = manager.create("/mqtt/brokers", URL="host", Port=1883)

    assert manager.process.stop() == 0
    ending = manager.log().splitlines()[-3:]
    for line, text in zip(ending, ["interrupted", "shutdown server", "stopped server"]):
        assert line.endswith(text)
    assert [record["Id"] for record in MqttManager(hub).api.get("/mqtt/brokers").json()] == [broker]


def test_an_option_beats_the_file_and_the_stop_command_ends_the_server(hub):
    hub.write("/etc/loomix/sandrow/conf/sandrow.conf", "server:\n  port: 1\n  logfile: own.log\n")
    key = hub.write("/etc/loomix/cert/loomixkey", os.urandom(32))
    port = hub.ports["sandrow"] = free_port()
    server = hub.start("sandrow", "server", "start", "-h", "127.0.0.1", "-p", port)

    hub.env["SANDROW_SERVER_PORT"] = str(port)
    assert hub.run("sandrow", "server", "stop").returncode == 0
    assert server.wait() == 0
    log = hub.path("own.log").read_text()
    assert f'key loaded: "{key}"' in log and f"started https server: 127.0.0.1:{port}" in log
    assert "interrupted" not in log


def test_a_port_that_is_a_path_is_a_unix_socket(hub):
    path = hub.write("api.sock", "left over")
    hub.env["SANDROW_SERVER_PORT"] = str(path)
    server = hub.start("sandrow", wait=False)
    server.wait_for(lambda: f"started unix socket server: {path}" in hub.log("sandrow"),
                    "the socket")

    # A second server does not take the socket of one that listens there, as with a port.
    assert hub.run("sandrow").returncode == 1
    assert "address already in use" in hub.log("sandrow")
    assert hub.run("sandrow", "server", "stop").returncode == 0
    assert server.wait() == 0


@pytest.mark.parametrize("words, settings, error", [
    ([], "{}", "address already in use"),
    (["server", "start"], "{}", "address already in use"),
    ([], "{certkey: ''}", "no such file"),
    ([], "{cert: '', certkey: ''}", "no Certificate and Key"),
    ([], "{webhookdsn: /}", "unable to connect to database: "),
])
def test_a_server_that_cannot_start_fails(hub, words, settings, error):
    hub.write("sandrow.conf", f"server: {settings}")
    with socket.create_server(("127.0.0.1", hub.ports["sandrow"])):
        assert hub.run("sandrow", *words).returncode == 1
    assert error in hub.log("sandrow")
