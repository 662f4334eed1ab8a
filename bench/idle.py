"""What the hub costs when it does nothing: the eleven daemons of `./hub run`, each started as a
service is, with nothing bound. For each, the time from its start until its port answers, at its
first start and at a restart; then,
after they have settled, their proportional set sizes and processor time over half a minute. In a
network namespace of its own, so that the video manager's discovery stays on the machine."""

import re
import sys
import time

from support.hub import CHECKOUT, Hub
from support.namespace import enter_isolation
from support.process import processor_seconds, proportional_megabytes, status_figure

SETTLE_SECONDS = 5
IDLE_SECONDS = 30
SERVING_REACH = 0.2
MEMORY_REACH = 90
PROCESSOR_REACH = 0.003


def daemons():
    """The daemons of the hub script, in its starting order."""
    rows = re.search(r"^readonly daemons=\((.*?)^\)", (CHECKOUT / "hub").read_text(), re.M | re.S)
    return re.findall(r'^\s+"(\S+) ', rows[1], re.M)


def verdict(figure, reach):
    return "within" if figure < reach else "NOT within"


def timed_start(hub, name):
    began = time.monotonic()
    process = hub.start(name)
    return process, time.monotonic() - began


def main():
    enter_isolation([sys.executable, "-P", __file__])
    with Hub() as hub:
        # The first start lays down each daemon's stores; a restart is what every later boot does.
        first = {name: timed_start(hub, name) for name in daemons()}
        started = {}
        for name, (process, first_serving) in first.items():
            assert process.stop() == 0, name
            started[name], serving = timed_start(hub, name)
            print(f"{name:<18} serves after {first_serving * 1000:4.0f} ms at its first start"
                  f" ({verdict(first_serving, SERVING_REACH)} {SERVING_REACH * 1000:.0f} ms),"
                  f" {serving * 1000:4.0f} ms at a restart ({verdict(serving, SERVING_REACH)})")

        time.sleep(SETTLE_SECONDS)
        pids = {name: process.pid for name, process in started.items()}
        spent = processor_seconds(list(pids.values()), IDLE_SECONDS)
        print(f"idle for {IDLE_SECONDS} s, nothing bound:")
        for name, pid in pids.items():
            threads = status_figure(pid, "Threads")
            print(f"  {name:<18} {proportional_megabytes([pid]):5.1f} MB PSS,"
                  f" {spent[pid] / IDLE_SECONDS:7.3%} of a core, {threads:3} threads")
        memory = proportional_megabytes(list(pids.values()))
        share = sum(spent.values()) / IDLE_SECONDS
        print(f"all {len(pids)}: {memory:.1f} MB PSS ({verdict(memory, MEMORY_REACH)}"
              f" {MEMORY_REACH} MB), {share:.3%} of a core"
              f" ({verdict(share, PROCESSOR_REACH)} {PROCESSOR_REACH:.1%})")


if __name__ == "__main__":
    main()
