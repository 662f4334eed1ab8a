"""OneDrive, SharePoint, Exchange and Excel 365 through doverin, against a stand-in for Graph."""

import datetime
import io
import os
from urllib.parse import parse_qs, unquote, urlsplit

import openpyxl
import pytest

from support import sanitizers
from support.graph import CLIENT, FILES, GRAPH, LOGIN, SECRET, TENANT, Graph
from support.hub import build_sanitizers, memory_factor
from support.process import peak_memory

ONEDRIVE_DOWNLOAD = "MicrosoftOneDriveDownloadClientCredentials"
ONEDRIVE_UPLOAD = "MicrosoftOneDriveUploadClientCredentials"
SHAREPOINT_UPLOAD = "MicrosoftSharePointUploadClientCredentials"
LIST_EVENTS = "MicrosoftExchangeListEventsClientCredentials"
UPDATE_EVENT = "MicrosoftExchangeUpdateEventClientCredentials"
MIB = 1024 * 1024


@pytest.fixture
def graph(services):
    return Graph().serve(services)


@pytest.fixture
def app(actions):
    """The application's sign-in, as components hold it."""
    return {"OAuth2ClientID": CLIENT, "OAuth2ClientSecret": actions.encrypt(SECRET),
            "TenantId": TENANT}


def paths(services, host=GRAPH):
    return [unquote(urlsplit(request.path).path) for request in services.of(host)]


def test_downloads_walk_every_page_and_keep_names_inside(actions, services, graph, app):
    for number in range(449):
        graph.add("root", f"top{number:03}.txt", b"")
    folder = graph.add("root", "in")
    for number in range(450):
        graph.add(folder, f"f{number:03}.csv", f"{number}\n".encode())
    download = {**app, "DriveId": "drive-1", "FilePathOnServer": "/in/", "FileNameOnServer": "f4",
                "FilenameCondition": "StartsWith", "DownloadTo": "got\\in"}

    out = actions.out(ONEDRIVE_DOWNLOAD, download)
    assert len(out["Filenames"]) == 50 and out["FileSizes"][0] == 4
    assert (actions.data("got/in/f449.csv")).read_text() == "449\n"
    listings = [p for p in paths(services) if p.endswith("/children")]
    assert len(listings) == 6  # Three pages of the root, three of the folder.
    assert graph.tokens[0] == (f"/{TENANT}/oauth2/v2.0/token", {
        "grant_type": "client_credentials", "client_id": CLIENT, "client_secret": SECRET,
        "scope": ".default"})

    assert actions.fail(ONEDRIVE_DOWNLOAD, download).endswith(
        f"cannot download file ({actions.data('got/in/f400.csv')}), it already exists on this Hub"
        " and ConflictOption is fail. No files have been downloaded")
    skipped = actions.out(ONEDRIVE_DOWNLOAD, {**download, "ConflictOption": " skip "})
    assert (len(skipped["FilesSkipped"]), skipped["Filenames"]) == (50, [])

    bad = graph.add("root", "bad")
    graph.add(bad, "../escape.txt", b"x")
    error = actions.fail(ONEDRIVE_DOWNLOAD, {**app, "DriveId": "drive-1", "FilePathOnServer": "bad"})
    assert error.endswith('invalid file name "../escape.txt"')
    assert not actions.data("escape.txt").exists()

    gone = graph.add("root", "gone")
    missing = graph.add(gone, "missing.csv", b"old")
    graph.refuse[f"/download/{missing}"] = 404
    error = actions.fail(ONEDRIVE_DOWNLOAD, {**app, "DriveId": "drive-1", "FilePathOnServer": "gone"})
    assert error.endswith("failed to download file #1: failed to download file: "
                          "failed to download drive file: 404 Not Found")
    assert not actions.data("missing.csv").exists()
    assert "download/" not in actions.log()

    site = {**download, "SharepointSiteId": "contoso.sharepoint.com,1,2", "ConflictOption": "replace"}
    assert len(actions.out("MicrosoftSharePointDownloadClientCredentials", site)["FilesOverwritten"]) == 50
    assert "/v1.0/sites/contoso.sharepoint.com,1,2/drives" in paths(services)

    payloads = actions.reply(ONEDRIVE_DOWNLOAD, {**download, "FileDestination": "Payload",
                                                 "FileNameOnServer": "f00[12]", "FilenameCondition":
                                                 "Regex"})
    assert payloads["success"] and payloads["out"]["Filenames"] == ["f002.csv"]
    nothing = actions.out(ONEDRIVE_DOWNLOAD, {**download, "FileDestination": "Payload",
                                              "FileNameOnServer": "none", "FilenameCondition": " Contains"})
    assert (nothing["Filenames"], nothing["Payload"]) == ([], "")


