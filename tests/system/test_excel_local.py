"""WriteToExcelLocal through doverin, with workbooks read by openpyxl and made by xlsxwriter."""

import concurrent.futures
import zipfile

import openpyxl
import xlsxwriter

from support.actions import component
from support.hub import memory_factor
from support.process import peak_memory

MIB = 1 << 20

KIND = "WriteToExcelLocal"


def rows(path, sheet=None):
    book = openpyxl.load_workbook(path)
    return [list(row) for row in (book[sheet] if sheet else book.active).iter_rows(values_only=True)]


def test_types_cells_and_places_rows_by_mode(actions):
    table = [["name", "count", "flag", "note"], ["a", " 7 ", "TRUE", "true"], ["b", "3.5", "FALSE", 42]]
    out = actions.out(KIND, {"Filename": "reports/day", "WriteMode": "NewFile", "StartRow": 2,
                             "StartColumn": "B", "OutputHeader": True}, payload=table)
    assert (out["Records"], out["LineNumber"]) == (3, 5)
    assert rows(actions.data("reports/day.xlsx")) == [
        [None] * 5, [None, "name", "count", "flag", "note"], [None, "a", 7, True, "true"],
        [None, "b", 3.5, False, 42]]

    add = {"Filename": "reports/day.xlsx", "WriteMode": "AddRows", "StartRow": 1, "OutputHeader": True}
    out = actions.out(KIND, add, payload=[{"b": 2, "a": None}, {"a": "x<&>", "b": [1]}])
    assert (out["Records"], out["LineNumber"]) == (2, 7)
    assert rows(actions.data("reports/day.xlsx"))[4:] == [["", 2, None, None, None],
                                                         ["x<&>", "[1]", None, None, None]]

    update = {**add, "WriteMode": "UpdateCells", "StartRow": 3, "StartColumn": "C"}
    out = actions.out(KIND, update, payload=[["name"], ["changed"]])
    assert (out["Records"], out["LineNumber"]) == (2, 5)
    assert rows(actions.data("reports/day.xlsx"))[1:4] == [[None, "name", "count", "flag", "note"],
                                                          [None, "a", "name", True, "true"],
                                                          [None, "b", "changed", False, 42]]

    actions.run(KIND, {"Filename": "data.XLSX", "Append": True, "StartRow": 1}, payload="hello")
    assert rows(actions.data("data.XLSX.xlsx")) == [["hello"]]


def test_keeps_what_another_program_wrote(actions):
    path = actions.data("made.xlsx")
    path.parent.mkdir(parents=True, exist_ok=True)
    book = xlsxwriter.Workbook(str(path))
    bold = book.add_format({"bold": True, "num_format": "0.00"})
    first, second = book.add_worksheet("Readings"), book.add_worksheet("Notes")
    first.write_row(0, 0, ["Temp", "Label"], bold)
    first.write_row(1, 0, [21.5, "shared text"])
    first.write_formula(2, 0, "=SUM(A2:A2)", bold, 21.5)
    second.write_string(0, 0, "shared text")
    book.close()

    add = {"Filename": "made.xlsx", "SheetName": "readings", "WriteMode": "AddRows", "StartRow": 1}
    assert actions.out(KIND, add, payload=[["x", "y"], [1, "n"]])["LineNumber"] == 5

    written = openpyxl.load_workbook(path)
    assert written.sheetnames == ["Readings", "Notes"]
    sheet = written["Readings"]
    assert [[cell.value for cell in row] for row in sheet.iter_rows()] == [
        ["Temp", "Label"], [21.5, "shared text"], ["=SUM(A2:A2)", None], [1, "n"]]
    assert sheet["A1"].font.b and sheet["A3"].number_format == "0.00"
    assert written["Notes"]["A1"].value == "shared text"

    update = {**add, "WriteMode": "UpdateCells", "StartRow": 3}
    actions.run(KIND, update, payload=[["ignored"], [9]])
    sheet = openpyxl.load_workbook(path)["Readings"]
    assert (sheet["A3"].value, sheet["A3"].number_format) == (9, "0.00")

    actions.run(KIND, {**add, "WriteMode": "NewFile", "SheetName": "Only"}, payload="x")
    assert openpyxl.load_workbook(path).sheetnames == ["Only"]


