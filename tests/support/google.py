"""Stand-ins for Google's token endpoint, Cloud Storage and the Measurement Protocol.

The token endpoint trades an assertion only when python3-jwt verifies it with the public half of
the account's key; the other services take only the tokens that it issued."""

import datetime
import email
import email.policy
import itertools
import json
import re
import secrets
import threading
import time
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
        self.tokens = {}  # token: scope, and when it ends on the monotonic clock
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
        self.tokens[token] = claims["scope"], time.monotonic() + self.lifetime
        return 200, {"access_token": token, "expires_in": self.lifetime, "token_type": "Bearer"}

    def scope_of(self, request):
        """The scope of the request's token while the token lasts."""
        scope, ends = self.tokens.get(
            request.headers.get("Authorization", "").removeprefix("Bearer "), (None, 0))
        return scope if time.monotonic() < ends else None


class MediaUploads:
    """Media uploads as Google's APIs take them: multipart/related in one request, or a resumable
    session whose chunks arrive with Content-Range. With `short_takes` a session keeps all but the
    last 1000 bytes of each whole chunk that it is sent. `ways` tells for each stored resource how
    it came."""

    def __init__(self, host):
        self.host = host
        self.sessions = {}
        self.ways = []
        self.chunks = []
        self.short_takes = False

    def receive(self, request, query, finish):
        """Answers one request of an upload; `finish(metadata, media type, content)` stores the
        resource and gives the reply."""
        if request.method == "PUT":
            return self._resume(request, query["upload_id"])
        if query.get("uploadType") == "multipart":
            (_, metadata), (media_type, content) = related_parts(request)
            self.ways.append("multipart")
            return finish(json.loads(metadata), media_type, content)
        session = secrets.token_hex(8)
        self.sessions[session] = (finish, json.loads(request.body),
                                  request.headers["X-Upload-Content-Type"], b"")
        path = urlsplit(request.path).path
        return 200, "", {"Location": f"https://{self.host}{path}?uploadType=resumable&"
                                     f"upload_id={session}"}

    def _resume(self, request, session):
        finish, metadata, media_type, content = self.sessions[session]
        spans, _, total = request.headers["Content-Range"].removeprefix("bytes ").partition("/")
        self.chunks.append(request.headers["Content-Range"])
        if spans != "*":
            if int(spans.split("-")[0]) != len(content):
                return error(400, f"expected offset {len(content)}", "invalid")
            body = request.body
            if self.short_takes and total == "*" and len(body) > 1000:
                body = body[:-1000]
            content += body
        self.sessions[session] = (finish, metadata, media_type, content)
        if total == "*" or int(total) != len(content):
            return 308, "", {"Range": f"bytes=0-{len(content) - 1}"}
        del self.sessions[session]
        self.ways.append("resumable")
        return finish(metadata, media_type, content)


class Storage:
    """Buckets of objects, written through `media`."""

    SCOPE = "https://www.googleapis.com/auth/devstorage.full_control"

    def __init__(self, accounts):
        self.accounts = accounts
        self.objects = {}  # (bucket, name): resource with "content"
        self.media = MediaUploads(STORAGE_HOST)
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
                if request.method == "POST" and query.get("projection") != "full":
                    return error(400, "projection=full is expected", "invalid")
                return self.media.receive(request, query, lambda *stored: self._store(
                    bucket, query, *stored))
        return error(404, "Not Found", "notFound")

    def _store(self, bucket, query, metadata, media_type, content):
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


DRIVE_HOST = "www.googleapis.com"
DRIVE_TOKEN = "drive-access"
FOLDER = "application/vnd.google-apps.folder"
_QUOTED = r"'((?:[^'\\]|\\.)*)'"
_CLAUSES = [
    (re.compile(_QUOTED + r" in parents"), lambda f, v: v in f["parents"]),
    (re.compile(r"trashed\s*=\s*(true|false)"), lambda f, v: f["trashed"] == (v == "true")),
    (re.compile(r"(mimeType|name)\s*(!=|=)\s*" + _QUOTED),
     lambda f, key, op, v: (f[key] == v) == (op == "=")),
    (re.compile(r"modifiedTime\s*(>=|<=|<|>)\s*'([^']*)'"),
     lambda f, op, v: _compare(datetime.datetime.fromisoformat(f["modifiedTime"]), op,
                               datetime.datetime.fromisoformat(v))),
]


def _compare(a, op, b):
    return {">=": a >= b, "<=": a <= b, "<": a < b, ">": a > b}[op]


def _unquote(text):
    return re.sub(r"\\(.)", r"\1", text)


def drive_filter(query):
    """A test for files of a Drive query made of the clauses that the hub sends."""
    tests, position = [], 0
    while position < len(query):
        if query.startswith(" and ", position):
            position += 5
        for pattern, check in _CLAUSES:
            if match := pattern.match(query, position):
                groups = [_unquote(group) for group in match.groups()]
                tests.append(lambda f, check=check, groups=groups: check(f, *groups))
                position = match.end()
                break
        else:
            raise ValueError(f"cannot read the query at {query[position:]!r}")
    return lambda f: all(test(f) for test in tests)


