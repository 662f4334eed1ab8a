"""The component HTTPRequest, through doverin against real servers."""

import base64
import re
import socket
import threading

import pytest

import support.lighttpd
from support.lighttpd import PASSWORD, USER
from support.process import Process, free_port
from support.web import WebServer, form_parts

MULTIPART = "(multipart/form-data)"
URL_ENCODED = "(application/x-www-form-urlencoded)"
FAILURE = "component: HTTPRequest: "


@pytest.fixture
def server():
    with WebServer() as recording:
        yield recording


def request(server, method="POST", body=None, **properties):
    """The component, as the two leading arguments of a run."""
    return "HTTPRequest", {"Method": method, "URL": server.url, "Content-Type": body, **properties}


def answer_in_turn(server, *answers):
    remaining = iter(answers)
    server.answer = lambda _: next(remaining)


def test_the_body_follows_its_mode(actions, server):
    for mode, payload, content_type, body in [
        (None, "unsent", None, b""),
        ("(none)", "unsent", None, b""),
        ("(default)", "é", "text/plain; charset=utf-8", "é".encode()),
        ("(default)", {"b": "<", "a": [1]}, "application/json", b'{"a":[1],"b":"<"}'),
        ("(default)", 1.5, "text/plain", b"1.5"),
        ("(default)", None, "application/octet-stream", b""),
        ("text/csv", "a,b", "text/csv", b"a,b"),
        (URL_ENCODED, '{"b": "x y", "a": [1]}', URL_ENCODED[1:-1], b"a=%5B1%5D&b=x+y"),
    ]:
        actions.run(*request(server, body=mode), payload=payload)
        sent = server.requests[-1]
        assert (sent.headers["Content-Type"], sent.body) == (content_type, body), mode
        assert sent.headers["User-Agent"].startswith("Velmor-HTTPRequest/")
        assert not {"Accept", "Expect"} & set(sent.headers)


def test_a_form_with_files_is_sent_whole_at_every_attempt(actions, server):
    large = bytes(range(256)) * 2000
    actions.write_data("a.png", large)
    actions.write_data("b.unknown", "")
    answer_in_turn(server, (503, ""), (401, "", {"WWW-Authenticate": 'Basic realm="x"'}), (200, ""))
    form = {"count": 2,
            "files": {"filename": "a.*;b.unknown;*.none"},
            "other": {"name": 'q"', "filename": "a.png", "contentType": "x/y",
                      "filenameOfContentDisposition": "温度.bin"}}

    out = actions.out(*request(server, body=MULTIPART, RetryCount=1, RetryDelay=0, Username="ann",
                               Authorization="basicdigest"), payload=form)
    assert out["Status"] == 200 and len(server.requests) == 3
    for sent in server.requests:
        assert int(sent.headers["Content-Length"]) == len(sent.body)
        assert form_parts(sent.headers["Content-Type"], sent.body) == [("count", None, None, b"2"),
                                    ("files", "a.png", "image/png", large),
                                    ("files", "b.unknown", "application/octet-stream", b""),
                                    ('q"', "温度.bin", "x/y", large)]


