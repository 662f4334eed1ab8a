import os
import shutil
import tempfile

import pytest

from support import sanitizers
from support.actions import Actions
from support.hub import Hub
from support.serial_hub import SerialHub
from support.services import ServiceProxy

# Each test's programs write their sanitizer reports below a folder of the test's own. A program
# that a longer-lived fixture started may still write one into an older test's folder as it exits,
# so each test looks in all of them for reports that no test has failed on yet.
_environment = dict(os.environ)
_reports = tempfile.mkdtemp(prefix="sanitizer-reports-")
_seen = set()


@pytest.hookimpl(tryfirst=True)
def pytest_runtest_setup(item):
    folder = os.path.join(_reports, str(len(os.listdir(_reports))))
    os.mkdir(folder)
    os.environ.update(sanitizers.environment(folder, _environment))


@pytest.hookimpl(trylast=True)
def pytest_runtest_teardown(item):
    new = [path for path in sanitizers.reports(_reports) if path not in _seen]
    _seen.update(new)
    if new:
        text = "".join(path.read_text(errors="replace") for path in new)
        pytest.fail(f"a sanitizer reported, in {len(new)} process(es):\n{text[:16000]}",
                    pytrace=False)


def pytest_sessionfinish(session):
    shutil.rmtree(_reports, ignore_errors=True)


@pytest.fixture
def hub():
    """A fresh installation. Nothing runs in it until the test starts it."""
    with Hub() as installation:
        yield installation


@pytest.fixture
def serial_hub(hub):
    """A serial port manager, not yet started, whose readings go to the real trigger manager."""
    hub.start("kindrel")
    with SerialHub(hub, real_receiver=True) as manager:
        yield manager


@pytest.fixture
def actions(hub):
    """Runs actions through the doverin of `hub`."""
    return Actions(hub)


@pytest.fixture
def control(hub):
    """A client of the control manager, which runs alone."""
    hub.start("marbeck")
    return hub.api("marbeck")


@pytest.fixture
def services(hub):
    """Stand-ins for the outside services, which doverin reaches through a proxy."""
    with ServiceProxy(hub.root) as proxy:
        hub.env.update(proxy.environment())
        yield proxy
