"""A stand-in for udevadm and for the kernel's list of USB serial converters."""

import os

_UDEVADM = """#!/bin/sh
[ "$1" = info ] || exit 1
properties="$(dirname "$0")/$(basename "$2").properties"
[ -e "$properties" ] || { echo "Unknown device $2" >&2; exit 4; }
cat "$properties"
"""


class Udev:
    """Programs given `env` find this udevadm; the test rigs list converters in `root`/sys."""

    def __init__(self, root):
        self._converters = root / "sys"
        self._folder = root / "udev"
        self._converters.mkdir()
        self._folder.mkdir()
        (self._folder / "udevadm").write_text(_UDEVADM)
        (self._folder / "udevadm").chmod(0o755)
        self.env = {"PATH": f"{self._folder}:{os.environ['PATH']}"}

    def add(self, name, *properties):
        """A device such as "ttyUSB0" or "ttyACM0", with properties such as "ID_MODEL_ID=6015"."""
        if not name.startswith("ttyACM"):
            (self._converters / name).touch()
        if properties:
            lines = "".join(f"E: {line}\n" for line in properties)
            (self._folder / f"{name}.properties").write_text(f"N: {name}\n{lines}\n")
