"""The program http_rig: the HTTPS server by itself, and a reverse proxy before it."""

import subprocess

from support.process import PATIENCE, free_port, is_listening, peak_memory


class HttpRig:
    def __init__(self, hub):
        self.hub = hub
        self.ports = {"server": free_port(), "proxy": free_port()}
        self.process = hub.start("http_rig", hub.certificate, hub.key, hub.root,
                                 *(f"127.0.0.1:{port}" for port in self.ports.values()))
        self.process.wait_for(lambda: is_listening(self.ports["proxy"]), "the ports")

    def url(self, way, path):
        """`way` is "server" or "proxy"."""
        return f"https://localhost:{self.ports[way]}{path}"

    def curl(self, way, path, *options):
        """Returns what curl prints, whether or not it succeeds."""
        command = ["curl", "--silent", "--cacert", self.hub.certificate, *options]
        return subprocess.run([*command, self.url(way, path)], stdout=subprocess.PIPE, text=True,
                              env=self.hub.env, timeout=PATIENCE).stdout

    def transfers(self, way, size):
        """Yields the name of each kind of transfer of `size` bytes, once it has arrived whole."""
        file = self.hub.path("large")
        with file.open("wb") as sparse:
            sparse.truncate(size)
        for name, path, *options in [
            ("upload", "/size", "--upload-file", file),
            ("chunked upload", "/size", "--upload-file", file, "-H", "Transfer-Encoding: chunked"),
            ("form upload", "/form", "--form", f"file=@{file}"),
            ("download", "/files/large", "-o", "/dev/null", "--write-out", "%{size_download}"),
        ]:
            assert self.curl(way, path, *options) == str(size), name
            yield name

    def peak_memory(self):
        """In bytes."""
        return peak_memory(self.process.pid)
