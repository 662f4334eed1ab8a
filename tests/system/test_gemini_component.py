"""The Gemini kind through doverin and the services proxy, against the stand-in of support.gemini,
whose File API states the tests drive."""

import json
import os
import threading

import pytest

from support.gemini import HOST, KEY, Gemini
from support.hub import memory_factor
from support.process import peak_memory, wait_for

MIB = 1024 * 1024
PNG = b"\x89PNG\r\n\x1a\n" + bytes(32)


@pytest.fixture
def gemini(services):
    service = Gemini()
    services.services[HOST] = service.answer
    return service


def ask(actions, **properties):
    return "Gemini", {"APIKey": actions.encrypt(KEY), "Model": "gemini-2.0-flash",
                      "MaxTokens": 500, "ResponseMIMEType": "text/plain",
                      "DeleteUploadedFiles": False, "SafetySettings": "BLOCK_ONLY_HIGH",
                      "UserMessage": "What is it?", **properties}


def test_files_go_up_are_waited_for_and_named_in_the_message(actions, gemini):
    actions.write_data("a.png", PNG)
    actions.write_data("b.pdf", b"%PDF-1.4 x")
    actions.write_data("shot", PNG)
    gemini.states["a.png"] = ["PROCESSING", "ACTIVE"]
    history = [{"timestamp": "2024-05-01T10:00:00+09:00", "role": "user", "message": "Hi",
                "file_uris": ["u1", "u2"], "mime_types": ["image/png"]},
               {"role": "assistant", "message": "Hello"},
               {"message": "no role"}]
    out = actions.out(*ask(actions, Filename="a.png, ,b.pdf,shot,", FileMIMEType="image/png",
                           Temperature="2", TopP="0.5", StopSequences='["END"]',
                           SystemInstructions="Be brief",
                           ConversationHistory=json.dumps(history)))
    assert out["Payload"] == "It is a cat."
    assert out["FinshReasons"] == "FinishReasonStop" and out["PromptTokenCount"] == 21
    names = sorted(gemini.contents)
    assert [gemini.contents[n][0] for n in names] == ["image/png", "application/pdf",
                                                      "image/png"]
    assert out["UploadedFileURIs"] == [f"https://{HOST}/v1beta/{n}" for n in names]
    assert out["UploadedMIMEType"] == ["image/png", "application/pdf", "image/png"]
    # The file that was processing was polled again after a pause; the uploads stay.
    assert gemini.polls[:2] == [(names[0], "PROCESSING"), (names[0], "ACTIVE")]
    assert gemini.deleted == []

    body = gemini.generated[-1]
    assert body["generationConfig"] == {"candidateCount": 1, "stopSequences": ["END"],
                                        "maxOutputTokens": 500, "temperature": 2,
                                        "topP": 0.5, "responseMimeType": "text/plain"}
    assert body["systemInstruction"] == {"parts": [{"text": "Be brief"}]}
    assert [s["threshold"] for s in body["safetySettings"]] == ["BLOCK_ONLY_HIGH"] * 4
    assert body["safetySettings"][0]["category"] == "HARM_CATEGORY_DANGEROUS_CONTENT"
    contents = body["contents"]
    assert contents[0] == {"role": "user", "parts": [
        {"text": "Hi"}, {"fileData": {"mimeType": "image/png", "fileUri": "u1"}},
        {"fileData": {"fileUri": "u2"}}]}
    # The API knows no "assistant"; an entry without role is the user's.
    assert [c["role"] for c in contents] == ["user", "model", "user", "user", "user"]
    assert contents[3] == {"role": "user", "parts": [
        {"fileData": {"fileUri": uri}} for uri in out["UploadedFileURIs"]]}
    assert contents[4] == {"role": "user", "parts": [{"text": "What is it?"}]}

    returned = out["ConversationHistory"]
    assert [e["role"] for e in returned] == ["user", "assistant", "", "user", "assistant"]
    assert returned[2]["timestamp"] == "0001-01-01T00:00:00Z"
    assert returned[3]["file_uris"] == out["UploadedFileURIs"]
    assert returned[4] == {"timestamp": returned[4]["timestamp"], "role": "assistant",
                           "message": "It is a cat."}

    # A large file goes up in chunks, in constant memory.
    video = bytes(range(256)) * (12 * MIB // 256 + 1)
    actions.write_data("clip.mp4", video)
    before = peak_memory(actions.process.pid)
    out = actions.out(*ask(actions, Filename="clip.mp4"))
    assert peak_memory(actions.process.pid) - before < 8 * MIB * memory_factor()
    name = out["UploadedFileURIs"][0].rsplit("/v1beta/", 1)[1]
    assert gemini.contents[name] == ("video/mp4", video)
    assert gemini.media.ways == ["multipart"] * 3 + ["resumable"]

    # The history handed out is taken back as it is.
    again = actions.out(*ask(actions, ConversationHistory=json.dumps(returned),
                             DeleteUploadedFiles=True))
    assert "file_uris" not in again["ConversationHistory"][-2]
    assert again["UploadedFileURIs"] == [] and len(again["ConversationHistory"]) == 7


def test_failures_delete_what_was_uploaded(actions, gemini):
    for name in ("one.png", "two.png", "three.png"):
        actions.write_data(name, PNG)
    gemini.fail_upload_of = "two.png"
    failed = actions.fail(*ask(actions, Filename="one.png,two.png,three.png"))
    assert failed.startswith("component: Gemini: error uploading file ")
    assert len(gemini.contents) == 1 and gemini.deleted == list(gemini.contents)

    gemini.fail_upload_of = None
    gemini.reply = (400, {"error": {"code": 400, "message": "Request contains an invalid "
                                    "argument.", "status": "INVALID_ARGUMENT"}})
    assert actions.fail(*ask(actions, Filename="one.png")) == (
        "component: Gemini: googleapi: Error: 400: INVALID_ARGUMENT: Request contains an "
        "invalid argument.")
    assert len(gemini.deleted) == 2 and gemini.files == {}

    gemini.reply = (200, {"candidates": [{"finishReason": "SAFETY"}]})
    assert actions.fail(*ask(actions)) == "component: Gemini: blocked: candidate: FinishReasonSafety"
    gemini.reply = (200, {"promptFeedback": {"blockReason": "SAFETY"}})
    assert actions.fail(*ask(actions)) == "component: Gemini: blocked: prompt: BlockReasonSafety"
    gemini.reply = (200, {"candidates": []})
    assert actions.fail(*ask(actions)) == (
        "component: Gemini: empty response from Gemini API: no candidates were returned.")
    gemini.reply = (200, {"candidates": [{"content": {"parts": [{"text": "x"}]},
                                          "finishReason": "SPII"}]})
    assert actions.out(*ask(actions))["FinshReasons"] == "FinishReason(9)"

    gemini.reply = None
    gemini.states["slow.png"] = ["PROCESSING"]
    actions.write_data("slow.png", PNG)
    failed = actions.fail(*ask(actions, Filename="slow.png", Timeout=1500))
    assert failed.startswith("component: Gemini: component: Gemini: error retrieving file "
                             "'slow.png' (ID: files/")
    assert gemini.files == {}
    gemini.states["bad.png"] = ["FAILED"]
    actions.write_data("bad.png", PNG)
    assert actions.fail(*ask(actions, Filename="bad.png")).endswith(". Processing failed.")


def test_a_run_cancelled_while_waiting_still_deletes_its_uploads(actions, gemini):
    actions.write_data("slow.png", PNG)
    gemini.states["slow.png"] = ["PROCESSING"]
    cancel = actions.start(*ask(actions, Filename="slow.png", Timeout=0))
    wait_for(lambda: gemini.polls, "the first poll")
    cancel()
    wait_for(lambda: gemini.deleted, "the upload's deletion", timeout=5)
    assert gemini.files == {}


def test_a_file_that_is_no_regular_file_fails_at_once(actions, gemini):
    """A pipe held the run for ever, whether its type came from its name or from its content."""
    os.mkfifo(actions.data("pipe.png"))
    os.mkfifo(actions.data("pipe"))
    for name, expected in (("pipe.png", "error opening file "),
                           ("pipe", "error detecting MIME type for ")):
        failed = []
        run = threading.Thread(target=lambda: failed.append(
            actions.fail(*ask(actions, Filename=name))), daemon=True)
        run.start()
        run.join(10)
        assert failed and failed[0].startswith(f"component: Gemini: {expected}"), name
        assert failed[0].endswith(": not a regular file")
    assert gemini.contents == {} and gemini.generated == []


def test_a_token_limit_beyond_32_bits_is_sent_as_the_largest(actions, gemini):
    """It wrapped around: 4294967796 was sent as 500, and 2147483648 as -2147483648."""
    for asked, sent in ((4294967796, 2**31 - 1), (2**31, 2**31 - 1), (-2**40, -2**31)):
        actions.out(*ask(actions, MaxTokens=asked))
        assert gemini.generated[-1]["generationConfig"]["maxOutputTokens"] == sent, asked


def test_a_timeout_of_centuries_is_no_deadline_at_all(actions, gemini):
    """In nanoseconds such a Timeout wrapped around, and the run failed at once."""
    for timeout in (18446744073710, 10**13, 2**63 - 1):
        assert actions.run(*ask(actions, Timeout=timeout)) == "It is a cat.", timeout


def test_settings_and_history_are_checked(actions, gemini):
    actions.write_data("empty", b"")
    cases = [
        ({"Temperature": "2.5"}, "Temperature must be between 0 and 2.0"),
        ({"TopP": "x"}, "unable to convert the TopP value to a number: "),
        ({"StopSequences": "END"}, 'StopSequences must be a JSON array of strings, e.g. '
                                   '`["a", "b", "c"]`'),
        ({"ConversationHistory": "[{}]"}, "component: Gemini: error building Gemini history: "
                                          "conversation entry 0 has no text or file"),
        ({"ConversationHistory": '[{"timestamp": "yesterday"}]'},
         "component: Gemini: failed to unmarshal ConversationHistory: "),
        ({"Filename": "empty"}, "component: Gemini: error detecting MIME type for "),
        ({"SafetySettings": "BLOCK_ALL"}, 'component: Gemini: property "SafetySettings": '),
    ]
    for changed, expected in cases:
        assert actions.fail(*ask(actions, **changed)).startswith(expected), changed
    assert gemini.generated == []
    assert "API key not valid" in actions.fail(*ask(actions, APIKey=actions.encrypt("wrong")))
