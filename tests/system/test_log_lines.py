"""Every program's log, its file and the entries that the logs manager keeps of it, shows outside
text that holds a line break on one line, and no secret that such text carries."""

from urllib.parse import quote

import pytest

from support.ferrodin import Ferrodin
from support.logs import LogsManager
from support.mqtt import MqttManager

# A line that a reader of the log would take for an entry of its own.
FORGED = "[2026-12-29 09:00:00.000] ERROR (forged) INJECTED"
SECRET = "5ec7e7c0ffee"
# What each program writes of the text, once it has escaped it.
SHOWN = f"\\r\\n{FORGED}"


def app_service(hub):
    ferrodin = Ferrodin(hub)
    ferrodin.call("GET", f"/x?access_token={SECRET}")
    ferrodin.call("GET", f"/API/v1/%74empurl%2F{SECRET}")
    ferrodin.admin.get(f"/ferrodin/services/b%0D%0A{quote(FORGED)}")
    return lambda: hub.log("ferrodin")


def administration_service(hub):
    hub.start("resolan")
    # Its request log shows bodies, and it reads their keys in any letter case.
    hub.api("resolan").post("/api/webLogin", json={"userName": "a", "PASSWORD": SECRET})
    hub.api("resolan").get(f"/api/x%0D%0A{quote(FORGED)}?password={SECRET}")
    return lambda: hub.log("coordinator")


def control_manager(hub):
    hub.start("marbeck")
    hub.api("marbeck").get("/api/view/records", params={"to": f"x\r\n{FORGED} token={SECRET}"})
    return lambda: hub.log("marbeck")


def logs_manager(hub):
    logs = LogsManager(hub)
    logs.api.get("/api/v1/logs/app", params={"minimumLogLevel": f"x\r\n{FORGED} pwd={SECRET}"})
    return logs.own_log


def webhooks(hub):
    hub.start("kindrel")
    manager = MqttManager(hub)
    endpoint = manager.create("/webhook/endpoints", CustomPath="orders/new", PayloadFormat="plaintext")
    manager.bind("forged", endpoint, f"kind\r\n{FORGED} secret={SECRET}")
    manager.api.post("/webhook/urls/orders/new", data="x")
    return lambda: hub.log("sandrow")


@pytest.mark.parametrize("make_it_log", [app_service, administration_service, control_manager,
                                         logs_manager, webhooks])
def test_outside_text_stays_on_its_line_and_shows_no_secret(hub, make_it_log):
    """Each program is made to log such text, and gives its own log."""
    logs = LogsManager(hub).start()
    own_log = make_it_log(hub)

    def kept():
        return "\n".join(logs.lines("*.log"))

    logs.process.wait_for(lambda: SHOWN in own_log() and SHOWN in kept(), "the entries")
    for log in own_log(), kept():
        assert SECRET not in log
        assert not [line for line in log.splitlines() if line.startswith((FORGED, "INJECTED"))]
