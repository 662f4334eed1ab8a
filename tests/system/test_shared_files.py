"""Files that a program reads from a folder that other programs or users write.

At the name of each, a pipe and then a link are planted. The program must answer in bounded time,
and open nothing through the link: it leads to a pipe outside, which tells whether it was opened.
"""

import errno
import os

import pytest

from support import daemons
from support.process import is_listening, wait_for

# Long enough for a start under a sanitizer, far below the patience that a hung start waits out.
ANSWER_SECONDS = 20

PROXY = "/var/opt/loomix/conf/proxy.conf"
HUB_SETTINGS = "/etc/loomix/marbeck/conf/wcm.config"
ID_MAP = "/var/opt/loomix/doverin/devices/idmap.json"
PLUGIN = "/var/opt/loomix/doverin/plugin/acs/echo"
BLUETOOTH_SETTINGS = "/etc/loomix/wembrel/config/BleConfig.json"


def started(hub, name):
    process = hub.start(name, wait=False)
    wait_for(lambda: is_listening(hub.ports[name]) or not process.running(),
             f"{name} to listen", timeout=ANSWER_SECONDS)
    assert process.running(), process.output()[-4000:]
    return process


def refused(hub, name, why):
    """The program ends at once, naming the file and why, for it cannot run without that file."""
    process = hub.start(name, wait=False)
    wait_for(lambda: not process.running(), f"{name} to end", timeout=ANSWER_SECONDS)
    assert process.popen.returncode != 0 and why in process.output(), process.output()[-4000:]


def started_with_stand_ins(starter):
    """A start by one of support.daemons, which waits until the program listens."""
    def answer(hub):
        with starter(hub):
            pass

    return answer


def specification(hub):
    started(hub, "doverin")
    response = hub.api("doverin").get("/spec", timeout=ANSWER_SECONDS)
    assert response.status_code == 200
    return response.json()


def a_plugin(hub):
    hub.write(f"{PLUGIN}/echo.acs", {"Components": []})
    hub.write(f"{PLUGIN}/echo.spec", {"Components": [{"Kind": "echo"}]})


# The program, the file, what prepares its neighbours, and what must answer.
ROWS = [
    ("doverin", ID_MAP, None, lambda hub: started(hub, "doverin")),
    ("doverin", PROXY, None, lambda hub: started(hub, "doverin")),
    ("doverin", HUB_SETTINGS, None, lambda hub: started(hub, "doverin")),
    ("doverin", f"{PLUGIN}/echo.spec", a_plugin, specification),
    ("doverin", f"{PLUGIN}/echo.png", a_plugin, specification),
    ("marbeck", PROXY, None, lambda hub: started(hub, "marbeck")),
    ("marbeck", HUB_SETTINGS, None, lambda hub: refused(hub, "marbeck", "wcm.config")),
    ("resolan", HUB_SETTINGS, None, lambda hub: started(hub, "resolan")),
    ("wembrel", BLUETOOTH_SETTINGS, None, started_with_stand_ins(daemons.wembrel)),
]


def release(pipe):
    """Opens `pipe` for writing when a reader holds it, which ends that reader's wait; tells
    whether one did."""
    try:
        os.close(os.open(pipe, os.O_WRONLY | os.O_NONBLOCK))
        return True
    except OSError as error:
        assert error.errno == errno.ENXIO
        return False


@pytest.mark.parametrize("placed", ["pipe", "link"])
@pytest.mark.parametrize("program, file, prepare, answer", ROWS,
                         ids=[f"{row[0]}-{os.path.basename(row[1])}" for row in ROWS])
def test_what_lies_at_a_shared_name_holds_up_nothing(hub, placed, program, file, prepare, answer):
    if prepare:
        prepare(hub)
    name = hub.path(file)
    name.parent.mkdir(parents=True, exist_ok=True)
    name.unlink(missing_ok=True)
    outside = hub.path("/outside")
    os.mkfifo(outside)
    if placed == "pipe":
        os.mkfifo(name)
    else:
        name.symlink_to(outside)

    opened = False
    try:
        answer(hub)
    finally:
        # Whatever waits on either pipe is let go, so that a failure ends soon.
        if placed == "pipe":
            release(name)
        opened = release(outside)
    assert not opened, f"{program} opened what {file} leads to"
