"""A TCP relay on the loopback that stands between a client and its server, and can hold what the
client sends after its first bytes: a test sees a long request begin, then cuts it off where it
likes.

    with Relay(server_port, limit=16384) as relay:
        ...  # the client connects to relay.port
        wait_for(relay.holding, "the request to be held")
        relay.release()
"""

import contextlib
import socket
import threading


class Relay:
    """Forwards each connection to `target_port`. The first `limit` bytes that a client sends on a
    connection go on at once, and the rest waits until release(); without a limit, everything goes
    on. What the target sends while `hold_replies()` is true waits until release() too. Whichever
    end closes, the relay closes the other."""

    def __init__(self, target_port, limit=None, hold_replies=None):
        self.target_port = target_port
        self._limit = limit
        self._hold_replies = hold_replies
        # Guards the state below; notified when a connection ends or the relay lets everything go.
        self._changed = threading.Condition()
        self._released = limit is None and hold_replies is None
        self._held = False
        self._connections = []
        self._listener = socket.create_server(("127.0.0.1", 0))
        self.port = self._listener.getsockname()[1]
        self._accepting = threading.Thread(target=self._accept, daemon=True)
        self._accepting.start()

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()

    def holding(self):
        """Whether a connection has more from its client than the relay let through."""
        with self._changed:
            return self._held

    def release(self):
        """Lets everything through, now and from here on."""
        with self._changed:
            self._released = True
            self._changed.notify_all()

    def target_ports(self):
        """The local ports of the relay's connections to the target."""
        with self._changed:
            return [connection.own_port for connection in self._connections]

    def close(self):
        # Closing alone does not wake accept().
        with contextlib.suppress(OSError):
            self._listener.shutdown(socket.SHUT_RDWR)
        self._accepting.join()
        self._listener.close()
        with self._changed:
            connections = list(self._connections)
        for connection in connections:
            connection.end()
            connection.join()

    def _accept(self):
        while True:
            try:
                client, _ = self._listener.accept()
            except OSError:
                return
            try:
                target = socket.create_connection(("127.0.0.1", self.target_port))
            except OSError:
                # The target is down: the client sees its connection closed.
                client.close()
                continue
            connection = _Connection(self, client, target)
            with self._changed:
                self._connections.append(connection)


class _Connection:
    """One client's connection and the relay's own to the target, each read by a thread of its
    own. When either end closes, both are closed; the client's with a reset when the relay holds
    bytes of it, as a server that has gone away resets it."""

    def __init__(self, relay, client, target):
        self.relay = relay
        self.client = client
        self.target = target
        self.own_port = target.getsockname()[1]
        self.ended = False
        self._running = 2
        self._threads = [threading.Thread(target=self._pump, args=arguments, daemon=True)
                         for arguments in ((client, target, relay._limit),
                                           (target, client, None, relay._hold_replies))]
        for thread in self._threads:
            thread.start()

    def end(self):
        with self.relay._changed:
            self.ended = True
            self.relay._changed.notify_all()
        # Wakes the threads that wait in recv().
        for end in self.client, self.target:
            with contextlib.suppress(OSError):
                end.shutdown(socket.SHUT_RDWR)

    def join(self):
        for thread in self._threads:
            thread.join()

    def _pump(self, source, sink, limit, hold=None):
        changed = self.relay._changed
        passed = 0
        try:
            while data := source.recv(65536):
                if hold and hold():
                    with changed:
                        self.relay._held = True
                        changed.wait_for(lambda: self.relay._released or self.ended)
                        if self.ended:
                            return
                if limit is not None and passed + len(data) > limit:
                    free = max(limit - passed, 0)
                    sink.sendall(data[:free])
                    passed += free
                    data = data[free:]
                    with changed:
                        self.relay._held = True
                        changed.wait_for(lambda: self.relay._released or self.ended)
                        if self.ended:
                            return
                sink.sendall(data)
                passed += len(data)
        except OSError:
            pass
        finally:
            self.end()
            with changed:
                self._running -= 1
                last = self._running == 0
            if last:
                # What the client sent and the relay did not read makes close() send a reset.
                self.client.close()
                self.target.close()
