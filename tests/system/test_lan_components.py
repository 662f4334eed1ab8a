"""The kinds that drive devices on the local network, through doverin."""

import socket
import threading

import pytest

from support.web import WebServer


@pytest.fixture
def device():
    with WebServer() as server:
        yield server


def tower(device, **properties):
    lights = dict.fromkeys(["Red", "Amber", "Green", "Blue", "White"], "off")
    return "Patlite", {"IPAddress": f"127.0.0.1:{device.port}", **lights, "Playback": False,
                       "SoundChannel": 61, "Repeat": 255, **properties}


def hue(device, **properties):
    return "PhilipsHue", {"IPAddress": f"127.0.0.1:{device.port}", "UserId": "user", "On": True,
                          "ColorLoop": False, **properties}


def test_a_signage_player_gets_the_command_as_one_datagram(actions):
    with socket.socket(type=socket.SOCK_DGRAM) as player:
        player.bind(("127.0.0.1", 0))
        player.settimeout(30)
        command = {"Hostname": "localhost", "Port": player.getsockname()[1], "Command": "play"}
        assert actions.out("BrightSign", command, payload=1, variables={"x": 2}) == {"Payload": 1}
        assert player.recv(100) == b"play"

    actions.run("BrightSign", command)  # Nobody listens any more.
    assert "error resolving address: " in actions.fail("BrightSign", {**command, "Hostname": "::1"})
    assert "error sending message: " in actions.fail("BrightSign", {**command, "Command": "x" * 70000})


def test_a_tower_is_sent_its_patterns(actions, device):
    device.answer = lambda _: (500, "Success.")
    for properties, query in [
        ({"Red": "ON", "Buzzer": "pattern-1"}, "alert=100001"),
        ({"Amber": "blink-1", "Blue": "odd", "White": "no-change", "Buzzer": "pattern-4"}, "alert=020094"),
        ({"Lineup": "nh-fv", "Playback": True, "Green": "blink-2"}, "led=00300&repeat=255&sound=61"),
        ({"Lineup": "nh-fb", "SoundChannel": 0, "Repeat": 0}, "alert=000000"),
    ]:
        assert actions.run(*tower(device, **properties), payload="x") == "x"
        assert device.requests[-1].path == f"/api/control?{query}"


def test_a_tower_is_not_asked_what_its_series_cannot_do(actions, device):
    playing = {"Lineup": "nh-fv", "Playback": True}
    for properties, error in [
        ({"Lineup": "nh-fb", "Playback": True}, "NH-FB doesn't support mp3 playback"),
        ({"Lineup": "nh-fb"}, "NH-FB doesn't support sound channel"),
        ({"Lineup": "nh-fb", "SoundChannel": 0}, "NH-FB doesn't support repeat"),
        ({**playing, "Buzzer": "OFF"}, "buzzer and mp3 playback at the same time"),
        ({**playing, "SoundChannel": 71}, "sound channel must be in between 1-70"),
        ({**playing, "Repeat": -1}, "repeat must be in between 0-255"),
    ]:
        assert error in actions.fail(*tower(device, **properties))
    assert device.requests == []


def test_a_tower_that_refuses_or_keeps_silent_fails_the_run(actions, device):
    for answer, error in [
        ("Error. [003]", "failed to control signal tower: Parameter is not specified."),
        ("Error [009]", "failed to control signal tower: "),
        ("<html>", "unknown message: <html>"),
    ]:
        device.answer = lambda _: (200, answer)
        assert actions.fail(*tower(device)) == f"component: Patlite: {error}"

    finished = threading.Event()
    device.answer = lambda _: (200, str(finished.wait(30)))
    assert "deadline exceeded" in actions.fail(*tower(device, Timeout=100))
    finished.set()


def test_a_hue_bridge_is_sent_the_state(actions, device):
    device.answer = lambda _: (200, [{"success": {"/groups/0/action/on": True}}])

    def sent(**properties):
        assert actions.run(*hue(device, **properties), payload="x") == "x"
        return device.requests[-1]

    request = sent(Color="#FF0000")
    assert (request.method, request.path) == ("PUT", "/api/user/groups/0/action")
    assert request.body == b'{"bri":254,"effect":"none","hue":0,"on":true,"sat":254}'
    assert sent(UserId="a/b", LightId="1?x").path == "/api/a%2Fb/lights/1%3Fx/state"
    assert sent(ColorLoop=True).json() == {"effect": "colorloop", "on": True}
    assert sent(On=False, Color="#FF0000").body == sent(Color="#000000").body == b'{"on":false}'

    for color, expected in {
        "color #00ff00!": (21845, 254, 254), "#0000FF80": (43690, 254, 254), "#808080": (0, 0, 127),
        "#FF8000": (5482, 254, 254), "#123456": (38228, 200, 85), "#FF0080": (60052, 254, 254),
    }.items():
        state = sent(Color=color).json()
        assert (state["hue"], state["sat"], state["bri"]) == expected, color

    assert actions.fail(*hue(device, Color="#12345")) == "component: PhilipsHue: invalid color string"
    assert actions.fail(*hue(device, LightId="..")) == 'component: PhilipsHue: invalid identifier ".."'


def test_a_hue_bridge_fails_the_run_only_by_refusing_everything(actions, device):
    errors = [{"error": {"description": "unauthorized user"}}, {"error": {"description": "other"}}]
    device.answer = lambda _: (200, [*errors, {"success": {"/lights/1/state/on": True}}])
    actions.run(*hue(device))

    device.answer = lambda _: (200, errors)
    assert actions.fail(*hue(device)).endswith("refused the request: unauthorized user")
    device.answer = lambda _: (503, "")
    assert actions.fail(*hue(device)).endswith("refused the request: 503 Service Unavailable")


def test_a_hue_bridge_whose_answer_tells_no_result_has_not_taken_the_state(actions, device):
    # Another server at the bridge's address, or an answer cut short, sets no light.
    for body, error in [
        ("<html><body>Router</body></html>", "failed to read the bridge's answer: "),
        ({"success": True}, "failed to read the bridge's answer: "),
        ('[{"success": {"/lights/1/state/on": true}}', "failed to read the bridge's answer: "),
        ("", "failed to read the bridge's answer: "),
        ([], "the bridge's answer holds no result"),
        ([{}], "the bridge's answer holds no result"),
    ]:
        device.answer = lambda _, body=body: (200, body)
        assert error in actions.fail(*hue(device)), body


def test_a_hue_bridge_that_redirects_the_state_elsewhere_has_not_taken_it(actions, device):
    # A 302 would make the state a GET, which any page answers with success.
    device.answer = lambda request: (200, []) if request.method == "GET" else (
        302, "", {"Location": "/elsewhere"})
    assert "refused a redirect" in actions.fail(*hue(device))
    assert [request.method for request in device.requests] == ["PUT"]
