"""The two file APIs of the control manager."""

import contextlib
import ctypes
import json
import resource
import threading

import pytest

from support.actions import DATA
from support.control import expect, failure, snapshot
from support.hub import program
from support.process import Process

MEDIA = "/var/opt/loomix/mediadata"
FOLDER, FILE = "/api/fs/mediadata/folder", "/api/fs/mediadata/file"
DATA_FOLDERS, DATA_FILE = "/api/action/data/folders", "/api/action/data/file"
DOT_FORM = (400, "dot form path is not allowed")


def node(parent, name, **lists):
    return {"ParentFolderPath": parent, "Name": name, "Path": f"{parent}/{name}".lstrip("/"),
            **lists}


def form(content=b"new", **values):
    return {"data": values, "files": {"fileContent": ("ignored", content)}}


def file_form(name, parent="", content=b"new"):
    return form(content, fileInfo=json.dumps({"Name": name, "ParentFolderPath": parent}))


def renaming(old, new, **folder):
    return {"json": {"OldName": old, "NewName": new, **folder}}


def check_refusals(hub, api, cases):
    before = snapshot(hub.path("/var/opt/loomix/doverin")), snapshot(hub.path(MEDIA))
    for method, path, options, expected in cases:
        assert failure(api.request(method, path, **options)) == expected, (method, path, options)
    assert (snapshot(hub.path("/var/opt/loomix/doverin")), snapshot(hub.path(MEDIA))) == before


def test_browsing_lists_to_a_depth(hub, control):
    hub.write(f"{MEDIA}/a/b/c.txt", "")
    hub.path(f"{MEDIA}/link").symlink_to("a")

    assert expect(control.get(FOLDER)) == {
        "ParentFolderPath": "..", "Name": "mediadata", "Path": "",
        "Folders": [node("", "a", Folders=[], Files=[])], "Files": [node("", "link")]}
    assert expect(control.get(FOLDER, params={"path": "/a/", "maxdepth": "-1.0"}))["Folders"] == [
        node("a", "b", Folders=[], Files=[node("a/b", "c.txt")])]
    assert expect(control.get(f"{FOLDER}?maxdepth=0"))["Files"] == []
    assert expect(control.get("/api/fs/actiondata/folder"))["Name"] == "data"


def test_a_tree_too_deep_to_encode_is_answered_as_a_failure(hub, control):
    # Each folder nests two levels of the listing, so this passes the writer's bound.
    hub.path(MEDIA + "/" + "/".join(["d"] * 519)).mkdir(parents=True)
    listing = control.get(FOLDER, params={"maxdepth": "-1"})
    assert (listing.status_code, listing.json()) == (500, {"error": "json: exceeded max depth"})
    assert expect(control.get(FOLDER, params={"maxdepth": "3"}))["Folders"][0]["Name"] == "d"


def test_browsing_makes_renames_serves_and_deletes(hub, control):
    made = control.post(FOLDER, json={"Name": "y", "ParentFolderPath": "x"})
    assert expect(made, 201) == node("x", "y", Folders=[], Files=[])
    assert expect(control.post(FILE, **file_form("a.csv", "x/y"))) == node("x/y", "a.csv")
    expect(control.put(FILE, **file_form("a.csv", "x/y", b"1,2,3")))
    expect(control.put(f"{FILE}/rename", **renaming("a.csv", "é", ParentFolderPath="x/y")))
    renamed = control.put(f"{FOLDER}/rename", **renaming("y", "z", ParentFolderPath="x"))
    assert expect(renamed) == node("x", "z", Folders=[], Files=[node("x/z", "é")])

    part = control.get(FILE, params={"path": "x/z/é"}, headers={"Range": "bytes=2-"})
    assert (part.status_code, part.text, part.headers["Content-Type"]) == (206, "2,3", "")
    assert part.headers["Content-Disposition"] == "attachment; filename*=utf-8''%C3%A9; name=file"

    assert expect(control.delete(FILE, params={"path": "x/z/é"})) == ""
    assert expect(control.delete(f"{FOLDER}?path=x")) == ""
    assert snapshot(hub.path(MEDIA)) == {}


