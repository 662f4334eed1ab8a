import pytest

from support.actions import Actions
from support.hub import Hub


@pytest.fixture
def hub():
    """A fresh installation. Nothing runs in it until the test starts it."""
    with Hub() as installation:
        yield installation


@pytest.fixture
def actions(hub):
    """Runs actions through the doverin of `hub`."""
    return Actions(hub)


@pytest.fixture
def control(hub):
    """A client of the control manager, which runs alone."""
    hub.start("marbeck")
    return hub.api("marbeck")
