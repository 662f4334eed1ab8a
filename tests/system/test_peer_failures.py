"""Every route of the programs that call peers, while each of their calls to a peer fails in one
way: refused (400), too large for the peer (413), a failure of the peer (500), a time-out, a reply
cut short, a redirect elsewhere, a TLS failure. The programs' HTTP client fails the calls itself,
as its test settings say (see net/http/client/fault_injection.h), and records each; no route may
answer success for a request during which a call to its peer failed, unless its work is to report
on its peers, as listed below. The routes are the programs' own tables (see support/walk.py), so
that a route added later is tried too."""

import pytest

from support.cloud_account import CloudAccountService
from support.daemons import lumbrack
from support.ferrodin import Ferrodin
from support.lumbrack import listening_gate, lpr_event
from support.mqtt import WEBHOOK_STRING, MqttManager
from support.peer_walk import (BODIES, DAEMONS, LEAVE_OUT, VALUES, WEBHOOK, calls_made, send,
                               program_of, settled, whole_success)
from support.process import wait_for
from support.resolan import admin_session, hub_host
from support.walk import concrete, methods_of, route_table

WAYS = ["400", "413", "500", "timeout", "cut", "redirect", "tls"]


# The routes that answer success while a peer failed, and why. Each route not named here must
# answer a failure. A call that a route's program makes just after the reply is counted as the
# route's, so that a route whose reply starts such work is named too.
REPORTS = {
    "marbeck": {
        "GET /api/loomixinfo/services": "tells each manager's health: one that fails is down",
        "GET /api/summary/devices": "gathers the devices of the managers that answer; one that "
                                    "fails is logged and left out, as one that a hub does not run",
        "POST /api/baseproperties": "a new property lies in no cache of the action manager, so "
                                    "that a cache that was not cleared reads it all the same",
        "POST /api/layout/areas": "the map of names is refreshed after the reply, from the "
                                  "managers; the area is stored whatever they answer",
    },
    "resolan": {
        "GET /api/getVelmorComAccount": "tells whether the cloud takes the stored account: "
                                        "\"isValid\" is false when its login failed",
        "POST /api/setVelmorComAccount": "an account whose login failed is answered with "
                                         "\"isValid\" false and is not stored",
        "GET /api/getModelList": "the hub's own models, and the cloud's beside them when it "
                                 "answers; one that fails is logged and left out, so that a hub "
                                 "without a way to the cloud still lists its own",
    },
}


@pytest.mark.parametrize("way", WAYS)
@pytest.mark.parametrize("daemon", DAEMONS)
def test_no_route_answers_success_for_work_that_its_peer_refused(hub, daemon, way):
    if program_of(daemon) == "resolan":
        hub_host(hub)
    routes = route_table(hub, program_of(daemon))
    settings = hub.root / "peer-faults"
    settings.write_text(f"{way}\n")
    calls = hub.root / "peer-faults.calls"
    hub.env["VELMOR_PEER_FAULTS"] = str(settings)
    found = []
    met = set()
    with DAEMONS[daemon](hub) as api:
        before = settled(calls)
        for route in routes:
            if route["path"] in LEAVE_OUT:
                continue
            for method in methods_of(route):
                name = f"{method} {route['path']}"
                # A call that a job of the program made at the same moment is told apart by
                # asking again.
                for _ in range(2):
                    reply = send(api, method, concrete(route["path"], values=VALUES.get(daemon)),
                                 BODIES.get(daemon, {}).get(name))
                    failed = calls_made(calls)[len(before):]
                    if failed:
                        met.add(name)
                        before = settled(calls)
                    if reply is None or not whole_success(reply) or not failed:
                        break
                else:
                    if name not in REPORTS.get(daemon, {}):
                        found.append(f"{name}: {reply.status_code} {reply.text[:80]} after "
                                     f"{', '.join(sorted(set(failed)))}")
    print(f"{daemon} {way}: {len(met)} requests met a failed call: {sorted(met)}")
    assert not found, f"{daemon} answered success while its peer failed ({way}):\n" + "\n".join(
        found)


