"""The HTTP requests of components, against lighttpd and through tinyproxy."""

import json

import pytest

import support.lighttpd
from support.lighttpd import PASSWORD, USER
from support.process import Process, free_port
from support.web import WebServer


def fetch(hub, env=None, **request):
    return hub.run("web_rig", "fetch", json.dumps(request), env=env).stdout


@pytest.fixture
def lighttpd(hub):
    with support.lighttpd.lighttpd(hub) as url:
        yield url


@pytest.fixture
def tinyproxy(hub):
    """A proxy that wants a login, and lets every host under .invalid be `upstream`."""
    port = free_port()
    with WebServer(lambda request: (200, request.path)) as upstream:
        configuration = hub.write("/tinyproxy.conf", f"Listen 127.0.0.1\nPort {port}\n"
                                  f"BasicAuth bob sesame\n"
                                  f'Upstream http 127.0.0.1:{upstream.port} ".invalid"\n')
        with Process(["tinyproxy", "-d", "-c", configuration], hub.root / "tinyproxy.out", port):
            yield f"127.0.0.1:{port}"


@pytest.fixture
def secure_server(hub):
    with WebServer(lambda request: (200, "safe"), tls=(hub.certificate, hub.key)) as server:
        yield server


@pytest.mark.parametrize("scheme", ["basic", "digest"])
def test_answers_challenges(hub, lighttpd, scheme):
    request = {"Url": f"{lighttpd}/{scheme}/a b.txt?q=1,2", "Username": USER}
    assert fetch(hub, **request, Password=PASSWORD) == "200 secret"
    assert fetch(hub, **request, Password=PASSWORD, Method="POST", Body="x") == "200 secret"
    assert fetch(hub, **request, Password="wrong").startswith("401 ")


def test_trusts_the_systems_roots_or_the_platform_certificate(hub, secure_server):
    url = secure_server.url
    assert "certificate" in fetch(hub, Url=url)
    assert fetch(hub, Url=url, env={"SSL_CERT_FILE": str(hub.certificate)}) == "200 safe"
    assert fetch(hub, Url=url.replace("127.0.0.1", "localhost"), Trust="platform") == "200 safe"


def test_tunnels_through_a_fixed_proxy(hub, tinyproxy, secure_server):
    request = {"Url": secure_server.url, "Trust": "platform", "Proxy": tinyproxy}
    assert "407" in fetch(hub, **request)
    assert fetch(hub, **request, ProxyUsername="bob", ProxyPassword="sesame") == "200 safe"
    assert "Proxy-Authorization" not in secure_server.requests[0].headers


def test_follows_the_environment_except_to_the_loopback(hub, tinyproxy, secure_server):
    env = {"HTTP_PROXY": f"bob:sesame@{tinyproxy}", "HTTPS_PROXY": "127.0.0.1:1"}
    assert fetch(hub, env, Url="http://far.invalid/a") == "200 http://far.invalid:80/a"
    assert fetch(hub, env, Url=secure_server.url, Trust="platform") == "200 safe"