def test_a_listing_whose_pages_loop_ends_and_folders_are_found_in_any_case(actions, services,
                                                                          graph, app):
    folder = graph.add("root", "loop")
    for number in range(300):
        graph.add(folder, f"f{number:03}.csv", b"x")
    graph.looping.add(folder)
    error = actions.fail(ONEDRIVE_DOWNLOAD, {**app, "DriveId": "drive-1", "FilePathOnServer": "loop"})
    assert error.endswith("failed to list files: the next page is one already read")
    # The folder's two pages, the first again by its own link, and the second is not read twice.
    assert len([p for p in paths(services) if p.endswith(f"/items/{folder}/children")]) == 3

    # The drive takes "reports" for "Reports", and would name a new folder "reports 1".
    reports = graph.add("root", "Reports")
    actions.write_data("r.txt", "1")
    upload = {**app, "DriveId": "drive-1", "VelmorFile": "r.txt", "DestinationFolder": "reports/"}
    actions.out(ONEDRIVE_UPLOAD, upload)
    assert graph.child(reports, "r.txt")["content"] == b"1"
    assert actions.fail(ONEDRIVE_UPLOAD, upload).endswith(
        f"a file at the path {reports}/r.txt already exists, and conflictOption has been set to fail")
    assert [graph.items[item]["name"] for item in graph.items["root"]["children"]] == [
        "loop", "Reports"]


def test_uploads_in_chunks_and_clean_up(actions, services, graph, app):
    content = os.urandom(MIB)
    actions.write_data("out/my report #1.bin", content)
    upload = {**app, "DriveId": "drive-1", "VelmorFile": "out/my report #1.bin",
              "DestinationFolder": "up/new"}

    out = actions.out(ONEDRIVE_UPLOAD, upload)
    stored = graph.child(graph.child(graph.child("root", "up")["id"], "new")["id"],
                         "my report #1.bin")
    assert stored["content"] == content
    assert (out["fileName"], out["fileId"]) == ("my report #1.bin", stored["id"])
    assert graph.chunks == [(0, 327679, MIB, 327680), (327680, 655359, MIB, 327680),
                            (655360, 983039, MIB, 327680), (983040, MIB - 1, MIB, 65536)]
    session = [r for r in services.of(GRAPH) if "createUploadSession" in r.path][0]
    assert "/my%20report%20%231.bin:/createUploadSession?@microsoft.graph.conflictBehavior=fail" \
        in session.path

    assert actions.fail(ONEDRIVE_UPLOAD, upload).endswith(
        f"a file at the path {graph.child(graph.child('root', 'up')['id'], 'new')['id']}"
        "/my report #1.bin already exists, and conflictOption has been set to fail")

    graph.chunks.clear()
    graph.refuse["chunks"] = {2}
    error = actions.fail(ONEDRIVE_UPLOAD, {**upload, "ConflictOption": "replace "})
    assert "could not complete file upload: chunk upload failed at offset 327680: 500" in error
    assert len(graph.deleted_sessions) == 1 and not graph.sessions
    assert FILES not in error and "upload/" not in actions.log()
    del graph.refuse["chunks"]

    actions.write_data("empty.txt", "")
    out = actions.out(ONEDRIVE_UPLOAD, {**upload, "VelmorFile": "empty.txt", "DestinationFolder": ""})
    assert graph.child("root", "empty.txt")["content"] == b""
    assert out["fileName"] == "empty.txt" and out["fileId"]

    out = actions.out(SHAREPOINT_UPLOAD, {**upload, "SharepointSiteId": "contoso.sharepoint.com,1,2",
                                          "AttachmentSource": "PayloadBytes ",
                                          "DestinationFilename": "note.txt", "DestinationFolder": ""},
                      payload={"a": 1})
    assert graph.child("root", "note.txt")["content"] == b'{"a":1}'


