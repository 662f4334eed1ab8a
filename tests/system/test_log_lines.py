"""Every program's log, its file and the entries that the logs manager keeps of it, shows outside
text that holds a line break on one line, and no secret that such text carries."""

from urllib.parse import quote

import pytest

from support.ferrodin import Ferrodin
from support.logs import LogsManager
from support.mqtt import MqttManager
from support.process import wait_for

# A line that a reader of the log would take for an entry of its own.
FORGED = "[2026-12-29 09:00:00.000] ERROR (forged) INJECTED"
SECRET = "5ec7e7c0ffee"
# What each program writes of the text, once it has escaped it.
SHOWN = f"\\r\\n{FORGED}"
# The outside text that each program is made to log.
OUTSIDE = f"\r\n{FORGED}"
# The longest entry of a log, and what an entry says of the text that it has lost.
ENTRY_BOUND = 16 * 1024
CUT = " bytes in all]"


def app_service(hub, outside=OUTSIDE):
    ferrodin = Ferrodin(hub)
    ferrodin.call("GET", f"/x?access_token={SECRET}")
    ferrodin.call("GET", f"/API/v1/%74empurl%2F{SECRET}")
    ferrodin.admin.get(f"/ferrodin/services/b{quote(outside)}")
    return lambda: hub.log("ferrodin")


def administration_service(hub, outside=OUTSIDE):
    hub.start("resolan")
    # Its request log shows bodies, and it reads their keys in any letter case.
    hub.api("resolan").post("/api/webLogin", json={"userName": "a", "PASSWORD": SECRET})
    hub.api("resolan").get(f"/api/x{quote(outside)}?password={SECRET}")
    return lambda: hub.log("coordinator")


def control_manager(hub, outside=OUTSIDE):
    hub.start("marbeck")
    hub.api("marbeck").get("/api/view/records", params={"to": f"x{outside} token={SECRET}"})
    return lambda: hub.log("marbeck")


def logs_manager(hub, outside=OUTSIDE):
    logs = LogsManager(hub)
    logs.api.get("/api/v1/logs/app", params={"minimumLogLevel": f"x{outside} pwd={SECRET}"})
    return logs.own_log


def webhooks(hub, outside=OUTSIDE):
    hub.start("kindrel")
    manager = MqttManager(hub)
    endpoint = manager.create("/webhook/endpoints", CustomPath="orders/new", PayloadFormat="plaintext")
    manager.bind("forged", endpoint, f"kind{outside} secret={SECRET}")
    manager.api.post("/webhook/urls/orders/new", data="x")
    return lambda: hub.log("sandrow")


PROGRAMS = [app_service, administration_service, control_manager, logs_manager, webhooks]


@pytest.mark.parametrize("make_it_log", PROGRAMS)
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


@pytest.mark.parametrize("make_it_log", PROGRAMS)
def test_an_entry_that_quotes_a_long_outside_text_is_cut_at_the_bound(hub, make_it_log):
    """Each program is made to log a text of 40,000 bytes, which its log shows only to the bound
    of an entry, and says how long the entry was."""
    LogsManager(hub).start()
    own_log = make_it_log(hub, "L" * 40_000)
    wait_for(lambda: CUT in own_log() and "L" * 1000 in own_log(), "the cut entry")
    quoting = [line for line in own_log().splitlines() if "L" * 1000 in line]
    assert quoting and all(CUT in line for line in quoting), [len(line) for line in quoting]
    assert all(len(line.encode()) <= ENTRY_BOUND + 200 for line in quoting)
