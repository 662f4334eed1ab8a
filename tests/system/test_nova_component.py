"""The Amazon Nova kind through doverin and the services proxy: Converse against the Bedrock
stand-in, which checks each signature with botocore's signer, and attachments staged in the S3
stand-in of the cloud components."""

import base64
import os
import re
import threading
import time

import pytest

from support.aws import ACCESS_KEY, S3, Bedrock
from support.process import wait_for

MIB = 1024 * 1024


@pytest.fixture
def bedrock(services):
    service = Bedrock()
    services.services[service.host] = service.answer
    service.converse = lambda model, body: (200, answer("A report."))
    return service


@pytest.fixture
def s3(services):
    service = S3()
    service.serve_on(services, "media")
    return service


def answer(text):
    return {"output": {"message": {"role": "assistant", "content": [{"text": text}]}},
            "stopReason": "end_turn", "metrics": {"latencyMs": 12},
            "usage": {"inputTokens": 30, "outputTokens": 4, "totalTokens": 34}}


def nova(actions, **properties):
    return "AmazonNova", {"AccessKeyId": ACCESS_KEY[0],
                          "SecretAccessKey": actions.encrypt(ACCESS_KEY[1]),
                          "Message": " What is this? ", "AttachmentSource": "None", **properties}


def test_converse_gets_the_message_and_the_settings(actions, bedrock):
    out = actions.out(*nova(actions, SystemMessage=" Be brief ", TopP=-1, Temperature=0,
                            StopSequence=["END", "", 3], TopK=20, MaxTokens=300))
    operation, model, body, request = bedrock.calls[-1]
    assert (operation, model) == ("converse", "amazon.nova-lite-v1:0")
    assert request.path == "/model/amazon.nova-lite-v1%3A0/converse"
    assert body == {"messages": [{"role": "user", "content": [{"text": "What is this?"}]}],
                    "system": [{"text": "Be brief"}],
                    "inferenceConfig": {"maxTokens": 300, "temperature": 0,
                                        "stopSequences": ["END"]},
                    "additionalModelRequestFields": {"inferenceConfig": {"topK": 20}}}
    assert out["Payload"] == "A report." and out["StopReason"] == "end_turn"
    assert (out["InputTokenCount"], out["OutputTokenCount"], out["TotalTokenCount"]) == (30, 4, 34)
    assert "UploadedS3FileURL" not in out

    # Without a maximum the model's own applies: Converse refuses 0.
    actions.run(*nova(actions))
    assert bedrock.calls[-1][2]["inferenceConfig"] == {}

    bedrock.converse = lambda model, body: (
        200, answer("The generated text has been blocked by our content filters."))
    assert actions.fail(*nova(actions)) == (
        "component: AmazonNova: failed to run AmazonNova Component: failed to run inference on "
        "Bedrock with Nova, Amazon has rejected either the input or the generated output "
        "message: The generated text has been blocked by our content filters.")
    bedrock.converse = lambda model, body: (400, {"message": "The provided model identifier is "
                                                             "invalid."})
    assert actions.fail(*nova(actions, ModelId="nova-x")) == (
        "component: AmazonNova: failed to run AmazonNova Component: chosen Model was not a valid "
        "AWS Bedrock or Nova Model. Check the `cp.ModelId` property and try again")
    wrong = nova(actions, SecretAccessKey=actions.encrypt("other"))
    assert "InvalidSignatureException: signature does not match" in actions.fail(*wrong)


