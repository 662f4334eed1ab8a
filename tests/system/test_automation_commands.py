"""The command line that kindrel and doverin share: configuration, "client" and direct mode."""

import base64
import json
import os
import re
import resource
import subprocess
import threading

import pytest

from support.actions import component
from support.bus import BusClient
from support.hub import program
from support.process import PATIENCE, free_port, is_listening
from support.web import WebServer


def client(hub, *arguments):
    """Runs "client" with nothing piped into it."""
    return subprocess.run([program("doverin"), "client", *arguments], stdin=subprocess.DEVNULL,
                          text=True, capture_output=True, timeout=PATIENCE, cwd=hub.root, env=hub.env)


def write_action(hub, name, expression):
    return hub.write(name, {"Components": [component("Call", pre={"cv.Payload": expression})]})


def test_versions_and_help(hub):
    version = hub.run("doverin", "version").stdout
    assert re.fullmatch(r"\d+\.\d+\.\d+-\w+", version)
    assert hub.run("doverin", "-v").stdout == hub.run("doverin", "--version").stdout == version

    listed = re.findall(r"^  ([a-z]+)  ", hub.run("doverin", "help").stdout, re.MULTILINE)
    assert listed == ["version", "action", "trigger", "client", "help"]


def test_wrong_command_lines(hub):
    for words, status, error in [
        ("--config x action start", 2, "-config"),
        ("action restart", 1, 'invalid argument: "restart"'),
        ("action start stop", 1, "accepts 1 arg(s), received 2"),
        ("action start --port 70000", 1, "port"),
        ("password", 1, "requires at least 1 arg(s), only received 0"),
        ("system components", 1, 'unknown sub command: "components"'),
        ("client https://localhost/doverin/action", 1, "url path should be /action or"),
        ("client ://", 1, "invalid url format: ://"),
        ("direct a.acs --tv x", 1, 'invalid format tv: "x"'),
    ]:
        result = hub.run("doverin", *words.split())
        assert result.returncode == status and error in result.stderr, words


def test_an_option_beats_the_environment_which_beats_the_file(hub):
    in_file, in_environment, in_option = free_port(), free_port(), free_port()
    hub.write("/etc/loomix/doverin/conf/doverin.conf", {"Action": {"Port": in_file}})
    variable = {"FWK_ACTION_PORT": str(in_environment)}

    for words, env, port in [
        (["trigger", "start", "--port", in_option], {}, in_file),
        (["action", "start"], variable, in_environment),
        (["action", "start", "-h", "127.0.0.1", "-p", in_option], variable, in_option),
    ]:
        server = hub.start("doverin", *words, env=env, wait=False)
        server.wait_for(lambda: is_listening(port), "the port")
        assert hub.run("doverin", "action", "stop", "--port", port).returncode == 0
        assert server.wait() == 0
    assert hub.log("doverin").count("receive API server/stop") == 3


def test_a_bad_file_and_a_missing_server_are_only_reported(hub):
    result = hub.run("doverin", "action", "stop", "--config", "missing.conf")
    assert result.returncode == 0
    assert result.stdout.startswith("failed to read configuration:  ")
    assert "failed to http: " in result.stdout

    version = hub.run("doverin", "version", "--config", "missing.conf")
    assert version.returncode == 0
    assert version.stdout.startswith("failed to read configuration:  ")
    assert version.stdout.endswith(hub.run("doverin", "version").stdout)


def test_trigger_commands_go_to_the_trigger_port(hub):
    with WebServer.instead_of(hub, "kindrel", lambda request: (500, "as it is")) as server:
        assert "as it is" in hub.run("doverin", "trigger", "reload").stdout
        hub.run("doverin", "trigger", "stop")
        assert [request.path for request in server.requests] == ["/triggers/reload", "/server/stop"]


def test_a_password_is_encrypted_for_actions(actions):
    first, second = actions.encrypt("sesame"), actions.encrypt("sesame")
    assert first != second
    reveal = component("PluginACS", {"OAuth2ClientSecret": first},
                       pre={"cv.Payload": "cp.OAuth2ClientSecret"})
    assert actions.run([reveal]) == "sesame"


