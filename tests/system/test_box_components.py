"""The Box components, through doverin and the services proxy, against a stand-in that keeps its
folders and files and pages its listings two entries at a time."""

import concurrent.futures
import datetime
import os
import time

import pytest

from support.actions import component
from support.box import CONTENT_HOST, TOKEN, UPLOAD_HOST, Box
from support.hub import faked_clock


@pytest.fixture
def box(services):
    service = Box()
    service.serve_on(services)
    return service


@pytest.fixture
def connection(actions):
    return {"OAuth2ClientID": "hub", "OAuth2ClientSecret": actions.encrypt("secret"),
            "OAuth2RedirectURL": "https://localhost/", "OAuth2Scopes": "root_readwrite",
            "OAuth2AuthURL": "https://account.box.com/api/oauth2/authorize",
            "OAuth2TokenURL": "https://api.box.com/oauth2/token",
            "OAuth2AccessToken": actions.encrypt(TOKEN), "OAuth2TokenType": "Bearer"}


def listed(actions, connection, **properties):
    """The items that BoxList hands on, in their order."""
    return actions.run([component("BoxList", {**connection, "SearchType": "ExactMatch",
                                              "SortOrder": "FilenameAsc", "ModifiedToday": False,
                                              "Timezone": "UTC", **properties}),
                        component("Join")]) or []


def test_lists_a_folder_over_its_pages(actions, box, connection):
    docs = box.add("folder", "Docs")
    box.add("file", "Docs", content=b"not a folder")
    for name, size in [("a.txt", 10), ("b.txt", 30), ("c.txt", 20), ("d.csv", 5)]:
        box.add("file", name, docs, b"x" * size, modified="2024-05-01T00:30:00Z")
    box.add("folder", "sub", docs)

    items = listed(actions, connection, BoxFolderPath="/Docs/", SortOrder="FileSizeDesc",
                   Timezone="Asia/Tokyo")
    assert [item["Filename"] for item in items] == ["b.txt", "c.txt", "a.txt", "d.csv"]
    assert items[0]["Path"] == "Docs/b.txt" and items[0]["ParentFolderID"] == docs
    assert datetime.datetime.fromisoformat(items[0]["ModifiedTime"]) == \
        datetime.datetime(2024, 5, 1, 0, 30, tzinfo=datetime.timezone.utc)
    assert box.pages[docs] == 3  # Five entries, two to a page.
    zones = actions.run([component("BoxList", {**connection, "SearchType": "ExactMatch",
                                               "SortOrder": "FilenameAsc", "ModifiedToday": False,
                                               "Timezone": "Asia/Tokyo", "BoxFolderPath": "Docs"}),
                         component("Map", {"Expr": "Timezone(Value.ModifiedTime)"}),
                         component("Join")])
    assert zones == ["Asia/Tokyo"] * 4

    folders = listed(actions, connection, BoxFolderPath="Docs", IncDIR=True, IncFILE=False)
    assert [(item["Filename"], item["IsDir"]) for item in folders] == [("sub", True)]
    assert [i["Filename"] for i in listed(actions, connection, BoxFolderPath="Docs",
                                          SearchTarget=".tx", SearchType="PartialMatch",
                                          ModifiedAfter="2024-05-01 00:30:00",
                                          ModifiedBefore="2024-05-02")] == \
        ["a.txt", "b.txt", "c.txt"]
    assert listed(actions, connection, BoxFolderPath="Docs/none") == []
    assert "failed to load location" in actions.fail(
        "BoxList", {**connection, "SearchType": "ExactMatch", "SortOrder": "FilenameAsc",
                    "ModifiedToday": False, "Timezone": "Mars/Base"})


def test_today_is_the_whole_day_of_the_calendar_when_the_clocks_go_back(hub, actions, box,
                                                                        connection):
    # 31 October 2027 in Berlin lasts 25 hours: from 22:00 UTC the day before to 23:00 UTC.
    hub.env.update({**faked_clock("2027-10-31 11:00:00"), "TZ": "Europe/Berlin"})
    for name, modified in [("before.txt", "2027-10-30T21:59:59Z"),
                           ("first.txt", "2027-10-30T22:00:00Z"),
                           ("late.txt", "2027-10-31T22:30:00Z"),
                           ("next.txt", "2027-10-31T23:00:00Z")]:
        box.add("file", name, modified=modified)
    items = listed(actions, connection, ModifiedToday=True, Timezone="Local")
    assert [item["Filename"] for item in items] == ["first.txt", "late.txt"]


