"""Installs of the hub software through the administration service: an install script that prints
the container engine's recorded pull output and the compose tool's stop and create lines, one line
at a time, so that the progress and the phases can be seen after each."""

import concurrent.futures
import signal

import pytest

from support.host import StandInHost
from support.process import PATIENCE, wait_for
from test_resolan_containers import CONTAINERS, login

COMPOSE = "".join(f"  {name}:\n    container_name: ${{LOOMIX}}-{name}\n" for name in ["com-1", "trim-1"])

# Each line, the stream it goes to, and the overall progress once it has been read.
LINES = [
    ("err", "Stopping loomix-com-1 ... ", 0),
    ("err", "Stopping loomix-com-1 ... done", 10),
    ("out", "6.2.4: Pulling from velmor/loomix", 10),
    *[("out", f"{layer}: Pulling fs layer", 10) for layer in "abcdef"],
    *[("out", f"{layer}: Download complete", value)
      for layer, value in zip("abcdef", [15, 21, 27, 33, 39, 45])],
    *[("out", f"{layer}: Pull complete", value)
      for layer, value in zip("abcdef", [50, 56, 62, 68, 74, 80])],
    ("out", "Digest: sha256:4d2f", 80),
    ("err", "Creating loomix-com-1 ... ", 80),
    ("err", "Creating loomix-com-1 ... done", 100),
]

# Prints line N once the file go.N exists, and the next after go.N+1; then exits with $STATUS.
SCRIPT = """#!/bin/bash
printf '%s\n' "$PWD" "$@" > "$STEPS/ran"
step=0
while IFS='|' read -r stream line; do
    while [ ! -e "$STEPS/go.$step" ]; do sleep 0.01; done
    if [ "$stream" = err ]; then printf '%s\\n' "$line" >&2; else printf '%s\\n' "$line"; fi
    step=$((step + 1))
done < "$STEPS/lines"
exit "${STATUS:-0}"
"""


@pytest.fixture
def install(hub):
    host = StandInHost(hub.root)
    host.add("docker", 'case "$1" in ps) for c in %s; do echo "1 loomix $c"; done ;; esac'
             % " ".join(CONTAINERS[:2]))
    hub.env.update(host.environment())
    steps = hub.root / "steps"
    steps.mkdir()
    (steps / "lines").write_text("".join(f"{stream}|{line}\n" for stream, line, _ in LINES))
    hub.env["STEPS"] = str(steps)
    script = host.scripts / "loomix_image_install.sh"
    script.write_text(SCRIPT)
    script.chmod(0o755)
    hub.path("/var/opt/loomix/resolan").mkdir(parents=True, exist_ok=True)
    hub.path("/var/opt/loomix/resolan/dockerinit.stage").touch()
    host.host_file("home/velmor").mkdir(parents=True)
    host.host_file("home/velmor/docker-compose.yml").write_text(f"services:\n{COMPOSE}")
    return host, steps


def phase(admin):
    status = admin.get("/api/getLoomixCoordinatorStatus").json()
    assert status["coordinator"] == status["loomix"]
    return status["loomix"]["status"], status["loomix"]["progress"], status["TotalProgress"]


def test_an_install_shows_its_progress_line_by_line_and_its_phases(hub, install):
    host, steps = install
    hub.start("resolan")
    admin = login(hub)
    reply = admin.post("/api/installLoomix", json={"version": "6.2.4", "async": True})
    assert reply.status_code == 200, reply.text
    pid = reply.json()["pid"]
    assert pid > 0

    def progress():
        return admin.post("/api/getAsyncAPIProgress", json={"pid": pid}).json()

    assert progress() == {"pid": pid, "progress": 0}
    assert phase(admin) == ("stopping", 0, 0)
    busy = admin.post("/api/recoverLoomix")
    assert (busy.status_code, busy.json()) == (403, "operation not allowed")
    # The phase after the lines that change it: the stop ends, a layer of six downloads (one of
    # twelve steps), the image is complete.
    phases = {1: ("downloading", 0, 10), 9: ("downloading", 8, 15), 20: ("starting", 0, 80)}
    for step, (_, line, value) in enumerate(LINES):
        (steps / f"go.{step}").touch()
        wait_for(lambda: progress()["progress"] == value, f"{value} after {line!r}")
        if step in phases:
            assert phase(admin) == phases[step], line
    wait_for(lambda: phase(admin) == ("running", 0, 0), "the end of the install")
    assert progress() == {"pid": pid, "progress": 100}
    # The script ran in the hub account's home with the version as its one argument.
    assert (hub.root / "steps" / "ran").read_text().split("\n")[:2] == [
        str(host.host_file("home/velmor")), "6.2.4"]


# A change that restarts a container takes the one-command flag before it changes anything.
@pytest.mark.parametrize("route, body", [("/api/audioDevices/use", {"Name": "PCH,0"}),
                                         ("/api/setBLEAdvertise", {"use": True})])
