"""The Google Drive and Sheets components, through doverin and the services proxy, against
stand-ins that keep files and folders, answer the queries that the hub sends, page their listings,
and keep the sheets and grids of spreadsheets."""

import os
import threading
import time
from concurrent.futures import ThreadPoolExecutor
from urllib.parse import unquote_plus

import pytest

from support.actions import component
from support.google import (ANALYTICS_HOST, DRIVE_HOST, DRIVE_TOKEN, SHEETS_HOST, SPREADSHEET,
                            STORAGE_HOST, TOKEN_HOST, Accounts, Analytics, Drive, Sheets, Storage)
from support.services import settings_proxy

MIB = 1024 * 1024
DOCUMENT = "application/vnd.google-apps.document"


@pytest.fixture
def drive(services):
    service = Drive()
    services.services[DRIVE_HOST] = service.answer
    return service


@pytest.fixture
def sheets(services, drive):
    service = Sheets(drive)
    services.services[SHEETS_HOST] = service.answer
    return service


@pytest.fixture
def connection(actions):
    return {"OAuth2ClientID": "hub", "OAuth2ClientSecret": actions.encrypt("secret"),
            "OAuth2RedirectURL": "https://localhost/",
            "OAuth2TokenURL": "https://oauth2.googleapis.com/token",
            "OAuth2AuthURL": "https://accounts.google.com/o/oauth2/auth",
            "OAuth2AccessToken": actions.encrypt(DRIVE_TOKEN), "OAuth2TokenType": "Bearer"}


def download(connection, **properties):
    return component("GoogleDriveDownload", {
        **connection, "Output": "File", "SpecifyingMethod": "FolderPath",
        "DownloadMostRecentFile": False, "FilenameCondition": "ExactMatch",
        "OverwritingExistingFiles": False, "ModifiedToday": False, "Timezone": "UTC",
        **properties})


def delivered(actions, *components):
    return actions.run([*components, component("Join")]) or []


def test_downloads_by_path_with_exports_and_free_names(actions, drive, connection):
    drive.page_size = 2
    for copy in range(2):
        reports = drive.folder("Reports")
        year = drive.folder("2024", reports, modified=f"2024-05-0{copy + 1}T00:00:00Z")
        drive.add("Quarterly report", year, DOCUMENT)
        drive.add("Budget 2.5 final", year, DOCUMENT)
        drive.add("a/b.csv", year, content=b"x,y")
        drive.add("form", year, "application/vnd.google-apps.form")
        drive.add("late.txt", year, content=f"copy {copy}".encode(),
                  modified=f"2024-06-0{copy + 1}T00:00:00Z")

    delivered(actions, download(connection, DriveFolderPath="/Reports/2024/",
                                OutputFolderPath="out"))
    names = sorted(os.listdir(actions.data("out")))
    assert names == ["Budget 2 (1).docx", "Budget 2.docx", "Quarterly report (1).docx",
                     "Quarterly report.docx", "a_b (1).csv", "a_b.csv", "late (1).txt",
                     "late.txt"]
    assert actions.data("out/Quarterly report.docx").read_bytes() == (
        b"exported as application/vnd.openxmlformats-officedocument.wordprocessingml.document")
    assert "unable to download the file of type: application/vnd.google-apps.form" in \
        actions.hub.log("doverin")

    # The extension is taken from the file's own name, not from a folder of the output name.
    actions.write_data("out/v1.2/other", "")
    quarterly = next(i for i, f in drive.files.items() if f["name"] == "Quarterly report")
    delivered(actions, download(connection, SpecifyingMethod="FileID", FileID=quarterly,
                                OutputFolderPath="out", OutputFilename="v1.2/report"))
    assert sorted(os.listdir(actions.data("out/v1.2"))) == ["other", "report.docx"]

    # The newest created file of each folder, and of those the one modified last.
    latest = delivered(actions, download(connection, Output="Payload",
                                         DriveFolderPath="Reports/2024",
                                         DownloadMostRecentFile=True))
    assert latest == ["copy 1"]
    assert delivered(actions, download(connection, DriveFolderPath="Reports/none")) == []