def test_runs_on_one_workbook_take_turns(actions, hub):
    add = {"Filename": "shared.xlsx", "WriteMode": "AddRows", "StartRow": 1}
    actions.run(KIND, add, payload=[[0]])

    def run(number):
        reply = hub.api("doverin").post("/action", json={
            "actiondef": {"Components": [{"Kind": KIND, "Properties": add}]},
            "in": {"Payload": [[number]]}}).json()
        assert reply["success"], reply
    with concurrent.futures.ThreadPoolExecutor(16) as pool:
        list(pool.map(run, range(1, 17)))
    assert sorted(row[0] for row in rows(actions.data("shared.xlsx"))) == list(range(17))


def test_a_payload_that_changes_the_settings_begins_a_batch(actions):
    write = component(KIND, {"Filename": "split.xlsx", "WriteMode": "AddRows", "StartRow": 1},
                      pre={"cp.SheetName": "cv.Payload"})
    out = actions.out([component("Split"), write], payload=["Alpha", "Beta", "Beta"])
    assert (out["Records"], out["LineNumber"]) == (1, 3)
    assert rows(actions.data("split.xlsx"), "Alpha") == [["Alpha"]]
    assert rows(actions.data("split.xlsx"), "Beta") == [["Beta"], ["Beta"]]


def test_refuses_bad_settings_and_leaves_foreign_files(actions):
    actions.write_data("notes.xlsx", "not a workbook")
    base = {"Filename": "notes.xlsx", "WriteMode": "AddRows", "StartRow": 1}
    assert "failed to open local excel file" in actions.fail(KIND, base)
    assert actions.data("notes.xlsx").read_text() == "not a workbook"

    for changes, error in [
        ({"SheetName": "x" * 32}, "Sheet Name must be between 1-31 characters"),
        ({"SheetName": "a/b"}, "Sheet Name cannot contain the following characters:  : \\ / ? * ] ["),
        ({"SheetName": "'a"}, "Sheet Name cannot begin with an apostrophe (')"),
        ({"SheetName": "History"}, "reserved for private use by Excel itself"),
        ({"WriteMode": "Append"}, "the value must be valid value"),
        ({"StartRow": 0}, "StartRow must be an integer >= 1"),
        ({"StartRow": "x"}, "StartRow must be an integer >= 1"),
        ({"StartColumn": "A1"}, "Start Column was invalid. Must comform to A, AB, ZZY, etc: "),
        ({"Filename": "reports/.."}, "file Name must not be empty"),
    ]:
        assert error in actions.fail(KIND, {**base, "Filename": "fresh", **changes}), changes
    actions.run(KIND, {**base, "Filename": "fresh", "SheetName": "é" * 31}, payload="ok")
    assert openpyxl.load_workbook(actions.data("fresh.xlsx")).sheetnames == ["é" * 31]


def test_a_workbook_that_unpacks_to_far_more_is_refused_in_little_memory(actions):
    """A package of some 100 kB whose relationships unpack to 100 MiB."""
    path = actions.data("bomb.xlsx")
    path.parent.mkdir(parents=True, exist_ok=True)
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as package:
        package.writestr("[Content_Types].xml", "<Types/>")
        package.writestr("_rels/.rels", "<Relationships>" + " " * (100 << 20) + "</Relationships>")
    packed = path.read_bytes()
    assert len(packed) < 200_000
    actions.run(KIND, {"Filename": "warm", "WriteMode": "NewFile", "StartRow": 1}, payload="ok")
    before = peak_memory(actions.process.pid)

    error = actions.fail(KIND, {"Filename": "bomb.xlsx", "WriteMode": "AddRows", "StartRow": 1})
    assert "failed to open local excel file" in error and "more than 33554432 bytes" in error
    assert peak_memory(actions.process.pid) - before < 48 * MIB * memory_factor()
    assert path.read_bytes() == packed
