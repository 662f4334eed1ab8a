"""The OpenAI chat, image and audio kinds, through doverin and the services proxy, against the
stand-in of support.openai."""

import base64
import json
import os

import pytest

from support import openai
from support.openai import HOST, KEY, OpenAI, tool_call
from support.web import form_parts


@pytest.fixture
def service(services):
    stand_in = OpenAI()
    services.services[HOST] = stand_in.answer
    return stand_in


@pytest.fixture
def key(actions):
    return actions.encrypt(KEY)


def chat(key, **properties):
    return "OpenAIChat", {"APIKey": key, "Model": "gpt-5.2", "UserMessage": "  Hi there ",
                          "MultiModalComponentType": "Chat", **properties}


def test_chat_sends_the_fields_that_are_set_and_leaves_out_the_rest(actions, service, key):
    out = actions.out(*chat(key, Model="gpt-4o", SystemMessage=" be brief ", UserMessageSample="  ",
                            AssistantMessageSample="ok", Temperature=0.7, TopP=0, User="u1",
                            Stop=["END"], LogitBias={"50256": -100}, PresencePenalty=-1.5))
    sent = service.last()
    # 0.7 goes out as the shortest text of its 32-bit float; zeros and empties are left out.
    assert sent == {
        "model": "gpt-4o",
        "messages": [
            {"role": "system", "content": "be brief", "name": "SetupInstructions"},
            {"role": "assistant", "content": "ok", "name": "AssistantMessageSample"},
            {"role": "user", "content": "Hi there", "name": "ActualUserMessage"}],
        "max_completion_tokens": 1000, "temperature": 0.7, "n": 1, "stop": ["END"],
        "presence_penalty": -1.5, "response_format": {"type": "text"},
        "logit_bias": {"50256": -100}, "user": "u1", "reasoning_effort": "medium",
        "verbosity": "medium"}
    assert b'"temperature":0.7,' in service.calls[-1][1].body
    assert service.organization is None
    assert out["Payload"].startswith("echo: ") and out["ChoicesCount"] == 1
    assert (out["PromptTokens"], out["CompletionTokens"], out["TotalTokens"]) == (11, 7, 18)
    assert (out["CompletionID"], out["FinshReasons"], out["MessageRoles"]) == (
        "chatcmpl-1", "stop", "assistant")
    assert out["HasFunctions"] is False and out["RemainingQueryLimit"] == 3

    # The older models take other names; some models refuse a reasoning effort.
    actions.run(*chat(key, Model="gpt-4.1-mini", OrganizationID="org-1", MaxTokens=5,
                      Temperature=0, Functions='[{"name": "f"}]', FunctionCall=""))
    sent = service.last()
    assert service.organization == "org-1"
    assert sent["max_tokens"] == 5 and "temperature" not in sent and "verbosity" not in sent
    assert sent["functions"] == [{"name": "f", "parameters": None}]
    assert sent["function_call"] == "auto" and "tools" not in sent
    actions.run(*chat(key, Model="gpt-4o-mini", ReasoningEffort="none", Verbosity="LOW",
                      Functions='[{"name": "f", "strict": true}]', FunctionCall="required"))
    sent = service.last()
    assert "reasoning_effort" not in sent and sent["verbosity"] == "medium"
    assert sent["tools"] == [{"type": "function",
                              "function": {"name": "f", "strict": True, "parameters": None}}]
    assert sent["tool_choice"] == "required"
    actions.run(*chat(key, Model="gpt-4o", ReasoningEffort="extreme", Functions="[]", n=2))
    assert service.last()["reasoning_effort"] == "medium" and "tools" not in service.last()


