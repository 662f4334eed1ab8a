"""A real RTSP server (GStreamer's) on a free loopback port, streaming a test picture as JPEG or
H.264 over RTP, behind Digest or Basic authentication; and a camera that plays but sends nothing."""

import contextlib
import socketserver
import sys
import threading

from support.process import Process, free_port

USER, PASSWORD = "viewer", "pass:word"

# Run by /usr/bin/python3, whose GObject bindings the server needs.
_SERVER = """
import sys
import gi
gi.require_version("Gst", "1.0")
gi.require_version("GstRtsp", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstRtsp, GstRtspServer

port, scheme, user, password = sys.argv[1:5]
Gst.init(None)
server = GstRtspServer.RTSPServer()
server.set_address("127.0.0.1")
server.set_service(port)
if scheme != "none":
    auth = GstRtspServer.RTSPAuth()
    token = GstRtspServer.RTSPToken()
    token.set_string("media.factory.role", user)
    if scheme == "digest":
        auth.set_supported_methods(GstRtsp.RTSPAuthMethod.DIGEST)
        auth.add_digest(user, password, token)
    else:
        auth.add_basic(GstRtspServer.RTSPAuth.make_basic(user, password), token)
    server.set_auth(auth)
sources = {
    "jpeg": "videotestsrc is-live=true ! video/x-raw,format=I420,width=320,height=240,"
            "framerate=10/1 ! jpegenc ! rtpjpegpay name=pay0 pt=26",
    "h264": "videotestsrc is-live=true ! video/x-raw,width=320,height=240,framerate=10/1 ! "
            "x264enc tune=zerolatency key-int-max=10 ! rtph264pay name=pay0 pt=96",
}
mounts = server.get_mount_points()
for name, launch in sources.items():
    factory = GstRtspServer.RTSPMediaFactory()
    factory.set_launch(f"( {launch} )")
    factory.set_shared(False)
    factory.set_protocols(GstRtsp.RTSPLowerTrans.TCP)
    if scheme != "none":
        permissions = GstRtspServer.RTSPPermissions()
        permissions.add_permission_for_role(user, "media.factory.access", True)
        permissions.add_permission_for_role(user, "media.factory.construct", True)
        factory.set_permissions(permissions)
    mounts.add_factory(f"/{name}", factory)
server.attach(None)
print("serving", flush=True)
GLib.MainLoop().run()
"""


@contextlib.contextmanager
def rtsp_camera(folder, scheme="digest"):
    """Serves "/jpeg" and "/h264"; `scheme` is "digest", "basic" or "none". Yields a function that
    gives a stream's URL, with the login unless `login` is False or another (user, password). Its
    `server` is the server's process, for a camera that goes away."""
    port = free_port()
    script = folder / "rtsp_camera.py"
    script.write_text(_SERVER)
    command = ["/usr/bin/python3", script, port, scheme, USER, PASSWORD]
    with Process(command, folder / "rtsp_camera.out", port) as server:
        def url(path, login=True):
            if login is True:
                login = (USER, PASSWORD)
            credentials = ""
            if login:
                from urllib.parse import quote
                credentials = f"{quote(login[0], safe='')}:{quote(login[1], safe='')}@"
            return f"rtsp://{credentials}127.0.0.1:{port}/{path}"

        url.server = server
        yield url


# A stream of Motion JPEG over RTP, as the silent camera describes it.
_JPEG_DESCRIPTION = "v=0\r\nm=video 0 RTP/AVP 26\r\na=rtpmap:26 JPEG/90000\r\na=control:track1\r\n"


@contextlib.contextmanager
def silent_rtsp_camera():
    """A camera that answers every request, SETUP and PLAY included, and then never sends a
    picture, as one does whose encoder has hung. Yields the URL of its stream and the number of
    sessions played so far, as a function."""
    played = []

    class Session(socketserver.StreamRequestHandler):
        def handle(self):
            while True:
                lines = []
                while (line := self.rfile.readline()) not in (b"\r\n", b"\n", b""):
                    lines.append(line.decode("latin-1").strip())
                if not lines:
                    return
                method = lines[0].split(" ")[0]
                headers = dict(line.split(":", 1) for line in lines[1:] if ":" in line)
                reply = ["RTSP/1.0 200 OK", f"CSeq:{headers.get('CSeq', '0')}"]
                body = ""
                if method == "DESCRIBE":
                    body = _JPEG_DESCRIPTION
                    reply += ["Content-Type: application/sdp", f"Content-Length: {len(body)}"]
                elif method == "SETUP":
                    reply += [f"Transport:{headers.get('Transport', '')}", "Session: 1234"]
                elif method == "PLAY":
                    played.append(method)
                self.wfile.write(("\r\n".join(reply) + "\r\n\r\n" + body).encode())

    server = socketserver.ThreadingTCPServer(("127.0.0.1", int(free_port())), Session)
    server.daemon_threads = True
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    try:
        yield f"rtsp://127.0.0.1:{server.server_address[1]}/stream", lambda: len(played)
    finally:
        server.shutdown()
        server.server_close()


if __name__ == "__main__":
    sys.exit("import this module")