def test_a_change_that_restarts_a_container_waits_for_no_install_and_changes_nothing_during_one(
        hub, install, route, body):
    host, _ = install
    host.add("asoundctl.sh", 'case "$1" in list) echo "0;PCH,0;Intel" ;; get-default) echo PCH,0 ;; '
                             'esac', folder=host.scripts)
    hub.write("/host-root/etc/velmorhub.txt", "velmorhub2\n")
    hub.write("/etc/loomix/wembrel/config/BleConfig.json", '{"ContinuousScanEnabled": false}')
    hub.start("resolan")
    admin = login(hub)
    assert admin.post("/api/installLoomix", json={"version": "6.2.4", "async": True}).ok
    assert phase(admin)[0] == "stopping"
    busy = admin.post(route, json=body)
    assert (busy.status_code, busy.json()) == (403, "operation not allowed")
    assert [call for call in host.calls("docker") if call[0] != "ps"] == []
    assert host.calls("asoundctl.sh") == []
    assert hub.path("/etc/loomix/wembrel/config/BleConfig.json").read_text() == (
        '{"ContinuousScanEnabled": false}')


def test_a_failed_install_tells_its_status_and_one_in_the_foreground_waits(hub, install):
    host, steps = install
    for step in range(len(LINES)):
        (steps / f"go.{step}").touch()
    hub.env["STATUS"] = "2"
    hub.start("resolan")
    admin = login(hub)
    pid = admin.post("/api/installLoomix", json={"version": "6.2.4", "async": True}).json()["pid"]

    def failure():
        reply = admin.post("/api/getAsyncAPIProgress", json={"pid": pid}).json()
        return reply if "errorMessage" in reply else None

    failed = wait_for(failure, "the failure")
    assert failed["errorMessage"] == "Network error" and failed["errorCode"] == 2
    wait_for(lambda: phase(admin)[2] == 0, "the flag's release")

    foreground = admin.post("/api/installLoomix", json={"version": "6.2.4"})
    assert (foreground.status_code, foreground.json()) == (500, "internal server error")
    for body in [{"version": ""}, {}, "not json"]:
        refused = admin.post("/api/installLoomix", json=body) if isinstance(body, dict) else \
            admin.post("/api/installLoomix", data=body)
        assert (refused.status_code, refused.json()) == (400, "invalid request parameters"), body
    # The reason may reach the log just after the reply.
    wait_for(lambda: "version missing" in hub.log("coordinator"), "the logged reason")



def test_a_stop_answers_a_foreground_install_that_is_still_running_as_a_failure(hub, install):
    """The script waits for steps that never come: the service's stop answers the client, and
    the service ends, without waiting for the script's end."""
    host, steps = install
    service = hub.start("resolan")
    admin = login(hub)
    with concurrent.futures.ThreadPoolExecutor(1) as pool:
        waiting = pool.submit(admin.post, "/api/installLoomix", json={"version": "6.2.4"})
        wait_for(lambda: (steps / "ran").exists(), "the script's start")
        service.popen.send_signal(signal.SIGTERM)
        reply = waiting.result(timeout=PATIENCE)
    assert (reply.status_code, reply.json()) == (500, "internal server error")
    assert service.wait() == 0

PULL = ("6.3.0: Pulling from velmor/loomix\\na1: Pulling fs layer\\na1: Download complete\\n"
        "a1: Pull complete\\nDigest: sha256:4d2f\\nStatus: Downloaded newer image for loomix:6.3.0\\n")


def test_the_shipped_script_stops_pulls_and_makes_the_containers_anew(hub):
    host = StandInHost(hub.root)
    host.add("docker", 'case "$1" in ps) for c in %s; do echo "1 loomix $c"; done ;; '
                       'stop) echo "$2" ;; pull) printf "%s" ;; inspect) echo loomix:6.2.4 ;; esac'
             % (" ".join(CONTAINERS[:2]), PULL))
    hub.env.update(host.environment())
    hub.path("/var/opt/loomix/resolan").mkdir(parents=True, exist_ok=True)
    hub.path("/var/opt/loomix/resolan/dockerinit.stage").touch()
    host.host_file("home/velmor").mkdir(parents=True)
    compose = host.host_file("home/velmor/docker-compose.yml")
    compose.write_text(f"services:\n{COMPOSE}")
    hub.start("resolan")
    admin = login(hub)

    assert admin.post("/api/installLoomix", json={"version": "6.3.0"}).json() == "success"
    settings = host.host_file("home/velmor/.env")
    services = [name.removeprefix("loomix-").removesuffix("-1") for name in CONTAINERS]
    assert host.calls("docker")[-11:] == [
        *[["stop", name] for name in CONTAINERS], ["pull", "loomix:6.3.0"],
        ["compose", "-f", str(compose), "--env-file", str(settings), "up", "-d",
         "--force-recreate", *services]]
    assert settings.read_text() == "LOOMIX_IMAGE=loomix\nLOOMIX_VERSION=6.3.0\n"

    host.forget()
    pid = admin.post("/api/recoverLoomix").json()["pid"]
    wait_for(lambda: phase(admin) == ("running", 0, 0), "the repair")
    assert admin.post("/api/getAsyncAPIProgress", json={"pid": pid}).json() == {
        "pid": pid, "progress": 100}
    assert ["pull", "loomix:6.2.4"] in host.calls("docker")

    # Not a version: the script refuses it before the engine sees anything.
    host.forget()
    pid = admin.post("/api/installLoomix", json={"version": "--help", "async": True}).json()["pid"]
    wait_for(lambda: "errorCode" in admin.post("/api/getAsyncAPIProgress", json={"pid": pid}).json(),
             "the refusal")
    assert admin.post("/api/getAsyncAPIProgress", json={"pid": pid}).json()["errorCode"] == 2
    assert [call for call in host.calls("docker") if call[0] != "ps"] == []
