"""The Claude kind on each of its platforms, through doverin and the services proxy: Anthropic's
API, Bedrock's InvokeModel (its signature checked by botocore's signer) and Vertex AI (its token
bought with an assertion that python3-jwt verifies)."""

import base64
import json
import os
import threading

import pytest

from support.aws import ACCESS_KEY, Bedrock
from support.claude import ANTHROPIC_HOST, API_KEY, Anthropic, Vertex, message
from support.google import TOKEN_HOST, Accounts

PNG = b"\x89PNG\r\n\x1a\n" + bytes(32)


@pytest.fixture
def anthropic(services):
    service = Anthropic()
    services.services[ANTHROPIC_HOST] = service.answer
    return service


def claude(actions, **properties):
    return "Claude", {"Platform": "Anthropic", "APIKey": actions.encrypt(API_KEY),
                      "Model": "claude-sonnet-4", "MaxTokens": 500, **properties}


def test_anthropic_gets_the_messages_and_the_answer_becomes_the_payload(actions, anthropic):
    actions.write_data("cam/a.png", PNG)
    out = actions.out(*claude(actions, SystemMessage="Be brief", UserMessageSample="What?",
                              ImageFileSample="cam/a.png", AssistantMessageSample="A cat",
                              UserMessage="And now?", Temperature="0", TopK="-3",
                              StopSequences='["END"]'))
    request = anthropic.requests[-1]
    assert request.headers["Content-Type"] == "application/json"
    image = {"type": "image", "source": {"type": "base64", "media_type": "image/png",
                                         "data": base64.b64encode(PNG).decode()}}
    assert list(request.json()) == ["model", "messages", "system", "max_tokens", "temperature",
                                    "top_k", "stop_sequences"]
    assert request.json() == {
        "model": "claude-sonnet-4",
        "messages": [
            {"role": "user", "content": [{"type": "text", "text": "What?"}, image]},
            {"role": "assistant", "content": [{"type": "text", "text": "A cat"}]},
            {"role": "user", "content": [{"type": "text", "text": "And now?"}]}],
        "system": "Be brief", "max_tokens": 500, "temperature": 0, "top_k": -3,
        "stop_sequences": ["END"]}
    # The text blocks joined, others skipped.
    assert out["Payload"] == "Hello there"
    assert (out["id"], out["model"], out["stop_reason"], out["input_tokens"],
            out["output_tokens"]) == ("msg_1", "claude-standin", "end_turn", 12, 3)
    assert out["stop_sequence"] is None

    anthropic.reply = (200, message("x", "", stop_sequence="END"))
    out = actions.out(*claude(actions, MaxTokens="many", ImageFile="cam/a.png",
                              StopSequences="[]"))
    body = anthropic.requests[-1].json()
    assert body["messages"] == [{"role": "user", "content": [image]}]
    assert "max_tokens" not in body and "stop_sequences" not in body
    assert "temperature" not in body and out["stop_sequence"] == "END"

    # With nothing to say the service is asked anyway, and its refusal is the run's error.
    anthropic.reply = (400, {"type": "error", "error": {"type": "invalid_request_error",
                                                        "message": "messages: Field required"}})
    assert actions.fail(*claude(actions)) == (
        "component: Claude: HTTP error status code 400: invalid_request_error: messages: Field "
        "required")
    assert anthropic.requests[-1].body.startswith(b'{"model":"claude-sonnet-4","messages":null,')
    anthropic.reply = (502, "<html>bad gateway</html>", {"Content-Type": "text/html"})
    assert actions.fail(*claude(actions)) == "component: Claude: HTTP error status code 502"
    assert actions.fail(*claude(actions, APIKey=actions.encrypt("wrong"))) == (
        "component: Claude: HTTP error status code 401: authentication_error: invalid x-api-key")


def test_bad_properties_are_refused_before_anything_is_sent(actions, anthropic):
    cases = [
        ({"Temperature": "1.5"}, "Temperature must be between 0 and 1.0"),
        ({"TopP": "2"}, "TopP must be between 0 and 1.0"),
        ({"TopK": "2.5"}, "unable to convert the TopK value to a number: "),
        ({"Temperature": "warm"}, "unable to convert the Temperature value to a number: "),
        ({"StopSequences": "END"}, 'failed to parse StopSequences. Please provide a valid JSON '
                                   'array of strings. Example: ["END", "STOP", "FINISH"]: '),
        ({"Platform": "anthropic"}, 'property "Platform": the value must be valid value'),
        ({"ImageFile": "none.png"}, "failed to read file: "),
        ({"Temperature": "NaN"}, "failed to make json"),
        ({"APIKey": ""}, 'property "APIKey": the value must be not empty'),
        ({"Platform": "Vertex", "CredentialsJSON": actions.encrypt("{}"), "Location": "x"},
         'no property "ProjectID"'),
    ]
    for changed, expected in cases:
        assert actions.fail(*claude(actions, **changed)).startswith(
            "component: Claude: " + expected), changed
    assert anthropic.requests == []


