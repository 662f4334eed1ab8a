"""Amazon S3 and Polly components, through doverin and the services proxy, against stand-ins that
check each request's signature."""

import os
import subprocess

import pytest

from support.actions import component
from support.aws import ACCESS_KEY, S3, Polly
from support.hub import memory_factor
from support.process import peak_memory, wait_for
from support.services import settings_proxy

MIB = 1024 * 1024
BUCKETS = ("media", "logs.archive")


@pytest.fixture(autouse=True)
def silent_sound(hub, tmp_path):
    """Sound goes to ALSA's null device."""
    home = tmp_path / "home"
    home.mkdir()
    (home / ".asoundrc").write_text("pcm.!default { type null }\n")
    hub.env["HOME"] = str(home)


@pytest.fixture
def s3(services):
    service = S3()
    service.serve_on(services, *BUCKETS)
    return service


@pytest.fixture
def session(actions):
    return {"AccessKeyId": ACCESS_KEY[0], "SecretAccessKey": actions.encrypt(ACCESS_KEY[1]),
            "Region": "us-east-1"}


def upload(session, **properties):
    return "AWSS3Upload", {**session, "Input": "Payload", "Bucket": "media", "ObjectKey": "k",
                           "ACL": "private", "StorageClass": "STANDARD", **properties}


def download(session, **properties):
    return "AWSS3Download", {**session, "Output": "Payload", "Bucket": "media",
                             "ObjectKey": "k", **properties}


def test_small_objects_go_up_in_one_request_and_come_back(actions, services, s3, session):
    for key, payload, stored in [("a//b", {"n": 1}, b'{"n":1}'), ("../x y?#%", "text", b"text"),
                                 ("number", 1.5, b"1.5"),
                                 ("mib", "m" * MIB, b"m" * MIB)]:
        out = actions.out(*upload(session, ObjectKey=key, ACL="public-read"), payload=payload)
        assert out["Payload"] == payload and out["UploadId"] == "" and out["VersionId"] == ""
        assert s3.objects["media", key] == stored
        sent = services.requests[-1]
        assert sent.headers["x-amz-acl"] == "public-read" and "Content-Type" not in sent.headers
        assert out["Location"] == f"https://media.s3.us-east-1.amazonaws.com/{sent.path[1:]}"
        assert actions.run(*download(session, ObjectKey=key)) == stored.decode()

    kind, properties = upload(session, ObjectKey="nan")
    assert actions.fail([component(kind, properties, pre={"cv.Payload": "[NaN()]"})]).endswith(
        "invalid payload type: cannot be written as text: json: unsupported value: NaN")
    assert ("media", "nan") not in s3.objects
    assert services.tunnels[0] == "media.s3.us-east-1.amazonaws.com:443"

    # A client tries three times in all.
    s3.throttled = 2
    assert actions.run(*upload(session, ObjectKey="slow"), payload="x") == "x"
    s3.throttled = 3
    assert "SlowDown: Please reduce your request rate., status code: 503" in actions.fail(
        *upload(session, ObjectKey="slower"), payload="x")
    s3.throttled = 0

    s3.versioned = True
    out = actions.out(*upload(session, Bucket="logs.archive", ObjectKey="day/1.csv",
                              StorageClass="GLACIER"), payload="a,b")
    assert out["VersionId"].startswith("v") and s3.objects["logs.archive", "day/1.csv"] == b"a,b"
    assert services.requests[-1].path == "/logs.archive/day/1.csv"
    assert services.requests[-1].headers["x-amz-storage-class"] == "GLACIER"


def test_the_hubs_proxy_settings_lead_to_s3_and_polly(hub, actions, services, session, mp3):
    with settings_proxy(hub, services) as hub_proxy:
        S3().serve_on(hub_proxy, *BUCKETS)
        polly = Polly(mp3)
        hub_proxy.services[polly.host] = polly.answer
        assert actions.run(*upload(session), payload="x") == "x"
        assert actions.run(*download(session)) == "x"
        actions.run(*speech(session, Method="save", Filename="hello.mp3"))
        assert actions.data("hello.mp3").read_bytes() == mp3
        assert len(hub_proxy.requests) == 3 and not services.requests


def test_large_files_go_up_in_parts_and_a_refused_part_aborts(actions, s3, session):
    content = os.urandom(12 * MIB + 5)
    actions.write_data("big.bin", content)
    out = actions.out(*upload(session, Input="File", Filename="big.bin", ObjectKey="big"),
                      payload="kept")
    assert out["Payload"] == "kept" and out["UploadId"]
    assert s3.completed == [("media", "big", [1, 2, 3])]
    assert s3.objects["media", "big"] == content

    s3.refused_part = 2
    error = actions.fail(*upload(session, Input="File", Filename="big.bin", ObjectKey="again"))
    assert error.startswith("component: AWSS3Upload: upload multipart failed, upload id: ")
    assert "AccessDenied: Access Denied" in error
    assert [key for _, key, _ in s3.aborted] == ["again"] and not s3.uploads

    s3.refused_part, s3.fail_completion = None, True
    assert "InternalError" in actions.fail(*upload(session, Input="File", Filename="big.bin"))
    assert len(s3.aborted) == 2


