"""The action server: runs a second of a small stored action, each with its lines in the log."""

import re
import subprocess

from support.actions import Actions, component
from support.hub import Hub

SCRIPT = """
wrk.method = "POST"
wrk.body = '{"action": "double", "in": {"Payload": 21}, "tv": {"TriggerType": "Event"}}'
"""

with Hub() as hub:
    actions = Actions(hub)
    actions.install("double", [component("Call", pre={"cv.Payload": "cv.Payload * 2"})])
    script = hub.write("run.lua", SCRIPT)
    for connections in 1, 32:
        report = subprocess.check_output(
            ["wrk", "-t1", f"-c{connections}", "-d5s", "--latency", "-s", script,
             actions.api.base + "/action"], text=True)
        assert "Non-2xx" not in report and "Socket errors" not in report, report
        rate = re.search(r"Requests/sec:\s+(\d+)", report)[1]
        slowest = re.search(r"99%\s+(\S+)", report)[1]
        print(f"{rate} runs a second at {connections} connections, 99% within {slowest}")