def test_every_body_mode_and_login_reaches_lighttpd(hub, actions):
    actions.write_data("a.bin", bytes(range(256)) * 100)
    password = actions.encrypt(PASSWORD)
    basic = "Basic " + base64.b64encode(f"{USER}:{PASSWORD}".encode()).decode()
    logins = [
        ("", {}, [None, None], None),
        ("basic/", {"Authorization": "PreBasic", "Username": USER, "Password": password},
         ["Basic", USER], basic),
        ("basic/", {"Authorization": "basicdigest", "Username": USER, "Password": password},
         ["Basic", USER], basic),
        ("digest/", {"Authorization": "basicdigest", "Username": USER, "Password": password},
         ["Digest", USER], f'Digest username="{USER}", realm="the hub", nonce='),
        ("", {"Authorization": "bearer", "Token": password}, [None, None], "Bearer " + PASSWORD),
        ("", {"Authorization": "OAuth2", "OAuth2AccessToken": password}, [None, None],
         "Bearer " + PASSWORD),
    ]
    bodies = [
        ("(none)", "unsent", None, b""),
        ("(default)", {"b": 1, "a": "é"}, "application/json", '{"a":"é","b":1}'.encode()),
        ("(application/x-www-form-urlencoded)", {"q": "a b&c"}, URL_ENCODED[1:-1], b"q=a+b%26c"),
        ("text/csv", "a,b", "text/csv", b"a,b"),
    ]
    with support.lighttpd.lighttpd(hub) as url:
        for folder, login, logged_in, authorization in logins:
            for mode, payload, content_type, body in bodies:
                echo = actions.run("HTTPRequest", {"Method": "PUT", "URL": f"{url}/{folder}echo.py",
                                                   "Content-Type": mode, **login}, payload=payload)
                assert (echo["method"], echo["type"], base64.b64decode(echo["body"])) == (
                    "PUT", content_type, body), (folder, login, mode)
                assert echo["login"] == logged_in
                assert (echo["authorization"] or "").startswith(authorization or ""), login

            echo = actions.run("HTTPRequest", {"Method": "POST", "URL": f"{url}/{folder}echo.py",
                                               "Content-Type": MULTIPART, "RetryCount": 1, **login},
                               payload={"n": 1, "f": {"filename": "a.bin"}})
            assert echo["login"] == logged_in
            sent = base64.b64decode(echo["body"])
            assert echo["type"].startswith("multipart/form-data; boundary=")
            assert form_parts(echo["type"], sent) == [
                ("f", "a.bin", "application/octet-stream", bytes(range(256)) * 100),
                ("n", None, None, b"1")]

        wrong = {"Username": USER, "Password": actions.encrypt("wrong")}
        for folder in "basic/", "digest/":
            out = actions.out("HTTPRequest", {"Method": "GET", "URL": f"{url}/{folder}a b.txt",
                                              "Authorization": "basicdigest", **wrong})
            assert (out["Status"], out["Errors"]) == (401, ["Non2xxStatusCode"])


def test_what_cannot_be_sent(actions, server):
    for properties, payload, error in [
        ({"method": "post"}, "", 'property "Method": the value must be valid value'),
        ({"Authorization": "bearer"}, "", 'no property "Token"'),
        ({"Authorization": "prebasic"}, "", 'no property "Username"'),
        ({"URL": "file:///etc/passwd"}, "", "failed to send http request: "),
        ({"Headers": {"X": "a\r\nY: b"}}, "", "invalid header field value"),
        ({"body": URL_ENCODED}, [1], "invalid payload type for " + URL_ENCODED[1:-1]),
        ({"body": MULTIPART}, "x", "failed to build form data: invalid payload to build form data"),
        ({"body": MULTIPART}, [{"name": "a", "value": ""}, 1], "invalid item to build form data: 1"),
        ({"body": MULTIPART}, [{"value": 1}], "required name in form part"),
        ({"body": MULTIPART}, {"a": {}}, "required value in form part"),
        ({"body": MULTIPART}, {"a": {"filename": ""}}, "required filename in form part"),
        ({"body": MULTIPART}, {"a": {"filename": "gone"}}, "file does not exist: "),
        ({"body": MULTIPART}, {"a\r\nb": 1}, "line break in form part header"),
    ]:
        failure = actions.fail(*request(server, **properties), payload=payload)
        assert failure.startswith(FAILURE) and error in failure
    assert not server.requests


def test_authorization_wins_over_headers_and_stays_out_of_dumps(actions, server):
    secret = actions.encrypt("sesame")
    basic = "Basic " + base64.b64encode(b"ann:sesame").decode()
    for properties, expected in [
        ({"Authorization": "unknown"}, "own-key"),
        ({"Authorization": "Bearer", "Token": secret}, "Bearer sesame"),
        ({"Authorization": "oauth2", "OAuth2AccessToken": secret}, "Bearer sesame"),
        ({"Authorization": "prebasic", "Username": "ann", "Password": secret}, basic),
    ]:
        headers = {"Authorization": "own-key", "Content-Type": "a/b", "x-count": 2,
                   "Cookie": "session=crumb"}
        actions.run(*request(server, body="(default)", Headers=headers, Dump="LogOn", **properties))
        sent = server.requests[-1].headers
        assert sent.get_all("Authorization") == [expected]
        assert (sent.get_all("Content-Type"), sent["X-Count"]) == (["a/b"], "2")

    assert re.findall(r"S Authorization: (.*\*)", actions.log()) == [
        "********", "Bearer ********", "Bearer ********", "Basic ********"]
    assert not re.search(f"sesame|own-key|{basic[6:]}|crumb", actions.log())
    assert "S Cookie: ********" in actions.log()