def test_a_download_into_a_file_runs_in_constant_memory(actions, s3, session):
    content = os.urandom(12 * MIB)
    s3.objects["media", "big"] = content
    assert "NoSuchKey: The specified key does not exist." in actions.fail(
        *download(session, ObjectKey="absent", Output="File"))
    before = peak_memory(actions.process.pid)
    out = actions.out(*download(session, ObjectKey="big", Output="File", Filename="got.bin"))
    assert out["ReadLength"] == len(content) and out["Payload"] == ""
    assert actions.data("got.bin").read_bytes() == content
    assert peak_memory(actions.process.pid) - before < 4 * MIB * memory_factor()
    assert oct(actions.data("got.bin").stat().st_mode & 0o777) == "0o644"


def test_properties_and_signatures_are_checked(actions, s3, session):
    for properties, error in [
        ({"Input": "payload"}, 'property "Input": the value must be valid value'),
        ({"ACL": "Private"}, 'property "ACL": the value must be valid value'),
        ({"AccessKeyId": ""}, 'property "AccessKeyId": the value must be not empty'),
        ({"Region": "us-east-1.evil.example/"}, "invalid region"),
    ]:
        assert actions.fail(*upload(session, **properties), payload="x").startswith(
            f"component: AWSS3Upload: {error}")
    assert "SignatureDoesNotMatch" in actions.fail(
        *upload({**session, "SecretAccessKey": actions.encrypt("wrong")}), payload="x")
    assert not s3.objects
    # The object is asked for before the file is named.
    assert actions.fail(*download(session, Output="File")) == \
        "component: AWSS3Download: NoSuchKey: The specified key does not exist., status code: 404"
    s3.objects["media", "k"] = b"x"
    assert actions.fail(*download(session, Output="File")) == \
        'component: AWSS3Download: no property "Filename"'


@pytest.fixture(scope="module")
def mp3(tmp_path_factory):
    path = tmp_path_factory.mktemp("sound") / "tone.mp3"
    subprocess.run(["ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i",
                    "sine=frequency=440:duration=3", "-ac", "2", "-ar", "22050", "-b:a", "32k",
                    str(path)], check=True)
    return path.read_bytes()


@pytest.fixture
def polly(services, mp3):
    service = Polly(mp3)
    services.services[service.host] = service.answer
    return service


def speech(session, **properties):
    return "AWSPollySpeech", {**session, "Text": "Hello", "Voice": "Joanna", **properties}


def test_polly_saves_and_plays_its_mp3(actions, polly, session, mp3):
    assert actions.run(*speech(session, Method="SAVE", Filename="hello.mp3"), payload=7) == 7
    assert actions.data("hello.mp3").read_bytes() == mp3
    # 10^13 ms overflowed to a deadline in the past, and the speech failed at once.
    assert actions.run(*speech(session, Method="save", Filename="long.mp3",
                               Timeout=10_000_000_000_000)) == ""
    assert polly.asked[-1] == {"Engine": "standard", "OutputFormat": "mp3", "Text": "Hello",
                               "VoiceId": "Joanna"}
    assert actions.run(*speech(session, Method="shout", IsSSML=True, Text="<speak>Hi</speak>",
                               Engine="neural"), payload="on") == "on"
    assert polly.asked[-1]["TextType"] == "ssml" and polly.asked[-1]["Engine"] == "neural"

    assert actions.fail(*speech(session, IsSSML=True)) == (
        "component: AWSPollySpeech: failed to synthesize speech: InvalidSsmlException: "
        "Invalid SSML request, status code: 400")
    asked = len(polly.asked)
    assert actions.fail(*speech(session, Method="save")) == \
        'component: AWSPollySpeech: no property "Filename"'
    assert len(polly.asked) == asked


def test_a_cancelled_playback_fails_to_play(actions, polly, session):
    polly.dribble = True
    cancel = actions.start(*speech(session))
    # Well into the slow part of the answer, so that the run is playing rather than still waiting
    # for the answer's head when it is cancelled.
    wait_for(lambda: polly.sent >= 6, "the start of the speech")
    cancel()
    polly.release.set()
    wait_for(lambda: "failed to play" in actions.hub.log("doverin"), "the failure")
