"""The hub's containers as the administration service manages them: a stand-in container engine and
version script below the root, and the real control manager for the installed version."""

import threading

import pytest

from support.host import StandInHost
from support.process import wait_for
from test_resolan_users import secret, web_login

CONTAINERS = ["loomix-com-1", "loomix-trim-1", "loomix-acm-1", "loomix-sem-1", "loomix-bltm-1",
              "loomix-vim-1", "loomix-ipm-1", "loomix-mqtm-1", "loomix-aps-1"]

DOCKER = """
case "$1" in
ps) printf 'CONTAINER ID   IMAGE\\n'; for c in %s; do echo "1 loomix $c"; done ;;
start|stop) [ -e "$HOLD" ] && while [ ! -e "$HOLD.go" ]; do sleep 0.05; done; echo "$2" ;;
image) printf 'loomix 6.0.9\\nloomix 6.1.0\\nloomix 6.2.4\\nloomix 6.10.0\\n' ;;
compose) exit 0 ;;
esac
""" % " ".join(CONTAINERS[:2])

COMPOSE = "".join(f"  {name}:\n    container_name: ${{LOOMIX}}-{name}\n"
                  for name in ["com-1", "trim-1"])


@pytest.fixture
def host(hub):
    host = StandInHost(hub.root)
    host.add("docker", DOCKER)
    hub.env.update(host.environment())
    hub.env["HOLD"] = str(hub.root / "hold")
    hub.env["INCLUDE_DEVELOP_IMAGES"] = "false"
    return host


def login(hub):
    session = hub.api("resolan")
    assert web_login(session, "Velmor", secret(hub, "admin.conf", "AdminPassword"))["code"] == 200
    return session


def test_a_first_start_sets_the_containers_up_and_the_versions_come_from_the_hub(hub, host):
    host.host_file("home/velmor/docker-compose.yml").parent.mkdir(parents=True)
    host.host_file("home/velmor/docker-compose.yml").write_text(f"services:\n{COMPOSE}")
    hub.start("marbeck")
    hub.start("resolan")
    compose = str(host.host_file("home/velmor/docker-compose.yml"))
    assert ["compose", "-f", compose, "up", "-d"] in host.calls("docker")
    assert hub.path("/var/opt/loomix/resolan/dockerinit.stage").exists()

    admin = login(hub)
    # The real control manager tells the installed version; without a download server only the
    # minimum bounds the list, which is in descending order of the texts.
    installed = hub.api("marbeck").get("/api/loomixinfo/base").json()["LoomixVersion"]
    reply = admin.get("/api/listVersions")
    assert reply.status_code == 200
    assert reply.json() == {"loomixRunning": installed, "loomixVersions": ["6.2.4", "6.10.0", "6.1.0"],
                            "coordinatorRunning": "", "coordinatorVersions": None}
    wait_for(lambda: "fail to get latestrelease.txt" in hub.log("coordinator"), "the log line")

    status = admin.get("/api/getLoomixCoordinatorStatus").json()
    assert status == {"coordinator": {"status": "running", "progress": 0, "running": True},
                      "loomix": {"status": "running", "progress": 0, "running": True},
                      "TotalProgress": 0, "Error": None, "errorCode": 0}


def test_control_and_restart_take_turns_and_the_status_answers_meanwhile(hub, host):
    hub.path("/var/opt/loomix/resolan").mkdir(parents=True, exist_ok=True)
    hub.path("/var/opt/loomix/resolan/dockerinit.stage").touch()
    hub.start("resolan")
    admin = login(hub)

    assert admin.post("/api/controlLoomix", json={}).json() == "success"
    assert host.calls("docker")[-9:] == [["stop", name] for name in CONTAINERS]

    host.forget()
    (hub.root / "hold").touch()
    replies = {}
    restart = threading.Thread(target=lambda: replies.update(
        restart=admin.get("/api/restartLoomix", params={"async": "true"})))
    restart.start()
    wait_for(lambda: host.calls("docker"), "the first stop")
    busy = admin.post("/api/controlLoomix", json={"start": True})
    assert (busy.status_code, busy.json()) == (403, "operation not allowed")
    assert admin.get("/api/getLoomixCoordinatorStatus").status_code == 200
    assert admin.post("/api/getInstallProgress", json={"pid": 5}).json() == {
        "pid": 5, "progress": 0, "errorMessage": "No such pid"}
    (hub.root / "hold.go").touch()
    restart.join()
    assert replies["restart"].json() == "success"
    turns = [call for call in host.calls("docker") if call[0] in ("stop", "start")]
    assert turns == [["stop", name] for name in CONTAINERS] + [["start", name] for name in CONTAINERS]
    wait_for(lambda: "other docker operation on going" in hub.log("coordinator"), "the log line")

    bad = admin.post("/api/controlLoomix", data="not json")
    assert (bad.status_code, bad.json()) == (400, "invalid request parameters")


def test_below_a_moved_root_no_program_outside_it_ever_starts(hub, tmp_path):
    # Stand-ins that would answer, in PATH and BINDIR, but outside the root.
    outside = StandInHost(tmp_path)
    for name in ["docker", "nsenter", "vhubinit.sh", "loomix_image_version.sh"]:
        outside.add(name, "echo answered")
    hub.env.update(outside.environment())
    hub.env["BINDIR"] = str(outside.folder)
    hub.env["ANGULAR_UI_PATH"] = str(hub.path("/opt/loomix/Public_cm"))
    hub.path("/var/opt/loomix/resolan").mkdir(parents=True, exist_ok=True)
    hub.path("/var/opt/loomix/resolan/dockerinit.stage").touch()
    hub.start("marbeck")
    hub.start("resolan")
    admin = login(hub)

    assert admin.post("/api/controlLoomix", json={"start": True}).status_code == 500
    assert admin.get("/api/restartLoomix").status_code == 500
    assert admin.get("/api/listVersions").status_code == 500
    status = admin.get("/api/getLoomixCoordinatorStatus").json()
    assert status["loomix"]["status"] == "running"  # No container found, as none is expected.
    assert outside.runs() == []
    # The service writes its log lines on a task of their own, after the replies.
    log = wait_for(lambda: (text := hub.log("coordinator"))
                   and "\"docker\": executable file not found below the installation's root" in text
                   and text, "the failed command in the log")
    assert "initialization failed, " in log
    assert "no program folder below the installation's root" in log
