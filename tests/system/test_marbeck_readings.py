"""Browsing the readings that the real trigger manager has stored."""

import pytest

from support.control import expect, failure
from support.reading_store import execute, fill
from support.triggers import reading

DATA = "/api/view/data"
RECORDS = "/api/view/records"
LATEST = "/api/summary/readings"


@pytest.fixture
def post(hub, control):
    """Posts a reading. The store is made only after the control manager has started."""
    hub.start("kindrel")
    kindrel = hub.api("kindrel")
    return lambda *data, **members: kindrel.post(
        "/datareadings", json=reading(*data, **members)).raise_for_status()


def values(rows):
    return [row["Data"] for row in rows]


def test_a_missing_store_fails_until_it_appears(hub, control):
    status, message = failure(control.get(DATA))
    assert status == 500
    assert message.startswith("extract data rows: SensorDatabase: failed to init. error : ")
    assert expect(control.get(RECORDS), 500)["Result"] == []

    hub.start("kindrel")
    assert expect(control.get(DATA)) == {
        "Rows": [], "Count": 0, "Limit": 50,
        "Paging": {"First": "first", "PrevDay": "", "PrevPage": "", "NextPage": "", "NextDay": "",
                   "Last": "last"}}
    assert expect(control.get(RECORDS))["Result"] == []
    assert expect(control.get(LATEST)) == {"Result": None, "Message": "Success", "Count": 0,
                                           "Index": 0, "TotalDataCount": 0, "TotalPages": 1}


def test_links_lead_to_the_neighbouring_pages_and_days(control, post):
    times = ["01T00:00:00", "01T12:00:00.12", "01T23:59:59.999999999", "04T00:00:00",
             "04T08:00:00", "05T00:00:00.000000001", "05T09:00:00"]
    for number, time in enumerate(times, 1):
        post(number, Timestamp=f"2024-05-{time}Z")

    def follow(order, *links, start=""):
        page = expect(control.get(DATA, params={"order": order, "limit": 2, "goto": start}))
        for link in links:
            search = {"Order": order, "Limit": 2, "GoTo": page["Paging"][link]}
            page = expect(control.post(f"{DATA}/search", json=search))
        return values(page["Rows"])

    for order, links, expected in [
        ("desc", [], [7, 6]),
        ("desc", ["NextPage", "NextPage"], [3, 2]),
        ("desc", ["NextDay", "NextDay", "PrevDay"], [5, 4]),
        ("desc", ["Last"], [2, 1]),
        ("desc", ["Last", "PrevPage"], [4, 3]),
        ("asc", ["NextPage"], [3, 4]),
        ("asc", ["NextDay"], [4, 5]),
        ("asc", ["Last", "PrevDay", "PrevDay"], [2, 3]),
        ("asc", ["Last", "PrevPage", "First"], [1, 2]),
    ]:
        assert follow(order, *links) == expected, (order, links)
    assert follow("desc", start="2024-05-04T09:00:00+09:00") == [4, 3]
    assert follow("desc", start="9999-12-31T23:00:00-05:00") == [7, 6]

    links = expect(control.get(DATA, params={"order": "asc", "limit": 1}))["Paging"]
    assert (links["PrevPage"], links["NextPage"]) == ("", "next,2024-05-01T12:00:00.12Z")


def test_filters_on_few_and_on_many_rows(hub, control, post):
    fill(hub, 5000, layer="CASE n WHEN 7 THEN 'it''s' ELSE 'busy' END")
    post(-1, layer="new", KindId="other")

    for query, expected in [("layer=busy", [4999, 4998]), ("layer=it's", [7]),
                            ("layer=busy,new", []), ("area=area&datakind=other", [-1]),
                            ("vdev=binding&sender=nobody", [])]:
        assert values(expect(control.get(f"{DATA}?limit=2&{query}"))["Rows"]) == expected, query
    search = {"MatchingLayers": ["new", "it's"]}
    assert values(expect(control.post(f"{DATA}/search", json=search))["Rows"]) == [-1, 7]

    for query, expected in [("layerid=it's&areaid=none", [7]),
                            ("virtualdeviceid=binding&layerid=busy", [-1]),
                            ("from=2020-01-01T00:00:01.5Z&to=2020-01-01T00:00:03Z", [3, 2])]:
        assert values(expect(control.get(f"{RECORDS}?{query}"))["Result"]) == expected, query


def test_numbered_pages(hub, control, post):
    fill(hub, 100)
    for query, first, count, index, pages in [
        ("", [99], 100, 0, 1),
        ("count=40&page=2", [19], 20, 2, 3),
        ("count=40&page=-1", [99], 40, 0, 3),
        ("count=40&page=5", [], 0, 3, 3),
        (f"count={2**62}&page={2**62}", [], 0, 1, 1),
    ]:
        page = expect(control.get(f"{RECORDS}?{query}"))
        assert (values(page["Result"][:1]), page["Count"], page["Index"], page["TotalPages"],
                page["TotalDataCount"]) == (first, count, index, pages, 100), query

    at_the_end = expect(control.get(f"{RECORDS}?count=50&page=2"))
    assert (at_the_end["Result"], at_the_end["Index"]) == (None, 1)