def test_properties_are_checked_before_anything_is_sent(actions, bedrock):
    cases = [
        ({"TopP": 1.5}, "if TopP is supplied it must be a decimal between 0 and 1. Negative values"),
        ({"Temperature": 2}, "if Temperature is supplied it must be a decimal between 0 and 1"),
        ({"ConnectionTimeoutSecs": -1, "AccessKeyId": ""},
         "if ConnectionTimeoutSecs is supplied it must be a non-negative integer"),
        ({"AccessKeyId": ""}, "AccessKeyId must be supplied and non-empty"),
        ({"Message": "  "}, "Message must be more than just whitespace"),
        ({"AttachmentSource": "none"}, "AttachmentSource must be specified"),
        ({"AttachmentSource": "File", "AutomaticS3": True},
         "Bucket must be supplied is AutomaticS3 is checked"),
        ({"AttachmentSource": "PayloadBytes", "AttachmentMimeType": ""},
         "cannot determine mimetype automatically from payload bytes"),
        ({"AttachmentSource": "File", "Attachment": "a.zip", "AttachmentMimeType": ""},
         "no mime type was supplied but could not automatically determine from file's "
         "extension: could not determine mime type"),
        ({"Region": "us east"}, "failed to construct an AWS configuration: "),
    ]
    for changed, expected in cases:
        assert actions.fail(*nova(actions, **changed)).startswith(
            "component: AmazonNova: could not create AmazonNova Component: " + expected), changed
    assert actions.fail(*nova(actions, AttachmentSource="File", Attachment="x.bin",
                              AttachmentMimeType="image/webp")).startswith(
        "component: AmazonNova: failed to run AmazonNova Component: failed to construct document "
        "block: unsupported mimetype.")
    assert bedrock.calls == []


def test_attachments_go_as_bytes_or_by_their_s3_url(actions, bedrock):
    actions.write_data("docs/Q3 report.PDF", b"%PDF-1.4 data")
    actions.run(*nova(actions, AttachmentSource="File", Attachment="docs/Q3 report.PDF",
                      AttachmentMimeType=""))
    blocks = bedrock.calls[-1][2]["messages"][0]["content"]
    assert blocks[1] == {"document": {"format": "pdf", "name": "Q3 report", "source": {
        "bytes": base64.b64encode(b"%PDF-1.4 data").decode()}}}
    actions.run(*nova(actions, AttachmentSource="PayloadBytes", AttachmentMimeType=" JPG "),
                payload="raw-jpeg")
    assert bedrock.calls[-1][2]["messages"][0]["content"][1] == {"image": {
        "format": "jpeg", "source": {"bytes": base64.b64encode(b"raw-jpeg").decode()}}}
    out = actions.out(*nova(actions, AttachmentSource="S3URL", AutomaticS3=True, Bucket="media",
                            DeleteUploadedFiles=True, AttachmentMimeType="3gp",
                            Attachment="https://clips.s3.eu-west-1.amazonaws.com/a/b.3gp"))
    assert bedrock.calls[-1][2]["messages"][0]["content"][1] == {"video": {
        "format": "three_gp", "source": {"s3Location": {"uri": "s3://clips/a/b.3gp"}}}}
    assert out["UploadedS3FileURL"] == "" and "S3FileDeletedSuccessfully" not in out
    # A model for text alone gets no attachment.
    actions.run(*nova(actions, ModelId="amazon.nova-micro", AttachmentSource="File",
                      Attachment="docs/Q3 report.PDF", AttachmentMimeType="pdf"))
    assert len(bedrock.calls[-1][2]["messages"][0]["content"]) == 1