def test_chat_refuses_bad_properties_before_sending(actions, service, key):
    twice = "component: OpenAIChat: failed to validate OpenAI Chat component: component: OpenAIChat: "
    cases = [
        ({"APIKey": ""}, 'API Key not found: property "APIKey": the value must be not empty'),
        ({"UserMessage": None}, 'failed while retrieving User Message: no property "UserMessage"'),
        ({"MaxTokens": 0}, "MaxTokens must be >= 1"),
        ({"Temperature": 2.5}, "Temperature must be between [0,2] inclusive, but received "
                               "2.500000"),
        ({"Stop": ["END", 3]}, "error during Stop parsing. Cannot convert 3 into string for "
                               "stop token"),
        ({"LogitBias": {"50256": 101}}, "LogitBias values must be between [100, -100] "
                                        "inclusive, but got 101"),
        ({"LogitBias": {"50256": 1.5}}, "LogitBias must be a map of {[string]: int}, other "
                                        "value types are not permitted"),
        ({"Functions": '[{"name": "f"}]', "FunctionCall": "none"},
         "failed while parsing supplied Tool Choice definition: "),
        ({"Functions": "[]", "FunctionCall": "none"},
         "failed while parsing supplied Tool Choice definition: "),
        ({"MultiModalComponentType": "Vision", "ContentType": "URL"},
         "ContentData not found. If MultiModalComponentType is not Chat, then ContentData must "
         "be supplied"),
        ({"MultiModalComponentType": "Vision", "ContentType": "Base64Bytes",
          "ContentData": "%%%"}, "ContentData was specified to be Base64Bytes, but supplied data "
                                 "was not valid Base64"),
    ]
    for changed, expected in cases:
        properties = {k: v for k, v in {**chat(key)[1], **changed}.items() if v is not None}
        assert actions.fail("OpenAIChat", properties).startswith(twice + expected), changed
    assert actions.fail(*chat(key, Model="gpt-5", ReasoningEffort="none")) == (
        "component: OpenAIChat: failed to validate OpenAI Chat component: cannot use "
        "'ReasoningEffort: none' on the older GPT models. Use 'low' instead. ")
    # The client itself refuses what the service would.
    for refused in ({"Stream": True}, {"Model": "o3", "Temperature": 0.5}):
        assert actions.fail(*chat(key, **refused)).startswith(
            "component: OpenAIChat: failed to send OpenAI Chat Completion request: ")
    assert service.calls == []
    # Only a list is read as stop sequences.
    actions.run(*chat(key, Stop="END"))
    assert "stop" not in service.last()
    # A user message of blanks goes without content.
    actions.run(*chat(key, UserMessage="   "))
    assert service.last()["messages"] == [{"role": "user", "name": "ActualUserMessage"}]


def test_chat_turns_function_and_tool_calls_into_responses(actions, service, key):
    service.chat_choices = [{"index": 0, "finish_reason": "tool_calls", "message": {
        "role": "assistant", "content": None,
        "tool_calls": [tool_call("light", {"on": True})]}}]
    out = actions.out(*chat(key, Functions='[{"name": "light"}]'))
    assert out["Payload"] == {"Name": "light", "Arguments": {"on": True}}
    assert (out["HasFunctions"], out["FunctionCount"]) == (True, 1)

    service.chat_choices[0]["message"]["tool_calls"].append(tool_call("fan", {"speed": 2}))
    out = actions.out(*chat(key))
    assert out["Payload"] == [{"Name": "light", "Arguments": {"on": True}},
                              {"Name": "fan", "Arguments": {"speed": 2}}]
    assert out["FunctionCount"] == 2

    service.chat_choices = [
        {"index": 0, "finish_reason": "function_call", "message": {
            "role": "assistant", "function_call": {"name": "f", "arguments": '{"a": 1}'}}},
        {"index": 1, "finish_reason": "stop", "message": {"role": "assistant", "content": "x"}}]
    out = actions.out(*chat(key, Model="gpt-4.1", n=2))
    assert out["Payload"] == [{"Name": "f", "Arguments": {"a": 1}}]
    assert out["FinshReasons"] == ["function_call", "stop"] and out["ChoicesCount"] == 2

    service.chat_choices = []
    out = actions.out(*chat(key))
    assert (out["Payload"], out["FinshReasons"], out["MessageNames"]) == ([], [], [])

    service.chat_choices = [{"index": 0, "finish_reason": "length", "message": {
        "role": "assistant", "function_call": {"name": "f", "arguments": '{"a": '}}}]
    # Worded without the kind in front.
    assert actions.fail(*chat(key)).startswith(
        "failed to unmarshall OpenAI function response: failed to produce a valid function call, "
        "couldn't deserialize the returned OpenAI function arguments. Consider setting a higher "
        "Max Token count: ")


def test_vision_sends_the_image_as_a_jpeg_data_url(actions, service, key):
    actions.write_data("cam/shot.png", b"\x89PNG-bytes")
    actions.run(*chat(key, MultiModalComponentType="Vision", ContentType="VelmorFile",
                      ContentData="cam/shot.png", ResponseFormat="json_object"))
    message = service.last()["messages"][-1]
    encoded = base64.b64encode(b"\x89PNG-bytes").decode()
    assert message["content"] == [
        {"type": "text", "text": "Hi there"},
        {"type": "image_url", "image_url": {"url": f"data:image/jpeg;base64,{encoded}"}}]
    assert "response_format" not in service.last()
    actions.run(*chat(key, MultiModalComponentType="Vision", ContentType="Text",
                      UserMessage="   "))
    assert service.last()["messages"][-1]["content"] == [{"type": "text"}]
    assert actions.fail(*chat(key, MultiModalComponentType="Vision", ContentType="VelmorFile",
                              ContentData="none.jpg")).startswith(
        "component: OpenAIChat: failed to validate OpenAI Chat component: component: "
        "OpenAIChat: failed to open: ")