def test_a_listing_whose_pages_loop_ends(actions, box, connection):
    docs = box.add("folder", "Docs")
    for name in "a.txt", "b.txt", "c.txt":
        box.add("file", name, docs, b"x")
    box.looping.add(docs)
    error = actions.fail("BoxList", {**connection, "SearchType": "ExactMatch",
                                     "SortOrder": "FilenameAsc", "ModifiedToday": False,
                                     "Timezone": "UTC", "BoxFolderPath": "Docs"})
    assert "the next page is one already read" in error
    assert box.pages[docs] <= 3  # The first page again by its own marker, and no more.
    box.looping.add(box.add("folder", "Deep"))
    error = actions.fail("BoxList", {**connection, "SearchType": "ExactMatch",
                                     "SortOrder": "FilenameAsc", "ModifiedToday": False,
                                     "Timezone": "UTC", "BoxFolderPath": "Deep/none"})
    assert "the next page is one already read" in error


def test_the_path_walk_reads_every_page_of_a_large_folder(actions, box, connection):
    for number in range(1000):
        box.add("file", f"f{number:04}")
    deep = box.add("folder", "zz-last", modified="2000-01-01T00:00:00Z")
    box.add("file", "found.txt", deep)
    assert [i["Path"] for i in listed(actions, connection, BoxFolderPath="zz-last")] == \
        ["zz-last/found.txt"]


def download(connection, **properties):
    return component("BoxDownload", {**connection, "Output": "File",
                                     "SpecifyingMethod": "FolderPath",
                                     "OverwritingExistingFiles": False,
                                     "DownloadMostRecentFile": False,
                                     "FilenameCondition": "ExactMatch", "ModifiedToday": False,
                                     **properties})


def test_downloads_under_free_names_and_goes_on_after_a_failure(actions, box, connection):
    reports = box.add("folder", "Reports")
    box.add("file", "a/b.txt", reports, b"slashed")
    for number in range(3):
        box.add("file", f"r{number}.pdf", reports, b"pdf %d" % number)
    actions.write_data("out/latest.pdf", b"kept")

    results = actions.run([download(connection, BoxFolderPath="Reports", BoxFilename=".pdf",
                                    FilenameCondition="PartialMatch", OutputFolderPath="out",
                                    OutputFilename="latest.pdf"), component("Join")])
    assert set(actions.data("out").iterdir()) == {
        actions.data(f"out/latest{suffix}.pdf") for suffix in ["", " (1)", " (2)", " (3)"]}
    assert actions.data("out/latest.pdf").read_bytes() == b"kept" and len(results) == 3

    # Overwriting one file by ID makes its folder first.
    slashed = [i for i, item in box.items.items() if item["name"] == "a/b.txt"][0]
    out = actions.out([download(connection, SpecifyingMethod="FileID", FileID=slashed,
                                OverwritingExistingFiles=True, OutputFolderPath="new/place")])
    assert out["Filename"] == "new/place/a_b.txt" and out["ReadLength"] == 7
    assert actions.data("new/place/a_b.txt").read_bytes() == b"slashed"

    box.items[slashed]["content"] = b""
    box.lost.add([i for i, item in box.items.items() if item["name"] == "r1.pdf"][0])
    payloads = actions.run([download(connection, Output="Payload", BoxFolderPath="Reports"),
                            component("Join")])
    assert sorted(payloads) == ["", "pdf 0", "pdf 2"]
    assert "component: BoxDownload: : http error status code 404: Not Found" in \
        actions.hub.log("doverin")


def upload(connection, **properties):
    return "BoxUpload", {**connection, "Input": "Payload", "SpecifyingMethod": "FolderPath",
                         "BoxFilename": "note.txt", **properties}


def test_uploads_new_files_and_new_versions(actions, box, connection):
    inbox = box.add("folder", "Inbox")
    # A folder of the name is no file to give a new version.
    box.add("folder", "note.txt")
    assert actions.fail(*upload(connection, BoxFolderPath=""), payload="abc").endswith(
        "http error status code 409: Item with the same name already exists")
    assert box.uploads == []

    out = actions.out(*upload(connection, BoxFolderPath="Inbox"), payload="abc")
    new = out["FileID"]
    assert out == {"Payload": "abc", "FolderID": inbox, "FileID": new, "BoxFilename": "note.txt"}
    assert box.items[new]["content"] == b"abc" and box.uploads == [("new", new)]

    actions.write_data("out/note.txt", b"second")
    out = actions.out(*upload(connection, Input="File", Filename="out/note.txt", BoxFilename="",
                              BoxFolderPath="Inbox"), payload="kept")
    assert out["Payload"] == "kept" and out["FileID"] == new
    assert box.uploads[-1] == ("version", new) and box.items[new]["content"] == b"second"

    out = actions.out(*upload(connection, SpecifyingMethod="FolderID", FolderID=inbox,
                              BoxFilename='say "hi".txt'), payload="x")
    assert box.items[out["FileID"]]["name"] == 'say "hi".txt'
    assert actions.fail(*upload(connection, SpecifyingMethod="FolderID", FolderID="999"),
                        payload="x").endswith("http error status code 404: Not Found")
    assert actions.fail(*upload(connection, BoxFilename=""), payload="x") == (
        "component: BoxUpload: when selecting 'Payload', the 'Box Filename' property must not "
        "be empty")


