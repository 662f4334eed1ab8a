"""The programs that call peers, as the walks of their routes under a peer's faults start them
(tests/system/test_peer_failures.py, test_writes_after_waits.py), and what those walks share: the
routes that they leave out, the values of path variables and the bodies of the routes that need
one to reach their peer, sending, and the calls that the programs' HTTP client recorded."""

import contextlib
import time

import requests

from support.cloud_account import CloudAccountService
from support.daemons import ferrodin, lumbrack, tollick, wembrel
from support.federation import Federation
from support.mqtt import WEBHOOK_STRING, MqttManager
from support.resolan import admin_session
from support.walk import succeeded
from support.web import WebServer


@contextlib.contextmanager
def marbeck(hub):
    hub.start("marbeck")
    yield hub.api("marbeck")


# The custom path of a webhook endpoint with a binding, where the walk sends the route of the
# webhooks' senders, so that each call posts a reading to the trigger manager.
WEBHOOK = "walkhook"
VALUES = {"sandrow": {"path": WEBHOOK}}

# The organisation's cloud account, which the stand-in of the cloud account service takes.
CLOUD_ACCOUNT = {"userName": "ann@cloud", "password": "cloud-pass"}

# A person whom the main coordinator of a node admits.
MAIN_PERSON = {"userName": "kim", "password": "kim-pass1"}

# The bodies of the routes that reach their peer only with one; the others are sent {}.
BODIES = {"resolan": {
    "POST /api/webLogin": CLOUD_ACCOUNT,
    "POST /api/setVelmorComAccount": CLOUD_ACCOUNT,
    "POST /api/getModelItemPath": {"fileName": "people"},
    "POST /api/downloadRemoteModel": {"name": "people"},
    "POST /api/installCoordinatorACMECert": {"domain": "walker.example"},
}, "resolan-node": {"POST /api/webLogin": MAIN_PERSON}}


@contextlib.contextmanager
def sandrow(hub):
    manager = MqttManager(hub)
    endpoint = manager.create("/webhook/endpoints", CustomPath=WEBHOOK, PayloadFormat="plaintext")
    manager.bind("walk", endpoint, WEBHOOK_STRING)
    yield manager.api


@contextlib.contextmanager
def resolan(hub):
    """The administration service with the organisation's cloud account, at a stand-in of the cloud
    account service, so that the web login of its owner, the account's change and the model lists
    and downloads call the cloud. The account is set, through the cloud's login, before the service
    starts with the faults, so that it starts with the account kept. Its ACME authority is one of
    the loopback that knows no directory, so that a certificate's order reaches its peer and goes
    no further than this host."""
    with CloudAccountService(hub) as cloud, WebServer(lambda request: (404, "")) as authority:
        hub.env.update({"VELMOR_COM_URL": cloud.url, "SSL_CERT_FILE": str(hub.certificate),
                        "ACME_DIRECTORY_URL": authority.url + "/directory"})
        setting = hub.start("resolan", env={"VELMOR_PEER_FAULTS": ""})
        reply = admin_session(hub).post("/api/setVelmorComAccount", json=CLOUD_ACCOUNT).json()
        assert reply["response"][0]["isValid"] is True, reply
        setting.stop()
        hub.processes.remove(setting)
        hub.start("resolan")
        api = admin_session(hub)
        api.cloud = cloud
        yield api


@contextlib.contextmanager
def resolan_node(hub):
    """The administration service of a node that a main coordinator, another installation, has
    taken in, so that the routes that go on to the main coordinator and the logins that it admits
    call it. Only the node's service runs with the faults, and only once it has joined."""
    faults = hub.env.pop("VELMOR_PEER_FAULTS", "")
    with Federation(hub) as federation:
        made = federation.start_coordinator().post("/api/createUser", json=MAIN_PERSON).json()
        assert made["code"] == 200, made
        federation.start_hub()
        joined = federation.join()
        assert joined.status_code == 200, joined.text
        (joining,) = [process for process in hub.processes if process.name == "resolan"]
        joining.stop()
        hub.processes.remove(joining)
        hub.start("resolan", env={"SSL_CERT_FILE": str(federation.certificate),
                                  "VELMOR_PEER_FAULTS": faults})
        yield admin_session(hub)


def api_of(starter, name):
    @contextlib.contextmanager
    def start(hub):
        with starter(hub):
            yield hub.api(name)

    return start


DAEMONS = {"marbeck": marbeck, "sandrow": sandrow, "resolan": resolan,
           "resolan-node": resolan_node,
           "lumbrack": api_of(lumbrack, "lumbrack"), "ferrodin": api_of(ferrodin, "ferrodin"),
           "tollick": api_of(tollick, "tollick"), "wembrel": api_of(wembrel, "wembrel")}

# The program of a daemon that the walks name by its part.
PROGRAMS = {"resolan-node": "resolan"}


def program_of(daemon):
    return PROGRAMS.get(daemon, daemon)


# The routes that stop the program, end the session that the walk goes on with or take the node
# out of its main coordinator.
LEAVE_OUT = {"/server/stop", "/api/logout", "/api/changePassword", "/api/modifyUser",
             "/api/reboot", "/api/powerOff", "/api/factoryReset", "/api/unregisterNodeFromMain"}


def calls_made(calls):
    return calls.read_text().splitlines() if calls.exists() else []


def settled(calls):
    """The calls once none has been added for a moment: a route may call its peers after it has
    answered, and those calls are not the next route's."""
    made = calls_made(calls)
    while True:
        time.sleep(0.3)
        now = calls_made(calls)
        if now == made:
            return made
        made = now


def whole_success(reply):
    """A reply cut short is no success, though this client takes it without complaint."""
    length = reply.headers.get("Content-Length")
    return succeeded(reply) and (length is None or int(length) == len(reply.content))


def send(api, method, path, body=None):
    body = {"json": body or {}} if method in ("POST", "PUT", "PATCH") else {}
    try:
        return api.request(method, path, timeout=60, **body)
    except requests.RequestException:
        return None
