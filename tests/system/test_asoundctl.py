"""The hub's audio script, run as the administration service runs it, against stand-ins for ALSA's
programs below a moved root."""

import pytest

from support.host import StandInHost

CARDS = """**** List of PLAYBACK Hardware Devices ****
card 0: PCH [HDA Intel PCH], device 0: ALC892 Analog [ALC892 Analog]
  Subdevices: 1/1
card 1: Speaker [USB; Speaker], device 3: USB Audio [USB Audio]
"""


@pytest.fixture
def host(hub):
    host = StandInHost(hub.root)
    host.add("aplay", f"cat <<'END'\n{CARDS}END")
    host.add("speaker-test")
    return host


def run(host, *arguments):
    done = host.run_script("asoundctl.sh", *arguments)
    return done.returncode, done.stdout, done.stderr


def test_outputs_are_listed_and_the_first_is_the_default_until_one_is_chosen(host):
    assert run(host, "list") == (
        0, "0;PCH,0;HDA Intel PCH - ALC892 Analog\n1;Speaker,3;USB, Speaker - USB Audio\n", "")
    assert run(host, "get-default") == (0, "PCH,0\n", "")

    assert run(host, "set-default", "Speaker,3")[0] == 0
    assert run(host, "get-default") == (0, "Speaker,3\n", "")
    configuration = host.host_file("etc/asound.conf").read_text()
    assert 'slave.pcm "hw:Speaker,3"' in configuration and "card Speaker" in configuration

    assert run(host, "test", "Speaker,3") == (0, "", "")
    assert host.calls("speaker-test") == [["-D", "plughw:Speaker,3", "-c", "2", "-t", "sine",
                                           "-l", "1"]]


@pytest.mark.parametrize("arguments", [("set-default", "HDMI,0"), ("test", "$(id)"),
                                       ("set-default", "")])
def test_an_output_that_is_not_there_fails_as_alsa_does(host, arguments):
    status, _, errors = run(host, *arguments)
    assert status == 1 and "ALSA" in errors and "cannot find card" in errors
    assert not host.host_file("etc/asound.conf").exists()
    assert host.calls("speaker-test") == []


def test_bad_calls_and_a_failing_player(host):
    for arguments in (), ("play",), ("list", "extra"), ("set-default",):
        assert run(host, *arguments)[0] == 2, arguments
    host.add("speaker-test", "echo busy >&2; exit 1")
    status, _, errors = run(host, "test", "PCH,0")
    assert status == 1 and "busy" in errors