def test_the_reply_becomes_variables(actions, server):
    server.answer = lambda _: (404, {"n": 1}, {"x-seen": "a", "X-SEEN": "b"})
    out = actions.out(*request(server, "GET"))
    assert out.pop("Header")["X-Seen"] == ["a", "b"]
    assert out == {"Payload": {"n": 1}, "Status": 404, "StatusCode": 404, "Proto": "HTTP/1.1",
                   "ContentLength": 8, "ReadLength": 8, "RawBody": '{"n": 1}',
                   "Errors": ["Non2xxStatusCode"]}

    strict = {"TolerateNon2xxStatusCodes": False}
    assert actions.fail(*request(server, **strict)) == (
        FAILURE + "component returned a non-2xx status code: 404")
    assert actions.run(*request(server, **strict, TolerateInvalidHeaders=True)) == {"n": 1}


def test_the_body_is_converted_by_its_type(actions, server):
    for content_type, body, data, failure in [
        ("text/plain; charset=Shift_JIS", "温度".encode("sjis"), "温度", None),
        ("text/html", b"<meta charset=euc-kr>" + "한".encode("euc-kr"), "<meta charset=euc-kr>한", None),
        ("application/json", b"", "", None),
        ("application/json", b"{", "{", "failed to convert body by application/json: "),
        ("text/csv; charset=koi8-r", b"x", "x", "failed to convert body by text/*: "),
    ]:
        server.answer = lambda _: (200, body, {"Content-Type": content_type})
        out = actions.out(*request(server))
        assert (out["Payload"], out["Errors"]) == (data, ["InvalidBody"] if failure else [])
        if failure:
            assert failure in actions.fail(*request(server, TolerateInvalidBody=False))

    server.answer = lambda _: (200, "x", {"Content-Type": "no type/"})
    assert "failed to parse Content-Type: " in actions.fail(*request(server))
    assert actions.out(*request(server, TolerateInvalidHeaders=True))["Errors"] == ["InvalidHeaders"]


def test_retries_are_logged_and_the_last_reply_counts(actions, server):
    answer_in_turn(server, (503, "a"), (429, "b"), (500, "c"))
    assert actions.run(*request(server, RetryCount=2, RetryDelay=1)) == "c"
    assert re.findall(r"HTTP status: .* left\.", actions.log()) == [
        "HTTP status: 503 Service Unavailable: will retry in 1(ms). 2 retries left.",
        "HTTP status: 429 Too Many Requests: will retry in 1(ms). 1 retries left."]


def test_peers_that_refuse_or_hang(actions, server):
    nowhere = f"http://127.0.0.1:{free_port()}"
    assert "failed to send http request: " in actions.fail(*request(server, URL=nowhere))
    assert actions.out(*request(server, URL=nowhere, TolerateConnectionErrors=True)) == {
        "Payload": None, "Errors": ["ConnectionError"]}
    assert "deadline exceeded" in actions.fail(
        *request(server, URL=nowhere, RetryCount=9, RetryDelay=600000, Timeout=50))

    released = threading.Event()
    server.answer = lambda _: released.wait() and (200, "")
    assert "deadline exceeded" in actions.fail(*request(server, Timeout=50))
    released.set()

    with socket.create_server(("127.0.0.1", 0)) as silent:
        url = f"https://127.0.0.1:{silent.getsockname()[1]}"
        assert "deadline exceeded" in actions.fail(*request(server, URL=url, Timeout=50))

    # The time limit holds for the body too, once the head has come.
    server.answer = lambda _: (200, "abc", {"Content-Length": 100})
    assert actions.fail(*request(server, Timeout=300)) == (
        FAILURE + "failed to read response body: context deadline exceeded")


