"""Runs a test in namespaces of its own, where it may mount and use multicast without the host."""

import functools
import os
import subprocess
import sys

_INSIDE = "VELMOR_TEST_NAMESPACE"

# The one address, besides the loopback's, that exists in there.
ADDRESS = "192.0.2.1"

_NETWORK = f"""
link set lo up multicast on
address add {ADDRESS}/24 dev lo
route add default dev lo src {ADDRESS}
"""


def enter_isolation(arguments):
    """Runs this program anew, with `arguments`, in namespaces of its own, unless it is there
    already; there it sets up the network. Returns only inside."""
    if _INSIDE not in os.environ:
        done = subprocess.run(["unshare", "--map-root-user", "--net", "--mount", *arguments],
                              env={**os.environ, _INSIDE: "1"})
        sys.exit(done.returncode)
    subprocess.run(["ip", "-batch", "-"], input=_NETWORK, text=True, check=True)


def isolated(test):
    """Marks a test that is started anew with a private network and private mounts."""

    @functools.wraps(test)
    def run(*arguments, **fixtures):
        if _INSIDE in os.environ:
            subprocess.run(["ip", "-batch", "-"], input=_NETWORK, text=True, check=True)
            test(*arguments, **fixtures)
            return
        name = os.environ["PYTEST_CURRENT_TEST"].rsplit(" ", 1)[0]
        inner = subprocess.run(
            ["unshare", "--map-root-user", "--net", "--mount", sys.executable, "-m", "pytest", name],
            cwd=os.path.dirname(__file__) + "/../..", env={**os.environ, _INSIDE: "1"},
            capture_output=True, text=True)
        assert inner.returncode == 0, inner.stdout + inner.stderr

    return run