@pytest.mark.parametrize("status, text", [
    (401, "failed to send OpenAI request: 401 Unauthorized. Is your API key correct?: "),
    (403, "failed to send OpenAI request: 403 Forbidden. You do not have permission to use "
          "this endpoint: "),
    (429, "failed to send OpenAI request: Unknown error code 429. Try again later: "),
    (503, "failed to send OpenAI request: 503. OpenAI is having trouble at the moment. Try "
          "again later: "),
])
def test_service_errors_are_worded_by_status(actions, service, key, status, text):
    service.fail_with = status
    message = openai.error_body(status)["error"]["message"]
    reason = {401: "Unauthorized", 403: "Forbidden", 429: "Too Many Requests",
              503: "Service Unavailable"}[status]
    assert actions.fail(*chat(key)) == (
        f"component: OpenAIChat: {text}error, status code: {status}, status: {status} {reason}, "
        f"message: {message}")


def test_other_failures_are_request_failures(actions, service, key):
    service.fail_with = (502, "<html>bad gateway</html>", {"Content-Type": "text/html"})
    failed = actions.fail(*chat(key))
    assert failed.startswith("component: OpenAIChat: failed to send OpenAI Chat Completion "
                             "request: error, status code: 502, status: 502 Bad Gateway, ")
    assert failed.endswith("body: <html>bad gateway</html>")
    # A wrong key is the service's 401.
    assert "Is your API key correct?" in actions.fail(*chat(actions.encrypt("sk-wrong")))


def test_images_are_created_and_saved_under_free_names(actions, service, key):
    out = actions.out("OpenAIImage", {"APIKey": key, "Model": "dall-e-3", "Operation": "Create",
                                      "Prompt": "a cat", "n": 4, "ResponseFormat": "url"})
    assert service.last() == {"prompt": "a cat", "model": "dall-e-3", "n": 1,
                              "quality": "standard", "size": "auto", "style": "vivid",
                              "response_format": "url"}
    assert out["Payload"] == "https://images.example/1.png" and out["Count"] == 1
    actions.run("OpenAIImage", {"APIKey": key, "Model": "gpt-image-1", "Operation": "Create",
                                "Prompt": "a dog", "Size": "1792x1024", "Quality": "hd",
                                "ResponseFormat": "url"})
    assert service.last() == {"prompt": "a dog", "model": "gpt-image-1", "n": 1,
                              "quality": "auto", "size": "auto", "background": "auto",
                              "moderation": "auto", "output_compression": 100,
                              "output_format": "png"}

    service.images = [{"b64_json": base64.b64encode(b"one").decode()},
                      {"b64_json": base64.b64encode(b"two").decode()}]
    create = {"APIKey": key, "Model": "gpt-image-1", "Operation": "Create", "Prompt": "p",
              "ResponseFormat": "file", "Filename": "img/shot.jpg"}
    first = actions.run("OpenAIImage", create)
    assert [p.rsplit("/", 1)[1] for p in first] == ["shot.jpg", "shot-0.jpg"]
    second = actions.run("OpenAIImage", dict(create, Overwrite=True))
    assert [p.rsplit("/", 1)[1] for p in second] == ["shot.jpg", "shot-1.jpg"]
    assert actions.data("img/shot-1.jpg").read_bytes() == b"two"
    assert actions.data("img/shot-0.jpg").read_bytes() == b"two"

    service.images = [{"b64_json": base64.b64encode(b"x").decode()}]
    generated = actions.run("OpenAIImage", dict(create, Filename=""))
    name = generated.rsplit("/", 1)[1]
    assert name.startswith("OpenAI_") and name.endswith(".png") and len(name) == 7 + 32 + 1 + 15 + 4

    service.images = [{"b64_json": "%%%"}]
    assert actions.fail("OpenAIImage", create).startswith(
        "component: OpenAIImage: failed while saving OpenAI Images: got an image response from "
        "OpenAI but failed to decode b64 data: ")


