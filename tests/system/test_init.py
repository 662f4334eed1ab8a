"""`./hub init` lays down an installation."""

import subprocess

from support.hub import CHECKOUT, Hub


def secrets(hub):
    files = [hub.key, hub.path("/opt/loomix/bundled/cert/coordinator.key"),
             *sorted(hub.path("/etc/loomix/secrets").iterdir())]
    assert all(file.stat().st_mode & 0o777 == 0o600 for file in files)
    return [file.read_bytes() for file in files]


def test_secrets_are_private_random_and_kept(hub):
    first = secrets(hub)
    subprocess.run([CHECKOUT / "hub", "init", hub.root], check=True)
    assert secrets(hub) == first

    with Hub() as other:
        assert not set(secrets(other)) & set(first)


def test_the_administration_service_gets_its_own_pair_and_password(hub):
    names = subprocess.run(["openssl", "x509", "-noout", "-ext", "subjectAltName", "-in",
                            hub.coordinator_certificate], capture_output=True, text=True).stdout
    assert all(name in names for name in ["DNS:localhost", "IP Address:127.0.0.1", "IP Address:0:0:0:0:0:0:0:1"])
    settings = dict(line.split("=", 1) for line in
                    hub.path("/etc/loomix/secrets/admin.conf").read_text().splitlines())
    assert sorted(settings) == ["AdminPassword", "HubKeySalt", "OrganizationKeySalt",
                                "SessionKey", "UserKeySalt"]
    assert len(settings["AdminPassword"]) == 12 and settings["AdminPassword"].isalpha()
    assert len(settings["SessionKey"]) == 16
