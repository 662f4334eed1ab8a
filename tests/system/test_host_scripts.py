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


def test_a_host_name_is_set_as_data_and_never_as_an_option(host):
    host.add("nsenter", f'shift 3; p=$1; shift; exec "{host.folder}/$p" "$@"')
    host.add("hostnamectl", "exit ${FAIL:-0}")
    hosts = host.host_file("etc/hosts")
    hosts.parent.mkdir(parents=True)
    hosts.write_text("127.0.0.1\tlocalhost\n127.0.1.1\tvelmorhub\n::1\tlocalhost\n")

    for refused in ["--help", "-f", "a b", "hub;reboot", "a..b", "-hub", "hub-", "", "x" * 64,
                    ".".join(["a" * 63] * 4), "hub\nname"]:
        ran = host.run_script("sethost.sh", refused)
        assert ran.returncode == 2, refused
        assert "not a host name" in ran.stderr, refused
    assert host.run_script("sethost.sh").returncode == 2
    assert host.run_script("sethost.sh", "a", "b").returncode == 2
    assert host.runs() == [] and not host.host_file("etc/hostname").exists()

    ran = host.run_script("sethost.sh", "Hub-7.factory.example")
    assert ran.returncode == 0, ran.stderr
    assert host.host_file("etc/hostname").read_text() == "Hub-7.factory.example\n"
    assert hosts.read_text() == (
        "127.0.0.1\tlocalhost\n127.0.1.1\tHub-7.factory.example\n::1\tlocalhost\n")
    assert host.calls("hostnamectl") == [["set-hostname", "--", "Hub-7.factory.example"]]

    hosts.write_text("127.0.0.1\tlocalhost\n")
    assert host.run_script("sethost.sh", "hub2", env={"FAIL": "1"}).returncode == 1
    assert hosts.read_text() == "127.0.0.1\tlocalhost\n127.0.1.1\thub2\n"


def test_a_reset_returns_the_network_to_the_factory_state(host):
    host.add("nsenter", f'shift 3; p=$1; shift; exec "{host.folder}/$p" "$@"')
    host.add("systemctl")
    host.add("nmcli", "exit ${FAIL:-0}")
    profiles = host.host_file("etc/NetworkManager/system-connections")
    profiles.mkdir(parents=True)
    # The installation lays the folder down already.
    state = host.root / "var/opt/loomix/resolan"
    state.mkdir(parents=True, exist_ok=True)
    for name in "velmorhub-wired", "velmorhub-wifi", "Wired connection 1":
        (profiles / f"{name}.nmconnection").write_text("[connection]\n")
    (state / "apflag").write_text("ap=1\n")
    (state / "lteflag").write_text("LTE=1\n")
    (state / "apmode.conf").write_text("open-mqtt true\n")

    assert host.run_script("vhubreset.sh", "now").returncode == 2
    assert host.run_script("vhubreset.sh", env={"FAIL": "1"}).returncode == 1
    ran = host.run_script("vhubreset.sh")
    assert ran.returncode == 0, ran.stderr
    assert sorted(p.name for p in profiles.iterdir()) == ["Wired connection 1.nmconnection"]
    assert host.calls("nmcli")[-1] == ["connection", "reload"]
    assert host.calls("systemctl") == [["enable", "hostapd"], ["disable", "vhubltecon"]]
    assert (state / "apflag").read_text() == "ap=0\n"
    assert (state / "lteflag").read_text() == "lte=0\n"
    assert not (state / "apmode.conf").exists()

    # Once reset, a second reset changes nothing more on the host's units.
    host.forget()
    assert host.run_script("vhubreset.sh").returncode == 0
    assert host.calls("systemctl") == []
