"""The hub's shipped scripts, run as the administration service runs them, against stand-ins for
the host's programs below a moved root."""

import os

import pytest

from support.host import StandInHost


@pytest.fixture
def host(hub):
    return StandInHost(hub.root)


def test_shipped_scripts_are_laid_down_executable(hub):
    script = hub.path("/opt/loomix/loomix_image_version.sh")
    assert os.access(script, os.X_OK)


def test_a_script_reaches_only_programs_below_the_root(host):
    # No stand-in yet: the docker of this machine's PATH lies outside the root and must not run.
    listed = host.run_script("loomix_image_version.sh")
    assert listed.returncode == 127
    assert "docker: not found below the installation's root" in listed.stderr

    host.add("docker", "printf 'loomix 6.2.4\\nloomix latest\\nregistry.local/loomix 6.10.0\\n"
                       "loomix-tools 9.9\\n'")
    listed = host.run_script("loomix_image_version.sh")
    assert listed.returncode == 0, listed.stderr
    assert listed.stdout == '"version":"6.2.4"\n"version":"6.10.0"\n'
    assert host.calls("docker") == [
        ["image", "ls", "--format", "{{.Repository}} {{.Tag}}", "loomix"]]


def test_development_images_and_failures_of_the_engine(host):
    host.add("docker", '[ "$5" = loomix-dev ] && echo "loomix-dev 6.3.0"; exit ${FAIL:-0}')
    listed = host.run_script("loomix_image_version.sh", "-dev")
    assert listed.stdout == '"version":"6.3.0"\n'
    assert host.run_script("loomix_image_version.sh", env={"FAIL": "1"}).returncode != 0
    assert host.run_script("loomix_image_version.sh", "--all").returncode == 2


def test_the_containers_are_set_up_once(host):
    marker = host.root / "var/opt/loomix/resolan/dockerinit.stage"
    host.add("docker", 'exit ${FAIL:-0}')
    assert host.run_script("vhubinit.sh").returncode == 0
    assert host.calls("docker") == [] and not marker.exists()

    compose = host.host_file("home/velmor/docker-compose.yml")
    compose.parent.mkdir(parents=True)
    compose.write_text("services: {}\n")
    assert host.run_script("vhubinit.sh", env={"FAIL": "1"}).returncode != 0
    assert not marker.exists()
    assert host.run_script("vhubinit.sh").returncode == 0
    assert marker.exists()
    assert host.calls("docker")[-1] == ["compose", "-f", str(compose), "up", "-d"]

    host.forget()
    assert host.run_script("vhubinit.sh").returncode == 0
    assert host.calls("docker") == []
