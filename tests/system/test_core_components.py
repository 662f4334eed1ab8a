"""The kinds for flow control, files and sound in the real doverin. Their rules have unit tests."""

import os
import platform

import pytest

from support.actions import component
from support.hub import CHECKOUT
from support.process import wait_for


def append(word, **members):
    return component("Transform", pre={"cv.Payload": f"cv.Payload + ' {word}'"}, **members)


def test_flow_kinds_route_the_payload(actions):
    actions.install("Other", [append("other"), component("FileWrite", {"Filename": "seen"})])
    properties = {"ActionId": "Other", "ComponentId": "end", "Expr": "cv.Payload == 'in'"}
    for kind, result, visits in [
        ("Call", "in other next", True), ("CallIf", "in other next", True),
        ("GoTo", "in other", True), ("GoToIf", "in other", True),
        ("Parallel", "in next", True), ("ParallelIf", "in next", True),
        ("If", "in", False),
    ]:
        actions.data("seen").unlink(missing_ok=True)
        action = [component(kind, properties), append("next"), component("Empty", Id="end")]
        assert (actions.run(action, payload="in"), actions.data("seen").exists()) == (result, visits), kind


def test_a_plugin_gets_its_secrets_and_the_log_does_not(hub, actions):
    hub.write("/var/opt/loomix/doverin/plugin/acs/echo/echo.acs",
              {"Components": [component("Debug"), component("Map", {"Expr": "tp.OAuth2ClientSecret"})]})
    assert actions.run("acs#echo", {"OAuth2ClientSecret": actions.encrypt("hush-hush")}) == "hush-hush"
    wait_for(lambda: "OAuth2ClientSecret: (encrypted value)" in actions.log())
    assert "hush-hush" not in actions.log()


def test_file_kinds_work_hand_in_hand(actions):
    assert actions.run([
        component("Exec", {"Command": "tr a-z A-Z", "Output": "stdout"}),
        component("FileWrite", {"Filename": "new/a.txt"}),
        component("FileCopy", {"Filename": "new/a.txt", "OutputFolderPath": "../kept", "Overwrite": "Error"}),
        component("FileRename", {"Filename": "../kept/a.txt", "NewFilename": "b.txt"}),
        component("FileDelete", {"Filename": "new"}),
        component("FileList", {"Pattern": "../kept/*", "SortOrder": "FilePathAsc",
                               "filterModTime": "NoFilter", "N": 1}),
        component("FileRead", pre={"cp.Filename": "cv.Payload.Path"}),
    ], payload="hello") == "HELLO"
    assert os.listdir(actions.data("../kept")) == ["b.txt"] and not actions.data("new").exists()


@pytest.mark.parametrize("kind", ["FileRead", "FileCopy"])
def test_a_file_that_never_ends_does_not_hold_up_a_stop(actions, kind):
    os.mkfifo(actions.write_data("other", "").with_name("pipe"))
    actions.start(kind, {"Filename": "pipe", "OutputFilename": "copy", "Overwrite": "Force"})

    def is_read():
        try:
            return open(os.open(actions.data("pipe"), os.O_WRONLY | os.O_NONBLOCK), "wb")
        except OSError:
            return None

    with wait_for(is_read):
        assert actions.process.stop() == 0


def test_sounds_reach_the_default_output(hub, actions):
    played = hub.path("/played")
    output = f'pcm.default {{ type file; file "{played}"; slave.pcm {{ type null }} }}'
    hub.env["ALSA_CONFIG_PATH"] = str(hub.write("/alsa.conf", output))
    assert actions.run("SoundEffect", {"Type": "warning2"}, payload="in") == "in"
    effect = played.read_bytes()
    assert any(effect)

    played.unlink()
    source = CHECKOUT / "src/automation/components/sound/sounddata/warning2.mp3"
    actions.write_data("sounds/door.mp3", source.read_bytes())
    assert actions.run("SoundPlay", {"Filename": "door.mp3"}, payload="in") == "in"
    assert played.read_bytes() == effect

    machine = {"x86_64": "amd64", "aarch64": "arm64"}.get(platform.machine(), platform.machine())
    for kind in "GPIORead", "GPIOWrite":
        assert actions.fail(kind) == f"component: {kind}: component not supported on linux/{machine}"


def test_a_stream_without_audio_fails_and_frees_the_output(hub, actions):
    played = hub.path("/played")
    output = f'pcm.default {{ type file; file "{played}"; slave.pcm {{ type null }} }}'
    hub.env["ALSA_CONFIG_PATH"] = str(hub.write("/alsa.conf", output))
    assert "failed to play: mp3: no MPEG audio found" in actions.fail("SoundPlay", {"Filename": "/dev/zero"})
    assert actions.run("SoundEffect", {"Type": "warning2"}, payload="in") == "in"
    effect = played.read_bytes()

    # A picture in the tag before the first frame can be larger than any gap between frames.
    size = 20 << 20
    tag = b"ID3\x03\x00\x00" + bytes((size >> shift) & 0x7F for shift in (21, 14, 7, 0)) + bytes(size)
    source = CHECKOUT / "src/automation/components/sound/sounddata/warning2.mp3"
    actions.write_data("sounds/tagged.mp3", tag + source.read_bytes())
    played.unlink()
    assert actions.run("SoundPlay", {"Filename": "tagged.mp3"}, payload="in") == "in"
    assert played.read_bytes() == effect


def test_a_file_joined_from_two_rates_plays_each_at_its_own(hub, actions):
    output = f'pcm.default {{ type file; file "{hub.path("/played")}-%r"; slave.pcm {{ type null }} }}'
    hub.env["ALSA_CONFIG_PATH"] = str(hub.write("/alsa.conf", output))
    # Half a second of 660 Hz at 44.1 kHz, then the same at 22.05 kHz, in one file.
    joined = (CHECKOUT / "tests/support/sounds/joined_rates.mp3").read_bytes()
    actions.write_data("sounds/joined.mp3", joined)
    assert actions.run("SoundPlay", {"Filename": "joined.mp3"}, payload="in") == "in"
    played = {path.name: path.stat().st_size for path in hub.path("/").glob("played-*")}
    assert played.keys() == {"played-44100", "played-22050"}
    for name, rate in ("played-44100", 44100), ("played-22050", 22050):
        assert 0.5 <= played[name] / (4 * rate) <= 0.65, played
