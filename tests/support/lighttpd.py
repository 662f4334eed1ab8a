"""lighttpd on a free loopback port, with Basic and Digest logins and a script that echoes."""

import contextlib
import sys

from support.process import Process, free_port

USER, PASSWORD = "ann", "pass:word"

# Tells, as JSON, what reached it: the method, the body's type and bytes, and who logged in how.
_ECHO = f"""#!{sys.executable}
import base64, json, os, sys
body = sys.stdin.buffer.read(int(os.environ.get("CONTENT_LENGTH") or 0))
print("Content-Type: application/json\\r\\n\\r\\n" + json.dumps({{
    "method": os.environ["REQUEST_METHOD"],
    "type": os.environ.get("CONTENT_TYPE"),
    "body": base64.b64encode(body).decode(),
    "login": [os.environ.get("AUTH_TYPE"), os.environ.get("REMOTE_USER")],
    "authorization": os.environ.get("HTTP_AUTHORIZATION"),
}}), end="")
"""


@contextlib.contextmanager
def lighttpd(hub):
    """Serves the files below /www of `hub`: under basic/ and digest/ only to a login, and echo.py
    in each folder as a script. Yields the server's URL."""
    port = free_port()
    for folder in "", "basic/", "digest/":
        hub.write(f"/www/{folder}a b.txt", "secret")
        hub.write(f"/www/{folder}echo.py", _ECHO).chmod(0o755)
    users = hub.write("/users", f"{USER}:{PASSWORD}\n")
    configuration = hub.write("/lighttpd.conf", f"""
        server.modules = ("mod_auth", "mod_authn_file", "mod_cgi")
        server.bind = "127.0.0.1"
        server.port = {port}
        server.document-root = "{hub.path('/www')}"
        cgi.assign = (".py" => "")
        auth.backend = "plain"
        auth.backend.plain.userfile = "{users}"
        auth.require = (
            "/basic/" => ("method" => "basic", "realm" => "the hub", "require" => "valid-user"),
            "/digest/" => ("method" => "digest", "realm" => "the hub", "require" => "valid-user"))
        """)
    command = ["/usr/sbin/lighttpd", "-D", "-f", configuration]
    with Process(command, hub.root / "lighttpd.out", port):
        yield f"http://127.0.0.1:{port}"
