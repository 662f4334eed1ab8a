import pytest

from support.actions import Actions
from support.hub import Hub
from support.serial_hub import SerialHub
from support.services import ServiceProxy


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
