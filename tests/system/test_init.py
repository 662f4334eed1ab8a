"""`./hub init` lays down an installation."""

import subprocess

from support.hub import CHECKOUT, Hub


def secrets(hub):
    files = [hub.key, *sorted(hub.path("/etc/loomix/secrets").iterdir())]
    assert all(file.stat().st_mode & 0o777 == 0o600 for file in files)
    return [file.read_bytes() for file in files]


def test_secrets_are_private_random_and_kept(hub):
    first = secrets(hub)
    subprocess.run([CHECKOUT / "hub", "init", hub.root], check=True)
    assert secrets(hub) == first

    with Hub() as other:
        assert not set(secrets(other)) & set(first)
