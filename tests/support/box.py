"""A stand-in for Box: folders and files with their versions, listings paged by markers, contents
served from a host of their own, and uploads."""

import itertools
import json
import threading
from urllib.parse import parse_qs, urlsplit

from support.web import form_parts

API_HOST = "api.box.com"
UPLOAD_HOST = "upload.box.com"
CONTENT_HOST = "dl.boxcloud.com"
TOKEN = "box-access"


def _refusal(status, message):
    return status, {"type": "error", "status": status, "code": "not_found", "message": message}


class Box:
    """`items` maps an ID to an entry: type, name, parent, and for files content and
    modified_at. The root folder is "0". `pages` counts the listing requests by folder."""

    def __init__(self):
        self.items = {"0": {"type": "folder", "name": "All Files", "parent": None}}
        self.ids = itertools.count(100)
        self.pages = {}
        self.uploads = []
        self.lost = set()  # Files whose content is not found.
        self.looping = set()  # Folders whose last page of items names the first again.
        self.lock = threading.Lock()

    def serve_on(self, proxy):
        for host in (API_HOST, UPLOAD_HOST, CONTENT_HOST):
            proxy.services[host] = self.answer

    def add(self, kind, name, parent="0", content=b"", modified="2024-05-01T09:00:00-07:00"):
        identifier = str(next(self.ids))
        self.items[identifier] = {"type": kind, "name": name, "parent": parent,
                                  "content": content, "modified_at": modified}
        return identifier

    def children(self, folder):
        return [identifier for identifier, item in self.items.items()
                if item["parent"] == folder]

    def entry(self, identifier):
        item = self.items[identifier]
        return {"type": item["type"], "id": identifier, "name": item["name"],
                "etag": "0", "modified_at": item.get("modified_at", ""),
                "size": len(item.get("content", b""))}

    def answer(self, request):
        if request.host == CONTENT_HOST:
            # Reached by the redirect, which must not carry the token on.
            if "Authorization" in request.headers:
                return 400, "a token reached the content host"
            return 200, self.items[request.path.removeprefix("/d/")]["content"]
        if request.headers.get("Authorization") != f"Bearer {TOKEN}":
            return 401, ""
        url = urlsplit(request.path)
        query = {k: v[0] for k, v in parse_qs(url.query).items()}
        parts = url.path.strip("/").split("/")
        with self.lock:
            if request.host == UPLOAD_HOST:
                return self._upload(request, parts)
            if parts[:2] == ["2.0", "folders"] and parts[3:] == ["items"]:
                return self._list(parts[2], query)
            if parts[:2] == ["2.0", "files"] and parts[2] in self.items:
                if parts[3:] == ["content"]:
                    if parts[2] in self.lost:
                        return _refusal(404, "Not Found")
                    return 302, "", {"Location": f"https://{CONTENT_HOST}/d/{parts[2]}"}
                return 200, self.entry(parts[2])
        return _refusal(404, "Not Found")

    def _list(self, folder, query):
        if folder not in self.items or self.items[folder]["type"] != "folder":
            return _refusal(404, "Not Found")
        self.pages[folder] = self.pages.get(folder, 0) + 1
        children = self.children(folder)
        if query.get("sort") == "date":
            children.sort(key=lambda i: self.items[i]["modified_at"], reverse=True)
        start = int(query.get("marker", "m0")[1:])
        limit = int(query["limit"])
        page = children[start:start + limit]
        following = f"m{start + limit}" if start + limit < len(children) else ""
        if not following and folder in self.looping:
            following = "m0"
        # The endpoint takes no notice of "type" or "query".
        return 200, {"entries": [self.entry(i) for i in page], "limit": limit,
                     "next_marker": following}

    def _upload(self, request, parts):
        fields = {name: (file_name, content)
                  for name, file_name, _, content in form_parts(request.headers["Content-Type"],
                                                                request.body)}
        attributes = json.loads(fields["attributes"][1])
        file_name, content = fields["name"]
        parent = attributes["parent"]["id"]
        if parent not in self.items:
            return _refusal(404, "Not Found")
        if parts[:3] == ["api", "2.0", "files"] and parts[3] != "content":
            identifier = parts[3]
            if self.items.get(identifier, {}).get("type") != "file":
                return _refusal(404, "Not Found")
            self.items[identifier]["content"] = content
            self.uploads.append(("version", identifier))
        else:
            taken = [i for i in self.children(parent) if self.items[i]["name"] == attributes["name"]]
            if taken:
                return 409, {"type": "error", "status": 409, "code": "item_name_in_use",
                             "message": "Item with the same name already exists"}
            identifier = self.add("file", attributes["name"], parent, content)
            self.uploads.append(("new", identifier))
        assert file_name == attributes["name"]
        return 201, {"total_count": 1, "entries": [self.entry(identifier)]}