def test_edits_and_variations_go_as_forms(actions, service, key):
    actions.write_data("in.png", b"PNGDATA")
    actions.write_data("mask.png", b"MASK")
    actions.run("OpenAIImage", {"APIKey": key, "Model": "gpt-image-1", "Operation": "Edit",
                                "Prompt": "hat", "ImageFilename": "in.png", "Mask": "mask.png",
                                "n": 0, "ResponseFormat": "b64_json"})
    path, request, _ = service.calls[-1]
    parts = form_parts(request.headers["Content-Type"], request.body)
    assert path == "/images/edits"
    assert [(name, file, value) for name, file, _, value in parts] == [
        ("image", "in.png", b"PNGDATA"), ("mask", "mask.png", b"MASK"), ("prompt", None, b"hat"),
        ("n", None, b"0"), ("size", None, b"auto"), ("response_format", None, b"b64_json")]
    actions.run("OpenAIImage", {"APIKey": key, "Model": "gpt-image-1", "Operation": "Edit",
                                "Prompt": "hat", "ImageFilename": "in.png", "Mask": "",
                                "ResponseFormat": "url"})
    assert "mask" not in service.last()
    actions.run("OpenAIImage", {"APIKey": key, "Model": "dall-e-2", "Operation": "Variation",
                                "Prompt": "ignored", "ImageFilename": "in.png",
                                "ResponseFormat": "url"})
    assert service.calls[-1][0] == "/images/variations"
    assert list(service.last()) == ["image", "n", "size", "response_format"]
    refused = actions.fail("OpenAIImage", {"APIKey": key, "Model": "gpt-image-1",
                                           "Operation": "Edit", "Prompt": "p",
                                           "ImageFilename": "in.png", "Mask": "none.png",
                                           "ResponseFormat": "url"})
    assert refused.startswith("component: OpenAIImage: failed to validate OpenAI Image component: "
                              "failed while retrieving Mask: Failed at file read: ")
    assert "must be between 0 and 100, but got 101" in actions.fail(
        "OpenAIImage", {"APIKey": key, "Model": "gpt-image-1", "Operation": "Create",
                        "Prompt": "p", "OutputCompression": 101, "ResponseFormat": "url"})


def test_audio_is_uploaded_and_its_text_passed_on(actions, service, key):
    actions.write_data("talk.m4a", b"AUDIO")
    out = actions.out("OpenAIAudio", {"APIKey": key, "Operation": "Transcribe", "File": "talk.m4a",
                                      "Model": "whisper-1", "ResponseFormat": "json",
                                      "Temperature": 0.5, "Language": "de"})
    assert out["Payload"] == "hello wörld" and out["LengthInBytes"] == len("hello wörld".encode())
    assert service.calls[-1][0] == "/audio/transcriptions"
    assert service.last() == {"file": (str(actions.data("talk.m4a")), b"AUDIO"),
                              "model": (None, b"whisper-1"), "response_format": (None, b"json"),
                              "temperature": (None, b"0.50"), "language": (None, b"de")}
    subtitles = actions.run("OpenAIAudio", {"APIKey": key, "Operation": "Translate",
                                            "File": "talk.m4a", "Model": "whisper-1",
                                            "ResponseFormat": "srt", "Language": "de"})
    assert subtitles.startswith("1\n00:00:00,000") and "language" not in service.last()
    assert "temperature" not in service.last()
    assert actions.fail("OpenAIAudio", {"APIKey": key, "Operation": "Transcribe",
                                        "File": "none.m4a", "Model": "whisper-1",
                                        "ResponseFormat": "json"}).startswith(
        "component: OpenAIAudio: failed to send OpenAI Chat Completion request: failed to open")
    assert actions.fail("OpenAIAudio", {"APIKey": key, "Operation": "Transcribe",
                                        "File": "talk.m4a", "Model": "whisper-1",
                                        "ResponseFormat": "json", "Temperature": 1.2}) == (
        "component: OpenAIAudio: failed to validate OpenAI Audio component: failed while "
        "retrieving Temperature: Must be [0, +1.0] inclusive, but got 1.200000")


def test_editors_know_openai_kinds_that_no_action_runs(actions):
    for kind, hidden in [("OpenAICompletion", False), ("OpenAITextEdit", True),
                         ("OpenAIEmbeddings", True), ("OpenAIFiles", True)]:
        entry = actions.api.get(f"/spec/components/{kind}").json()
        assert (entry["Category"], entry["Hidden"]) == ("AI", hidden)
        assert actions.fail(kind, {}) == (f'failed to compile: action: component: failed to new '
                                          f'"{kind}": unknown component: "{kind}"')