def test_staged_attachments_go_up_in_parts_and_are_deleted(actions, bedrock, s3):
    video = bytes(range(256)) * (12 * MIB // 256)
    actions.write_data("cam/clip.mp4", video)
    staged = dict(AttachmentSource="File", Attachment="cam/clip.mp4", AttachmentMimeType="mp4",
                  AutomaticS3=True, Bucket="media/in/", DeleteUploadedFiles=True)
    out = actions.out(*nova(actions, **staged))
    assert [size for key, _, size in s3.part_sizes if key == "in/clip.mp4"] == [10 * MIB, 2 * MIB]
    assert bedrock.calls[-1][2]["messages"][0]["content"][1] == {"video": {
        "format": "mp4", "source": {"s3Location": {"uri": "s3://media/in/clip.mp4"}}}}
    assert out["UploadedS3FileURL"] == "s3://media/in/clip.mp4"
    assert out["S3FileDeletedSuccessfully"] is True and s3.deleted == [("media", "in/clip.mp4")]

    # A bucket that is one piece with a slash is the bucket; payload bytes get a new name.
    out = actions.out(*nova(actions, AttachmentSource="PayloadBytes", AttachmentMimeType="png",
                            AutomaticS3=True, Bucket="media/"), payload="png-bytes")
    url = out["UploadedS3FileURL"]
    assert re.fullmatch(r"s3://media/[0-9a-f]{32}", url) and "S3FileDeletedSuccessfully" not in out
    assert s3.objects["media", url.removeprefix("s3://media/")] == b"png-bytes"

    # The object goes also when Converse fails.
    bedrock.converse = lambda model, body: (400, {"message": "Malformed input"})
    assert "failed to run inference on Bedrock with Nova: ValidationException: Malformed " \
           "input, status code: 400" in actions.fail(*nova(actions, **staged))
    assert s3.deleted[-1] == ("media", "in/clip.mp4") and ("media", "in/clip.mp4") not in s3.objects

    bedrock.converse = lambda model, body: (200, answer("ok"))
    s3.refused_delete = True
    out = actions.out(*nova(actions, **staged))
    assert out["S3FileDeletedSuccessfully"] is False and out["Payload"] == "ok"
    assert "Access denied: cannot delete object in/clip.mp4 from media." in actions.log()


def test_a_pipe_at_the_attachments_name_fails_at_once(actions, bedrock, s3):
    # Its open waited for a writer for ever, past the run's deadline and its cancellation.
    actions.write_data("docs/a.pdf", b"")
    os.mkfifo(actions.data("docs/pipe.pdf"))
    for staging, read in [({}, "failed to read document attachment on Velmor filesystem"),
                          ({"AutomaticS3": True, "Bucket": "media"}, "failed to open file")]:
        error = actions.fail(*nova(actions, AttachmentSource="File", Attachment="docs/pipe.pdf",
                                   AttachmentMimeType="pdf", **staging))
        assert read in error and error.endswith("pipe.pdf: not a regular file"), error
    assert bedrock.calls == [] and not s3.objects


def test_a_staged_object_goes_also_when_converse_outlasts_the_deadline(actions, bedrock, s3):
    # The deletion ran under the deadline that the request had used up, and failed unseen.
    actions.write_data("cam/clip.mp4", b"v" * 1000)

    def late(model, body):
        time.sleep(2.5)
        return 200, answer("late")

    bedrock.converse = late
    error = actions.fail(*nova(actions, AttachmentSource="File", Attachment="cam/clip.mp4",
                               AttachmentMimeType="mp4", AutomaticS3=True, Bucket="media/in",
                               DeleteUploadedFiles=True, ConnectionTimeoutSecs=1,
                               ReadTimeoutSecs=0))
    assert error.endswith("failed to run inference on Bedrock with Nova: context deadline exceeded")
    assert s3.deleted == [("media", "in/clip.mp4")] and not s3.objects


def test_a_limit_of_centuries_does_not_wrap_round(actions, bedrock):
    # 16769767335 s and five more, with a tenth added, overflowed to a deadline of 1.3 s.
    def slow(model, body):
        time.sleep(1.6)
        return 200, answer("slow")

    bedrock.converse = slow
    assert actions.run(*nova(actions, ConnectionTimeoutSecs=16_769_767_335)) == "slow"


def test_a_cancelled_run_still_deletes_its_staged_object(actions, bedrock, s3):
    # The deletion took its time from the run, so a cancelled run left its object in the bucket.
    actions.write_data("cam/clip.mp4", b"v" * 1000)
    release = threading.Event()

    def held(model, body):
        release.wait(10)
        return 200, answer("too late")

    bedrock.converse = held
    try:
        cancel = actions.start(*nova(actions, AttachmentSource="File", Attachment="cam/clip.mp4",
                                     AttachmentMimeType="mp4", AutomaticS3=True, Bucket="media/in",
                                     DeleteUploadedFiles=True))
        wait_for(lambda: bedrock.calls, "the Converse request")
        cancel()
        wait_for(lambda: s3.deleted, "the staged object's deletion", timeout=5)
    finally:
        release.set()
    assert s3.deleted == [("media", "in/clip.mp4")] and not s3.objects
