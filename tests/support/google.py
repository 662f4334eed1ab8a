"""Stand-ins for Google's token endpoint, Cloud Storage and the Measurement Protocol.

The token endpoint trades an assertion only when python3-jwt verifies it with the public half of
the account's key; the other services take only the tokens that it issued."""

import email
import email.policy
import itertools
import json
import secrets
import threading
from urllib.parse import parse_qs, quote, unquote, urlsplit

import jwt
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import rsa

TOKEN_HOST = "oauth2.googleapis.com"
STORAGE_HOST = "storage.googleapis.com"
ANALYTICS_HOST = "www.google-analytics.com"


def error(status, message, reason):
    return status, {"error": {"code": status, "message": message,
                              "errors": [{"message": message, "reason": reason}]}}


def related_parts(request):
    """The parts of a multipart/related body, as (content type, bytes)."""
    head = f"Content-Type: {request.headers['Content-Type']}\r\n\r\n".encode()
    message = email.message_from_bytes(head + request.body, policy=email.policy.compat32)
    return [(part["Content-Type"], part.get_payload(decode=True))
            for part in message.get_payload()]


class Accounts:
    """Service accounts and the tokens issued to them."""

    def __init__(self):
        self.key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
        self.email = "hub@standin.iam.gserviceaccount.com"
        self.tokens = {}  # token: scope
        self.assertions = []
        self.lifetime = 3600

    def key_json(self):
        pem = self.key.private_bytes(serialization.Encoding.PEM,
                                     serialization.PrivateFormat.PKCS8,
                                     serialization.NoEncryption()).decode()
        return json.dumps({"type": "service_account", "project_id": "standin",
                           "private_key_id": "k1", "private_key": pem,
                           "client_email": self.email, "client_id": "1",
                           "token_uri": f"https://{TOKEN_HOST}/token"})

    def answer(self, request):
        form = {k: v[0] for k, v in parse_qs(request.body.decode()).items()}
        if request.path != "/token" or form.get("grant_type") != \
                "urn:ietf:params:oauth:grant-type:jwt-bearer":
            return 400, {"error": "unsupported_grant_type"}
        try:
            claims = jwt.decode(form["assertion"], self.key.public_key(), algorithms=["RS256"],
                                audience=f"https://{TOKEN_HOST}/token", issuer=self.email,
                                options={"require": ["iat", "exp", "iss", "aud"]})
        except jwt.InvalidTokenError as refused:
            return 400, {"error": "invalid_grant", "error_description": str(refused)}
        self.assertions.append(claims)
        token = "ya29." + secrets.token_urlsafe(12)
        self.tokens[token] = claims["scope"]
        return 200, {"access_token": token, "expires_in": self.lifetime, "token_type": "Bearer"}

    def scope_of(self, request):
        return self.tokens.get(request.headers.get("Authorization", "").removeprefix("Bearer "))


class Storage:
    """Buckets of objects, written in one request or in resumable sessions. With `short_takes` a
    session keeps all but the last 1000 bytes of each whole chunk that it is sent."""

    SCOPE = "https://www.googleapis.com/auth/devstorage.full_control"

    def __init__(self, accounts):
        self.accounts = accounts
        self.objects = {}  # (bucket, name): resource with "content"
        self.sessions = {}
        self.uploads = []  # "multipart" or "resumable", one for each object stored
        self.chunks = []
        self.short_takes = False
        self.generations = itertools.count(1700000000000001)
        self.lock = threading.Lock()

    def answer(self, request):
        if self.accounts.scope_of(request) != self.SCOPE:
            return error(401, "Invalid Credentials", "authError")
        url = urlsplit(request.path)
        query = {k: v[0] for k, v in parse_qs(url.query).items()}
        with self.lock:
            if request.method == "GET" and url.path.startswith("/storage/v1/b/"):
                bucket, _, name = url.path.removeprefix("/storage/v1/b/").partition("/o/")
                stored = self.objects.get((unquote(bucket), unquote(name)))
                if not stored or query.get("alt") != "media":
                    return error(404, f"No such object: {unquote(bucket)}/{unquote(name)}",
                                 "notFound")
                return 200, stored["content"], {"Content-Type": stored["contentType"]}
            if url.path.startswith("/upload/storage/v1/b/"):
                bucket = unquote(url.path.removeprefix("/upload/storage/v1/b/").split("/")[0])
                return self._upload(request, bucket, query)
        return error(404, "Not Found", "notFound")

    def _upload(self, request, bucket, query):
        if request.method == "PUT":
            return self._resume(request, query["upload_id"])
        if query.get("projection") != "full":
            return error(400, "projection=full is expected", "invalid")
        if query.get("uploadType") == "multipart":
            (_, metadata), (media_type, content) = related_parts(request)
            return self._store(bucket, json.loads(metadata), query, media_type, content,
                               "multipart")
        session = secrets.token_hex(8)
        self.sessions[session] = (bucket, json.loads(request.body), query,
                                  request.headers["X-Upload-Content-Type"], b"")
        location = f"https://{STORAGE_HOST}/upload/storage/v1/b/{quote(bucket)}/o?" \
                   f"uploadType=resumable&upload_id={session}"
        return 200, "", {"Location": location}

    def _resume(self, request, session):
        bucket, metadata, query, media_type, content = self.sessions[session]
        spans, _, total = request.headers["Content-Range"].removeprefix("bytes ").partition("/")
        self.chunks.append(request.headers["Content-Range"])
        if spans != "*":
            first = int(spans.split("-")[0])
            if first != len(content):
                return error(400, f"expected offset {len(content)}", "invalid")
            body = request.body
            if self.short_takes and total == "*" and len(body) > 1000:
                body = body[:-1000]
            content += body
        self.sessions[session] = (bucket, metadata, query, media_type, content)
        if total == "*" or int(total) != len(content):
            return 308, "", {"Range": f"bytes=0-{len(content) - 1}"}
        del self.sessions[session]
        return self._store(bucket, metadata, query, media_type, content, "resumable")

    def _store(self, bucket, metadata, query, media_type, content, way):
        name = metadata["name"]
        resource = {
            "kind": "storage#object", "bucket": bucket, "name": name,
            "generation": str(next(self.generations)), "size": str(len(content)),
            "contentType": metadata.get("contentType", media_type),
            "storageClass": metadata.get("storageClass", "STANDARD"),
            "acl": query.get("predefinedAcl", ""), "etag": "CJ" + secrets.token_hex(4),
            "owner": {"entity": f"user-{self.accounts.email}"},
            "mediaLink": f"https://{STORAGE_HOST}/download/storage/v1/b/{bucket}/o/"
                         f"{quote(name, safe='')}?alt=media"}
        self.objects[bucket, name] = {**resource, "content": content}
        self.uploads.append(way)
        return 200, resource


class Analytics:
    """Counts hits at /collect, and judges them at /debug/collect."""

    def __init__(self):
        self.hits = []
        self.verdict = {"hitParsingResult": [{"valid": True, "parserMessage": []}]}

    def answer(self, request):
        self.hits.append(request)
        if request.path == "/debug/collect":
            return 200, self.verdict
        return (200, b"GIF89a") if request.path == "/collect" else (404, "not found")