def test_a_download_cut_short_leaves_no_part_and_a_pipe_holds_no_run(actions, drive, connection):
    identifier = drive.add("keep.txt", content=b"new content")

    def media(request, url, query):
        if query.get("alt") == "media" and drive.cut:
            def body():
                yield b"x" * 1000
                raise ConnectionAbortedError("cut")  # No last chunk: the reply ends short.
            return 200, body()
        return None

    drive.extra, drive.cut = media, True
    actions.write_data("keep.txt", "old content")
    for overwrite in (True, False):
        assert delivered(actions, download(connection, SpecifyingMethod="FileID",
                                           FileID=identifier,
                                           OverwritingExistingFiles=overwrite)) == []
    # What was there keeps its content, and no part of the cut file is left beside it.
    assert actions.data("keep.txt").read_text() == "old content"
    assert sorted(p.name for p in actions.data().iterdir()) == ["keep.txt"]
    assert actions.log().count("failed to copy:  ") == 2

    # A pipe at the name that no one reads is replaced, not waited on.
    drive.cut = False
    os.mkfifo(actions.data("pipe.txt"))
    request = {"actiondef": {"Components": [
        download(connection, SpecifyingMethod="FileID", FileID=identifier, Output="File",
                 OutputFilename="pipe.txt", OverwritingExistingFiles=True), component("Join")]}}
    reply = actions.api.post("/action", json=request, timeout=10).json()
    assert reply["success"] and reply["out"]["Payload"] == [""], reply
    assert actions.data("pipe.txt").read_bytes() == b"new content"


def test_a_listing_whose_pages_loop_ends(actions, drive, connection):
    drive.page_size = 2
    reports = drive.folder("Reports")
    for number in range(3):
        drive.add(f"f{number}.txt", reports, content=b"x")
    drive.looping = True
    error = actions.fail("GoogleDriveDownload", download(connection, DriveFolderPath="Reports")[
        "Properties"])
    assert "the next page is one already read" in error
    assert len(drive.queries) < 10


def test_drive_takes_only_the_environments_proxy_where_others_take_the_hubs(hub, actions, services,
                                                                          drive, connection):
    with settings_proxy(hub, services) as hub_proxy:
        analytics, accounts = Analytics(), Accounts()
        storage = Storage(accounts)
        hub_proxy.services.update({ANALYTICS_HOST: analytics.answer,
                                   TOKEN_HOST: accounts.answer, STORAGE_HOST: storage.answer})
        drive.add("a.txt", content=b"x")

        assert delivered(actions, download(connection, Output="Payload",
                                           SpecifyingMethod="FolderID")) == ["x"]
        actions.run("GoogleAnalyticsSendEvent", {"TrackingId": "UA-1", "ClientId": "hub",
                                                 "EventCategory": "c", "EventAction": "a"})
        actions.run("GCSUpload", {"CredentialsJSON": actions.encrypt(accounts.key_json()),
                                  "Input": "Payload", "Bucket": "media", "Object": "o"},
                    payload="abc")
        assert len(analytics.hits) == 1 and storage.objects["media", "o"]["content"] == b"abc"
        assert services.of(DRIVE_HOST) and not hub_proxy.of(DRIVE_HOST)
        assert not {request.host for request in services.requests} - {DRIVE_HOST}


def test_finds_files_by_name_with_escaped_quotes_and_bounds(actions, drive, connection):
    drive.add("O'Brien\\notes.txt", content=b"found", modified="2024-04-30T20:00:00Z")
    assert delivered(actions, download(
        connection, Output="Payload", SpecifyingMethod="Filename",
        DriveFilename="O'Brien\\notes.txt", ModifiedAfter="2024-05-01",
        ModifiedBefore="2024-05-01 09:00:00", Timezone="Asia/Tokyo")) == ["found"]
    assert drive.queries[-1] == (
        "mimeType!='application/vnd.google-apps.folder' and trashed=false and "
        "name='O\\'Brien\\\\notes.txt' and modifiedTime >= '2024-05-01T00:00:00+09:00' and "
        "modifiedTime <= '2024-05-01T09:00:00+09:00'")
    assert actions.fail([download(connection, SpecifyingMethod="Filename",
                                  DriveFilename="none")]) == \
        "component: GoogleDriveDownload: no file found with the name: none"
    assert actions.fail([download(connection, SpecifyingMethod="FolderID",
                                  ModifiedBefore="later")]).startswith(
        "component: GoogleDriveDownload: datetime string later should be")


def upload(connection, **properties):
    return "GoogleDriveUpload", {**connection, "Input": "Payload", "SpecifyingMethod": "FolderID",
                                 "OverwritingExistingFiles": False, "DriveFilename": "n.json",
                                 **properties}


