"""The administration service's links with its outside peers: the maker's cloud account service
behind the hub's proxy, and the coordinators that a hub joins as a node."""

import json

import pytest

from support.cloud_account import CloudAccountService
from support.process import Process, free_port, wait_for

from test_resolan_users import secret, web_login


@pytest.fixture
def tinyproxy(hub):
    """The hub's proxy; its output names every tunnel that it opens."""
    port = free_port()
    configuration = hub.write("/tinyproxy.conf", f"Listen 127.0.0.1\nPort {port}\nLogLevel Connect\n")
    with Process(["tinyproxy", "-d", "-c", configuration], hub.root / "tinyproxy.out", port) as proxy:
        yield proxy, port


def admin_session(hub):
    session = hub.api("resolan")
    assert web_login(session, "velmor", secret(hub, "admin.conf", "AdminPassword"))["code"] == 200
    return session


def test_the_cloud_account_goes_through_the_hubs_proxy_and_makes_hosted_servers(hub, tinyproxy):
    proxy, port = tinyproxy
    hub.write("/var/opt/loomix/conf/proxy.conf", {"Properties": {
        "HTTPSProxyEnable": True, "HTTPSProxyURL": f"127.0.0.1:{port}"}})
    with CloudAccountService(hub) as cloud:
        hub.start("resolan", env={"VELMOR_COM_URL": cloud.url, "SSL_CERT_FILE": str(hub.certificate)})
        admin = admin_session(hub)
        stored = admin.post("/api/setVelmorComAccount", json={
            "userName": cloud.user, "password": cloud.password}).json()
        assert stored["response"][0]["isValid"] is True, stored

        available = admin.get("/api/dedicatedserver/available", params={"contractNo": "c-1"}).json()
        assert (available["code"], available["response"]) == (
            200, {"success": True, "code": 200, "data": "contract c-1"})
        # A session that the service has forgotten is opened again once, behind the proxy too.
        cloud.expire()
        created = admin.post("/api/dedicatedserver/create", json={
            "contractNo": "c-1", "subdomain": "acme",
            "coordAdmin": {"userName": "boss", "password": "boss-pass"}}).json()
        assert created["code"] == 200, created
        (server,) = created["response"]
        assert (server["Subdomain"], server["IPAddr"], server["OwnerName"], server["EstablishedAt"]
                ) == ("acme", "192.0.2.10", "boss", None)
        sent = json.loads(cloud.requests[-1].body)
        assert sent["velmorCom"] == {"userName": cloud.user, "password": cloud.password,
                                     "encpwd": "", "velmorVersion": "6"}

        paths = [request.path for request in cloud.requests]
        assert paths.count("/logout") == 2 and paths.count("/login") == 2, paths
        # Connections are kept: one tunnel for the logouts, one for the rest.
        wait_for(lambda: proxy.output().count(f"CONNECT {cloud.host}:{cloud.server.port}") >= 2,
                 "the tunnels of the logouts and of the session")

        refused = admin.post("/api/dedicatedserver/create", data="{")
        assert refused.status_code == 400
        with hub.api("resolan") as stranger:
            assert stranger.get("/api/dedicatedserver/available").json()["code"] == 401
