"""The administration service's links with its outside peers: the maker's cloud account service
behind the hub's proxy, and the coordinators that a hub joins as a node."""

import base64
import datetime
import io
import json
import socket
import threading
import time
import zipfile

import pytest
import requests
from cryptography.hazmat.primitives.ciphers.aead import AESGCM

from support.cloud_account import CloudAccountService
from support.federation import Federation, log_in_as_administrator
from support.hub import faked_clock
from support.process import PATIENCE, Process, free_port, wait_for
from support.relay import Relay
from support.web import WebServer

from test_resolan_users import encrypt_for_web_login

pytestmark = pytest.mark.coordinator_stores


@pytest.fixture
def tinyproxy(hub):
    """The hub's proxy; its output names every tunnel that it opens."""
    port = free_port()
    configuration = hub.write("/tinyproxy.conf", f"Listen 127.0.0.1\nPort {port}\nLogLevel Connect\n")
    with Process(["tinyproxy", "-d", "-c", configuration], hub.root / "tinyproxy.out", port) as proxy:
        yield proxy, port


def test_the_cloud_account_goes_through_the_hubs_proxy_and_makes_hosted_servers(hub, tinyproxy):
    proxy, port = tinyproxy
    hub.write("/var/opt/loomix/conf/proxy.conf", {"Properties": {
        "HTTPSProxyEnable": True, "HTTPSProxyURL": f"127.0.0.1:{port}"}})
    with CloudAccountService(hub) as cloud:
        hub.start("resolan", env={"VELMOR_COM_URL": cloud.url, "SSL_CERT_FILE": str(hub.certificate)})
        admin = log_in_as_administrator(hub)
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


def restart_resolan(hub, env=None):
    """Stops the administration service, the last program started, and starts it again."""
    hub.processes.pop().stop()
    hub.start("resolan", env=env)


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
        admin = log_in_as_administrator(hub)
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



def test_a_hub_joins_a_real_coordinator_signs_its_users_in_there_and_leaves_it(hub):
    with Federation(hub) as federation:
        coordinator = federation.start_coordinator()
        coordinator.post("/api/createUser", json={
            "userName": "kim", "password": "kim-pass1", "firstName": "Kim"})
        hub_id = federation.start_hub()

        joined = federation.join(password="hub-pass-1")
        assert (joined.status_code, joined.json()) == (200, "success")
        (listed,) = coordinator.get("/api/getTrustedServerList").json()
        assert (listed["vssId"], listed["name"], listed["host"]) == (hub_id, "kitchen",
                                                                     "kitchen.local")
        assert listed["hubAccountId"]
        settings = federation.settings()
        assert settings["Coordinator"]["Host"] == f"https://{federation.coordinator_host}/"
        assert "hub-pass-1" not in json.dumps(settings)
        assert federation.restarts() == 1
        # The control manager, started again as its container would be, reaches the coordinator
        # under the hub account.
        federation.restart_control_manager()
        tested = hub.api("marbeck").put("/api/settings/coordinator/test")
        assert (tested.status_code, tested.json()) == (200, "OK")
        # The hub account opens with the password that the hub chose.
        with federation.coordinator.api("resolan") as account:
            answer = account.post("/api/login", json={
                "userName": hub_id, "password": "hub-pass-1", "vssId": hub_id}).json()
            assert answer["code"] == 200, answer

        # The node now signs people in with their main coordinator's credentials.
        with hub.api("resolan") as person:
            admitted = person.post("/api/login", json={
                "userName": "kim", "encpwd": encrypt_for_web_login(hub, "kim-pass1")}).json()
            assert admitted["code"] == 200, admitted

        left = federation.leave()
        assert (left.status_code, left.json()) == (200, "success")
        assert coordinator.get("/api/getTrustedServerList").json() in ([], None)
        assert federation.settings()["Coordinator"] == {"Host": "", "Password": ""}

        # Leaving a coordinator that is down clears the link all the same.
        assert federation.join().status_code == 200
        federation.coordinator.processes[-1].stop()
        gone = federation.leave()
        assert (gone.status_code, gone.json()) == (500, "internal server error")
        assert federation.settings()["Coordinator"] == {"Host": "", "Password": ""}
        assert federation.restarts() == 4


def decrypt_with_platform_key(hub, sealed):
    key = base64.b64decode(hub.secret("hub.conf", "PlatformKey"))
    raw = base64.b64decode(sealed)
    return AESGCM(key).decrypt(raw[:12], raw[12:], None).decode()