def test_uploads_new_files_and_replaces_the_newest_of_a_name(actions, drive, connection):
    out = actions.out(*upload(connection), payload={"a": 1})
    assert out == {"Payload": {"a": 1}, "FolderID": "root", "FileID": out["FileID"],
                   "DriveFilename": "n.json", "ContentType": "text/plain; charset=utf-8"}
    assert drive.files[out["FileID"]]["content"] == b'{"a":1}'

    older = drive.folder("Inbox", modified="2024-01-01T00:00:00Z")
    newer = drive.folder("Inbox", modified="2024-02-01T00:00:00Z")
    first, second = drive.add("log.txt", newer), drive.add("log.txt", newer)
    actions.write_data("out/log.txt", "new content")
    out = actions.out(*upload(connection, Input="File", Filename="out/log.txt", DriveFilename="",
                              SpecifyingMethod="FolderPath", DriveFolderPath="Inbox",
                              OverwritingExistingFiles=True, ContentType="text/x-log"),
                      payload="kept")
    assert (out["FolderID"], out["FileID"], out["Payload"]) == (newer, second, "kept")
    assert drive.files[second]["content"] == b"new content" and not drive.files[first]["content"]
    assert drive.files[second]["mimeType"] == "text/x-log" and older != newer

    content = os.urandom(3 * MIB)
    actions.write_data("big.bin", content)
    out = actions.out(*upload(connection, Input="File", Filename="big.bin", DriveFilename=""))
    assert drive.files[out["FileID"]]["content"] == content
    assert drive.media.ways == ["multipart", "multipart", "resumable"]

    assert actions.out(*upload(connection, SpecifyingMethod="FolderPath",
                               DriveFolderPath="No/Such"), payload="x") is None
    assert actions.fail(*upload(connection, DriveFilename=""), payload="x") == (
        "component: GoogleDriveUpload: when selecting 'Payload', the 'Drive Filename' property "
        "must not be empty")


def test_an_upload_stays_on_its_server_within_its_sends_and_takes_only_files(actions, services,
                                                                           drive, connection):
    """The token goes with every chunk: a session that a reply moves to another server is left
    there, one that takes a byte at a time is given up, and a pipe in place of the file fails at
    once instead of holding the run."""
    elsewhere = []
    services.services["elsewhere.example"] = lambda request: (
        elsewhere.append(request) or (200, {"id": "x", "name": "n", "mimeType": "a/b"}))
    began = drive.media.receive

    def moved(request, query, finish):
        status, body, *headers = began(request, query, finish)
        for fields in headers:
            fields["Location"] = "https://elsewhere.example/upload?upload_id=1"
        return (status, body, *headers)

    drive.media.receive = moved
    actions.write_data("big.bin", os.urandom(MIB + 1))
    assert actions.fail(*upload(connection, Input="File", Filename="big.bin")) == (
        "component: GoogleDriveUpload: failed to upload the file to Google Drive: upload session "
        "moved to another server: https://elsewhere.example")
    assert elsewhere == []

    # A session that takes a byte at a time is not sent the rest of its chunk for good.
    held, sends = [0], []

    def trickle(request, query, finish):
        if request.method != "PUT":
            return began(request, query, finish)
        sends.append(len(request.body))
        held[0] += 1
        return 308, "", {"Range": f"bytes=0-{held[0] - 1}"}

    drive.media.receive = trickle
    assert actions.fail(*upload(connection, Input="File", Filename="big.bin")) == (
        "component: GoogleDriveUpload: failed to upload the file to Google Drive: upload session "
        "took 8 of 1048576 bytes in 8 sends")
    assert len(sends) == 8

    os.mkfifo(actions.data("pipe"))
    refused = actions.fail(*upload(connection, Input="File", Filename="pipe"))
    assert refused.startswith("component: GoogleDriveUpload: failed to open: ")
    assert "not a regular file" in refused


def writer(connection, **properties):
    return "WriteToGoogleSheets", {**connection, "SpecifyingMethod": "FolderPath",
                                   "DriveFolderPath": "Logs", "DriveFilename": "book",
                                   "DataInsertionMode": "RAW", "WriteMode": "AddRows",
                                   "OutputHeader": True, "SheetName": "Data", **properties}


def book(drive):
    return next(f["id"] for f in drive.files.values() if f["mimeType"] == SPREADSHEET)


