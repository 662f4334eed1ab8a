"""The control manager as a process: its files, listeners, client certificates and stop."""

import json
import subprocess
import threading

import pytest
import requests

from support.bus import BusClient
from support.control import AREAS, expect, failure, make_area
from support.hub import Api, memory_factor
from support.process import free_port
from support.web import WebServer

CONFIG = "/etc/loomix/marbeck/conf/config.json"
SETTINGS = "/etc/loomix/marbeck/conf/wcm.config"
AUTH = "/internal/settings/auth"


def test_identity_and_layout_outlive_a_restart(hub):
    marbeck = hub.start("marbeck")
    area = make_area(hub.api("marbeck"), DisplayName="Porch")
    settings = hub.path(SETTINGS).read_text()

    assert marbeck.stop() == 0
    assert hub.log("marbeck").endswith("Control Manager stopped\n")

    hub.start("marbeck")
    assert expect(hub.api("marbeck").get(AREAS)) == [area]
    assert hub.path(SETTINGS).read_text() == settings


def test_it_is_the_broker_of_the_message_bus(hub):
    hub.start("marbeck")
    with BusClient(hub) as listener, BusClient(hub) as speaker:
        listener.subscribe("door")
        speaker.publish("door", body=b"open")
        assert listener.receive().body == b"open"


def test_a_message_that_would_decode_to_a_huge_head_is_refused_cheaply(hub):
    marbeck = hub.start("marbeck")
    with BusClient(hub) as listener, BusClient(hub, "hostile") as hostile:
        listener.subscribe("door")
        before = marbeck.peak_megabytes()
        with hostile.open() as stream:
            # A head that declares the largest array, and then sixteen million elements of nil.
            stream.write(b"\xdd\xff\xff\xff\xff" + b"\xc0" * 16_000_000)
        marbeck.wait_for(lambda: "hostile: failed to new reader" in hub.log("marbeck"), "refusal")
        assert marbeck.peak_megabytes() - before < 20 * memory_factor()

        hostile.publish("door", body=b"open")
        assert listener.receive().body == b"open"


@pytest.mark.parametrize("path, content, message", [
    (SETTINGS, {"Maintenance": {"StartTimeHour": "three"}}, "failed to init from"),
    ("/var/opt/loomix/marbeck/db/layout.db", "no database" * 20, "unable to connect to database"),
])
def test_a_damaged_file_ends_the_start_and_is_left_alone(hub, path, content, message):
    damaged = hub.write(path, content)
    before = damaged.read_bytes()

    assert hub.run("marbeck").returncode == 1
    assert message in hub.log("marbeck")
    assert damaged.read_bytes() == before


def test_the_file_of_the_environment_applies_despite_a_wrong_member(hub):
    port = free_port()
    hub.write(CONFIG, {"Listen": {"HttpsPort": 1}})
    hub.write(CONFIG.replace(".json", ".dev.json"),
              {"Db": {"Path": 7}, "listen": {"HttpOn": True, "HttpPort": port}})
    marbeck = hub.start("marbeck", env={"ENV": "dev"})

    assert "UJSON error: " in marbeck.output()
    assert expect(Api(f"http://127.0.0.1:{port}", hub.certificate).get(AREAS)) == []
    assert expect(hub.api("marbeck").get(AREAS)) == []


def test_the_authentication_flag_is_merged_into_the_configuration(hub, control):
    assert control.put(AUTH, json={"UseCoordinatorAuth": True}).status_code == 500
    assert control.get(AUTH).text == '{"UseCoordinatorAuth":false}\n'

    config = hub.write(CONFIG, {"Listen": {"HttpPort": 29280}})
    assert expect(control.put(AUTH, json={"UseCoordinatorAuth": True}))["UseCoordinatorAuth"]
    assert expect(control.put(AUTH, json={}))["UseCoordinatorAuth"]
    assert config.read_text() == json.dumps(
        {"Auth": {"UseExternalAuth": True}, "Listen": {"HttpPort": 29280}}, indent=4)
    assert failure(control.put(AUTH, json={"UseCoordinatorAuth": "yes"})) == (
        400, 'body contains an invalid string value for the "UseCoordinatorAuth" field')


