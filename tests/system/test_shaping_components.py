"""The shaping, passing and template kinds, and the function library, in the real doverin."""

import os
import pathlib
import re
import signal
import threading

import requests

from support.actions import component
from support.process import wait_for

ENDLESS = "JQ(1, 'until(false; .)')"


def jq_runners(daemon):
    tasks = pathlib.Path(f"/proc/{daemon.pid}/task")
    return [int(child) for task in tasks.iterdir() for child in read(task / "children").split()]


def read(path):
    """A file of /proc, whose process or thread may be gone."""
    try:
        return pathlib.Path(path).read_text()
    except OSError:
        return ""


def threads(status):
    """The number of threads in a /proc status text's process, or 0 when it is gone."""
    found = re.search(r"^Threads:\t(\d+)$", read(status), re.MULTILINE)
    return int(found[1]) if found else 0


def test_a_report_from_lines_of_readings(actions):
    page = actions.run([
        component("Split", {"Expr": "Index > 0"}),
        component("Map", {"Expr": "Split(Value, ',') |> {'Room': _[0], 'C': Round(FtoC(_[1]))}"}),
        component("Filter", {"Expr": "Value.C > 0"}),
        component("Sort", {"Expr": "cv1.Payload.C < cv2.Payload.C"}),
        component("Sleep", {"Time": 1}),
        component("Statistics", {"Expr": "cv.Payload.C"}),
        component("Transform", post={"cv.Warmest": "JQ(cv.Payload, 'max_by(.C).Room')"}),
        component("Debug"),
        component("Empty"),
        component("Template", {"Syntax": "html", "Template": (
            '{{range .cv.Payload}}<a href="/rooms?name={{.Room}}">{{.Room}}</a> {{end -}}'
            '{{printf "%.1f" .cv.Statistics.Mean}} {{.cv.Warmest}}')}),
    ], payload="room,fahrenheit\r\nR&D,77\r\nfreezer,0\r\nhall,68\r\n")

    assert page == ('<a href="/rooms?name=hall">hall</a> <a href="/rooms?name=R%26D">R&amp;D</a> '
                    '22.5 R&amp;D')
    wait_for(lambda: 'Warmest: "R&D"(string)' in actions.log())


def test_searching_a_generated_list(actions):
    assert actions.out([
        component("Generator", {"Expr": "Index ** 2", "Count": 1000}),
        component("Join"),
        component("Search", {"Expr": "Value > 1000"}),
    ]) == {"Payload": 1024, "Found": True}


def test_programs_that_go_wrong_cost_only_their_own_run(actions):
    recursive = {"Syntax": "text", "Template": '{{template "template"}}'}
    assert "nested too deeply" in actions.fail("Template", recursive)
    assert "jq error: the program crashed" in actions.fail("Map", {"Expr": "JQ(1, 'strftime(1)')"})

    endless = {"Timeout": 200, "Components": [component("Map", {"Expr": ENDLESS})]}
    reply = actions.api.post("/action", json={"actiondef": endless}).json()
    assert "context deadline exceeded" in reply["err"]
    wait_for(lambda: not jq_runners(actions.process))

    assert actions.run("Map", {"Expr": "JQ(Value, '.a')"}, payload={"a": 5}) == 5


def test_an_endless_jq_program_does_not_outlive_a_killed_daemon(actions):
    def run_until_killed():
        try:
            actions.reply("Map", {"Expr": ENDLESS})
        except requests.ConnectionError:
            pass

    actions.run("Empty")
    caller = threading.Thread(target=run_until_killed)
    caller.start()
    wait_for(lambda: jq_runners(actions.process))
    status = f"/proc/{jq_runners(actions.process)[0]}/status"
    # Its watcher is up; a sanitizer may add a thread of its own.
    wait_for(lambda: threads(status) >= 2 and "(running)" in read(status))

    os.kill(actions.process.pid, signal.SIGKILL)
    caller.join()
    wait_for(lambda: not read(status) or "zombie" in read(status))
