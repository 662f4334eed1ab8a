"""What a new user does first: `./hub run`, and the example."""

import itertools
import re
import signal
import socket
import subprocess
from pathlib import Path

from support.hub import BUILD, CHECKOUT
from support.namespace import isolated
from support.process import PATIENCE, Process, is_listening

DAEMONS = ["VelmorLogsManager", "marbeck", "doverin", "kindrel", "sandrow", "tollick", "ferrodin",
           "wembrel", "lumbrack", "pellory", "resolan"]


def take_ctrl_c():
    # A shell cannot trap a signal that was ignored when it started, as SIGINT is for a background
    # job of a script that runs the tests.
    signal.signal(signal.SIGINT, signal.SIG_DFL)


def run_hub(hub, *programs, **env):
    # Given a build folder, the script uses it as it is.
    return Process([CHECKOUT / "hub", "run", *programs], hub.root / "run.out",
                   env={**hub.env, "HUB_BUILD": str(BUILD), **env}, preexec_fn=take_ctrl_c)


def network_listing(output):
    """The daemons of the listing of open ports, each with its ports and what it asks of a caller."""
    lines = output.split("Open to the network")[1].splitlines()[1:]
    rows = itertools.takewhile(lambda line: line.startswith("  "), lines)
    return {name: (ports, login) for name, ports, login in (re.split(r"\s{2,}", row.strip()) for row in rows)}


def wait_until_running(script):
    script.wait_for(lambda: "The hub is running" in script.output(), "the start")


def stop_with_ctrl_c(script):
    """Interrupts the script; one that goes on is shown with its signal state and its daemons."""
    script.popen.send_signal(signal.SIGINT)
    try:
        return script.popen.wait(PATIENCE)
    except subprocess.TimeoutExpired:
        status = Path(f"/proc/{script.pid}/status").read_text()
        daemons = subprocess.run(["ps", "-o", "pid,stat,wchan:20,cmd", "--ppid", str(script.pid)],
                                 capture_output=True, text=True).stdout
        script.kill()
        raise AssertionError(f"the hub did not stop:\n{status}{daemons}{script.output()}")


# Each example and the end of what it prints. A second run must work as well as the first.
EXAMPLES = {"freezer_alarm.sh": "The freezer has warmed to -12.5 °C\n",
            "person_alarm.sh": "astronaut.png\nThe action wrote: The camera saw a person\n"}


# The video manager among the daemons probes for cameras, which must not leave the machine.
@isolated
def test_the_examples_set_off_their_alarms_and_ctrl_c_stops_the_hub(hub):
    with run_hub(hub) as script:
        wait_until_running(script)
        open_ports = network_listing(script.output())
        ports = hub.ports
        # The video manager's camera discovery binds its source port only while a probe lasts.
        assert open_ports.pop("pellory", ("50000 UDP",))[0] == "50000 UDP"
        assert open_ports.keys() == {"VelmorLogsManager", "marbeck", "ferrodin", "lumbrack", "resolan"}
        logs = ports["VelmorLogsManager"]
        assert open_ports["VelmorLogsManager"][0] == f"{logs} TCP, {logs} UDP"
        assert open_ports["marbeck"] == (f"{ports['marbeck']} TCP", "without a login, and it runs commands")
        assert open_ports["lumbrack"] == (f"{ports['lumbrack']} TCP", "without a login")
        # Only the user services of ferrodin face the network; its admin API stays on the loopback.
        assert f"{ports['ferrodin']} " not in open_ports["ferrodin"][0]
        low, high = sorted([ports["resolan"], ports["resolan-http"]])
        assert open_ports["resolan"][0] == f"{low} TCP, {high} TCP"
        assert "AdminPassword in " + str(hub.root) in script.output()

        for name, ending in EXAMPLES.items():
            for _ in range(2):
                example = subprocess.run([CHECKOUT / "examples" / name], env=hub.env,
                                         capture_output=True, text=True, timeout=PATIENCE)
                assert example.stdout.endswith(ending), example

        assert stop_with_ctrl_c(script) == 0
        assert script.output().splitlines()[-len(DAEMONS):] == [f"Stopped {name}" for name in reversed(DAEMONS)]
    assert not any(is_listening(hub.ports[name]) for name in DAEMONS)


def test_a_daemon_that_dies_is_reported_with_its_log(hub):
    with run_hub(hub, "marbeck", "kindrel") as script:
        wait_until_running(script)
        hub.api("kindrel").get("/server/stop")
        assert script.wait() == 1
    assert "kindrel has stopped" in script.output() and "server/stop" in script.output()
    assert not is_listening(hub.ports["marbeck"])


def test_a_port_in_use_and_a_deep_folder_name_their_fix(hub):
    with socket.create_server(("127.0.0.1", hub.ports["marbeck"])), run_hub(hub, "marbeck") as script:
        assert script.wait() == 1
        assert "VELMOR_CONTROL_MANAGER_PORT=" in script.output()

    with run_hub(hub, LOOMIX_ROOT=str(hub.root / ("deep" * 30))) as script:
        assert script.wait() == 1
        assert "LOOMIX_ROOT=~/hub" in script.output()