def test_direct_mode_prints_the_last_payload(hub):
    for expression, printed in [
        ('"text"', "text"),
        ("1.5", "1.5"),
        ("cv.Missing", ""),
        ("tp", '{\n  "A": "b=c",\n  "B": "\\u003c"\n}'),
        ("tv.Args", '[\n  "a.acs",\n  "more"\n]'),
    ]:
        write_action(hub, "a.acs", expression)
        result = hub.run("doverin", "a.acs", "more", "--tp", "A=1,B=<", "--tp=A=b=c", "--tv=Args=x")
        assert (result.returncode, result.stdout) == (0, printed), result.stderr
    # A file named on the command line is run wherever it lies.
    elsewhere = write_action(hub, "elsewhere/b.acs", '"there"')
    result = hub.run("doverin", elsewhere.resolve())
    assert (result.returncode, result.stdout) == (0, "there"), result.stderr
    # And through a link to it, whether or not the link is named with its folder.
    hub.path("linked.acs").symlink_to(elsewhere.resolve())
    for name in ["linked.acs", "./linked.acs", hub.path("linked.acs")]:
        result = hub.run("doverin", name)
        assert (result.returncode, result.stdout) == (0, "there"), (name, result.stderr)


def test_direct_mode_finds_its_file_and_its_payload(hub):
    file = write_action(hub, "dir/sub/echo.acs", "cv.Payload")
    data = bytes(range(256))
    hub.write("data.bin", data)

    def printed(*words):
        return hub.run("doverin", "direct", *words, input=data, text=False).stdout

    assert printed(file, "--payload", "data.bin") == data
    assert printed("echo", "--source=dir/sub", "--sourceext=acs", "--payload=-") == data
    assert printed("dir/sub/echo.acs") == b""
    assert printed(file, "--payload=-", "--nooutput") == b""

    failed = hub.run("doverin", "missing.acs")
    assert (failed.returncode, failed.stdout) == (0, "")
    assert "failed to execute: " in failed.stderr

    unprintable = hub.run("doverin", write_action(hub, "nan.acs", "[NaN()]"))
    assert (unprintable.returncode, unprintable.stdout) == (0, "")
    assert "failed to print the output: json: unsupported value: NaN" in unprintable.stderr


def test_direct_mode_reads_no_pipe_and_no_endless_payload(hub):
    os.mkfifo(hub.path("pipe.acs"))
    write_action(hub, "a.acs", "cv.Payload")

    def run(*words, input=""):
        # Held to 2 GiB of address space, so that a payload read without end fails soon.
        limit = 2 << 30
        return subprocess.run(
            [program("doverin"), *words], input=input, capture_output=True, text=True,
            timeout=PATIENCE, cwd=hub.root, env=hub.env,
            preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_AS, (limit, limit)))

    # A pipe without a writer held the run for ever, even past an interrupt.
    for name in ["pipe.acs", hub.path("pipe.acs")]:
        piped = run(name)
        assert (piped.returncode, piped.stdout) == (0, ""), name
        assert "not a regular file" in piped.stderr, name

    endless = run("a.acs", "--payload", "/dev/zero")
    assert endless.returncode == 1
    assert "failed to read file: read /dev/zero: too large" in endless.stderr
    # A pipe that ends is a payload like any other.
    assert run("a.acs", "--payload", "/dev/stdin", input="piped").stdout == "piped"


def test_client_runs_actions(hub, actions):
    actions.install("echo", [component("Call", pre={"cv.Room": "tp.Room"})])
    url = actions.api.base + "/action"
    hub.write("data.txt", "from file")

    piped = hub.run("doverin", "client", url, "echo", "--tp", "Room=hall", "--payload", "data.txt",
                    input="piped")
    encoded = base64.b64encode(b"piped").decode()
    assert json.loads(piped.stdout)["out"] == {"Payload": "", "payload": encoded, "Room": "hall"}
    assert piped.stdout.startswith('{\n  "id"') and piped.stdout.endswith("}")

    assert '"success": false' in client(hub, url, "missing").stdout
    assert client(hub, url, "echo", "--payload", "missing.txt").returncode == 1
    unsent = client(hub, url, "echo", "echo", "--tp", "x")
    assert (unsent.returncode, unsent.stdout) == (0, "")
    assert unsent.stderr.count('invalid format tp: "x"') == 2


