"""castrin and the Chromecast component, against a stand-in device and a real mDNS responder."""

import contextlib
import os
import socket
from urllib.parse import parse_qs, urlsplit

import pytest
import zeroconf

from support.cast import CastDevice
from support.namespace import ADDRESS, isolated
from support.web import WebServer


def song(_request):
    return 200, b"la la", {"Content-Type": "audio/mpeg"}


@contextlib.contextmanager
def announced(**ports):
    responder = zeroconf.Zeroconf(interfaces=[ADDRESS])
    for name, port in ports.items():
        responder.register_service(
            zeroconf.ServiceInfo(
                "_googlecast._tcp.local.", f"{name}._googlecast._tcp.local.", port=port,
                properties={"id": "1", "fn": f"{name}\\032Room"}, server=f"{name}.local.",
                addresses=[socket.inet_aton(ADDRESS)]),
            cooperating_responders=True)
    yield
    responder.close()


@isolated
def test_finds_a_device_by_name_and_serves_it_a_local_file(hub):
    film = hub.write("/film.MP4", os.urandom(3 << 20))
    assert "not found any cast devices" in hub.run("castrin", "load", film).stderr

    with CastDevice(hub, ADDRESS) as device, announced(Other=1, Living=device.port):
        result = hub.run("castrin", "load", "-d", "Living Room", film)
        assert result.returncode == 0, result.stderr
        assert (device.application, device.media["contentType"]) == ("CC1AD845", "video/mp4")
        assert device.fetched == film.read_bytes()
        assert "PONG" in device.received

        missing = hub.run("castrin", "load", "-d", "tv:abc", film)
        assert missing.returncode == 1
        assert missing.stderr.endswith(
            'failed to discover cast device: not found cast device: "tv:abc"\n')


@pytest.mark.parametrize("answers, status, message", [
    ({}, 0, ""),
    ({"LAUNCH": {"type": "LAUNCH_ERROR", "reason": "NOT_FOUND"}}, 1, "LAUNCH_ERROR: NOT_FOUND"),
    ({"LOAD": {"type": "LOAD_FAILED"}}, 1, "failed to load: the device answered LOAD_FAILED"),
])
def test_a_refusal_is_a_failure(hub, answers, status, message):
    with CastDevice(hub, answers=answers) as device, WebServer(song) as site:
        result = hub.run("castrin", "load", f"{site.url}/a?b=1&c=2", "--device", device.address)
    assert (result.returncode, message in result.stderr) == (status, True), result.stderr
    if not answers:
        assert (device.media["contentType"], device.fetched) == ("audio/mpeg", b"la la")


def test_silence_is_only_logged(hub):
    with CastDevice(hub, answers={"LAUNCH": None}) as device:
        result = hub.run("castrin_rig", "load", "-d", device.address, "-c", "a/b", "http://x.test/",
                         env={"IMPATIENT": "1"})
    assert result.returncode == 0 and "no answer from the device" in result.stderr


@pytest.mark.parametrize("words, message", [
    (["load"], "accepts 1 arg(s), received 0"),
    (["load", "notes"], 'failed to get content type for file: "notes"'),
    (["youtube", "-d", "127.0.0.1:73545", "id"], "failt to new device: "),
    (["youtube", "https://www.youtube.com/watch"], "failed to extract videoID from URL"),
])
def test_says_what_is_wrong(hub, words, message):
    result = hub.run("castrin", *words)
    assert result.returncode == 1 and message in result.stderr.splitlines()[-1]


def test_plays_a_video_through_the_sites_remote_control(hub):
    def remote_control(request):
        if request.path.endswith("get_lounge_token_batch"):
            return 200, {"screens": [{"loungeToken": "token-1"}]}
        return 200, '55\n[[0,["c","sid-1","",8]],[1,["S","session-1"]]]\n'

    with CastDevice(hub) as device, WebServer(remote_control) as site:
        result = hub.run("castrin_rig", "youtube", "-d", device.address,
                         "https://www.youtube.com/watch?v=abc", env={"VIDEO_SITE": site.url + "/"})
    assert (result.returncode, device.application) == (0, "233637DE"), result.stderr

    pairing, _, play = site.requests
    session, form = parse_qs(urlsplit(play.path).query), parse_qs(play.body.decode())
    assert pairing.body == b"screen_ids=screen-1"
    assert play.headers["X-YouTube-LoungeId-Token"] == "token-1"
    assert (session["SID"], session["gsessionid"]) == (["sid-1"], ["session-1"])
    assert (form["req0__sc"], form["req0_videoId"]) == (["setPlaylist"], ["abc"])


def test_the_component_casts_urls_and_files_through_the_tool(hub, actions):
    actions.write_data("chime.mp3", b"")
    with CastDevice(hub) as device, WebServer(song) as site, \
            WebServer.instead_of(hub, "ferrodin", lambda _: (200, f"{site.url}/t/1")) as apps:
        def cast(name):
            return "Chromecast", {"Device": device.address, "Filename": name}

        assert actions.out(*cast(f"{site.url}/a"), payload=1, variables={"x": 2}) == {"Payload": 1, "x": 2}
        assert device.media["contentType"] == "audio/mpeg"

        actions.run(*cast("chime.mp3"))
        assert device.media["contentId"] == f"{site.url}/t/1"
        assert apps.requests[0].path == "/ferrodin/tempurls"
        assert apps.requests[0].json() == {"filename": str(actions.data("chime.mp3")), "period": 600000}

        assert "not found: " in actions.fail(*cast("absent.mp3"))
        device.answers["LOAD"] = {"type": "LOAD_FAILED"}
        assert actions.fail(*cast("chime.mp3")) == (
            "component: Chromecast: failed to execute castrin for loading media: exit status 1")


def test_a_temporary_address_that_is_no_web_address_is_not_cast(hub, actions):
    # The tool would take "--help" as its option and end with success, having cast nothing, and
    # would offer a path as a file of its own.
    actions.write_data("chime.mp3", b"")
    with WebServer.instead_of(hub, "ferrodin") as apps:
        for answer in "--help", "", "/etc/hostname":
            apps.answer = lambda _, answer=answer: (200, answer)
            assert actions.fail("Chromecast", {"Device": "127.0.0.1:1", "Filename": "chime.mp3"}) == (
                "component: Chromecast: failed to get tempurl: invalid response")
