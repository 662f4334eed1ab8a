"""The logs manager of a test hub: starting it, sending it datagrams and reading its files."""

import datetime
import socket

from support.process import is_bound_udp

NAME = "VelmorLogsManager"

# Ahead of UTC and without daylight saving, so that local days differ from UTC days predictably.
ZONE = "Asia/Tokyo"
OFFSET = datetime.timezone(datetime.timedelta(hours=9))

FATAL, ALERT, CRITICAL, ERROR, WARN, NOTICE, INFO, DEBUG = range(8)


def line(text, severity=WARN, time="2024-03-07T03:00:00.000Z", app="app", **fields):
    """An entry as a daemon sends it and as a log file holds it."""
    parameters = "".join(f' {name}="{value}"' for name, value in fields.items())
    data = f"[velmor@000000{parameters}]" if fields else "- "
    return f"<{168 + severity}>1 {time} hub1 {app} 12 Worker {data} {text}"


class LogsManager:
    def __init__(self, hub):
        self.hub = hub
        self.port = hub.ports[NAME]
        self.folder = hub.path("/var/log/loomix/lm")
        self.config = hub.path("/etc/loomix/conf/logging.config")
        self.api = hub.api(NAME)
        self.process = None

    def start(self, *arguments, env=None):
        """Starts the program, and waits until it takes requests and datagrams."""
        self.process = self.hub.start(NAME, "NetworkAddress=127.0.0.1", *arguments,
                                      env={"TZ": ZONE, **(env or {})})
        self.process.wait_for(lambda: is_bound_udp(self.port), "the syslog port")
        return self

    def send(self, *datagrams):
        with socket.socket(type=socket.SOCK_DGRAM) as sender:
            for datagram in datagrams:
                data = datagram if isinstance(datagram, bytes) else datagram.encode()
                sender.sendto(data, ("127.0.0.1", self.port))

    def store(self, name, *lines):
        """Writes a log file."""
        content = "".join(f"{text}\n" for text in lines)
        return self.hub.write(f"/var/log/loomix/lm/{name}", content)

    def lines(self, pattern):
        """The whole lines of the log files whose names match, in the order of the names."""
        content = b"".join(file.read_bytes() for file in sorted(self.folder.glob(pattern)))
        return [text.decode() for text in content.split(b"\n")[:-1]]

    def wait_for_lines(self, pattern, count=1):
        self.process.wait_for(lambda: len(self.lines(pattern)) >= count, f"{count} in {pattern}")
        return self.lines(pattern)

    def own_log(self):
        return "\n".join(self.lines(f"{NAME}_*.log"))

    def pages(self, logger, **parameters):
        """Follows the page tokens to the end, and yields the messages of each page."""
        while True:
            reply = self.api.get(f"/api/v1/logs/{logger}", params=parameters)
            assert reply.status_code == 200, reply.text
            page = reply.json()
            assert page["totalFilteredLinesInResult"] == len(page["items"])
            yield [item["Message"] for item in page["items"]]
            if page["nextCursor"] is None:
                return
            parameters["pageCursor"] = f'"{page["nextCursor"]}"'

    def messages(self, logger, **parameters):
        return [message for page in self.pages(logger, **parameters) for message in page]