def test_the_control_manager_is_started_again_when_the_client_that_joined_has_gone(hub):
    with Federation(hub) as federation:
        go, started = hub.root / "go", hub.root / "started"
        # The container's start lasts until the client has given up.
        federation.host.add("docker", f'[ "$1" != start ] || {{ while [ ! -e {go} ]; do '
                                      f'sleep 0.05; done; touch {started}; }}')
        federation.start_coordinator()
        federation.start_hub()
        # The client leaves while the start waits, however long the joining took to reach it.
        with pytest.raises(requests.exceptions.ReadTimeout):
            federation.admin.post("/api/registerNodeToMain", timeout=10,
                                  json={"coordinatorHost": federation.coordinator_host})
        assert ["stop", "loomix-com-1"] in federation.host.calls("docker")
        go.touch()
        wait_for(started.exists, "the control manager's container started again")
        assert federation.host.calls("docker") == [["stop", "loomix-com-1"],
                                                   ["start", "loomix-com-1"]]


def test_a_join_that_its_client_leaves_after_the_main_coordinator_took_it_is_kept(hub):
    """The main coordinator keeps the hub with the password that the hub chose: a hub that did not
    keep the link too, because its client had gone, had every later join refused "already
    exists"."""
    with Federation(hub) as federation:
        federation.start_coordinator()
        federation.start_hub()
        log = federation.coordinator.path("/resolan.out")
        # The main coordinator's reply waits once it has read the hub's request.
        with Relay(federation.coordinator.ports["resolan"],
                   hold_replies=lambda: '"accessToken"' in log.read_text()) as relay:
            host = f"127.0.0.1:{relay.port}"
            with pytest.raises(requests.exceptions.ReadTimeout):
                federation.admin.post("/api/registerNodeToMain", timeout=2,
                                      json={"coordinatorHost": host})
            # On a slow machine the reply may come only after the client has left.
            wait_for(relay.holding, "the main coordinator's reply")
            relay.release()
            wait_for(lambda: federation.settings()["Coordinator"]["Host"] == f"https://{host}/",
                     "the hub's link")
        (taken,) = federation.coordinator_admin.get("/api/getTrustedServerList").json()
        assert taken["vssId"] == federation.hub_id()


def test_a_leave_that_its_client_gives_up_still_reaches_the_main_coordinator(hub):
    """The hub clears its link whatever the main coordinator answers: a leave that ended with its
    client before the main coordinator heard of it left the main coordinator holding a hub that
    had gone, and refusing its next join "already exists"."""
    with Federation(hub) as federation:
        federation.start_coordinator()
        federation.start_hub()
        holding = threading.Event()
        # Once held, the main coordinator's side of a new connection waits, its handshake too.
        with Relay(federation.coordinator.ports["resolan"], hold_replies=holding.is_set) as relay:
            host = f"127.0.0.1:{relay.port}"
            joined = federation.admin.post("/api/registerNodeToMain", timeout=PATIENCE,
                                           json={"coordinatorHost": host})
            assert (joined.status_code, joined.json()) == (200, "success")
            holding.set()
            with pytest.raises(requests.exceptions.ReadTimeout):
                federation.admin.post("/api/unregisterNodeFromMain", timeout=2)
            assert relay.holding()
            relay.release()
            wait_for(lambda: federation.coordinator_admin.get(
                "/api/getTrustedServerList").json() in ([], None), "the main coordinator's leave")
            wait_for(lambda: federation.settings()["Coordinator"] == {"Host": "", "Password": ""},
                     "the hub's leave")


