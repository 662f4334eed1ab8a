"""A stand-in for the Gemini API: generateContent and the File API (upload, get, delete), whose
files keep the states that a test gives them. It refuses a key in the URL and answers errors with
the service's error objects."""

import itertools
import json

from support.web import form_parts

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
        self._ids = itertools.count(1)

    def answer(self, request):
        if "key=" in request.path or request.headers.get("x-goog-api-key") != KEY:
            return error(400, "INVALID_ARGUMENT", "API key not valid. Please pass a valid API key.")
        path = request.path.split("?")[0]
        if request.method == "POST" and path == "/upload/v1beta/files":
            return self._upload(request)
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

    def _upload(self, request):
        parts = form_parts(request.headers["Content-Type"], request.body)
        metadata = json.loads(parts[0][3])["file"]
        if metadata["displayName"] == self.fail_upload_of:
            return error(400, "INVALID_ARGUMENT", "Unsupported MIME type")
        name = f"files/f{next(self._ids)}"
        record = {"name": name, "displayName": metadata["displayName"],
                  "mimeType": metadata.get("mimeType", parts[1][2]),
                  "sizeBytes": str(len(parts[1][3])),
                  "uri": f"https://{HOST}/v1beta/{name}", "state": "PROCESSING"}
        self.files[name] = record
        self.contents[name] = (parts[1][2], parts[1][3])
        return 200, {"file": record}