def test_a_large_upload_is_streamed(actions, hub, graph, app):
    # The address sanitizer keeps up to 256 MB of freed buffers aside before it reuses them, which
    # would hide what the upload itself holds: kept to 1 MB, freed chunks are reused as in a plain
    # build, and a file held whole still shows as its full size.
    hub.env["ASAN_OPTIONS"] = sanitizers.options("ASAN_OPTIONS", "quarantine_size_mb=1")
    actions.write_data("small.bin", b"x" * 1000)
    actions.write_data("large.bin", b"\0" * (64 * MIB))
    upload = {**app, "DriveId": "drive-1", "ConflictOption": "replace", "TimeoutSeconds": 0}
    actions.run(ONEDRIVE_UPLOAD, {**upload, "VelmorFile": "small.bin"})

    before = peak_memory(actions.process.pid)
    actions.run(ONEDRIVE_UPLOAD, {**upload, "VelmorFile": "large.bin"})
    assert len(graph.child("root", "large.bin")["content"]) == 64 * MIB
    # The address sanitizer's shadow adds an eighth to what is held, which the bound allows for;
    # the thread sanitizer's shadow is several times what is held.
    factor = memory_factor() if "thread" in build_sanitizers() else 1
    assert peak_memory(actions.process.pid) - before < 8 * MIB * factor


def test_exchange_lists_and_answers_events(actions, services, graph, app):
    now = datetime.datetime.now(datetime.timezone.utc)

    def event(event_id, subject, start, end, zone="UTC"):
        def moment(offset):
            return {"dateTime": (now + offset).strftime("%Y-%m-%dT%H:%M:%S.0000000"),
                    "timeZone": zone}
        return {"id": event_id, "subject": subject, "start": moment(start), "end": moment(end),
                "isAllDay": False}
    hour = datetime.timedelta(hours=1)
    graph.events["room#1@tenant"] = [event("e1", "Weekly sync", -hour, hour),
                                     event("e2", "Weekly later", hour, 2 * hour),
                                     event("e3", "Weekly odd", -hour, hour, zone="")]
    listing = {**app, "UserResourceIds": '["room#1@tenant", "other"]', "Subject": "Weekly",
               "SubjectMatchCondition": "Contains"}

    calendars = actions.run(LIST_EVENTS, listing)
    assert [e["id"] for e in calendars["room#1@tenant"]] == ["e1"]
    assert calendars["other"] is None
    assert set(calendars["room#1@tenant"][0]) == {
        "attendees", "body", "bodyPreview", "end", "start", "id", "isAllDay", "isCancelled",
        "locations", "subject", "webLink", "organizer"}
    user, request = graph.calendar_queries[0]
    assert user == "room#1@tenant" and "/users/room%231@tenant/calendarView?" in request.path
    query = parse_qs(urlsplit(request.path).query)
    assert query["startDateTime"][0].endswith("Z") and query["$top"] == ["50"]
    assert query["$select"] == ["subject,start,end,locations,organizer,attendees,isAllDay"]
    assert request.headers["Accept"] == "application/json"

    calendars = actions.run(LIST_EVENTS, {**listing, "CurrentlyOngoing": False,
                                          "HappeningToday": True, "Limit": -1,
                                          "FreeformFilterString": "isAllDay eq false"})
    assert [e["id"] for e in calendars["room#1@tenant"]] == ["e1", "e2", "e3"]
    query = parse_qs(urlsplit(graph.calendar_queries[-1][1].path).query)
    assert "$top" not in query and query["$filter"] == ["isAllDay eq false"]
    assert "invalid UserResourceIds, must contain at least one non-empty string" in actions.fail(
        LIST_EVENTS, {**listing, "UserResourceIds": " , ,"})

    answer = {**app, "UserResourceId": "room#1@tenant", "EventId": "e1", "EventStatus": "Accept"}
    assert actions.out(UPDATE_EVENT, answer)["Skipped"] is False
    assert graph.answered[-1] == ("room#1@tenant", "e1", "Accept", b"")
    assert actions.out(UPDATE_EVENT, {**answer, "EventId": "gone/x"})["Skipped"] is True
    assert graph.answered[-1][1] == "gone/x"
    assert actions.fail(UPDATE_EVENT, {**answer, "EventId": "gone", "ContinueOn404": False}).endswith(
        'failed to update graph Event: 404 - {"error": {"code": "ErrorItemNotFound"}}')
    assert actions.out(UPDATE_EVENT, {**answer, "EventStatus": "(None)"})["Skipped"] is True
    assert "invalid EventStatus" in actions.fail(UPDATE_EVENT, {**answer, "EventStatus": "Cancel"})