@pytest.mark.parametrize("role, domain", [("node", None), ("main", None), ("node", "hub.example")])
def test_the_service_keeps_its_own_hub_among_the_managed_hubs(hub, role, domain):
    hub.write("/host-root/etc/hostname", "kitchen\n")
    hub.write("/var/opt/loomix/resolan/resolan.dat", {"coordinatorRole": role, "acmeDomain": domain})
    hub.start("marbeck")
    wait_for(lambda: hub.path("/etc/loomix/marbeck/conf/wcm.config").exists(), "the hub's ID")
    hub_id = hub_settings(hub)["ServerId"]
    hub.start("resolan")
    admin = log_in_as_administrator(hub)

    (own,) = admin.get("/api/getTrustedServerList").json()
    # The domain of the ACME certificate names the hub, and is its host.
    assert (own["vssId"], own["name"]) == (hub_id, domain or "kitchen")
    if domain:
        assert own["host"] == domain
    assert own["hubAccountId"] and "needActivatedUntil" not in own
    if role == "node":
        # Every minute, and once at the start, the local control manager's figures are kept.
        def status():
            (entry,) = admin.get("/api/getTrustedServerList").json()
            return entry["severStatus"]
        reported = wait_for(lambda: (status() or {}).get("updateTime") and status(),
                            "the own hub's status")
        assert reported["usedStorage"] > 0
        assert "Coordinator" not in hub_settings(hub) or not hub_settings(hub)["Coordinator"]["Host"]
    else:
        # A main coordinator hears its own hub under the hub account, on its own port.
        link = hub_settings(hub)["Coordinator"]
        assert link["Host"] == f"https://localhost:{hub.ports['resolan']}/"
        password = decrypt_with_platform_key(hub, link["Password"])
        with hub.api("resolan") as account:
            answer = account.post("/api/login", json={
                "userName": hub_id, "password": password, "vssId": hub_id}).json()
            assert answer["code"] == 200, answer

    # Nothing changed: a second start keeps the record and writes nothing.
    before = own["id"]
    restart_resolan(hub)
    admin = log_in_as_administrator(hub)
    (again,) = admin.get("/api/getTrustedServerList").json()
    assert again["id"] == before


def test_a_new_host_name_of_the_own_hub_reaches_the_cloud_account_service(hub):
    hub.write("/host-root/etc/hostname", "kitchen\n")
    hub.start("marbeck")
    wait_for(lambda: hub.path("/etc/loomix/marbeck/conf/wcm.config").exists(), "the hub's ID")
    with CloudAccountService(hub) as cloud:
        env = {"VELMOR_COM_URL": cloud.url, "SSL_CERT_FILE": str(hub.certificate)}
        hub.start("resolan", env=env)
        admin = log_in_as_administrator(hub)
        assert admin.post("/api/setVelmorComAccount", json={
            "userName": cloud.user, "password": cloud.password}).json()["response"][0]["isValid"]
        hub.write("/host-root/etc/hostname", "pantry\n")
        restart_resolan(hub, env)
        assert cloud.hostnames == [{"loomixId": hub_settings(hub)["ServerId"], "hostname": "pantry"}]
        (own,) = log_in_as_administrator(hub).get("/api/getTrustedServerList").json()
        assert own["name"] == "pantry"


def test_a_node_reaches_its_main_coordinator_through_the_hubs_proxy(hub, tinyproxy):
    proxy, port = tinyproxy
    hub.write("/var/opt/loomix/conf/proxy.conf", {"Properties": {
        "HTTPSProxyEnable": True, "HTTPSProxyURL": f"127.0.0.1:{port}"}})
    with Federation(hub) as federation:
        coordinator = federation.start_coordinator()
        coordinator.post("/api/createUser", json={"userName": "kim", "password": "kim-pass1"})
        federation.start_hub()
        # By the machine's name, which the loopback exemption of proxies does not cover.
        main = f"{socket.gethostname()}:{federation.coordinator.ports['resolan']}"
        joined = federation.admin.post("/api/registerNodeToMain", json={"coordinatorHost": main})
        assert joined.status_code == 200, joined.text
        with hub.api("resolan") as person:
            admitted = person.post("/api/login", json={
                "userName": "kim", "encpwd": encrypt_for_web_login(hub, "kim-pass1")}).json()
            assert admitted["code"] == 200, admitted
        wait_for(lambda: proxy.output().count(f"CONNECT {main}") >= 2,
                 "the tunnels of the registration and of the login")


def envelope(reply):
    body = reply.json()
    assert (reply.status_code, body["code"]) == (200, 200), body
    return body["response"]


