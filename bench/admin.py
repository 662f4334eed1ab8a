"""The administration service's relay: a small GET through resolan to marbeck, beside the same GET
sent to marbeck directly, in the same run."""

import re
import subprocess

from support.hub import Hub

PATH = "/loomixinfo/uuid"
UNITS = {"us": 0.001, "ms": 1.0, "s": 1000.0}


def measure(url):
    report = subprocess.check_output(
        ["wrk", "-t2", "-c2", "-d5s", "--latency", url], text=True)
    assert "Non-2xx" not in report and "Socket errors" not in report, report
    rate = float(re.search(r"Requests/sec:\s+([\d.]+)", report)[1])
    number, unit = re.search(r"50%\s+([\d.]+)(us|ms|s)", report).groups()
    return rate, float(number) * UNITS[unit]


with Hub() as hub:
    hub.start("marbeck")
    hub.start("resolan")
    direct_rate, direct_median = measure(hub.url("marbeck") + "/api" + PATH)
    relayed_rate, relayed_median = measure(hub.url("resolan") + "/api/loomixs/local" + PATH)
    print(f"direct to marbeck: {direct_rate:.0f} a second at 2 clients, median {direct_median:.3f} ms")
    print(f"through resolan:   {relayed_rate:.0f} a second at 2 clients, median "
          f"{relayed_median:.3f} ms")
    print(f"the relay keeps {100 * relayed_rate / direct_rate:.0f} % of the rate (aim: 40 % at "
          f"least) and adds {relayed_median - direct_median:.3f} ms to the median (aim: 1 ms at most)")
