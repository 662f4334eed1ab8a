"""Patterns that anyone on the network may send: one whose own size would cost the hub minutes of
processor time is refused at once, and an ordinary one still works."""

import random

from support.logs import LogsManager, line

# 2.6 kB; compiling it once took each program more than a minute.
COSTLY = "[a-z]{1,1000}" * 200
# Longer than any pattern is taken, which is refused before anything is expanded.
LONG = "a{1000}" * 1000
# Refused because the program compiled from it is too large; cheaper to find out.
WIDE = "(?i)[a-z]{1,1000}"

# Far below the minutes that the costly pattern took, and above what a loaded machine needs.
QUICKLY = 20


def test_costly_patterns_are_refused(hub, control):
    logs = LogsManager(hub)
    logs.store("app_20240307.log", line("disk error", time="2024-03-07T03:00:00.000Z"))
    logs.start()
    hub.write("/var/log/loomix/app-2024-05-01.log",
              b"[2024-05-01 09:00:00.000] INFO (main) disk error\n")

    paging = ("/api/v1/logs/app", {"contentsPattern": "disk", "minimumLogLevel": "trace"})
    lines = ("/api/vlegacy/logs/app", {"date": "2024-03-07", "tz": "00:00", "query": "disk",
                                       "format": "json"})
    download = ("/api/v1/logs/download", {"LoggerPattern": "ap+"})
    legacy_download = ("/api/vlegacy/logs/download", {"logtype": "ap+", "logdate": "2024-03-07"})
    view = ("/api/view/logs/app", {"date": "2024-05-01", "query": "disk", "format": "json"})
    too_large = "error parsing regexp: expression too large"
    for api, (path, good), found, key, refusal in [
        (logs.api, paging, "disk error", "contentsPattern",
         ['"error":"InvalidPattern"', too_large]),
        (logs.api, lines, "disk error", "query",
         ['"error":"Invalid parameter"', "invalid regex pattern"]),
        (logs.api, download, "app_20240307.log", "LoggerPattern",
         ['"error":"InvalidPattern"', too_large]),
        (logs.api, legacy_download, "app_20240307.log", "logtype",
         ['"error":"InvalidPattern"', too_large]),
        (control, view, "disk error", "query",
         ["Failed to get or parse request param. Error : Query [query]", too_large]),
    ]:
        reply = api.get(path, params=good, timeout=QUICKLY)
        assert reply.status_code == 200, (path, reply.text)
        assert found.encode() in reply.content, path

        for pattern in COSTLY, LONG, WIDE:
            reply = api.get(path, params={**good, key: pattern}, timeout=QUICKLY)
            assert reply.status_code == 400, (path, pattern[:20], reply.status_code)
            assert all(text in reply.text for text in refusal), (path, reply.text)


# Small enough to be taken, yet it costs about a millisecond for each line that it fails on.
SLOW = "[a-z].{0,100}[a-z].{0,100}#"


def texts(count):
    """Lines of words that SLOW searches slowly; ten thousand take it several seconds."""
    words = random.Random(1).choices(["error", "disk", "the", "main", "from", "value=42"],
                                     k=count * 14)
    return [" ".join(words[at:at + 14]) for at in range(0, len(words), 14)]


def test_a_page_searched_with_a_slow_pattern_ends_in_time_and_the_next_goes_on(hub):
    logs = LogsManager(hub)
    logs.store("app_20240307.log", *map(line, texts(10_000)), line("found it#"))
    logs.start()

    pages = list(logs.pages("app", contentsPattern=SLOW, minimumLogLevel="trace", order="asc"))
    assert pages[-1] == ["found it#"] and not any(pages[:-1]) and len(pages) > 1


def test_listings_without_a_position_refuse_a_search_that_takes_too_long(hub, control):
    logs = LogsManager(hub)
    logs.store("app_20240307.log", *map(line, texts(10_000)), line("found it#"))
    logs.start()
    hub.write("/var/log/loomix/app-2024-05-01.log", "".join(
        f"[2024-05-01 09:00:00.000] INFO (main) {text}\n" for text in [*texts(10_000), "found it#"]))

    lines = logs.api.get("/api/vlegacy/logs/app", timeout=QUICKLY, params={
        "date": "2024-03-07", "tz": "00:00", "query": SLOW, "format": "json"})
    assert lines.status_code == 500
    assert "the search for the pattern took more than 2s" in lines.text
    view = control.get("/api/view/logs/app", timeout=QUICKLY,
                       params={"date": "2024-05-01", "query": SLOW, "format": "json"})
    assert view.status_code == 500 and "the search for the query took more than 2s" in view.text


def test_an_entry_longer_than_a_slow_pattern_can_search_does_not_match_it(hub, control):
    # The logs manager cuts its lines at 64 kB; the programs' own files have entries of any length.
    # One that SLOW would search for seconds, and one that it finds.
    long = " ".join(texts(20_000))[:2_000_000]
    hub.write("/var/log/loomix/app-2024-05-01.log", "".join(
        f"[2024-05-01 09:00:00.000] INFO (main) {text}\n" for text in [long + " it#", "found it#"]))

    reply = control.get("/api/view/logs/app", timeout=QUICKLY,
                        params={"date": "2024-05-01", "query": SLOW, "format": "json"})
    assert reply.status_code == 200, reply.text[:200]
    assert [entry["Message"] for entry in reply.json()] == ["found it#"]