def test_a_node_answers_files_models_sensor_data_and_tokens_from_its_main_coordinator(hub):
    with Federation(hub) as federation:
        main_admin = federation.start_coordinator()
        people = {"kim": "kim-pass1", "lee": "lee-pass1"}
        for name, password in people.items():
            made = main_admin.post("/api/createUser", json={"userName": name, "password": password})
            assert made.json()["code"] == 200, made.text
        # The main coordinator holds a model; the node holds one of its own that nobody asks for.
        package = io.BytesIO()
        with zipfile.ZipFile(package, "w", zipfile.ZIP_DEFLATED) as members:
            members.writestr("settings.config", json.dumps(
                {"KeyName": "people", "Version": 2, "Engine": "TensorFlowLite"}))
            members.writestr("people.tflite", b"\x00model bytes")
        federation.coordinator.path("/var/opt/coordinator/model").mkdir(parents=True, exist_ok=True)
        federation.coordinator.path("/var/opt/coordinator/model/people.2.zip").write_bytes(
            package.getvalue())
        hub.write("/var/opt/coordinator/model/node-only.zip", "package")
        hub_id = federation.start_hub()
        assert federation.join(password="hub-pass-1").status_code == 200

        # Sensor rows of the hub, as its hub account writes them at the main coordinator.
        with federation.coordinator.api("resolan") as account:
            assert account.post("/api/login", json={
                "userName": hub_id, "password": "hub-pass-1", "vssId": hub_id}).json()["code"] == 200
            rows = [{"hubId": hub_id, "rowId": number, "areaId": "area", "layerId": "layer",
                     "kindId": "kind", "timestamp": f"2024-05-01T12:00:0{number}Z",
                     "data": str(20 + number)} for number in (1, 2)]
            assert envelope(account.post("/api/upsertSensorData", json=rows)) == 2

        # Both people sign in at the node at once with their main coordinator's credentials, and
        # each one's requests run as that person there.
        sessions = {}
        for name, password in people.items():
            session = hub.api("resolan")
            admitted = session.post("/api/login", json={
                "userName": name, "encpwd": encrypt_for_web_login(hub, password)}).json()
            assert admitted["code"] == 200, admitted
            sessions[name] = session
        # Kim's upload is larger than what the node keeps in memory for a repeat; the query of
        # a forwarded request stays behind.
        contents = {"kim": b"kim's notes\n" * 200_000, "lee": b"lee's notes"}
        for name, session in sessions.items():
            (item,) = envelope(session.post(
                "/api/uploadFile?ignored=1",
                data={"filePath": "docs/", "fileName": f"{name}.txt", "mimeType": "text/plain"},
                files={"fileContent": ("ignored", contents[name])}))
            assert (item["fileName"], item["fileSize"]) == (f"{name}.txt", len(contents[name]))
        for name, session in sessions.items():
            listed = envelope(session.post("/api/listFile", json={"filePath": "/docs"}))
            assert [entry["fileName"] for entry in listed] == [f"{name}.txt"], name
        # The files are the main coordinator's, under their owners; the node keeps none.
        for name, password in people.items():
            with federation.coordinator.api("resolan") as direct:
                assert direct.post("/api/login", json={
                    "userName": name, "password": password}).json()["code"] == 200
                listed = envelope(direct.post("/api/listFile", json={"filePath": "/docs"}))
                assert [entry["fileName"] for entry in listed] == [f"{name}.txt"]
        stored = [path.read_bytes()
                  for path in federation.coordinator.path("/var/opt/coordinator").glob("**/*.txt")]
        assert sorted(stored) == sorted(contents.values())
        assert not list(hub.path("/var/opt/coordinator").glob("**/*.txt"))

        kim = sessions["kim"]
        # The main coordinator's list fails while its control manager is down, and so does the
        # node's, where it showed no models at all.
        failed = kim.get("/api/listLocalModels").json()
        assert (failed["code"], failed["message"]) == (500, "internal server error"), failed
        federation.coordinator.start("marbeck", env={"SSL_CERT_FILE": str(federation.certificate)})
        models = envelope(kim.get("/api/listLocalModels"))
        assert [(model["name"], model["version"], model["source"], model["deployed"])
                for model in models] == [("people", 2, "local", False)]
        # Deployed on the node's own hub from the main coordinator's package, the model is
        # marked so in the node's list.
        with WebServer.instead_of(hub, "pellory", lambda request: (200, [])):
            assert envelope(kim.post("/api/deployInfModel", json={"name": "people", "version": 2})) is None
        models = envelope(kim.get("/api/listLocalModels"))
        assert [(model["name"], model["version"], model["deployed"]) for model in models] == [
            ("people", 2, True)]

        query = {"hubId": hub_id, "areaId": "area", "layerId": "layer", "deviceIds": [""],
                 "from": "2024-05-01T00:00:00Z", "to": "2024-05-02T00:00:00Z"}
        through_node = kim.post("/api/querySensorData", json=query).json()
        at_main = main_admin.post("/api/querySensorData", json=query).json()
        # Each answer is dated when it is made.
        assert through_node.pop("date") and at_main.pop("date")
        assert through_node == at_main and through_node["dataCount"] == 2, through_node
        (area,) = through_node["response"]
        assert [point["d"] for point in area["layers"][0]["devices"][0]["data"]] == ["21", "22"]

        # A token that the main coordinator holds opens the node's public routes too.
        made = main_admin.post("/api/user/tokens", json={"displayName": "ci", "expiry": 0}).json()
        token = made["response"]["token"]
        with hub.api("resolan") as program:
            opened = program.get("/public/v1/actions", headers={"Authorization": "Bearer " + token})
            assert opened.status_code != 401, opened.text
            wrong = program.get("/public/v1/actions",
                                headers={"Authorization": "Bearer " + token.upper()})
            assert wrong.status_code == 401

        # Without a session at the node nothing is forwarded.
        with hub.api("resolan") as stranger:
            refused = stranger.post("/api/listFile", json={"filePath": "/docs"}).json()
            assert (refused["code"], refused["message"]) == (401, "Not logged in")