@pytest.mark.parametrize("way", WAYS)
def test_a_user_service_whose_action_fails_answers_a_failure(hub, way):
    """The app service's user services are records, not routes of its table: one is made, and
    called while its call to the action manager fails."""
    settings = hub.root / "peer-faults"
    settings.write_text(f"{way} /action\n")
    hub.env["VELMOR_PEER_FAULTS"] = str(settings)
    service = Ferrodin(hub)
    service.create("services", Path="/walk", Action="walk")
    reply = service.call("GET", "/walk")
    calls = (hub.root / "peer-faults.calls").read_text().splitlines()
    assert calls and not whole_success(reply), (calls, reply.status_code, reply.text[:200])


@pytest.mark.parametrize("way", WAYS)
def test_an_analytics_event_whose_reading_fails_answers_a_failure(hub, way):
    """An event of a listening analytics server becomes a reading, posted to the trigger manager
    while that post fails."""
    settings = hub.root / "peer-faults"
    settings.write_text(f"{way} /datareadings\n")
    hub.env["VELMOR_PEER_FAULTS"] = str(settings)
    with lumbrack(hub):
        api = hub.api("lumbrack")
        listening_gate(api)
        reply = api.post("/ivar/event", json=lpr_event("ivar-1", 1))
    calls = settings.with_name("peer-faults.calls")
    made = calls.read_text().splitlines() if calls.exists() else []
    assert made and not whole_success(reply), (made, reply.status_code, reply.text[:200])


@pytest.mark.parametrize("way", WAYS)
def test_a_webhook_call_whose_second_reading_fails_answers_a_failure(hub, way):
    """Each call in turn: the first of the two readings of a call is stored by the real trigger
    manager, the second fails."""
    settings = hub.root / "peer-faults"
    settings.write_text(f"{way} /datareadings @2\n")
    hub.env["VELMOR_PEER_FAULTS"] = str(settings)
    hub.start("kindrel")
    manager = MqttManager(hub)
    endpoint = manager.create("/webhook/endpoints", CustomPath=WEBHOOK, PayloadFormat="plaintext")
    manager.bind("first", endpoint, WEBHOOK_STRING)
    manager.bind("second", endpoint, WEBHOOK_STRING)
    reply = manager.api.post(f"/webhook/urls/{WEBHOOK}", data="walk")
    assert not whole_success(reply), reply.text
    assert [reading["LayerId"] for reading in manager.wait_for_readings(1)] == ["first"]


@pytest.mark.parametrize("way", WAYS)
def test_a_model_download_whose_package_fails_ends_as_a_failure_and_keeps_nothing(hub, way):
    """The download of a model from the cloud begins as the route answers, and fetches the package
    while the route's operation is asked after: the cloud's item call succeeds, the package's
    fetch fails."""
    settings = hub.root / "peer-faults"
    settings.write_text(f"{way} /packages/\n")
    with CloudAccountService(hub) as cloud:
        hub.start("resolan", env={"VELMOR_COM_URL": cloud.url, "SSL_CERT_FILE": str(hub.certificate),
                                  "VELMOR_PEER_FAULTS": str(settings)})
        admin = admin_session(hub)
        assert admin.post("/api/setVelmorComAccount", json={
            "userName": cloud.user, "password": cloud.password}).json()["response"][0]["isValid"]
        assert whole_success(admin.post("/api/downloadRemoteModel", json={"name": "people"}))

        def ended():
            status = admin.post("/api/getModelOperationStatus", json={"name": "people"}).json()
            return status["response"]["progress"] == -1 or not status["response"]["operation"]

        wait_for(ended, "the download's end")
        status = admin.post("/api/getModelOperationStatus", json={"name": "people"}).json()
        calls = calls_made(settings.with_name("peer-faults.calls"))
        assert calls and status["response"]["progress"] == -1, (calls, status)
        assert status["response"]["message"]
        assert not list(hub.path("/var/opt/coordinator/model").glob("people*")), calls
