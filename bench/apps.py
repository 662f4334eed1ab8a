"""The app service: calls of a user service beside the same calls sent straight to doverin, and a
large download through a temporary URL and a large upload, with the memory they take."""

import json
import re
import subprocess
import time

import requests

from support.actions import Actions, component
from support.ferrodin import Ferrodin
from support.hub import Hub
from support.process import cpu_seconds

GIBIBYTE = 1 << 30
MEBIBYTE = 1 << 20


def wrk(url, processes, script=None):
    """The rate, the 99th percentile, and the processor time (user and system) that each of the
    processes spent on a call, in µs."""
    command = ["wrk", "-t2", "-c32", "-d5s", "--latency", url]
    if script:
        command[1:1] = ["-s", str(script)]
    before = [cpu_seconds(process.pid) for process in processes]
    report = subprocess.check_output(command, text=True)
    spent = [cpu_seconds(process.pid) - start for process, start in zip(processes, before)]
    assert "Non-2xx" not in report and "Socket errors" not in report, report
    rate = float(re.search(r"Requests/sec:\s+([\d.]+)", report)[1])
    slowest = re.search(r"99%\s+(\S+)", report)[1]
    calls = int(re.search(r"(\d+) requests in", report)[1])
    return rate, slowest, [seconds / calls * 1e6 for seconds in spent]


def milliseconds(text):
    number, unit = re.fullmatch(r"([\d.]+)(us|ms|s)", text).groups()
    return float(number) * {"us": 0.001, "ms": 1, "s": 1000}[unit]


def measure_calls(hub, ferrodin):
    doverin = next(process for process in hub.processes if process.name == "doverin")
    # The floor: what the app service sends, straight to doverin's "/action".
    request = {"action": "fast", "in": {"Payload": ""},
               "tv": {"Request": {"Method": "GET", "URL": "/fast"}, "Vars": {}}}
    script = hub.write("action.lua", "wrk.method = \"GET\"\n"
                       "wrk.headers[\"Content-Type\"] = \"application/json\"\n"
                       f"wrk.body = {json.dumps(json.dumps(request))}\n")
    floor_rate, floor_slowest, (floor_cost,) = wrk(hub.url("doverin") + "/action", [doverin],
                                                   script)
    rate, slowest, (cost, action_cost) = wrk(ferrodin.user_url + "/fast",
                                             [ferrodin.process, doverin])
    print(f"floor, doverin's /action: {floor_rate:.0f} calls a second at 32 connections, "
          f"99% within {floor_slowest}, processor time per call: doverin {floor_cost:.0f} µs")
    print(f"user service: {rate:.0f} calls a second, {100 * rate / floor_rate:.0f} % of the floor "
          f"(aim 60 %), 99% within {slowest}, "
          f"{milliseconds(slowest) / milliseconds(floor_slowest):.1f} times the floor's (aim 2), "
          f"processor time per call: ferrodin {cost:.0f} µs, doverin {action_cost:.0f} µs")


def measure_transfers(hub, ferrodin):
    big = hub.path("big.bin")
    with big.open("wb") as output:
        output.truncate(GIBIBYTE)
    url = ferrodin.admin.post("/ferrodin/tempurls", json={"filename": str(big)}).text
    path = url[url.index("/api"):]
    started = time.monotonic()
    size = subprocess.check_output(["curl", "-s", "--noproxy", "*", "-o", "/dev/null", "-w",
                                    "%{size_download}", ferrodin.user_url + path], text=True)
    assert int(size) == GIBIBYTE
    print(f"1 GiB through a temporary URL in {time.monotonic() - started:.1f} s, "
          f"peak memory of ferrodin {ferrodin.process.peak_megabytes():.0f} MB")

    started = time.monotonic()
    for _ in range(20):
        response = ferrodin.call("POST", "/fast", data=b"x" * MEBIBYTE,
                                 headers={"Content-Type": "application/octet-stream"})
        assert response.status_code == 200, response.text
    print(f"20 uploads of 1 MiB in {time.monotonic() - started:.1f} s, "
          f"peak memory of ferrodin {ferrodin.process.peak_megabytes():.0f} MB")


with Hub() as bench_hub:
    # As on a hub, every log line's datagram is taken; with nobody listening, each would be sent
    # again after the refusal that the one before it left.
    bench_hub.start("VelmorLogsManager")
    actions = Actions(bench_hub)
    actions.install("fast", [component("Call", pre={"cv.Payload": '"ok"'})])
    actions.api  # Starts doverin.
    app_service = Ferrodin(bench_hub, env={"FERRODIN_SERVER_LOGFILE": str(bench_hub.path("f.log"))})
    app_service.create("services", Path="/fast", Action="fast")
    measure_calls(bench_hub, app_service)
    measure_transfers(bench_hub, app_service)
