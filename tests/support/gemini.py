"""A stand-in for the Gemini API: generateContent and the File API (upload, get, delete), whose
files keep the states that a test gives them. It refuses a key in the URL and answers errors with
the service's error objects."""

import itertools
from urllib.parse import parse_qs, urlsplit

from support.google import MediaUploads

HOST = "generativelanguage.googleapis.com"
KEY = "AIza-standin"


def error(code, status, message):
    return code, {"error": {"code": code, "message": message, "status": status}}


class Gemini:
    def __init__(self):
        self.files = {}  # name: record
        self.contents = {}  # name: bytes
        self.states = {}  # display name: the states that its polls see, the last one repeated
        self.deleted = []
        self.generated = []  # the bodies of generateContent
        self.polls = []  # (name, state)
        self.fail_upload_of = None  # a display name whose upload is refused
        self.reply = None  # an answer to generateContent in place of the usual one
        self.media = MediaUploads(HOST)
        self._ids = itertools.count(1)

    def answer(self, request):
        if "key=" in request.path or request.headers.get("x-goog-api-key") != KEY:
            return error(400, "INVALID_ARGUMENT", "API key not valid. Please pass a valid API key.")
        path = request.path.split("?")[0]
        if path == "/upload/v1beta/files":
            query = {k: v[0] for k, v in parse_qs(urlsplit(request.path).query).items()}
            return self.media.receive(request, query, self._store)
        if path.startswith("/v1beta/files/"):
            name = path.removeprefix("/v1beta/")
            if name not in self.files:
                return error(404, "NOT_FOUND", f"File {name} does not exist.")
            if request.method == "DELETE":
                self.deleted.append(name)
                del self.files[name]
                return 200, {}
            record = self.files[name]
            states = self.states.get(record["displayName"], ["ACTIVE"])
            record["state"] = states.pop(0) if len(states) > 1 else states[0]
            self.polls.append((name, record["state"]))
            return 200, record
        if request.method == "POST" and path.startswith("/v1beta/models/") and \
                path.endswith(":generateContent"):
            body = request.json()
            self.generated.append(body)
            return self.reply or (200, {
                "candidates": [{"content": {"role": "model", "parts": [
                    {"text": "It is "}, {"text": "a cat."}]}, "finishReason": "STOP"}],
                "usageMetadata": {"promptTokenCount": 21, "candidatesTokenCount": 4}})
        return error(404, "NOT_FOUND", f"no route {request.method} {path}")

    def _store(self, metadata, media_type, content):
        metadata = metadata["file"]
        if metadata["displayName"] == self.fail_upload_of:
            return error(400, "INVALID_ARGUMENT", "Unsupported MIME type")
        name = f"files/f{next(self._ids)}"
        record = {"name": name, "displayName": metadata["displayName"],
                  "mimeType": metadata.get("mimeType", media_type),
                  "sizeBytes": str(len(content)),
                  "uri": f"https://{HOST}/v1beta/{name}", "state": "PROCESSING"}
        self.files[name] = record
        self.contents[name] = (media_type, content)
        return 200, {"file": record}