class Drive:
    """Files and folders with their parents; listings in pages of `page_size`, newest created
    first. `queries` holds every query that was asked."""

    def __init__(self):
        self.files = {}
        self.ids = itertools.count(1)
        self.media = MediaUploads(DRIVE_HOST)
        self.queries = []
        self.page_size = 1000
        self.looping = False  # The last page of a listing names the first again.
        self.lock = threading.Lock()
        self.extra = None  # Further (method, path) routes: a function or None.

    def add(self, name, parent="root", mime_type="text/plain", content=b"",
            modified="2024-05-01T09:00:00.000Z"):
        identifier = f"f{next(self.ids):03}"
        self.files[identifier] = {"id": identifier, "name": name, "mimeType": mime_type,
                                  "parents": [parent], "modifiedTime": modified,
                                  "trashed": False, "content": content,
                                  "created": len(self.files)}
        return identifier

    def folder(self, name, parent="root", modified="2024-05-01T09:00:00.000Z"):
        return self.add(name, parent, FOLDER, modified=modified)

    def resource(self, identifier):
        file = self.files[identifier]
        shown = {key: file[key] for key in ("id", "name", "mimeType", "parents", "modifiedTime")}
        return {**shown, "kind": "drive#file", "size": str(len(file["content"]))}

    def answer(self, request):
        if request.headers.get("Authorization") != f"Bearer {DRIVE_TOKEN}":
            return error(401, "Invalid Credentials", "authError")
        url = urlsplit(request.path)
        query = {k: v[0] for k, v in parse_qs(url.query).items()}
        with self.lock:
            if self.extra and (answer := self.extra(request, url, query)):
                return answer
            if url.path.startswith("/upload/drive/v3/files"):
                return self._upload(request, url, query)
            if url.path == "/drive/v3/files" and request.method == "GET":
                return self._list(query)
            if url.path == "/drive/v3/files" and request.method == "POST":
                metadata = json.loads(request.body)
                identifier = self.add(metadata["name"], metadata["parents"][0],
                                      metadata["mimeType"])
                return 200, self.resource(identifier)
            identifier, _, action = url.path.removeprefix("/drive/v3/files/").partition("/")
            if identifier not in self.files:
                return error(404, f"File not found: {identifier}.", "notFound")
            file = self.files[identifier]
            native = file["mimeType"].startswith("application/vnd.google-apps.")
            if action == "export":
                if not native:
                    return error(403, "Export only supports Docs Editors files.", "fileNotExportable")
                return 200, f"exported as {query['mimeType']}".encode()
            if query.get("alt") == "media":
                if native:
                    return error(403, "Only files with binary content can be downloaded.",
                                 "fileNotDownloadable")
                return 200, file["content"]
            return 200, self.resource(identifier)

    def _list(self, query):
        self.queries.append(query["q"])
        test = drive_filter(query["q"])
        found = sorted((f for f in self.files.values() if test(f)),
                       key=lambda f: f["created"], reverse=True)
        start = int(query.get("pageToken") or 0)
        page = found[start:start + min(self.page_size, int(query["pageSize"]))]
        following = start + len(page)
        if following >= len(found):
            following = 0 if self.looping else None
        return 200, {"files": [self.resource(f["id"]) for f in page],
                     "nextPageToken": "" if following is None else str(following)}

    def _upload(self, request, url, query):
        identifier = url.path.removeprefix("/upload/drive/v3/files").strip("/")

        def finish(metadata, media_type, content):
            if identifier:
                file = self.files[identifier]
            else:
                file = self.files[self.add(metadata["name"], metadata["parents"][0])]
            file.update(content=content, mimeType=metadata.get("mimeType", media_type),
                        name=metadata.get("name", file["name"]))
            return 200, {"kind": "drive#file", "id": file["id"], "name": file["name"],
                         "mimeType": file["mimeType"]}

        return self.media.receive(request, query, finish)


SHEETS_HOST = "sheets.googleapis.com"
SPREADSHEET = "application/vnd.google-apps.spreadsheet"


def _column(letters):
    number = 0
    for letter in letters:
        number = number * 26 + ord(letter) - ord("A") + 1
    return number


def parse_range(text):
    """("Sheet", first row, first column, last row, last column) of "Sheet!C5:D8"."""
    title, _, cells = text.rpartition("!")
    bounds = []
    for corner in cells.split(":"):
        match = re.fullmatch(r"([A-Z]+)(\d+)", corner)
        bounds.append((int(match[2]), _column(match[1])))
    (top, left), (bottom, right) = bounds[0], bounds[-1]
    return title, top, left, bottom, right