def test_a_new_spreadsheet_gets_its_sheet_and_rows_are_appended(actions, drive, sheets,
                                                                connection):
    logs = drive.folder("Logs")
    out = actions.out(*writer(connection), payload=[{"b": 1, "a": "x"}, {"a": "y"}])
    identifier = book(drive)
    assert out == {"Payload": [{"b": 1, "a": "x"}, {"a": "y"}], "FolderID": logs,
                   "FileID": identifier, "DriveFilename": "book"}
    assert sheets.rows(identifier, "Data") == [["a", "b"], ["x", 1], ["y", ""]]
    assert sheets.requests[0]["updateSheetProperties"]["properties"] == \
        {"sheetId": 0, "title": "Data"}

    # The header is dropped below existing rows, and the cells of lists are typed.
    actions.run(*writer(connection), payload=[["Name", "Temp"], ["c", " 21.5 "], ["d", "0012"],
                                              ["e", "NaN"], ["f", "TRUE"]])
    assert sheets.rows(identifier, "Data")[3:] == [["c", 21.5], ["d", 12], ["e", "NaN"],
                                                   ["f", True]]
    assert sheets.writes[-1][:2] == ("POST", "Data!A4:B7")

    actions.run(*writer(connection, SheetName="Other", OutputKeys="Temp"),
                payload=[["Name", "Temp"], ["g", "1"]])
    assert sheets.rows(identifier, "Other") == [["Temp"], [1]]

    # Keys that match no cell leave rows without cells, which still take one column's range.
    actions.run(*writer(connection, SheetName="Other", OutputKeys="None"),
                payload=[["Name", "Temp"], ["h", "2"]])
    assert sheets.writes[-1][:2] == ("POST", "Other!A3:A3")


def test_runs_at_once_share_one_spreadsheet_and_sheet(actions, services, drive, sheets,
                                                     connection):
    logs = drive.folder("Logs")
    drive_answer, sheets_answer = drive.answer, sheets.answer

    def late(answer, slowed):
        def answering(request):
            reply = answer(request)
            if slowed(request):
                time.sleep(0.3)  # Both runs have looked before either acts.
            return reply
        return answering

    services.services[DRIVE_HOST] = late(drive_answer, lambda r: "book" in unquote_plus(r.path))
    services.services[SHEETS_HOST] = late(sheets_answer, lambda r: r.method == "GET" and
                                          "/values/" not in r.path)

    def together(**properties):
        with ThreadPoolExecutor(2) as pool:
            replies = list(pool.map(lambda n: actions.reply(*writer(connection, **properties),
                                                            payload=[["h"], [f"r{n}"]]), "01"))
        assert all(reply["success"] for reply in replies), replies

    together()
    assert [f["parents"] for f in drive.files.values() if f["mimeType"] == SPREADSHEET] == [[logs]]
    together(SheetName="New")
    assert sorted(sheets.rows(book(drive), "Data")) == [["h"], ["r0"], ["r1"]]
    assert sorted(sheets.rows(book(drive), "New")) == [["h"], ["r0"], ["r1"]]


def test_rows_are_added_below_a_long_sheet(actions, services, drive, sheets, connection):
    identifier = drive.add("book", drive.folder("Logs"), SPREADSHEET)
    used = 1_000_000  # Two cells a row: a fifth of what a sheet may hold.
    sheets.books[identifier] = [sheets.new_sheet("Data", 0, 0, rows=used + 1000, columns=2)]
    sheets.books[identifier][0]["cells"] = {(used, 1): "last"}
    listed = '{"values":[' + ",".join(['["abc",1]'] * (used - 1) + ['["last"]']) + ']}'
    services.services[SHEETS_HOST] = lambda request: (200, listed) if request.method == "GET" and \
        "/values/" in request.path else sheets.answer(request)
    actions.run(*writer(connection), payload=[["h", "v"], ["x", 1]])
    assert sheets.writes[-1][:2] == ("POST", f"Data!A{used + 1}:B{used + 1}")