def test_data_keeps_its_type(hub, control, post):
    cases = [("int", 2**63 - 1, 2**63 - 1), ("double", 1.5, 1.5), ("double", "NaN", "NaN"),
             ("double", "+Inf", "+Inf"), ("json", '{"a":1}', '{"a":1}')]
    for number, (data_type, data, _) in enumerate(cases):
        post(0, VirtualDeviceId=str(number), Timestamp="2020-01-01T00:00:00Z")
        post(data, data_type, VirtualDeviceId=str(number))

    latest = expect(control.get(LATEST))["Result"]
    assert values(latest) == [shown for *_, shown in cases]
    assert latest[1] == {"VirtualDeviceId": "1", "DateTime": "2024-05-01T03:04:05.12Z", "Data": 1.5,
                         "DataKind": "kind", "DataId": "id", "DataType": "double",
                         "SenderId": "device", "LayerId": "layer", "AreaId": "area"}
    assert expect(control.get(f"{DATA}?vdev=2"))["Rows"][0] == {
        "Timestamp": "2024-05-01T03:04:05.120000000Z", "DataId": "id", "DataType": "double",
        "Data": "NaN", "AreaId": "area", "LayerId": "layer", "KindId": "kind",
        "VirtualDeviceId": "2", "DeviceId": "device"}

    execute(hub, "UPDATE SensorData SET DataType='int' WHERE Data='1.5'")
    assert expect(control.get(RECORDS), 500)["Message"].startswith("SensorDatabase: ParseInt failed")
    assert expect(control.get(LATEST), 500)["Message"] == "internal database error"
    assert failure(control.get(DATA)) == (500, "extract data rows: internal database error")


def test_limits_and_bad_requests(control, post):
    for text, limit in [("010", 8), ("-5", 50), ("many", 50), ("10000", 10000)]:
        assert expect(control.get(f"{DATA}?limit={text}"))["Limit"] == limit
    assert failure(control.get(f"{DATA}?limit=10001")) == (
        400, "max number of rows to return is 10000")
    assert failure(control.get(f"{DATA}?goto=next")) == (400, "invalid locator")
    assert control.get(f"{DATA}?goto=FIRST").status_code == 400
    assert control.post(f"{DATA}/search", json={"Limit": "5"}).status_code == 400

    for key, text in [("count", "abc"), ("count", "0"), ("page", "0x1")]:
        assert expect(control.get(RECORDS, params={key: text}), 400).startswith(
            f"Query [{key}] parse error. Error : ")
    refused = expect(control.get(RECORDS, params={"from": "2024-05-01T00:00:00+09:00"}), 400)
    assert refused["Result"] == []


def test_a_page_of_every_reading_is_sent_as_it_is_read(hub, control, post):
    post(0)
    fill(hub, 40_000)
    execute(hub, "UPDATE SensorData SET Data = printf('%.4000c', 'x'), DataType = 'string'")
    [marbeck] = [process for process in hub.processes if process.name == "marbeck"]
    before = marbeck.peak_megabytes()

    # 160 MB of readings in one page.
    with control.get(f"{RECORDS}?count={2**63 - 1}", stream=True, timeout=120) as reply:
        assert reply.status_code == 200
        count, tail = 0, b""
        for chunk in reply.iter_content(1 << 20):
            # A mark may be split between two chunks; the tail is too short to hold a whole one.
            count += (tail + chunk).count(b'"Data":"x')
            end = (tail + chunk)[-128:]
            tail = chunk[-8:]
        assert end.endswith(b'"Message":"Success","Count":40001,"Index":0,"TotalDataCount":40001,'
                            b'"TotalPages":1}')
    assert count == 40_001
    print(f"marbeck's peak grew by {marbeck.peak_megabytes() - before:.0f} MB")
    assert marbeck.peak_megabytes() - before < 64


def test_the_latest_readings_are_sent_as_they_are_read(hub, control, post):
    # 400 virtual devices whose latest readings are 400 kB each: 160 MB in one reply.
    post(0)
    fill(hub, 400, layer="n")
    execute(hub, "UPDATE SensorData SET Data = printf('%.400000c', 'x'), DataType = 'string'")
    [marbeck] = [process for process in hub.processes if process.name == "marbeck"]
    before = marbeck.peak_megabytes()

    with control.get(LATEST, stream=True, timeout=120) as reply:
        assert reply.status_code == 200
        count, tail = 0, b""
        for chunk in reply.iter_content(1 << 20):
            count += (tail + chunk).count(b'"Data":"x')
            end = (tail + chunk)[-128:]
            tail = chunk[-8:]
    assert count == 401
    assert end.endswith(b'"Message":"Success","Count":401,"Index":0,"TotalDataCount":401,'
                        b'"TotalPages":1}')
    print(f"marbeck's peak grew by {marbeck.peak_megabytes() - before:.0f} MB")
    assert marbeck.peak_megabytes() - before < 64