class Sheets:
    """The spreadsheets of the Drive stand-in's spreadsheet files, with sheets of grids of cells.
    `requests` holds every batchUpdate request and `writes` every values request with its
    range."""

    def __init__(self, drive):
        self.drive = drive
        self.books = {}
        self.requests = []
        self.writes = []
        self.sheet_ids = itertools.count(1)

    def book(self, identifier):
        if identifier not in self.books:
            self.books[identifier] = [self.new_sheet("Sheet1", 0, 0)]
        return self.books[identifier]

    @staticmethod
    def new_sheet(title, index, sheet_id, rows=1000, columns=26):
        return {"sheetId": sheet_id, "title": title, "index": index, "rowCount": rows,
                "columnCount": columns, "cells": {}}

    def spreadsheet(self, identifier):
        return {"spreadsheetId": identifier, "sheets": [
            {"properties": {"sheetId": s["sheetId"], "title": s["title"], "index": s["index"],
                            "gridProperties": {"rowCount": s["rowCount"],
                                               "columnCount": s["columnCount"]}}}
            for s in self.book(identifier)]}

    def answer(self, request):
        if request.headers.get("Authorization") != f"Bearer {DRIVE_TOKEN}":
            return error(401, "Invalid Credentials", "authError")
        url = urlsplit(request.path)
        query = {k: v[0] for k, v in parse_qs(url.query).items()}
        identifier, _, rest = url.path.removeprefix("/v4/spreadsheets/").partition("/")
        identifier, _, action = unquote(identifier).partition(":")
        if self.drive.files.get(identifier, {}).get("mimeType") != SPREADSHEET:
            return error(404, "Requested entity was not found.", "notFound")
        with self.drive.lock:
            if action == "batchUpdate":
                return self._batch(identifier, json.loads(request.body))
            if not rest:
                return 200, self.spreadsheet(identifier)
            append = rest.endswith(":append")
            cells = unquote(rest.removeprefix("values/").removesuffix(":append"))
            return self._values(identifier, request, cells, append, query)

    def _sheet(self, identifier, title):
        return next((s for s in self.book(identifier) if s["title"] == title), None)

    def _values(self, identifier, request, cells, append, query):
        try:
            title, top, left, bottom, right = parse_range(cells)
        except TypeError:
            return error(400, f"Unable to parse range: {cells}", "badRequest")
        sheet = self._sheet(identifier, title)
        if sheet is None:
            return error(400, f"Unable to parse range: {cells}", "badRequest")
        if request.method == "GET":
            rows = [[sheet["cells"].get((row, column), "") for column in range(left, right + 1)]
                    for row in range(top, bottom + 1)]
            rows = [row if any(cell != "" for cell in row) else [] for row in rows]
            while rows and not rows[-1]:
                rows.pop()
            return 200, {"range": cells, "values": rows}
        values = json.loads(request.body)["values"]
        self.writes.append((request.method, cells, query["valueInputOption"], values))
        if append:
            used = [row for (row, column) in sheet["cells"] if left <= column <= right]
            top = max([top] + [row + 1 for row in used])
        if top + len(values) - 1 > sheet["rowCount"] or right > sheet["columnCount"]:
            return error(400, f"Range ({cells}) exceeds grid limits.", "badRequest")
        for offset, row in enumerate(values):
            for column, cell in enumerate(row):
                sheet["cells"][top + offset, left + column] = cell
        return 200, {"spreadsheetId": identifier, "updatedRange": cells}

    def _batch(self, identifier, body):
        book = self.book(identifier)
        for request in body["requests"]:
            self.requests.append(request)
            (kind, details), = request.items()
            if kind == "deleteSheet":
                book.remove(next(s for s in book if s["sheetId"] == details["sheetId"]))
            elif kind == "updateCells":
                grid = details["range"]
                sheet = next(s for s in book if s["sheetId"] == grid["sheetId"])
                sheet["cells"] = {(r, c): v for (r, c), v in sheet["cells"].items()
                                  if not (grid["startRowIndex"] < r <= grid["endRowIndex"]
                                          and grid["startColumnIndex"] < c <=
                                          grid["endColumnIndex"])}
            elif kind == "updateSheetProperties":
                properties = details["properties"]
                sheet = next(s for s in book if s["sheetId"] == properties["sheetId"])
                if details["fields"] == "title":
                    sheet["title"] = properties["title"]
                else:
                    grid = properties["gridProperties"]
                    sheet["rowCount"], sheet["columnCount"] = grid["rowCount"], grid["columnCount"]
            elif kind == "addSheet":
                title = details["properties"]["title"]
                if any(s["title"] == title for s in book):
                    return error(400, f'Invalid requests[0].addSheet: A sheet with the name '
                                      f'"{title}" already exists. Please enter another name.',
                                 "badRequest")
                book.append(self.new_sheet(details["properties"]["title"], len(book),
                                           next(self.sheet_ids)))
            else:
                return error(400, f"unknown request {kind}", "badRequest")
        reply = {"spreadsheetId": identifier, "replies": [{} for _ in body["requests"]]}
        if body.get("includeSpreadsheetInResponse"):
            reply["updatedSpreadsheet"] = self.spreadsheet(identifier)
        return 200, reply

    def rows(self, identifier, title):
        """The sheet's cells as rows, from A1 to the last used cell."""
        sheet = self._sheet(identifier, title)
        if not sheet["cells"]:
            return []
        bottom = max(row for row, _ in sheet["cells"])
        right = max(column for _, column in sheet["cells"])
        return [[sheet["cells"].get((row, column), "") for column in range(1, right + 1)]
                for row in range(1, bottom + 1)]