def test_a_connection_is_reused_only_under_the_same_certificate_check(hub, actions):
    with WebServer(tls=(hub.certificate, hub.key)) as server:
        connections = []
        server.verify_request = lambda _, address: not connections.append(address)
        for flag in "InsecureSkipVerify", "InSecureSkipVerify":
            assert actions.out(*request(server, **{flag: True}))["Status"] == 200
        assert len(connections) == 1
        assert "certificate" in actions.fail(*request(server))


def test_a_proxy_from_base_properties(hub, actions, server):
    port = free_port()
    configuration = hub.write("/tinyproxy.conf", f"Listen 127.0.0.1\nPort {port}\nBasicAuth bob sesame\n")
    hub.write("/var/opt/loomix/doverin/bases/office.basp", {"Properties": {
        "ProxyURL": f"127.0.0.1:{port}", "ProxyUsername": "bob",
        "ProxyPassword": actions.encrypt("sesame")}})

    with Process(["tinyproxy", "-d", "-c", configuration], hub.root / "tinyproxy.out", port):
        actions.run(*request(server, BaseProperty="office"))
        actions.run(*request(server))
    assert ["Via" in sent.headers for sent in server.requests] == [True, False]


def test_a_proxy_password_goes_to_the_proxy_as_it_is_and_into_no_error(actions, server):
    password = "sesame%41 :@+"
    login = {"ProxyUsername": "bob", "ProxyPassword": actions.encrypt(password)}
    actions.run(*request(server, ProxyURL=server.url, **login))
    assert server.requests[0].headers["Proxy-Authorization"] == (
        "Basic " + base64.b64encode(f"bob:{password}".encode()).decode())

    failure = actions.fail(*request(server, ProxyURL="htp://127.0.0.1", RetryCount=1, RetryDelay=0,
                                    Dump="logon", **login))
    assert "sesame" not in failure + actions.log()


def test_dumps_to_the_log_stop_at_binary_data(actions, server):
    server.answer = lambda _: (200, b"\x89PNG\r\n" + bytes(64) + b"\nthe rest")
    actions.run(*request(server, body="(default)", Dump="logwithbody"), payload="one\rtw\to\n")
    lines = re.findall(r"\] ([SR] .*?) *(?:\{.*)?$", actions.log(), re.MULTILINE)
    assert lines[0] == "S POST / HTTP/1.1"
    assert lines[lines.index("S one"):][:3] == ["S one", "S tw.o", "R HTTP/1.1 200 OK"]
    assert lines[-2:] == ["R .PNG", "R " + "." * 28 + "(binary cancelled)"]


def test_dumps_to_files(hub, actions, server):
    answer_in_turn(server, (503, "busy"), (200, "done"))
    run = actions.reply(*request(server, body="(default)", Dump="filewithbody", RetryCount=1,
                                 RetryDelay=0), payload="data")["id"]
    files = sorted(hub.path("/var/log/loomix/httpdump").iterdir())
    assert all(re.fullmatch(rf"\d{{8}}T\d{{6}}_[01]_{run}_[SR]", file.name) for file in files)
    assert sorted((file.name[-1], file.read_bytes().split(b"\r\n\r\n")[1]) for file in files) == [
        ("R", b"busy"), ("R", b"done"), ("S", b"data"), ("S", b"data")]


def test_a_dump_the_disk_has_no_room_for_fails_its_request_and_leaves_no_file(hub, actions, server):
    hub.env["VELMOR_DISK_ROOM"] = "100000"
    failure = actions.fail(*request(server, body="(default)", Dump="filewithbody"),
                           payload="x" * 300000)
    assert failure.startswith(FAILURE) and failure.endswith("insufficient storage"), failure
    assert not server.requests
    assert not list(hub.path("/var/log/loomix/httpdump").iterdir())

    actions.run(*request(server, body="(default)", Dump="filewithbody"), payload="x" * 1000)
    assert sorted(file.stat().st_size > 1000
                  for file in hub.path("/var/log/loomix/httpdump").iterdir()) == [False, True]
