"""Cloud Storage and Analytics components, through doverin and the services proxy, against
stand-ins. The service account's assertions are checked with python3-jwt before any token is handed
out."""

import datetime
import os
import time
from urllib.parse import parse_qs

import pytest

from support.google import (ANALYTICS_HOST, STORAGE_HOST, TOKEN_HOST, Accounts, Analytics,
                            Storage)
from support.hub import faked_clock

MIB = 1024 * 1024
PNG = b"\x89PNG\r\n\x1a\n" + bytes(64)


@pytest.fixture
def accounts(services):
    issuer = Accounts()
    services.services[TOKEN_HOST] = issuer.answer
    return issuer


@pytest.fixture
def storage(services, accounts):
    service = Storage(accounts)
    services.services[STORAGE_HOST] = service.answer
    return service


@pytest.fixture
def key(actions, accounts):
    return actions.encrypt(accounts.key_json())


def upload(key, **properties):
    return "GCSUpload", {"CredentialsJSON": key, "Input": "Payload", "Bucket": "media",
                         "Object": "o", **properties}


def download(key, **properties):
    return "GCSDownload", {"CredentialsJSON": key, "Output": "Payload", "Bucket": "media",
                           "Object": "o", **properties}


def test_objects_go_up_in_one_request_or_resumably_and_come_back(actions, storage, accounts,
                                                                   key):
    out = actions.out(*upload(key, Object="a/b c.txt", ACL="publicRead",
                              StorageClass="NEARLINE"), payload="abc")
    stored = storage.objects["media", "a/b c.txt"]
    assert (stored["content"], stored["acl"], stored["storageClass"]) == (b"abc", "publicRead",
                                                                          "NEARLINE")
    assert out["Payload"] == "abc" and out["Owner"] == f"user-{accounts.email}"
    assert out["Generation"] == int(stored["generation"]) and out["Etag"] == stored["etag"]
    assert out["ContentType"] == "text/plain; charset=utf-8"
    assert actions.run(*download(key, Object="a/b c.txt")) == "abc"

    actions.write_data("out/photo.jpg", PNG)
    out = actions.out(*upload(key, Input="File", Filename="out/photo.jpg", Object="",
                              ACL="public-read"))
    assert out["ContentType"] == "image/png" and storage.objects["media", "photo.jpg"]["acl"] == ""

    content = os.urandom(3 * MIB + 7)
    actions.write_data("big.bin", content)
    storage.media.short_takes = True
    out = actions.out(*upload(key, Input="File", Filename="big.bin", Object="big",
                              ContentType="application/x-big"))
    assert storage.objects["media", "big"]["content"] == content
    assert out["ContentType"] == "application/x-big"
    assert storage.media.ways == ["multipart", "multipart", "resumable"]
    assert storage.media.chunks[-1].endswith(f"/{len(content)}") and "*" in storage.media.chunks[0]

    got = actions.out(*download(key, Object="big", Output="File", Filename="got.bin"))
    assert got["ReadLength"] == len(content) and actions.data("got.bin").read_bytes() == content
    # One token served every run.
    assert len(accounts.assertions) == 1
    assert accounts.assertions[0]["scope"] == Storage.SCOPE


def test_failures_name_their_step(actions, storage, accounts, key):
    assert actions.fail(*upload(key, Object="")) == 'component: GCSUpload: no property "Object"'
    assert actions.fail(*download(key, Object="none", Output="File")) == (
        "component: GCSDownload: failed to new reader: googleapi: Error 404: "
        "No such object: media/none, notFound")
    storage.objects["media", "o"] = {"content": b"x", "contentType": "text/plain"}
    assert actions.fail(*download(key, Output="File", Filename="no/such/x")).startswith(
        "component: GCSDownload: failed to create file: ")
    os.mkfifo(actions.data("pipe"))
    refused = actions.fail(*upload(key, Input="File", Filename="pipe"))
    assert refused.startswith("component: GCSUpload: failed to open: ")
    assert "not a regular file" in refused
    assert actions.fail(*upload(actions.encrypt("{}"), Object="x"), payload="x").startswith(
        "component: GCSUpload: failed to new transport: ")

    other = Accounts()
    other.email = accounts.email
    refused = actions.fail(*upload(actions.encrypt(other.key_json())), payload="x")
    assert refused.startswith("component: GCSUpload: failed to write: ")
    assert "invalid_grant" in refused and "Signature verification failed" in refused


