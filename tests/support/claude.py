"""Stand-ins for Claude's messages API on Anthropic and on Vertex AI, which answer every request
with `reply` after checking how it is authorised."""

ANTHROPIC_HOST = "api.anthropic.com"
API_KEY = "sk-ant-standin"


def message(*texts, stop_sequence=None, model="claude-standin"):
    """An answer of the messages API whose content holds `texts` and a block of another kind."""
    content = [{"type": "text", "text": text} for text in texts]
    content.insert(1, {"type": "tool_use", "id": "t1", "name": "f", "input": {}})
    return {"id": "msg_1", "type": "message", "role": "assistant", "model": model,
            "content": content, "stop_reason": "end_turn", "stop_sequence": stop_sequence,
            "usage": {"input_tokens": 12, "output_tokens": 3}}


class Anthropic:
    def __init__(self):
        self.requests = []
        self.reply = (200, message("Hello", " there"))

    def answer(self, request):
        if request.headers.get("x-api-key") != API_KEY:
            return 401, {"type": "error", "error": {"type": "authentication_error",
                                                    "message": "invalid x-api-key"}}
        if (request.path, request.method) != ("/v1/messages", "POST") or \
                request.headers.get("anthropic-version") != "2023-06-01":
            return 400, {"type": "error", "error": {"type": "invalid_request_error",
                                                    "message": "bad request line or version"}}
        self.requests.append(request)
        return self.reply


class Vertex:
    """Vertex AI's endpoint of one location, for tokens of the Cloud Platform scope."""

    SCOPE = "https://www.googleapis.com/auth/cloud-platform"

    def __init__(self, accounts, location="us-east5"):
        self.accounts = accounts
        self.host = f"{location}-aiplatform.googleapis.com"
        self.requests = []
        self.reply = (200, message("From Vertex"))

    def answer(self, request):
        if self.accounts.scope_of(request) != self.SCOPE:
            return 401, [{"error": {"code": 401, "message": "Request had invalid credentials.",
                                    "status": "UNAUTHENTICATED"}}]
        self.requests.append(request)
        return self.reply
