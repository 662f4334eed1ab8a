"""The npm packages that tests run, as `./hub test` installs them (packaging/test-npm-packages.txt)."""

import os
from pathlib import Path

CHECKOUT = Path(__file__).resolve().parents[2]
CACHE = Path(os.environ.get("XDG_CACHE_HOME") or Path.home() / ".cache") / "velmor-hub/npm"


def folder(name):
    """The folder that holds the package `name` ("@stoplight/prism-cli") and its dependencies, at
    the version that the list names. Fails when it has not been installed."""
    listed = (CHECKOUT / "packaging/test-npm-packages.txt").read_text().splitlines()
    [entry] = [line for line in listed if line.rpartition("@")[0] == name]
    installed = CACHE / entry
    assert (installed / "node_modules").is_dir(), (
        f"{entry} is not installed in {CACHE}: ./hub test installs it")
    return installed
