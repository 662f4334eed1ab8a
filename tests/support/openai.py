"""A stand-in for the OpenAI API: it checks the key and the organisation header, keeps what each
call sent (JSON bodies decoded, multipart forms split into parts) and answers as the service does,
with its error objects."""

import json

from support.web import form_parts

HOST = "api.openai.com"
KEY = "sk-stand-in"

ERRORS = {
    401: ("invalid_request_error", "invalid_api_key", "Incorrect API key provided."),
    403: ("invalid_request_error", "unsupported_country_region_territory",
          "Country, region, or territory not supported"),
    429: ("requests", "rate_limit_exceeded", "Rate limit reached for requests"),
    503: ("server_error", None, "The engine is currently overloaded, please try again later"),
}


def error_body(status):
    kind, code, message = ERRORS[status]
    return {"error": {"message": message, "type": kind, "param": None, "code": code}}


class OpenAI:
    def __init__(self):
        self.calls = []  # (path, request, decoded body or form parts)
        self.organization = None  # What the last call named, None when the header was absent.
        self.fail_with = None  # A status of ERRORS, or (status, body, headers).
        self.chat_choices = None  # The "choices" of the next chat answers.
        self.images = [{"url": "https://images.example/1.png", "b64_json": "aW1n"}]
        self.audio_text = "hello wörld"

    def answer(self, request):
        self.organization = request.headers.get("OpenAI-Organization")
        if request.headers.get("Authorization") != f"Bearer {KEY}":
            return 401, error_body(401)
        if request.headers.get("Accept") != "application/json":
            return 400, {"error": {"message": "no Accept", "type": "x", "param": None,
                                   "code": None}}
        kind = request.headers.get("Content-Type", "")
        content = (request.json() if kind == "application/json"
                   else {name: (file, value) for name, file, _, value in
                         form_parts(kind, request.body)})
        path = request.path.removeprefix("/v1")
        self.calls.append((path, request, content))
        if self.fail_with is not None:
            if isinstance(self.fail_with, tuple):
                return self.fail_with
            return self.fail_with, error_body(self.fail_with)
        if path == "/chat/completions":
            return 200, self._chat(content)
        if path in ("/images/generations", "/images/edits", "/images/variations"):
            return 200, {"created": 1700000000, "data": self.images}
        if path in ("/audio/transcriptions", "/audio/translations"):
            form = content["response_format"][1].decode()
            if form in ("json", "verbose_json"):
                return 200, {"text": self.audio_text, "task": "transcribe"}
            return 200, f"1\n00:00:00,000 --> 00:00:01,000\n{self.audio_text}\n", {
                "Content-Type": "text/plain"}
        return 404, {"error": {"message": f"Invalid URL (POST {request.path})",
                               "type": "invalid_request_error", "param": None, "code": None}}

    def _chat(self, body):
        choices = self.chat_choices if self.chat_choices is not None else [
            {"index": 0, "finish_reason": "stop",
             "message": {"role": "assistant", "content": f"echo: {body['messages'][-1]}"}}]
        return {"id": "chatcmpl-1", "object": "chat.completion", "created": 1700000000,
                "model": body["model"], "choices": choices,
                "usage": {"prompt_tokens": 11, "completion_tokens": 7, "total_tokens": 18}}

    def last(self):
        return self.calls[-1][2]


def tool_call(name, arguments):
    return {"id": f"call_{name}", "type": "function",
            "function": {"name": name, "arguments": json.dumps(arguments)}}
