"""The HTTP server and the reverse proxy, as curl meets them."""

import pytest

from support.http_rig import HttpRig

pytestmark = pytest.mark.parametrize("way", ["server", "proxy"])


@pytest.fixture
def rig(hub):
    return HttpRig(hub)


def test_large_bodies_pass_whole(rig, way):
    assert len(list(rig.transfers(way, 64 << 20))) == 4


def test_a_download_can_be_resumed(rig, way):
    rig.hub.write("digits.txt", "0123456789")
    begun = rig.hub.write("begun", "0123")

    rig.curl(way, "/files/digits.txt", "--continue-at", "-", "--output", begun)

    assert begun.read_text() == "0123456789"


def test_the_handler_learns_that_its_client_has_left(rig, way):
    def has_noticed():
        rig.curl(way, "/wait", "--max-time", "0.3")
        return "the client left" in rig.process.output()

    rig.process.wait_for(has_noticed, "the end of the request")
    assert rig.process.stop() == 0
