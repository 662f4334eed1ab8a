"""Stand-ins for Amazon S3 and Polly that keep state and check each request's Signature V4 with
botocore's own signer, refusing a wrong one as the services do."""

import hashlib
import hmac
import json
import re
import threading
import time
import uuid
import xml.etree.ElementTree as ElementTree
from urllib.parse import parse_qs, unquote

from botocore.auth import S3SigV4Auth, SigV4Auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials

ACCESS_KEY = ("AKIDSTANDIN", "s3cr3t/+key")
AUTHORIZATION = re.compile(r"AWS4-HMAC-SHA256 Credential=([^/]+)/(\d{8})/([^/]+)/([^/]+)/"
                           r"aws4_request, SignedHeaders=([a-z0-9;-]+), Signature=([0-9a-f]{64})$")


def signature_error(request, service, region, key=ACCESS_KEY):
    """Why the request's signature is wrong, or None."""
    match = AUTHORIZATION.match(request.headers.get("Authorization", ""))
    if not match:
        return "no Signature V4 authorization"
    access, day, scope_region, scope_service, names, signature = match.groups()
    if (access, scope_region, scope_service) != (key[0], region, service):
        return f"wrong scope {access}/{scope_region}/{scope_service}"
    stamp = request.headers.get("X-Amz-Date", "")
    if not stamp.startswith(day) or abs(time.mktime(time.strptime(stamp, "%Y%m%dT%H%M%SZ"))
                                        - time.mktime(time.gmtime())) > 900:
        return f"bad date {stamp}"
    if "host" not in names.split(";"):
        return "host is not signed"
    headers = {name: request.headers[name] for name in names.split(";")}
    signed = AWSRequest(method=request.method, url=f"https://{request.host}{request.path}",
                        headers=headers, data=request.body)
    signed.context["timestamp"] = stamp
    signer = (S3SigV4Auth if service == "s3" else SigV4Auth)(Credentials(*key), service, region)
    canonical = signer.canonical_request(signed)
    expected = signer.signature(signer.string_to_sign(signed, canonical), signed)
    return None if hmac.compare_digest(expected, signature) else "signature does not match"


def _xml(root, **fields):
    items = "".join(f"<{name}>{value}</{name}>" for name, value in fields.items())
    return f'<?xml version="1.0" encoding="UTF-8"?><{root}>{items}</{root}>'


def s3_error(status, code, message):
    return status, _xml("Error", Code=code, Message=message), {"Content-Type": "application/xml"}


class S3:
    """Buckets of objects, with multipart uploads. `refused_part` makes that part number fail,
    `fail_completion` answers the completion with an error inside a 200, `versioned` gives each
    object a version, and `throttled` refuses so many requests as too many."""

    def __init__(self, region="us-east-1"):
        self.region = region
        self.objects = {}  # (bucket, key): bytes
        self.uploads = {}  # upload id: (bucket, key, {part number: bytes})
        self.completed, self.aborted = [], []
        self.refused_part = None
        self.fail_completion = False
        self.versioned = False
        self.throttled = 0  # So many requests are answered with SlowDown first.
        self.refused_delete = False  # Deletions are refused as AccessDenied.
        self.deleted = []  # (bucket, key)
        self.part_sizes = []  # (key, part number, length) of every part received
        self.lock = threading.Lock()

    def host(self, bucket):
        """The host that a bucket is reached at; a name with dots is on the region's own."""
        regional = f"s3.{self.region}.amazonaws.com"
        return regional if "." in bucket else f"{bucket}.{regional}"

    def serve_on(self, proxy, *buckets):
        for bucket in buckets:
            proxy.services[self.host(bucket)] = self.answer

    def _locate(self, request):
        path, _, query = request.path.partition("?")
        if request.host.startswith("s3."):
            bucket, _, key = path[1:].partition("/")
        else:
            bucket, key = request.host.split(".s3.")[0], path[1:]
        return unquote(bucket), unquote(key), parse_qs(query, keep_blank_values=True)

    def answer(self, request):
        if error := signature_error(request, "s3", self.region):
            return s3_error(403, "SignatureDoesNotMatch", error)
        if request.headers["X-Amz-Content-Sha256"] != hashlib.sha256(request.body).hexdigest():
            return s3_error(400, "XAmzContentSHA256Mismatch", "the body's digest differs")
        bucket, key, query = self._locate(request)
        with self.lock:
            if self.throttled > 0:
                self.throttled -= 1
                return s3_error(503, "SlowDown", "Please reduce your request rate.")
            return self._operate(request, bucket, key, {k: v[0] for k, v in query.items()})

    def _operate(self, request, bucket, key, query):
        method = request.method
        if method == "POST" and "uploads" in query:
            upload = uuid.uuid4().hex
            self.uploads[upload] = (bucket, key, {})
            return 200, _xml("InitiateMultipartUploadResult", Bucket=bucket, Key=key,
                             UploadId=upload)
        if "uploadId" in query:
            if query["uploadId"] not in self.uploads:
                return s3_error(404, "NoSuchUpload", "The specified upload does not exist.")
            return self._multipart(request, query)
        if method == "PUT":
            self.objects[bucket, key] = request.body
            return 200, "", self._object_headers(request.body)
        if (bucket, key) not in self.objects:
            if method == "HEAD":
                return 404, b""
            return s3_error(404, "NoSuchKey", "The specified key does not exist.")
        if method == "DELETE":
            if self.refused_delete:
                return s3_error(403, "AccessDenied", "Access Denied")
            del self.objects[bucket, key]
            self.deleted.append((bucket, key))
            return 204, b""
        return 200, self.objects[bucket, key], self._object_headers(self.objects[bucket, key])

    def _object_headers(self, content):
        headers = {"ETag": f'"{hashlib.md5(content).hexdigest()}"'}
        if self.versioned:
            headers["x-amz-version-id"] = "v" + hashlib.md5(content).hexdigest()[:8]
        return headers

    def _multipart(self, request, query):
        upload = query["uploadId"]
        bucket, key, parts = self.uploads[upload]
        if request.method == "DELETE":
            self.aborted.append(self.uploads.pop(upload))
            return 204, b""
        if request.method == "PUT":
            number = int(query["partNumber"])
            if number == self.refused_part:
                return s3_error(403, "AccessDenied", "Access Denied")
            parts[number] = request.body
            self.part_sizes.append((key, number, len(request.body)))
            return 200, "", self._object_headers(request.body)
        listed = ElementTree.fromstring(request.body)
        space = "{http://s3.amazonaws.com/doc/2006-03-01/}"
        numbers = [int(part.findtext(f"{space}PartNumber")) for part in listed]
        tags = [part.findtext(f"{space}ETag") for part in listed]
        if numbers != sorted(parts) or tags != [f'"{hashlib.md5(parts[n]).hexdigest()}"'
                                                for n in numbers]:
            return s3_error(400, "InvalidPart", "One or more of the specified parts could not "
                                                "be found.")
        if any(len(parts[n]) < 5 * 1024 * 1024 for n in numbers[:-1]):
            return s3_error(400, "EntityTooSmall", "Your proposed upload is smaller than the "
                                                   "minimum allowed object size.")
        if self.fail_completion:
            return 200, _xml("Error", Code="InternalError", Message="We encountered an internal "
                             "error. Please try again.")
        content = b"".join(parts[n] for n in numbers)
        self.objects[bucket, key] = content
        self.completed.append((bucket, key, numbers))
        del self.uploads[upload]
        location = f"https://{request.host}/{key}"
        return 200, _xml("CompleteMultipartUploadResult", Location=location, Bucket=bucket,
                         Key=key, ETag='"done"'), self._object_headers(content)