def test_cells_are_updated_from_a_start_cell_in_a_grown_grid(actions, drive, sheets, connection):
    identifier = drive.add("book", drive.folder("Logs"), SPREADSHEET)
    rows = [["k", "v"]] + [[str(n), str(n * 2)] for n in range(3)]
    for header, expected in [(True, "Data!C5:D8"), (False, "Data!C5:D7")]:
        actions.run(*writer(connection, WriteMode="UpdateCells", StartRow=5, StartColumn="C",
                            OutputHeader=header), payload=rows)
        assert sheets.writes[-1][:2] == ("PUT", expected)

    # A grid grows by 5000 rows at most in a run, which may be too few.
    far = writer(connection, WriteMode="UpdateCells", StartRow=6990)
    assert "exceeds grid limits" in actions.fail(*far, payload=[["a"]] * 11)
    data = next(s for s in sheets.books[identifier] if s["title"] == "Data")
    assert (data["rowCount"], data["columnCount"]) == (6000, 26)
    actions.run(*far, payload=[["a"]] * 11)
    assert data["rowCount"] == 11000 and sheets.rows(identifier, "Data")[-1][0] == "a"


def test_a_table_past_its_runs_share_of_memory_fails_there_and_leaves_others_served(
        actions, drive, sheets, connection):
    drive.folder("Logs")
    api, refusals, done = actions.api, [], threading.Event()

    def other_caller():
        while not done.wait(0.02):
            answer = api.get("/spec/components/GoogleDriveList")
            if answer.status_code != 200:
                refusals.append((answer.status_code, answer.text))

    caller = threading.Thread(target=other_caller)
    caller.start()
    try:
        # Some 260 MiB of rows, near the share: their values body must not cost as much again.
        generated = component("Generator", {"Expr": "[[Index,1,2,3,4,5,6,7,8,9]]",
                                            "Count": 400_000})
        reply = api.post("/action", json={"actiondef": {"Components": [
            generated, component(*writer(connection))]}, "in": {}})
    finally:
        done.set()
        caller.join()
    assert reply.status_code == 413 and reply.json()["err"].endswith(
        "component: WriteToGoogleSheets: request needs more than its share of memory (288 MiB)")
    assert not refusals and not sheets.writes


def test_a_new_file_restarts_the_spreadsheet_in_its_first_sheet(actions, drive, sheets,
                                                                connection):
    identifier = drive.add("book", drive.folder("Logs"), SPREADSHEET)
    sheets.books[identifier] = [sheets.new_sheet(title, index, index * 7)
                                for index, title in enumerate(["First", "Second", "Third"])]
    sheets.books[identifier][0]["cells"] = {(1, 1): "old", (9, 3): "old"}
    actions.run(*writer(connection, WriteMode="NewFile", SheetName="Fresh"), payload=[["n"]])
    assert [s["title"] for s in sheets.books[identifier]] == ["Fresh"]
    assert sheets.rows(identifier, "Fresh") == [["n"]] and book(drive) == identifier


def test_payloads_after_a_mapping_that_changed_the_properties_are_written(actions, drive,
                                                                          sheets, connection):
    drive.folder("Logs")
    actions.run([
        component("Generator", {"Expr": "[[Index]]", "Count": 3}),
        component(*writer(connection), pre={"cp.SheetName": '"Data"'}),
    ])
    assert sheets.rows(book(drive), "Data") == [[0], [1], [2]]


def test_refusals_come_before_anything_is_written(actions, drive, sheets, connection):
    drive.add("book", drive.folder("Logs"), "text/csv")
    for properties, error in [
        ({"StartRow": 0}, "StartRow must be an integer >= 1"),
        ({"StartRow": 2**63 - 1}, "StartRow must be at most 10000000, the rows a sheet can hold"),
        ({"StartColumn": "A1"}, "StartColumn was invalid. Must conform to A, AB, ZZY, etc: "),
        ({"OutputKeys": ",a"}, "failed to parse OutputKeys: empty key"),
        ({}, "expected mime type 'application/vnd.google-apps.spreadsheet', but got 'text/csv'"),
        ({"DriveFolderPath": "None"}, "no drive folder paths are found"),
    ]:
        assert actions.fail(*writer(connection, **properties), payload=[["x"]]).startswith(
            f"component: WriteToGoogleSheets: {error}")
    assert not sheets.writes and len(drive.files) == 2


def test_editors_know_a_drive_list_that_no_action_runs(actions):
    assert actions.api.get("/spec/components/GoogleDriveList").json()["Category"] == "Service"
    assert actions.fail("GoogleDriveList", {}) == ('failed to compile: action: component: failed '
                                                   'to new "GoogleDriveList": unknown component: '
                                                   '"GoogleDriveList"')
