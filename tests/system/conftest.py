import os
import shutil
import tempfile

import pytest

from support import sanitizers
from support.actions import Actions
from support.coordinator_store import BACKENDS, MARIADB, MariaDbStore
from support.databases import MariaDb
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


def pytest_addoption(parser):
    parser.addoption("--coordinator-stores", default=",".join(BACKENDS),
                     help="the store back ends that the coordinator's tests run on, of "
                          f"{', '.join(BACKENDS)} (default: all)")


def pytest_configure(config):
    config.addinivalue_line(
        "markers", "coordinator_stores(*backends): runs the test once for each store back end of "
                   "the administration service, or for those named")


def pytest_generate_tests(metafunc):
    marker = metafunc.definition.get_closest_marker("coordinator_stores")
    if marker is None or "coordinator_store" not in metafunc.fixturenames:
        return
    chosen = metafunc.config.getoption("coordinator_stores").split(",")
    backends = [name for name in marker.args or BACKENDS if name in chosen]
    metafunc.parametrize("coordinator_store", backends, indirect=True)


@pytest.fixture(scope="session")
def mariadb_server():
    """One MariaDB server for all the tests of a worker; each installation has its own databases
    there."""
    with MariaDb() as server:
        yield server


@pytest.fixture
def coordinator_store(request):
    """The back end of the store of every installation that the test makes: "sqlite" unless the
    test is marked to run on others."""
    backend = getattr(request, "param", BACKENDS[0])
    original = Hub.make_store
    if backend == MARIADB:
        server = request.getfixturevalue("mariadb_server")
        Hub.make_store = lambda _: MariaDbStore(server)
    yield backend
    Hub.make_store = original


@pytest.fixture
def hub(coordinator_store):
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
