"""A stand-in for Microsoft Graph and the Microsoft identity platform, with a drive, calendars and
workbooks of its own, to be served through support.services.ServiceProxy."""

import datetime
import io
import itertools
import json
import re
from urllib.parse import parse_qs, unquote, urlsplit

import openpyxl

GRAPH, LOGIN, FILES = "graph.microsoft.com", "login.microsoftonline.com", "tenant.sharepoint.com"
PAGE = 200
TENANT, CLIENT, SECRET = "tenant-1", "app-1", "app-secret"


def stamp(moment):
    return moment.astimezone(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


class Graph:
    """Register it with `graph.serve(proxy)`. Items are dictionaries with "id", "name", "parent",
    and either "children" (a folder) or "content"; `refuse` maps a path to a status to answer."""

    def __init__(self):
        self.ids = itertools.count(1)
        self.items = {"root": {"id": "root", "name": "root", "parent": None, "children": []}}
        self.sessions = {}
        self.deleted_sessions = []
        self.chunks = []
        self.refuse = {}
        self.tokens = []
        self.events = {}
        self.answered = []
        self.workbooks = {}  # Name in the drive's root to item id, for the signed-in user.
        self.fresh_sheets = set()
        self.looping = set()  # Folders whose last page of children names the first again.

    def serve(self, proxy):
        proxy.services.update({GRAPH: self.graph, LOGIN: self.login, FILES: self.files})
        return self

    # --- The drive ---

    def add(self, parent, name, content=None, modified=None):
        item = {"id": f"item{next(self.ids)}", "name": name, "parent": parent,
                "modified": modified or datetime.datetime(2024, 5, 1, tzinfo=datetime.timezone.utc)}
        if content is None:
            item["children"] = []
        else:
            item["content"] = content
        self.items[item["id"]] = item
        self.items[parent]["children"].append(item["id"])
        return item["id"]

    def child(self, parent, name):
        """As the drive finds names: without regard to letter case."""
        return next((self.items[i] for i in self.items[parent]["children"]
                     if self.items[i]["name"].casefold() == name.casefold()), None)

    def path_of(self, item_id):
        names = []
        while item_id != "root":
            names.insert(0, self.items[item_id]["name"])
            item_id = self.items[item_id]["parent"]
        return "/".join(names)

    def view(self, item):
        shown = {"id": item["id"], "name": item["name"],
                 "lastModifiedDateTime": stamp(item["modified"]),
                 "createdDateTime": stamp(item["modified"]),
                 "webUrl": f"https://{FILES}/web/{self.path_of(item['id'])}"}
        if "children" in item:
            shown["folder"] = {"childCount": len(item["children"])}
        else:
            shown.update({"file": {}, "size": len(item["content"]),
                          "@microsoft.graph.downloadUrl": f"https://{FILES}/download/{item['id']}"})
        return shown

    def place(self, parent, name, conflict):
        """A new file item, or the status that refuses it."""
        existing = self.child(parent, name)
        if existing and conflict == "fail":
            return 409, {"error": {"code": "nameAlreadyExists"}}
        if existing and conflict == "replace":
            self.items[parent]["children"].remove(existing["id"])
        if existing and conflict == "rename":
            name = f"{name} 1"
        return None, self.items[self.add(parent, name, b"")]

    # --- Requests ---

    def login(self, request):
        form = {key: values[0] for key, values in parse_qs(request.body.decode()).items()}
        self.tokens.append((urlsplit(request.path).path, form))
        if urlsplit(request.path).path != f"/{TENANT}/oauth2/v2.0/token":
            return 400, {"error": "invalid_tenant"}
        if form.get("grant_type") == "client_credentials":
            if (form.get("client_id"), form.get("client_secret"), form.get("scope")) != (
                    CLIENT, SECRET, ".default"):
                return 401, {"error": "invalid_client"}
            return 200, {"access_token": "app-token", "token_type": "Bearer", "expires_in": 3600}
        if form.get("grant_type") == "password":
            if "client_secret" in form or form.get("scope") != "User.Read Files.ReadWrite":
                return 400, {"error": "invalid_request"}
            if (form.get("username"), form.get("password")) != ("jo@tenant", "pw"):
                return 400, {"error": "invalid_grant"}
            return 200, {"access_token": "user-token", "token_type": "Bearer", "expires_in": 3600}
        return 400, {"error": "unsupported_grant_type"}

    def files(self, request):
        if "Authorization" in request.headers:
            return 401, {"error": "a pre-authenticated address takes no token"}
        path = urlsplit(request.path).path
        if path in self.refuse:
            return self.refuse[path], "refused"
        kind, _, key = path.strip("/").partition("/")
        if kind == "download":
            return 200, self.items[key]["content"]
        if kind == "upload" and request.method == "DELETE":
            self.deleted_sessions.append(key)
            self.sessions.pop(key, None)
            return 204, ""
        if kind == "upload" and request.method == "PUT":
            return self.chunk(key, request)
        return 404, {"error": {"code": "itemNotFound"}}

    def chunk(self, key, request):
        session = self.sessions[key]
        first, last, total = map(int, re.fullmatch(
            r"bytes (\d+)-(\d+)/(\d+)", request.headers["Content-Range"]).groups())
        self.chunks.append((first, last, total, len(request.body)))
        if len(self.chunks) in self.refuse.get("chunks", ()):
            return 500, {"error": {"code": "generalException"}}
        assert first == len(session["received"]) and last - first + 1 == len(request.body)
        session["received"] += request.body
        if len(session["received"]) < total:
            return 202, {"nextExpectedRanges": [f"{last + 1}-"]}
        item = session["item"]
        item["content"] = bytes(session["received"])
        del self.sessions[key]
        return 201, self.view(item)

    def graph(self, request):
        if request.headers.get("Authorization") not in ("Bearer app-token", "Bearer user-token"):
            return 401, {"error": {"code": "InvalidAuthenticationToken"}}
        url = urlsplit(request.path)
        path, query = url.path, {k: v[0] for k, v in parse_qs(url.query).items()}
        if path in self.refuse:
            return self.refuse[path], {"error": {"code": "refused"}}
        for pattern, handler in [
            (r"/v1.0/drives/([^/]+)/items/([^/:]+)/children", self.children),
            (r"/v1.0/drives/([^/]+)/items/([^/:]+):/([^/]+):/createUploadSession", self.session),
            (r"/v1.0/drives/([^/]+)/items/([^/:]+):/([^/]+):/content", self.put_content),
            (r"/v1.0/sites/(.+)/drives", self.site_drives),
            (r"/v1.0/users/([^/]+)/calendarView", self.calendar),
            (r"/v1.0/users/([^/]+)/events/([^/]+)/(\w+)", self.answer_event),
            (r"/v1.0/me/drive/root:/([^/:]+)", self.workbook_lookup),
            (r"/v1.0/me/drive/root/children/([^/]+)/content", self.workbook_upload),
            (r"/v1.0/me/drive/items/([^/]+)/workbook/worksheets/add", self.sheet_add),
            (r"/v1.0/me/drive/items/([^/]+)/workbook/worksheets/([^/]+)/usedRange", self.used_range),
            (r"/v1.0/me/drive/items/([^/]+)/workbook/worksheets/([^/]+)/range\(address='(.+)'\)",
             self.write_range),
            (r"/v1.0/me/drive/items/([^/]+)/workbook/worksheets/([^/]+)", self.sheet_get),
        ]:
            if match := re.fullmatch(pattern, path):
                return handler(request, query, *map(unquote, match.groups()))
        return 404, {"error": {"code": "itemNotFound", "path": path}}

    def children(self, request, query, drive, parent):
        if drive not in ("drive-1", "site-drive-1"):
            return 404, {"error": {"code": "itemNotFound"}}
        if request.method == "POST":
            wanted = request.json()
            assert wanted["@microsoft.graph.conflictBehavior"] == "rename" and wanted["folder"] == {}
            name = wanted["name"]
            while self.child(parent, name):
                name += " 1"
            return 201, self.view(self.items[self.add(parent, name)])
        start = int(query.get("$skiptoken", 0))
        listed = self.items[parent]["children"][start:start + PAGE]
        page = {"value": [self.view(self.items[i]) for i in listed]}
        more = start + PAGE < len(self.items[parent]["children"])
        if more or parent in self.looping:
            select = f"$select={query['$select']}&" if "$select" in query else ""
            page["@odata.nextLink"] = (f"https://{GRAPH}/v1.0/drives/{drive}/items/{parent}/children"
                                       f"?{select}$skiptoken={start + PAGE if more else 0}")
        return 200, page

    def session(self, request, query, drive, parent, name):
        conflict = query["@microsoft.graph.conflictBehavior"]
        assert request.json() == {"item": {"@microsoft.graph.conflictBehavior": conflict}}
        refused, item = self.place(parent, name, conflict)
        if refused:
            return refused, item
        key = f"s{next(self.ids)}"
        self.sessions[key] = {"item": item, "received": bytearray()}
        return 200, {"uploadUrl": f"https://{FILES}/upload/{key}",
                     "expirationDateTime": "2030-01-01T10:00:00Z"}

    def put_content(self, request, query, drive, parent, name):
        refused, item = self.place(parent, name, query["@microsoft.graph.conflictBehavior"])
        if refused:
            return refused, item
        item["content"] = request.body
        return 201, self.view(item)

    def site_drives(self, request, query, site):
        assert query == {"$select": "id"}
        if site != "contoso.sharepoint.com,1,2":
            return 404, {"error": {"code": "itemNotFound"}}
        return 200, {"value": [{"id": "site-drive-1"}, {"id": "site-drive-2"}]}

    def calendar(self, request, query, user):
        self.calendar_queries = getattr(self, "calendar_queries", []) + [(user, request)]
        return 200, {"value": self.events.get(user, [])}

    def answer_event(self, request, query, user, event, answer):
        self.answered.append((user, event, answer, request.body))
        known = any(e["id"] == event for e in self.events.get(user, []))
        return (202, "") if known else (404, {"error": {"code": "ErrorItemNotFound"}})

    # --- Workbooks in the user's drive ---

    def workbook_lookup(self, request, query, name):
        if name not in self.workbooks:
            return 404, {"error": {"code": "itemNotFound"}}
        return 200, {"id": self.workbooks[name], "name": name}

    def workbook_upload(self, request, query, name):
        if request.method != "PUT":
            return 405, {"error": {"code": "invalidRequest"}}
        book = openpyxl.load_workbook(io.BytesIO(request.body))
        item_id = f"book{next(self.ids)}"
        self.workbooks[name] = item_id
        self.items[item_id] = {"id": item_id, "name": name, "book": book, "sheets": {}}
        for sheet in book.sheetnames:
            self.items[item_id]["sheets"][f"{{{sheet}}}"] = sheet
        return 201, {"id": item_id, "name": name}

    def sheet_of(self, item_id, key):
        item = self.items[item_id]
        by_name = {name.lower(): sheet_id for sheet_id, name in item["sheets"].items()}
        return item, item["sheets"].get(key) and key or by_name.get(key.lower())

    def sheet_get(self, request, query, item_id, key):
        item, sheet_id = self.sheet_of(item_id, key)
        if not sheet_id:
            return 404, {"error": {"code": "ItemNotFound"}}
        return 200, {"id": sheet_id, "name": item["sheets"][sheet_id]}

    def sheet_add(self, request, query, item_id):
        item = self.items[item_id]
        name = request.json()["name"]
        item["book"].create_sheet(name)
        sheet_id = f"{{{name}}}"
        item["sheets"][sheet_id] = name
        self.fresh_sheets.add(sheet_id)
        return 201, {"id": sheet_id, "name": name}

    def used_range(self, request, query, item_id, sheet_id):
        if sheet_id in self.fresh_sheets:
            self.fresh_sheets.discard(sheet_id)
            return 404, {"error": {"code": "ItemNotFound"}}
        sheet = self.items[item_id]["book"][self.items[item_id]["sheets"][sheet_id]]
        if sheet.max_row == 1 and sheet.max_column == 1 and sheet["A1"].value is None:
            return 200, {"rowIndex": 0, "rowCount": 1, "values": [[""]]}
        return 200, {"rowIndex": sheet.min_row - 1, "rowCount": sheet.max_row - sheet.min_row + 1,
                     "values": []}

    def write_range(self, request, query, item_id, sheet_id, address):
        sheet = self.items[item_id]["book"][self.items[item_id]["sheets"][sheet_id]]
        values = request.json()["values"]
        first, last = address.split(":")
        cells = sheet[first:last]
        assert len(cells) == len(values) and all(len(r) == len(v) for r, v in zip(cells, values))
        for row, given in zip(cells, values):
            for cell, value in zip(row, given):
                assert isinstance(value, str)
                cell.value = value
        return 200, {"address": address}

    def rows(self, name, sheet):
        book = self.items[self.workbooks[name]]["book"]
        return [list(row) for row in book[sheet].iter_rows(values_only=True)]