def test_the_internal_routes_answer_only_the_hubs_own_programs(hub, control):
    hub.write(CONFIG, {})
    # As the administration service relays a client of another machine.
    relayed = {"X-Forwarded-For": "192.0.2.7"}
    attempts = [("GET", AUTH, None), ("PUT", AUTH, {"UseCoordinatorAuth": True}),
                ("POST", "/internal/adminmail", {"Subject": "s", "Body": "b"})]
    for method, path, body in attempts:
        assert failure(control.request(method, path, json=body, headers=relayed)) == (
            403, "only the hub's own programs may call this")
    assert expect(control.get(AUTH)) == {"UseCoordinatorAuth": False}
    assert json.loads(hub.path(CONFIG).read_text()) == {}
    assert expect(control.get(AREAS, headers=relayed)) == []


def test_unknown_paths_methods_and_origins(control):
    origin = "https://localhost:3000"
    assert control.get("/health").text == "404 page not found\n"
    assert control.get(AREAS + "/").status_code == 404
    assert control.options(AREAS).status_code == 405

    preflight = control.options(
        AREAS, headers={"Origin": origin, "Access-Control-Request-Method": "PATCH"})
    refusal = control.get(AREAS + "/none", headers={"Origin": origin})
    stranger = control.get(AREAS, headers={"Origin": "https://example.com"})
    assert [(reply.status_code, reply.headers.get("Access-Control-Allow-Origin"))
            for reply in (preflight, refusal, stranger)] == [
                (200, origin), (404, origin), (200, None)]


def test_a_change_that_a_page_of_another_site_sends_is_refused(control):
    body = json.dumps({"DisplayName": "Porch"})
    for page in ({"Origin": "https://example.com"}, {"Sec-Fetch-Site": "cross-site"},
                 {"Referer": "http://192.0.2.7/form.html"}):
        assert failure(control.post(AREAS, data=body, headers=page)) == (
            403, "cross-site request refused")
    assert expect(control.get(AREAS, headers={"Origin": "https://example.com"})) == []

    # The development pages, the control manager's own address, a relay of this host, which has
    # checked its clients, and programs, which name no page.
    own = control.base.replace("https://", "HTTPS://")
    allowed = [{"Origin": "http://localhost:3000"}, {"Origin": own},
               {"Origin": "https://example.com", "X-Forwarded-For": "192.0.2.7"}, {}]
    assert [control.post(AREAS, data=body, headers=page).status_code for page in allowed] == [
        201] * len(allowed)


def make_certificate(folder, name):
    pair = str(folder / f"{name}.crt"), str(folder / f"{name}.key")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:P-256", "-nodes", "-subj", f"/CN={name}",
                    "-out", pair[0], "-keyout", pair[1]], check=True, capture_output=True)
    return pair


@pytest.mark.parametrize("folder_is_named", [True, False])
def test_client_certificates_are_demanded(hub, tmp_path, folder_is_named):
    known, stranger = make_certificate(tmp_path, "known"), make_certificate(tmp_path, "stranger")
    hub.write("/etc/loomix/clientcert/deep/any-name", (tmp_path / "known.crt").read_text())
    folder = {} if folder_is_named else {"CertPath": ""}
    hub.write(CONFIG, {"Client": {"UseClientCertificates": True, **folder}})
    hub.start("marbeck")

    def is_served(certificate):
        try:
            return hub.api("marbeck").get(AUTH, cert=certificate).ok
        except requests.ConnectionError:
            return False

    assert [is_served(each) for each in (known, stranger, None)] == [folder_is_named, False, False]


def test_a_manager_that_hangs_does_not_hold_up_the_stop(hub):
    released = threading.Event()

    def hang(_):
        released.wait()
        return 200, []

    with WebServer.instead_of(hub, "tollick", hang) as tollick:
        marbeck = hub.start("marbeck")
        tollick.wait_for_requests()  # The search for orphaned bindings.
        status = marbeck.stop()
        released.set()

    assert status == 0
    assert hub.log("marbeck").endswith("Control Manager stopped\n")