def test_a_nodes_own_users_never_share_their_files_at_the_main_coordinator_as_its_hub(hub):
    with Federation(hub) as federation:
        federation.start_coordinator()
        federation.start_hub()
        assert federation.join(password="hub-pass-1").status_code == 200
        users = {}
        for name in ("user-a", "user-b"):
            made = federation.admin.post("/api/createUser", json={
                "userName": name, "password": f"{name}-pass1", "role": "normal"}).json()
            assert made["code"] == 200, made
            session = hub.api("resolan")
            signed = session.post("/api/webLogin", json={
                "userName": name, "password": f"{name}-pass1"}).json()
            assert signed["code"] == 200, signed
            users[name] = session

        # Users of the node alone have no session at the main coordinator, which refuses their
        # own files; the hub account does not stand in for them.
        uploaded = users["user-a"].post(
            "/api/uploadFile", data={"filePath": "mine", "fileName": "diary.txt",
                                     "mimeType": "text/plain"},
            files={"fileContent": ("diary.txt", b"dear diary")}).json()
        assert (uploaded["code"], uploaded["message"]) == (401, "Not logged in"), uploaded
        named = {"filePath": "mine", "fileName": "diary.txt"}
        for route, body in [("/api/listFile", {"filePath": "mine"}),
                            ("/api/getDownloadPath", named), ("/api/deleteUploadFile", named)]:
            refused = users["user-b"].post(route, json=body).json()
            assert (refused["code"], refused["message"]) == (401, "Not logged in"), route
        # An upload makes its sender the owner there, so it never goes as the hub either.
        shared = users["user-a"].post(
            "/api/uploadOrganizationFile", data={"filePath": "team", "fileName": "plan.txt",
                                                 "mimeType": "text/plain"},
            files={"fileContent": ("plan.txt", b"the plan")}).json()
        assert (shared["code"], shared["message"]) == (401, "Not logged in"), shared
        assert not list(federation.coordinator.path("/var/opt/coordinator").glob("**/*.txt"))
        # The organisation's files are still the main coordinator's, reached as the hub.
        listed = users["user-b"].post("/api/listOrganizationFile", json={"filePath": "/"}).json()
        assert listed["code"] == 200, listed


def test_a_hub_status_that_waits_for_the_control_manager_holds_no_stop(hub, tmp_path):
    # The hub's status is gathered every minute from its control manager, which may take its
    # minute to answer; a stop of the service meanwhile must not wait for that answer.
    clock = tmp_path / "clock"
    now = datetime.datetime.now(datetime.timezone.utc)
    clock.write_text(f"@{now:%Y-%m-%d %H:%M:%S}")
    environment = {**faked_clock(f"{now:%Y-%m-%d %H:%M:%S}"), "FAKETIME_NO_CACHE": "1",
                   "FAKETIME_TIMESTAMP_FILE": str(clock)}
    del environment["FAKETIME"]
    with Federation(hub) as federation:
        federation.start_hub(**environment)
        federation.control.stop()
        hub.processes.remove(federation.control)
        release = threading.Event()

        def hang(request):
            release.wait(PATIENCE)
            return 200, {}

        with WebServer.instead_of(hub, "marbeck", hang) as control:
            (service,) = [process for process in hub.processes if process.name == "resolan"]
            # A minute on, and the status is due.
            clock.write_text(f"@{now + datetime.timedelta(seconds=61):%Y-%m-%d %H:%M:%S}")
            wait_for(lambda: any(request.path == "/api/loomixinfo/coordStatus"
                                 for request in control.requests), "the status request")
            began = time.monotonic()
            service.stop()
            stopped = time.monotonic() - began
            hub.processes.remove(service)
            release.set()
    assert stopped < 5, f"the stop took {stopped:.1f} s"
