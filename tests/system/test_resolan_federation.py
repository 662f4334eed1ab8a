"""The administration service's links with its outside peers: the maker's cloud account service
behind the hub's proxy, and the coordinators that a hub joins as a node."""

import json

import pytest

from support.cloud_account import CloudAccountService
from support.process import Process, free_port, wait_for
from support.web import WebServer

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


def hub_settings(hub):
    return json.loads(hub.path("/etc/loomix/marbeck/conf/wcm.config").read_text())


def test_a_hub_joins_and_leaves_a_coordinator_that_it_reaches_by_name_and_port(hub):
    hub.write("/etc/loomix/marbeck/conf/wcm.config", {"ServerId": "hub-7", "Custom": [1]})
    hub.write("/host-root/etc/hostname", "kitchen\n")
    status = {"code": 409}

    def coordinator(request):
        return status["code"], "known already" if status["code"] != 200 else {"id": 1}

    with WebServer(coordinator, tls=(hub.certificate, hub.key)) as main:
        hub.start("resolan")
        admin = admin_session(hub)
        missing = admin.post("/api/registerNodeToMain", json={"hubPassword": "x"})
        assert missing.status_code == 400
        assert missing.json().startswith("invalid request parameters, ")
        assert admin.post("/api/unregisterNodeFromMain").json() == "success"

        host = f"127.0.0.1:{main.port}"
        refused = admin.post("/api/registerNodeToMain", json={"coordinatorHost": host})
        assert (refused.status_code, refused.json()) == (500, "internal server error")
        assert "Coordinator" not in hub_settings(hub)
        wait_for(lambda: "coordinator /api/registerNode error, 409 known already"
                 in hub.log("coordinator"), "the refusal in the log")

        status["code"] = 200
        joined = admin.post("/api/registerNodeToMain", json={"coordinatorHost": host})
        assert (joined.status_code, joined.json()) == (200, "success")
        sent = main.requests[-1].json()
        assert list(sent) == ["accessToken", "name", "vssId", "host", "hubAccountPassword",
                              "LoomixVersion"]
        # The port in the host makes the probe of the route fail: the name is the host.
        assert (sent["name"], sent["vssId"], sent["host"]) == ("kitchen", "hub-7", "kitchen.local")
        assert len(sent["hubAccountPassword"]) == 32 and sent["hubAccountPassword"].isalnum()
        settings = hub_settings(hub)
        assert settings["Coordinator"]["Host"] == f"https://{host}/"
        assert sent["hubAccountPassword"] not in json.dumps(settings)
        assert settings["Custom"] == [1]
        assert admin.get("/api/canInitializeCoordinator").json()["registeredHost"] == host
        control = json.loads(hub.path("/etc/loomix/marbeck/conf/config.json").read_text())
        assert control["Auth"]["UseExternalAuth"] is True

    # The coordinator is gone: leaving it still clears the link, and says that it failed.
    gone = admin.post("/api/unregisterNodeFromMain")
    assert (gone.status_code, gone.json()) == (500, "internal server error")
    assert hub_settings(hub)["Coordinator"] == {"Host": "", "Password": ""}
    assert admin.get("/api/canInitializeCoordinator").json()["registeredHost"] == ""