def test_client_posts_readings_and_reports_refusals(hub):
    hub.write("data.json", "[1]")

    def answer(request):
        return (400, "no good") if request.json()["Data"] == "{x" else (200, "")

    with WebServer.instead_of(hub, "kindrel", answer) as server:
        url = server.url + "/datareadings"
        result = hub.run("doverin", "client", url, "-l", "7", "42", "23.5", "{x", "data.json")
        readings = [request.json() for request in server.requests]
        assert {reading["Data"]: reading["DataType"] for reading in readings} == {
            "42": "int", "23.5": "double", "{x": "string", "[1]": "json", "": "string"}
        assert {(reading["AreaId"], reading["LayerId"]) for reading in readings} == {("1", "7")}
        assert result.returncode == 0
        assert re.findall("failed to post data: .*", result.stderr) == [
            "failed to post data: 400 Bad Request: no good"]

        client(hub, url, "-t", "string", "42")
        assert [request.json()["DataType"] for request in server.requests[5:]] == ["string"]


def test_client_sends_nothing_where_a_redirect_points(hub):
    with WebServer() as elsewhere:
        moved = elsewhere.url.replace("127.0.0.1", "localhost")

        def answer(request):
            return 307, "", {"Location": moved + request.path}

        with WebServer(answer) as server:
            actions = client(hub, server.url + "/action", "echo")
            readings = client(hub, server.url + "/datareadings", "1")
        assert elsewhere.requests == []
        assert "failed to print json" in actions.stderr
        assert "failed to post data: 307 Temporary Redirect" in readings.stderr


def test_client_sends_many_readings_over_a_limited_number_of_connections(hub):
    most_at_once = 64
    all_under_way = threading.Barrier(most_at_once, timeout=PATIENCE)
    serving_threads = set()  # The server has one for each connection.

    def answer(_):
        serving_threads.add(threading.current_thread())
        all_under_way.wait()
        return 200, ""

    data = [str(number) for number in range(3 * most_at_once)]
    with WebServer(answer) as server:
        assert "failed" not in client(hub, server.url + "/datareadings", *data).stderr
    assert sorted(request.json()["Data"] for request in server.requests) == sorted(data)
    assert len(serving_threads) == most_at_once


@pytest.mark.parametrize("url, error", [("unix://anywhere", "failed to post datareadings: "),
                                        ("udp://localhost", "unknown sheme: udp")])
def test_client_gives_up_at_once_without_a_broker(hub, url, error):
    result = client(hub, url + "/kindrel/datareadings", "1")
    assert result.returncode == 0 and error in result.stderr


def test_client_publishes_readings(hub):
    hub.start("marbeck")
    with BusClient(hub) as bus:
        bus.subscribe("/kindrel/datareadings")
        client(hub, "unix://anywhere/kindrel/datareadings", "1", "2", "3")
        assert {json.loads(bus.receive().body)["Data"] for _ in range(3)} == {"1", "2", "3"}


def test_kindrel_has_the_same_commands_and_its_own_server(hub):
    assert hub.run("kindrel", "version").stdout == hub.run("doverin", "version").stdout
    assert hub.run("kindrel", "-v").returncode == 1
    assert hub.run("kindrel", write_action(hub, "a.acs", '"ran"')).stdout == "ran"

    file = hub.write("own.conf", {"trigger": {"logfile": "own.log", "usemb": False}})
    for words in [], ["action", "start"]:
        server = hub.start("kindrel", *words, "--config", file)
        client(hub, hub.url("kindrel") + "/datareadings", "23.5")
        hub.run("doverin", "trigger", "stop")
        assert server.wait() == 0
    assert len(hub.readings()) == 2
    assert hub.path("own.log").stat().st_size > 0 and hub.log("kindrel") == ""