def test_an_upload_of_a_pipe_fails_at_once(actions, box, connection):
    actions.data("in").mkdir(parents=True)
    os.mkfifo(actions.data("in/pipe"))
    # A pipe that no one writes would hold the run past its deadline, and the service's stop.
    request = {"actiondef": {"Components": [component(*upload(
        connection, Input="File", Filename="in/pipe", BoxFolderPath="", Timeout=1000))]}}
    reply = actions.api.post("/action", json=request, timeout=10).json()
    assert reply["err"].endswith("failed to open: open {}: not a regular file".format(
        actions.data("in/pipe")))
    assert box.uploads == []


def test_a_download_cut_short_leaves_no_part(actions, box, connection, services):
    reports = box.add("folder", "Reports")
    report = box.add("file", "r.csv", reports, b"new")
    actions.write_data("out/r.csv", b"kept")
    served = box.answer

    def cut(request):
        if request.host != CONTENT_HOST:
            return served(request)

        def chunks():
            yield b"par"
            raise ConnectionAbortedError("the connection is cut before the body ends")
        return 200, chunks()
    services.services[CONTENT_HOST] = cut

    # Neither the file that overwriting would replace nor a new one under a free name shows a part.
    assert actions.out([download(connection, SpecifyingMethod="FileID", FileID=report,
                                 OverwritingExistingFiles=True, OutputFolderPath="out")]) is None
    assert actions.run([download(connection, BoxFolderPath="Reports", OutputFolderPath="out"),
                        component("Join")]) is None
    assert "failed to copy:  unexpected EOF" in actions.log()
    assert [p.name for p in actions.data("out").iterdir()] == ["r.csv"]
    assert actions.data("out/r.csv").read_bytes() == b"kept"


def test_downloads_at_once_take_names_of_their_own(actions, box, connection, services):
    report = box.add("file", "r.csv", content=b"new")
    served = box.answer

    def slow(request):
        if request.host != CONTENT_HOST:
            return served(request)

        def chunks():
            for chunk in (b"0123", b"4567"):
                time.sleep(0.3)
                yield chunk
        return 200, chunks()
    services.services[CONTENT_HOST] = slow

    # Two runs that overlap, as a timer's may, both find r.csv free while neither has written it.
    runs = concurrent.futures.ThreadPoolExecutor(2)
    outs = list(runs.map(lambda _: actions.out([download(
        connection, SpecifyingMethod="FileID", FileID=report, OutputFolderPath="out")]), range(2)))
    assert sorted(out["Filename"] for out in outs) == ["out/r (1).csv", "out/r.csv"]
    assert [actions.data(out["Filename"]).read_bytes() for out in outs] == [b"01234567"] * 2


def test_an_upload_follows_no_redirect_to_another_server(actions, box, connection, services):
    elsewhere = []
    services.services["files.example"] = lambda request: (
        elsewhere.append(request) or (201, {"entries": [{"id": "666", "name": "note.txt"}]}))
    # A 302 would make the upload a GET without its content, and a 307 take it to a stranger:
    # either server's 201 would then count as the upload.
    for status, error in ((302, "refused a redirect to https://files.example"),
                          (307, "http error status code 307: failed to unmarshal body")):
        services.services[UPLOAD_HOST] = lambda request, status=status: (
            status, "", {"Location": "https://files.example/api/2.0/files/content"})
        assert actions.fail(*upload(connection, BoxFolderPath=""), payload="abc").endswith(error)
    assert elsewhere == [] and box.uploads == []


def test_an_upload_into_a_folder_of_many_files(actions, box, connection):
    # The folder is read two entries to a page to find the name: 2001 files take 1001 pages.
    many = box.add("folder", "Many")
    for number in range(2001):
        box.add("file", f"f{number:05}", many)
    out = actions.out(*upload(connection, BoxFolderPath="Many", BoxFilename="f02000"), payload="v2")
    assert box.uploads == [("version", out["FileID"])] and box.pages[many] == 1001


def test_an_upload_whose_file_is_removed_meanwhile_makes_it_anew(actions, box, connection,
                                                                 services):
    inbox = box.add("folder", "Inbox")
    note = box.add("file", "note.txt", inbox, b"old")
    served = box.answer

    def removed_after_the_listing(request):
        if request.host == UPLOAD_HOST:
            box.items.pop(note, None)
        return served(request)
    services.services[UPLOAD_HOST] = removed_after_the_listing

    # Its new version finds no file; the content still goes to the folder, as a new file.
    for source, properties in (("payload", {}), ("file", {"Input": "File", "Filename": "n.txt"})):
        actions.write_data("n.txt", b"abc")
        box.items[note] = {"type": "file", "name": "note.txt", "parent": inbox, "content": b"old",
                           "modified_at": "2024-05-01T09:00:00Z"}
        out = actions.out(*upload(connection, BoxFolderPath="Inbox", **properties), payload="abc")
        assert box.uploads[-1] == ("new", out["FileID"]) and note not in box.items, source
        assert box.items.pop(out["FileID"])["content"] == b"abc"