def test_browsing_refuses_and_changes_nothing(hub, control):
    hub.write(f"{MEDIA}/a/f", "old")
    no_root = (400, "empty path is not allowed")

    check_refusals(hub, control, [
        *[("GET", FOLDER, {"params": {"path": path}}, DOT_FORM)
          for path in (".", "..", "./a", "a/../..", "a./b", "/..", "..\0")],
        *[("DELETE", FOLDER, {"params": {"path": path}}, no_root) for path in ("", "/", "a/..")],
        *[("GET", f"{FOLDER}?maxdepth=x", {"params": {"path": path}},
           (400, "maxdepth must be an integer")) for path in ("", "/..")],
        ("GET", f"{FOLDER}?path=a/f", {}, (404, "folder not found: at a/f")),
        ("GET", f"{FILE}?path=a", {}, (404, "file not found: at a")),
        ("POST", FOLDER, {"json": {"Name": "a"}}, (409, "folder already exists: at a")),
        ("POST", FOLDER, {"json": {"Name": "a/b"}}, (400, "folder name contains path separator")),
        ("POST", FOLDER, {"data": "{"}, (400, "unexpected EOF")),
        ("PUT", f"{FOLDER}/rename", renaming("mediadata", "out", ParentFolderPath="/.."), DOT_FORM),
        ("PUT", f"{FILE}/rename", renaming("f", "..", ParentFolderPath="a"), DOT_FORM),
        ("PUT", f"{FILE}/rename", renaming("f", "f", ParentFolderPath="a"),
         (409, "file already exists: at a/f")),
        ("POST", FILE, file_form("f", "a"), (409, "file already exists: at a/f")),
        ("PUT", FILE, file_form(""), (400, "empty file name")),
        ("PUT", FILE, form(), (400, "no file info")),
        ("PUT", FILE, file_form("f", "b"),
         (500, f"open {hub.path(MEDIA)}/b/f: no such file or directory")),
    ])


def test_the_action_data_folder_is_managed_as_a_tree(hub, control):
    assert control.post(DATA_FOLDERS, json={"Name": "a"}).text == "OK"
    assert control.post(DATA_FOLDERS, json={"Name": "x", "Path": "a"}).text == "OK"
    assert control.post(DATA_FILE, **form(fileName="t", folderPath="a/x")).text == "OK"
    assert control.put(DATA_FILE, **form(b"1,2", fileName="t", folderPath="a/x")).text == "OK"
    assert control.put(f"{DATA_FOLDERS}/rename", **renaming("x", "b", ParentFolderPath="a")).ok
    assert control.put(f"{DATA_FILE}/rename", **renaming("t", "r.csv", FolderPath="a/b")).ok

    inner = node("a", "b", Folders=[], Files=[{"Name": "r.csv", "FolderPath": "a/b"}])
    assert expect(control.get(f"{DATA_FOLDERS}?path=a/b")) == inner
    assert expect(control.get(DATA_FOLDERS)) == {
        "ParentFolderPath": "", "Path": "", "Name": "[Action Data Folder]", "Files": [],
        "Folders": [node("", "a", Folders=[inner], Files=[])]}
    download = control.get(f"{DATA_FILE}?name=r.csv&folderpath=a/b")
    assert (download.text, download.headers["Content-Disposition"]) == (
        "1,2", "attachment; filename=r.csv")

    assert control.delete(DATA_FILE, json={"Name": "r.csv", "FolderPath": "a/b"}).text == ""
    assert control.delete(DATA_FOLDERS, json={"Path": "a"}).text == ""
    assert snapshot(hub.path(DATA)) == {}


def test_the_action_data_folder_refuses_and_changes_nothing(hub, control):
    hub.write(f"{DATA}/a/f", "old")

    def outside(name):
        return 400, f"Outside of the data folder. path = , name = {name}"

    check_refusals(hub, control, [
        ("GET", f"{DATA_FOLDERS}?path=a.b", {},
         (400, "Relative paths are not allowed. path = a.b")),
        ("POST", DATA_FOLDERS, {"json": {"Name": "n", "Path": "b"}},
         (404, "Folder not found. Path = b")),
        ("POST", DATA_FOLDERS, {"json": {"Name": "a"}}, (400, "Already exist. Path = , Name = a")),
        ("DELETE", DATA_FOLDERS, {"json": {}}, (500, "Source folder is null or empty.")),
        ("DELETE", DATA_FOLDERS, {"json": {"Path": "/"}},
         (400, "The data folder cannot be deleted. path = /")),
        ("PUT", f"{DATA_FOLDERS}/rename", renaming("a", "../data2"), outside("../data2")),
        ("PUT", f"{DATA_FOLDERS}/rename", renaming("../actions", "b"), outside("../actions")),
        ("PUT", f"{DATA_FILE}/rename", renaming("f", "f", FolderPath="a"),
         (400, "File is already exists. path = a, newName = f")),
        ("GET", f"{DATA_FILE}?name=../../x", {}, outside("../../x")),
        ("GET", f"{DATA_FILE}?name=a", {}, (404, "File not found. path = , name = a")),
        ("POST", DATA_FILE, form(fileName="f", folderPath="a"),
         (400, "Already Exist. path = a, name = f")),
        ("POST", DATA_FILE, form(), (400, "fileName is null or empty.")),
        ("PUT", DATA_FILE, form(fileName="../actions/x.acs"), outside("../actions/x.acs")),
        ("PUT", DATA_FILE, {"files": {"fileName": (None, "n")}}, (400, "http: no such file")),
    ])


