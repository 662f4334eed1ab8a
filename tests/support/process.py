"""Free ports, waiting for conditions, and background processes that are always stopped."""

import collections
import contextlib
import os
import random
import re
import signal
import socket
import subprocess
import time
from pathlib import Path

# Generous, because tests run side by side and under sanitizers. A passing test never waits it out.
PATIENCE = 60

# Only the latest are kept: an older port has long been bound by its user, or given up.
_reservations = collections.deque(maxlen=200)


def free_port():
    """Returns a loopback port, free for TCP and UDP, that no other test will be given."""
    while True:
        # Below the ports of outgoing connections, and apart from those of a real hub.
        port = random.SystemRandom().randrange(10000, 29000)
        reservation = socket.socket(socket.AF_UNIX)
        try:
            reservation.bind(f"\0velmor-test-port-{port}")
            for kind in socket.SOCK_STREAM, socket.SOCK_DGRAM:
                with socket.socket(type=kind) as probe:
                    probe.bind(("127.0.0.1", port))
        except OSError:
            reservation.close()
            continue
        _reservations.append(reservation)
        return port


def status_figure(pid, field):
    """A figure of the kernel's status of a process, such as "Threads" or "VmRSS" (sizes in kB);
    0 for one that it does not give, as for the sizes of a process that has ended."""
    found = re.search(rf"^{field}:\s+(\d+)", Path(f"/proc/{pid}/status").read_text(), re.M)
    return int(found[1]) if found else 0


def cpu_seconds(pid):
    """The processor time that a process has used so far, in the user's and the kernel's mode."""
    fields = Path(f"/proc/{pid}/stat").read_text().rpartition(")")[2].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class ProcessorTime:
    """The processor time, user and system, that each process spends from its making to cost()."""

    def __init__(self, processes):
        self.processes = processes
        self.start = [cpu_seconds(process.pid) for process in processes]

    def cost(self, count, what):
        """Prints the time of each process, and of all, divided among `count` of `what`."""
        spent = [cpu_seconds(process.pid) - start
                 for process, start in zip(self.processes, self.start)]
        each = ", ".join(f"{process.name} {seconds / count * 1e6:.0f}"
                         for process, seconds in zip(self.processes, spent))
        print(f"processor time per {what}: {sum(spent) / count * 1e6:.0f} µs ({each})")


def peak_memory(pid):
    """The most memory that a process has held, in bytes."""
    return status_figure(pid, "VmHWM") * 1024


def proportional_megabytes(pids):
    """The sum of the proportional set sizes of the processes, in MB."""
    total = 0
    for pid in pids:
        rollup = Path(f"/proc/{pid}/smaps_rollup").read_text()
        total += int(re.search(r"^Pss:\s+(\d+) kB", rollup, re.M)[1])
    return total * 1024 / 1e6


def private_megabytes(pid):
    """The pages that a process holds alone, in MB: a proportional set size also moves whenever
    other processes load or drop the same libraries."""
    rollup = Path(f"/proc/{pid}/smaps_rollup").read_text()
    pages = re.findall(r"^Private_(?:Clean|Dirty):\s+(\d+) kB", rollup, re.M)
    return sum(map(int, pages)) * 1024 / 1e6


def open_descriptors(pid):
    """How many files, sockets and pipes a process holds open."""
    return len(os.listdir(f"/proc/{pid}/fd"))


def _thread_times(pid):
    """The processor time of each thread of a process so far, in ns."""
    times = {}
    for thread in Path(f"/proc/{pid}/task").iterdir():
        with contextlib.suppress(OSError):  # It has just ended.
            times[thread.name] = int((thread / "schedstat").read_text().split()[0])
    return times


def processor_seconds(pids, seconds):
    """The processor time that each process spends in the next `seconds`, by pid. A thread takes
    its time along when it ends, so they are looked at often: only one that begins and ends between
    two looks is missed."""
    first = {pid: _thread_times(pid) for pid in pids}
    latest = {pid: dict(times) for pid, times in first.items()}
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        time.sleep(0.05)
        for pid in pids:
            latest[pid].update(_thread_times(pid))
    return {pid: sum(spent - first[pid].get(thread, 0) for thread, spent in latest[pid].items())
            / 1e9 for pid in pids}


def wait_for(condition, what="the condition", timeout=PATIENCE):
    """Calls `condition` until it returns something true, and returns that."""
    deadline = time.monotonic() + timeout
    while not (result := condition()):
        assert time.monotonic() < deadline, f"gave up waiting for {what}"
        time.sleep(0.01)
    return result


def is_listening(port, host="127.0.0.1"):
    with socket.socket() as probe:
        return probe.connect_ex((host, port)) == 0


def is_bound_udp(port, host="127.0.0.1"):
    """Whether a UDP socket of this network namespace is bound to `host`:`port` (IPv4)."""
    address = int.from_bytes(socket.inet_aton(host), "little")
    with open("/proc/net/udp") as sockets:
        return f" {address:08X}:{port:04X} " in sockets.read()


class Process:
    """A background process whose two outputs go to `log`. As a context manager it is stopped."""

    def __init__(self, command, log, port=None, **options):
        """Starts `command` and, when `port` is given, waits until that takes connections."""
        self.name = Path(command[0]).name
        self.log = Path(log)
        with self.log.open("ab") as output:
            # A test may give standard output a pipe of its own.
            stdout = options.pop("stdout", output)
            self.popen = subprocess.Popen(
                [str(word) for word in command],
                stdin=subprocess.DEVNULL, stdout=stdout, stderr=output, **options)
        self.pid = self.popen.pid
        if port:
            try:
                self.wait_for(lambda: is_listening(port), f"port {port}")
            except BaseException:
                self.kill()
                raise

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.stop()

    def output(self):
        return self.log.read_text(errors="replace")

    def running(self):
        return self.popen.poll() is None

    def peak_megabytes(self):
        """The most memory that it has had resident."""
        return status_figure(self.pid, "VmHWM") / 1024

    def wait_for(self, condition, what):
        """As wait_for(), but fails at once when the process ends."""
        def check():
            result = condition()
            assert result or self.running(), f"{self.name} ended:\n{self.output()[-4000:]}"
            return result

        return wait_for(check, f"{what} of {self.name}")

    def wait(self):
        """Waits for the process to end by itself, and returns its exit status."""
        return self.popen.wait(PATIENCE)

    def stop(self, number=signal.SIGTERM):
        """Asks the process to end, and returns its exit status."""
        self.popen.send_signal(number)
        try:
            return self.wait()
        except subprocess.TimeoutExpired:
            self.kill()
            raise

    def kill(self):
        self.popen.kill()
        self.popen.wait()