def test_excel_365_finds_or_makes_the_workbook(actions, services, graph):
    user = {"AuthType": "password", "OAuth2ClientID": CLIENT, "TenantId": TENANT,
            "Username": "jo@tenant", "Password": actions.encrypt("pw"),
            "FileName": "reports/Q 1", "SheetName": "My Sheet"}
    rows = [{"b": 1, "a": "x"}, {"a": "y"}]
    assert actions.out("WriteToExcel365", user, payload=rows)["Records"] == 3
    assert graph.rows("Q 1.xlsx", "My Sheet") == [["a", "b"], ["x", "1"], ["y", ""]]
    assert graph.workbooks["Q 1.xlsx"]
    assert graph.tokens[0][1] == {"grant_type": "password", "username": "jo@tenant",
                                  "password": "pw", "client_id": CLIENT,
                                  "scope": "User.Read Files.ReadWrite"}
    lookups = [p for p in paths(services) if p.startswith("/v1.0/me/drive/root:")]
    assert lookups[0] == "/v1.0/me/drive/root:/Q 1.xlsx"
    uploads = [r.path for r in services.of(GRAPH) if r.path.startswith("/v1.0/me/drive/root/")]
    assert uploads == ["/v1.0/me/drive/root/children/Q%201.xlsx/content"]

    actions.out("WriteToExcel365", user, payload=rows)
    assert graph.rows("Q 1.xlsx", "My Sheet")[3:] == [["x", "1"], ["y", ""]]
    assert len(graph.workbooks) == 1 and len(graph.items[graph.workbooks["Q 1.xlsx"]]["sheets"]) == 2

    actions.out("WriteToExcel365", {**user, "WriteMode": "Overwrite", "StartRow": 2,
                                    "StartColumn": "C", "OutputHeader": False}, payload=[[7, "z"]])
    assert graph.rows("Q 1.xlsx", "My Sheet")[1][:4] == ["x", "1", "7", "z"]
    for changes, error in [({"StartRow": "x"}, "StartRow must be a whole number from 1 or higher"),
                           ({"StartColumn": "XFE"}, "column count is outside the valid boundaries"),
                           ({"Password": actions.encrypt("wrong")}, "Failed to authorize")]:
        assert error in actions.fail("WriteToExcel365", {**user, **changes}, payload="hello")


def test_excel_365_signs_in_by_consent(actions, graph):
    soon = datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(hours=1)
    consent = {"OAuth2ClientID": CLIENT, "TenantId": TENANT, "FileName": "book",
               "OAuth2Scopes": "Files.ReadWrite", "OAuth2AuthURL": f"https://{LOGIN}/a",
               "OAuth2TokenURL": f"https://{LOGIN}/{TENANT}/oauth2/v2.0/token",
               "OAuth2Expiry": soon.isoformat(), "OAuth2TokenType": "Bearer",
               "OAuth2RedirectURL": "https://hub.example/back",
               "OAuth2AccessToken": actions.encrypt("user-token"),
               "OAuth2RefreshToken": actions.encrypt("refresh")}
    assert actions.out("WriteToExcel365", consent, payload="hello")["Records"] == 1
    assert graph.rows("book.xlsx", "Sheet1") == [["hello"]] and not graph.tokens

    expired = {**consent, "OAuth2Expiry": "2020-01-01T00:00:00Z"}
    error = actions.fail("WriteToExcel365", expired, payload="again")
    assert "Failed to authorize Write To Excel 365 request: Failed to get a new refresh toke: " in error
    assert "client_secret" not in graph.tokens[-1][1]
    assert "OAuth2: Refresh Token not be empty" in actions.fail(
        "WriteToExcel365", {**consent, "OAuth2RefreshToken": ""}, payload="x")


def test_a_download_past_the_reply_bound_arrives_whole_in_its_file(actions, graph, app):
    # Past the 16 MiB that a reply held in memory may have.
    content = os.urandom(20 * MIB)
    graph.add("root", "big.bin", content)
    download = {**app, "DriveId": "drive-1", "FileNameOnServer": "big.bin",
                "DownloadTo": "got"}
    out = actions.out(ONEDRIVE_DOWNLOAD, download)
    assert out["FileSizes"] == [20 * MIB]
    assert actions.data("got/big.bin").read_bytes() == content

    # Into a payload the reply is held, and stays within that bound.
    error = actions.fail(ONEDRIVE_DOWNLOAD, {**download, "FileDestination": "Payload"})
    assert "reply too large" in error


def test_an_event_answer_that_a_redirect_would_turn_into_a_get_is_refused(actions, services, graph,
                                                                           app):
    served = graph.graph

    def moved(request):
        if "/events/" in request.path and request.method == "POST":
            return 302, "", {"Location": "/v1.0/accepted"}
        # Whatever answers the GET, the event was never answered.
        return (202, "") if request.path == "/v1.0/accepted" else served(request)
    services.services[GRAPH] = moved
    answer = {**app, "UserResourceId": "room", "EventId": "e1", "EventStatus": "Accept"}
    assert "refused a redirect that would send POST as GET" in actions.fail(UPDATE_EVENT, answer)
