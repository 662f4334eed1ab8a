import pytest

from support.hub import Hub


@pytest.fixture
def hub():
    """A fresh installation. Nothing runs in it until the test starts it."""
    with Hub() as installation:
        yield installation
