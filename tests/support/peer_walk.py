"""The programs that call peers, as the walks of their routes under a peer's faults start them
(tests/system/test_peer_failures.py, test_writes_after_waits.py), and what those walks share: the
routes that they leave out, the values of path variables, sending, and the calls that the programs'
HTTP client recorded."""

import contextlib
import time

import requests

from support.daemons import ferrodin, lumbrack, tollick, wembrel
from support.mqtt import WEBHOOK_STRING, MqttManager
from support.resolan import admin_session
from support.walk import succeeded


@contextlib.contextmanager
def marbeck(hub):
    hub.start("marbeck")
    yield hub.api("marbeck")


# The custom path of a webhook endpoint with a binding, where the walk sends the route of the
# webhooks' senders, so that each call posts a reading to the trigger manager.
WEBHOOK = "walkhook"
VALUES = {"sandrow": {"path": WEBHOOK}}


@contextlib.contextmanager
def sandrow(hub):
    manager = MqttManager(hub)
    endpoint = manager.create("/webhook/endpoints", CustomPath=WEBHOOK, PayloadFormat="plaintext")
    manager.bind("walk", endpoint, WEBHOOK_STRING)
    yield manager.api


@contextlib.contextmanager
def resolan(hub):
    hub.start("resolan")
    yield admin_session(hub)


def api_of(starter, name):
    @contextlib.contextmanager
    def start(hub):
        with starter(hub):
            yield hub.api(name)

    return start


DAEMONS = {"marbeck": marbeck, "sandrow": sandrow, "resolan": resolan,
           "lumbrack": api_of(lumbrack, "lumbrack"), "ferrodin": api_of(ferrodin, "ferrodin"),
           "tollick": api_of(tollick, "tollick"), "wembrel": api_of(wembrel, "wembrel")}

# The routes that stop the program or end the session that the walk goes on with.
LEAVE_OUT = {"/server/stop", "/api/logout", "/api/changePassword", "/api/modifyUser",
             "/api/reboot", "/api/powerOff", "/api/factoryReset"}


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


def send(api, method, path):
    body = {"json": {}} if method in ("POST", "PUT", "PATCH") else {}
    try:
        return api.request(method, path, timeout=60, **body)
    except requests.RequestException:
        return None