class Polly:
    """Speaks with one MP3 whatever the text. `dribble` sends it slowly, until `release` is
    set; `sent` counts the pieces sent so far."""

    VOICES = {"Joanna", "Mizuki"}

    def __init__(self, mp3, region="us-east-1"):
        self.mp3, self.region = mp3, region
        self.host = f"polly.{region}.amazonaws.com"
        self.dribble = False
        self.release = threading.Event()
        self.sent = 0
        self.asked = []

    def answer(self, request):
        def refuse(status, kind, message):
            return status, {"message": message}, {"x-amzn-ErrorType": f"{kind}:http://standin/"}

        if error := signature_error(request, "polly", self.region):
            return refuse(403, "InvalidSignatureException", error)
        if request.path != "/v1/speech" or request.method != "POST":
            return refuse(404, "UnknownOperationException", request.path)
        speech = json.loads(request.body)
        self.asked.append(speech)
        if speech.get("OutputFormat") != "mp3" or speech.get("VoiceId") not in self.VOICES:
            return refuse(400, "ValidationException", "1 validation error detected")
        if speech.get("TextType") == "ssml" and not speech["Text"].startswith("<speak>"):
            return refuse(400, "InvalidSsmlException", "Invalid SSML request")
        headers = {"Content-Type": "audio/mpeg"}
        return 200, self._slowly() if self.dribble else self.mp3, headers

    def _slowly(self):
        for start in range(0, len(self.mp3), 1024):
            yield self.mp3[start:start + 1024]
            self.sent += 1
            if not self.release.wait(0.05 if start < 4096 else 0.5):
                continue


class Bedrock:
    """The Bedrock runtime: InvokeModel and Converse of any model, answered by `invoke` and
    `converse` (functions of the model's ID and the decoded body), after the signature is checked
    over the escaped model path."""

    PATH = re.compile(r"/model/([^/]+)/(invoke|converse)$")

    def __init__(self, region="us-east-1"):
        self.region = region
        self.host = f"bedrock-runtime.{region}.amazonaws.com"
        self.calls = []  # (operation, model ID, body, request)
        self.invoke = lambda model, body: (400, {"message": "no model here"})
        self.converse = lambda model, body: (400, {"message": "no model here"})

    def answer(self, request):
        def refuse(status, kind, message):
            return status, {"message": message}, {"x-amzn-ErrorType": f"{kind}:http://standin/"}

        if error := signature_error(request, "bedrock", self.region):
            return refuse(403, "InvalidSignatureException", error)
        match = self.PATH.match(request.path)
        if not match or request.method != "POST":
            return refuse(404, "UnknownOperationException", request.path)
        if request.headers.get("Content-Type") != "application/json":
            return refuse(400, "ValidationException", "the body must be JSON")
        model, operation = unquote(match.group(1)), match.group(2)
        body = json.loads(request.body)
        self.calls.append((operation, model, body, request))
        status, reply = (self.invoke if operation == "invoke" else self.converse)(model, body)
        if status != 200:
            return refuse(status, "ValidationException", reply["message"])
        return 200, reply
