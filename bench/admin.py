"""The administration service's relay: a small GET through resolan to marbeck, beside the same GET
sent to marbeck directly, in the same run. Then web logins: one alone, and 32 of distinct users at
once, whose rate shows whether the password checks run side by side."""

import os
import re
import statistics
import subprocess
import threading
import time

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


LOGINS = 32


def secret(hub, name):
    for line in hub.path("/etc/loomix/secrets/admin.conf").read_text().splitlines():
        key, _, value = line.partition("=")
        if key == name:
            return value
    raise KeyError(name)


def login(hub, name, password):
    with hub.api("resolan") as session:
        started = time.monotonic()
        reply = session.post("/api/webLogin", json={"userName": name, "password": password})
        elapsed = time.monotonic() - started
        assert reply.json()["code"] == 200, reply.text
        return elapsed


def measure_logins(hub):
    admin = hub.api("resolan")
    admin.post("/api/webLogin", json={"userName": "velmor",
                                      "password": secret(hub, "AdminPassword")})
    users = [(f"bench{number:02}", f"password-{number:02}") for number in range(LOGINS)]
    for name, password in users:
        made = admin.post("/api/createUser", json={"userName": name, "password": password})
        assert made.json()["code"] == 200, made.text
    # The connection's handshake is part of each login, alone as at once.
    alone = statistics.median(login(hub, *users[0]) for _ in range(5))
    threads = [threading.Thread(target=login, args=(hub, *user)) for user in users]
    started = time.monotonic()
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    together = time.monotonic() - started
    parallel = min(os.cpu_count(), LOGINS)
    rate = LOGINS / together
    aim = 0.7 * parallel / alone
    print(f"one web login alone: {1000 * alone:.0f} ms")
    print(f"{LOGINS} web logins of distinct users at once: {1000 * together:.0f} ms, "
          f"{rate:.1f} a second; {100 * rate * alone / parallel:.0f} % of {parallel} cores "
          f"divided by the time alone (aim: 70 % at least, {aim:.1f} a second)")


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
    measure_logins(hub)