def test_saved_images_are_charged_to_the_disk_room(actions, hub, service, key):
    hub.env["VELMOR_DISK_ROOM"] = str(100_000)
    create = {"APIKey": key, "Model": "gpt-image-1", "Operation": "Create", "Prompt": "p",
              "ResponseFormat": "file", "Filename": "big.png"}
    actions.write_data("big.png", b"old")
    service.images = [{"b64_json": base64.b64encode(bytes(300_000)).decode()}]
    for overwrite in (False, True):
        failed = actions.fail("OpenAIImage", dict(create, Overwrite=overwrite))
        assert failed.startswith("component: OpenAIImage: failed while saving OpenAI Images: ")
        assert failed.endswith("insufficient storage")
    # The file that was there keeps its content, and no empty numbered file is left beside it.
    assert actions.data("big.png").read_bytes() == b"old"
    assert sorted(p.name for p in actions.data().iterdir()) == ["big.png"]
    service.images = [{"b64_json": base64.b64encode(bytes(1000)).decode()}]
    assert actions.run("OpenAIImage", dict(create, Overwrite=True)).endswith("/big.png")
    assert actions.data("big.png").read_bytes() == bytes(1000)


def test_answers_are_not_taken_from_where_a_redirect_points(actions, services, service, key):
    actions.write_data("talk.m4a", b"AUDIO")
    elsewhere = []
    services.services["other.example"] = lambda request: (
        elsewhere.append(request) or (200, "not the transcript", {"Content-Type": "text/plain"}))
    audio = {"APIKey": key, "Operation": "Transcribe", "File": "talk.m4a", "Model": "whisper-1",
             "ResponseFormat": "text"}
    for status, location, refusal in [
            (302, "https://api.openai.com/v1/elsewhere", "refused a redirect that would send POST"),
            (307, "https://other.example/v1/audio/transcriptions",
             "refused a redirect to https://other.example"),
            (302, None, "error, status code: 302")]:
        service.fail_with = (status, "", {"Location": location} if location else {})
        failed = actions.fail("OpenAIAudio", audio)
        assert failed.startswith("component: OpenAIAudio: ") and refusal in failed, failed
    assert elsewhere == [] and len(service.calls) == 3


def test_a_pipe_at_an_image_name_fails_at_once(actions, service, key):
    actions.write_data("in.png", b"PNGDATA")
    os.mkfifo(actions.data("pipe.png"))
    base = {"APIKey": key, "Model": "gpt-image-1", "Prompt": "p"}
    for properties, text in [
            ({"Operation": "Edit", "ResponseFormat": "url", "ImageFilename": "pipe.png"},
             "failed to validate OpenAI Image component: failed while retrieving Image upload: "
             "Failed at file read: "),
            ({"Operation": "Edit", "ResponseFormat": "url", "ImageFilename": "in.png",
              "Mask": "pipe.png"},
             "failed to validate OpenAI Image component: failed while retrieving Mask: Failed at "
             "file read: "),
            ({"Operation": "Create", "ResponseFormat": "file", "Filename": "pipe.png",
              "Overwrite": True},
             "failed while saving OpenAI Images: got an image response from OpenAI, but failed "
             "while writing data to disk: tried to save OpenAI image file, but couldn't write to "
             "disk: open ")]:
        failed = actions.fail("OpenAIImage", {**base, **properties})
        assert failed.startswith("component: OpenAIImage: " + text), failed
    assert [path for path, *_ in service.calls] == ["/images/generations"]


def test_an_answer_with_more_images_than_can_be_asked_for_is_refused(actions, service, key):
    # Each image is a file of its own, numbered after a listing of the folder.
    service.images = [{"b64_json": "eA=="}] * 11
    failed = actions.fail("OpenAIImage", {"APIKey": key, "Model": "gpt-image-1",
                                          "Operation": "Create", "Prompt": "p",
                                          "ResponseFormat": "file", "Filename": "many/m.png"})
    assert failed == ("component: OpenAIImage: failed while saving OpenAI Images: got 11 images "
                      "from OpenAI, more than the 10 that can be asked for")
    assert not actions.data("many").exists()


def test_an_answer_made_outside_the_years_1_to_9999_is_refused(actions, service, key):
    create = {"APIKey": key, "Model": "gpt-image-1", "Operation": "Create", "Prompt": "p",
              "ResponseFormat": "file", "Filename": "made.png"}
    for created in (253402300800, -62135596801, 9223372036854775807):
        service.fail_with = (200, {"created": created, "data": [{"b64_json": "eA=="}]}, {})
        assert actions.fail("OpenAIImage", create) == (
            "component: OpenAIImage: failed to send OpenAI Chat Completion request: the answer's "
            f"created time {created} lies outside the years 1 to 9999")
    assert not actions.data("made.png").exists()
    service.fail_with = (200, {"created": 253402300799, "data": [{"b64_json": "eA=="}]}, {})
    assert actions.out("OpenAIImage", create)["CreatedAt"] == "9999-12-31T23:59:59Z"
