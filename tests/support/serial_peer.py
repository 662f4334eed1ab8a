"""The base of every simulated serial device: its end of a pseudo-terminal."""

import fcntl
import os
import select
import termios
import threading

from support.process import wait_for


class SerialPeer:
    """A device that programs reach by opening `path`. As a context manager it is unplugged.

    The terminal is left in its default mode, so it mangles bytes unless the program makes it raw.
    A subclass overrides consume(), which runs on the peer's own thread with `lock` held.
    """

    def __init__(self):
        self.lock = threading.RLock()
        self.received = b""  # Everything that was ever written to the device.
        self._master = None
        self.plug()

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.unplug()

    def plug(self):
        """Appears on a new terminal. The device's own state survives being unplugged."""
        # Holding the program's end open too keeps the line up while no program uses it.
        self._master, self._slave = os.openpty()
        self.path = os.ttyname(self._slave)
        self._unplugging = threading.Event()
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def unplug(self):
        """Hangs the line up: a program that has it open reads no bytes from now on."""
        if self._master is None:
            return
        self._unplugging.set()
        self._thread.join()
        with self.lock:
            os.close(self._master)
            os.close(self._slave)
            self._master = None

    def release(self):
        """Ends the claim that a program took on the port and could not give back, as when it is
        killed. A real port's claim ends with its last user; the end held open here keeps it, and
        only a privileged program could open the port again."""
        with self.lock:
            if self._master is not None:
                fcntl.ioctl(self._slave, termios.TIOCNXCL)

    def send(self, data):
        """Sends bytes to the program; they are lost while the device is unplugged."""
        with self.lock:
            while data and self._master is not None:
                data = data[os.write(self._master, data):]

    def send_alone(self, data):
        """Sends bytes that the program gets in a read of their own, and waits until it has."""
        with self.lock:
            self.wait_until_read()
            self.send(data)
            self.wait_until_read()

    def wait_until_read(self):
        wait_for(lambda: not select.select([self._slave], [], [], 0)[0], "the port to be read")

    def consume(self, pending):
        """Acts on the first message in `pending` and returns its length, or 0 to wait for more."""
        return len(pending)

    def _serve(self):
        pending = b""
        while not self._unplugging.is_set():
            if not select.select([self._master], [], [], 0.02)[0]:
                continue
            data = os.read(self._master, 4096)
            with self.lock:
                self.received += data
                pending += data
                while pending and (length := self.consume(pending)):
                    pending = pending[length:]