def test_a_kept_token_ends_with_its_life_whatever_the_clock_says(hub, actions, storage,
                                                                 accounts, key, tmp_path):
    clock = tmp_path / "clock"
    now = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)
    clock.write_text(f"@{now:%Y-%m-%d %H:%M:%S}")
    hub.env.update({**faked_clock(f"{now:%Y-%m-%d %H:%M:%S}"), "FAKETIME_NO_CACHE": "1",
                    "FAKETIME_TIMESTAMP_FILE": str(clock)})
    del hub.env["FAKETIME"]
    storage.objects["media", "o"] = {"content": b"x", "contentType": "text/plain"}
    # A token that is renewed a minute before its end lasts two seconds here.
    accounts.lifetime = 62
    assert actions.run(*download(key)) == "x"
    # The clock set back half an hour (an hour would leave no assertion that the server takes),
    # and then the token's life over.
    clock.write_text(f"@{now - datetime.timedelta(minutes=30):%Y-%m-%d %H:%M:%S}")
    time.sleep(2.5)
    accounts.lifetime = 3600
    assert actions.run(*download(key)) == "x"
    assert len(accounts.assertions) == 2
    # Set a day forward, the clock ends no token before its time (and an assertion made now would
    # be refused as made too early).
    clock.write_text(f"@{now + datetime.timedelta(days=1):%Y-%m-%d %H:%M:%S}")
    assert actions.run(*download(key)) == "x"
    assert len(accounts.assertions) == 2


@pytest.fixture
def analytics(services):
    service = Analytics()
    services.services[ANALYTICS_HOST] = service.answer
    return service


def event(**properties):
    return "GoogleAnalyticsSendEvent", {"TrackingId": "UA-1-1", "ClientId": "hub one",
                                        "EventCategory": "door", "EventAction": "open",
                                        **properties}


def test_analytics_sends_one_event_hit(actions, services, analytics):
    assert actions.run(*event(EventLabel="", EventValue=0), payload={"a": 1}) == {"a": 1}
    hit = analytics.hits[-1]
    assert hit.path == "/collect" and hit.headers["User-Agent"] == "velmor/4"
    assert hit.body == b"cid=hub+one&ea=open&ec=door&ev=0&t=event&tid=UA-1-1&v=1"
    assert actions.run(*event(EventLabel="x y")) == ""
    assert parse_qs(analytics.hits[-1].body.decode())["el"] == ["x y"]

    analytics.verdict = {"hitParsingResult": [{"valid": False, "parserMessage": [
        {"messageType": "ERROR", "description": "bad tid", "parameter": "tid"}, {"x": 1}]}]}
    assert actions.run(*event(DebugMode=True), payload=3) == 3
    assert analytics.hits[-1].path == "/debug/collect"
    log = actions.hub.log("doverin")
    assert "R valid false" in log and "R description bad tid" in log

    # A verdict of many messages logs the first hundred, not an entry for each.
    many = {"messageType": "WARN", "description": "many", "parameter": "ev"}
    analytics.verdict = {"hitParsingResult": [{"valid": True, "parserMessage": [many] * 5000}]}
    assert actions.run(*event(DebugMode=True), payload=4) == 4
    log = actions.hub.log("doverin")
    assert log.count("R description many") == 100
    assert "... and 4900 more parser messages not shown" in log

    analytics.verdict = {"hitParsingResult": []}
    assert actions.fail(*event(DebugMode=True)) == \
        "component: GoogleAnalyticsSendEvent: invalid Google Analytics debug response"
    services.services[ANALYTICS_HOST] = lambda request: (500, "down")
    assert actions.fail(*event()) == ("component: GoogleAnalyticsSendEvent: Failed to send "
                                      "Google Analytics request: status code : 500")
    assert actions.fail(*event(TrackingId="")) == \
        'component: GoogleAnalyticsSendEvent: property "TrackingId": the value must be not empty'