def test_links_in_the_data_folder_lead_nowhere_outside(hub, control):
    # Actions write the data folder too, and may leave links there.
    hub.write("/outside/secret", "s3cret")
    hub.write("/outside/sub/x", "x")
    hub.path(f"{DATA}/a").symlink_to(hub.path("/outside"))
    hub.path(f"{DATA}/l").symlink_to(hub.path("/outside/secret"))

    def outside(path, name="", label="path"):
        return 400, f"Outside of the data folder. {label} = {path}, name = {name}"

    check_refusals(hub, control, [
        ("GET", f"{DATA_FOLDERS}?path=a", {}, outside("a")),
        ("POST", DATA_FOLDERS, {"json": {"Name": "n", "Path": "a"}}, outside("a", "n", "Path")),
        ("DELETE", DATA_FOLDERS, {"json": {"Path": "a/sub"}}, outside("a/sub")),
        ("PUT", f"{DATA_FOLDERS}/rename", renaming("sub", "s", ParentFolderPath="a"),
         outside("a", "sub")),
        ("GET", f"{DATA_FILE}?name=secret&folderpath=a", {}, outside("a", "secret")),
        ("PUT", DATA_FILE, form(fileName="n", folderPath="a"), outside("a", "n")),
        ("PUT", DATA_FILE, form(fileName="l"), outside("", "l")),
        ("DELETE", DATA_FILE, {"json": {"Name": "secret", "FolderPath": "a"}},
         outside("a", "secret")),
        ("GET", "/api/fs/actiondata/folder?path=a", {}, DOT_FORM),
        ("GET", "/api/fs/actiondata/file?path=a/secret", {}, DOT_FORM),
        ("DELETE", "/api/fs/actiondata/file?path=a/secret", {}, DOT_FORM),
        ("PUT", "/api/fs/actiondata/file", file_form("l"), DOT_FORM),
    ])
    assert control.get(f"{DATA_FILE}?name=l").status_code == 404
    assert snapshot(hub.path("/outside")) == {"secret": b"s3cret", "sub": None, "sub/x": b"x"}

    # A link itself may go, and what it led to stays.
    assert control.delete(DATA_FILE, json={"Name": "l"}).status_code == 200
    assert not hub.path(f"{DATA}/l").is_symlink()
    assert hub.path("/outside/secret").read_text() == "s3cret"


@contextlib.contextmanager
def folder_and_link_swapped(hub, name):
    """`name` in the data folder is a folder and a link outside in turn, and never missing."""
    data = hub.path(DATA)
    (data / name / "sub").mkdir(parents=True)
    data.joinpath("other").symlink_to(hub.path("/outside"))
    libc = ctypes.CDLL(None, use_errno=True)
    at_working_folder, exchange = -100, 2
    done = threading.Event()

    def swap():
        while not done.is_set():
            libc.renameat2(at_working_folder, bytes(data / name), at_working_folder,
                           bytes(data / "other"), exchange)

    swapper = threading.Thread(target=swap)
    swapper.start()
    try:
        yield [data / name, data / "other"]
    finally:
        done.set()
        swapper.join()


@pytest.mark.parametrize("method, path, options", [
    ("DELETE", DATA_FOLDERS, lambda _: {"json": {"Path": "a/sub"}}),
    ("PUT", DATA_FILE, lambda _: form(fileName="x", folderPath="a/sub")),
    ("POST", DATA_FOLDERS, lambda attempt: {"json": {"Name": f"n{attempt}", "Path": "a/sub"}}),
    ("PUT", f"{DATA_FILE}/rename", lambda attempt: renaming("kept", f"r{attempt}", FolderPath="a/sub")),
])
def test_a_link_that_comes_in_the_way_leads_nothing_outside(hub, control, method, path, options):
    hub.write("/outside/sub/kept", "kept")
    with folder_and_link_swapped(hub, "a") as folders:
        # The link was met after the checks within a few hundred tries, and the outside folder
        # went, had a file or a folder written into it, or had its file renamed.
        for attempt in range(500):
            control.request(method, path, **options(attempt))
            assert snapshot(hub.path("/outside")) == {"sub": None, "sub/kept": b"kept"}
            for folder in folders:
                with contextlib.suppress(OSError):
                    (folder / "sub").mkdir(exist_ok=True)
                    if not (folder / "sub" / "kept").exists():
                        (folder / "sub" / "kept").write_text("kept")


def test_a_failed_upload_keeps_the_file_that_it_was_to_replace(hub):
    hub.write(f"{DATA}/f", "old")
    # Python ignores SIGXFSZ; a child that inherits this sees a write fail instead of dying.
    with Process([program("marbeck")], hub.root / "marbeck.out", port=hub.ports["marbeck"],
                 env=hub.env, restore_signals=False,
                 preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (1 << 20, 1 << 20))):
        api, too_large = hub.api("marbeck"), bytes(2 << 20)

        assert api.put(DATA_FILE, **form(too_large, fileName="f")).status_code == 500
        assert api.put("/api/fs/actiondata/file", **file_form("f", "", too_large)).status_code == 500

    assert snapshot(hub.path(DATA)) == {"f": b"old"}