def test_an_image_that_is_no_regular_file_fails_at_once(actions, anthropic):
    """A payload may name the image: a pipe held the run for ever, and /dev/zero filled memory."""
    os.mkfifo(actions.data("pipe"))
    for name in ("pipe", "/dev/zero"):
        failed = []
        run = threading.Thread(target=lambda: failed.append(
            actions.fail(*claude(actions, ImageFile=name))), daemon=True)
        run.start()
        run.join(10)
        assert failed and failed[0].startswith("component: Claude: failed to read file: open "), name
        assert failed[0].endswith(": not a regular file")
    assert anthropic.requests == []


def test_a_timeout_of_centuries_is_no_deadline_at_all(actions, anthropic, services):
    """In nanoseconds such a Timeout wrapped around: 18446744073710 ms gave less than 1 ms."""
    bedrock = Bedrock()
    services.services[bedrock.host] = bedrock.answer
    bedrock.invoke = lambda model, body: (200, message("From Bedrock"))
    bedrock_properties = {"Platform": "Bedrock", "AccessKeyId": ACCESS_KEY[0],
                          "SecretAccessKey": actions.encrypt(ACCESS_KEY[1]), "Model": "m",
                          "Region": "us-east-1"}
    for timeout in (18446744073710, 2**63 - 1):
        assert actions.run(*claude(actions, Timeout=timeout)) == "Hello there", timeout
        assert actions.run(*claude(actions, Timeout=timeout, **bedrock_properties)) == (
            "From Bedrock"), timeout


def test_bedrock_invokes_the_model_with_a_signed_request(actions, services):
    bedrock = Bedrock(region="eu-west-1")
    services.services[bedrock.host] = bedrock.answer
    bedrock.invoke = lambda model, body: (200, message("From Bedrock", model=model))
    model = "anthropic.claude-3-haiku-20240307-v1:0"
    bedrock_properties = {"Platform": "Bedrock", "AccessKeyId": ACCESS_KEY[0],
                          "SecretAccessKey": actions.encrypt(ACCESS_KEY[1]), "Region": "eu-west-1",
                          "Model": model, "UserMessage": "Hi"}
    out = actions.out(*claude(actions, **bedrock_properties))
    operation, called, body, request = bedrock.calls[-1]
    assert (operation, called) == ("invoke", model)
    assert request.path == "/model/anthropic.claude-3-haiku-20240307-v1%3A0/invoke"
    assert list(body) == ["anthropic_version", "messages", "max_tokens"]
    assert body["anthropic_version"] == "bedrock-2023-05-31"
    assert out["Payload"] == "From Bedrock" and out["model"] == model

    bedrock.invoke = lambda model, body: (400, {"message": "The provided model identifier is "
                                                           "invalid."})
    assert actions.fail(*claude(actions, **bedrock_properties)) == (
        "component: Claude: error invoking the model: ValidationException: The provided model "
        "identifier is invalid., status code: 400")
    wrong = dict(bedrock_properties, SecretAccessKey=actions.encrypt("other"))
    assert "InvalidSignatureException: signature does not match" in actions.fail(
        *claude(actions, **wrong))


def test_vertex_buys_a_token_and_reads_the_pages_of_its_errors(actions, services):
    accounts = Accounts()
    services.services[TOKEN_HOST] = accounts.answer
    vertex = Vertex(accounts)
    services.services[vertex.host] = vertex.answer
    vertex_properties = {"Platform": "Vertex", "CredentialsJSON": actions.encrypt(
        accounts.key_json()), "ProjectID": "my-project", "Location": "us-east5",
        "Model": "claude-3-5-sonnet@20240620", "UserMessage": "Hi"}
    out = actions.out(*claude(actions, **vertex_properties))
    request = vertex.requests[-1]
    assert request.path == ("/v1/projects/my-project/locations/us-east5/publishers/anthropic/"
                            "models/claude-3-5-sonnet%4020240620:streamRawPredict")
    assert request.headers["Content-Type"] == "application/json; charset=UTF-8"
    assert request.json()["anthropic_version"] == "vertex-2023-10-16"
    assert "model" not in request.json() and out["Payload"] == "From Vertex"
    assert accounts.assertions[-1]["scope"] == Vertex.SCOPE

    errors = [
        ((429, [{"error": {"code": 429, "message": "quota"}}]), "429: quota"),
        ((500, "plain trouble", {"Content-Type": "text/plain"}), "500: plain trouble"),
        ((404, "<html><p><b>404.</b> <ins>That's an error.</ins><p>  Not <i>here</i>.</ins>"
               "</html>", {"Content-Type": "text/html; charset=UTF-8"}),
         "404: 404. That's an error. Not here."),
        # A "<" that no ">" closes is text, not the start of a tag.
        ((503, "<p>Load < 1, retry</ins>", {"Content-Type": "text/html"}),
         "503: Load < 1, retry"),
    ]
    for reply, expected in errors:
        vertex.reply = reply
        assert actions.fail(*claude(actions, **vertex_properties)) == (
            f"component: Claude: HTTP error status code {expected}")
    assert actions.fail(*claude(actions, **dict(vertex_properties, CredentialsJSON=actions.encrypt(
        "{}")))).startswith("component: Claude: failed to create JWT config from JSON: ")
    assert actions.fail(*claude(actions, **dict(vertex_properties, Location="a.b"))) == (
        'component: Claude: invalid location "a.b"')
