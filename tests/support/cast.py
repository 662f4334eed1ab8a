"""A stand-in for a cast device: it speaks the protocol over TLS and fetches what it is to play."""

import json
import socketserver
import ssl
import struct
import threading
import urllib.request

_PREFIX = "urn:x-cast:com.google."


def _varint(number):
    return bytes([number]) if number < 128 else bytes([number & 127 | 128]) + _varint(number >> 7)


def _fields(data):
    fields = {}
    stream = iter(data)
    for tag in stream:
        number = shift = 0
        while (byte := next(stream)) & 128:
            number, shift = number | (byte & 127) << shift, shift + 7
        number |= byte << shift
        fields[tag >> 3] = bytes(next(stream) for _ in range(number)).decode() if tag & 7 else number
    return fields


class _Connection(socketserver.StreamRequestHandler):
    def send(self, source, namespace, payload):
        def text(number, value):
            return bytes([number << 3 | 2]) + _varint(len(value)) + value.encode()

        body = (b"\x08\x00" + text(2, source) + text(3, self.sender) + text(4, _PREFIX + namespace)
                + b"\x28\x00" + text(6, json.dumps(payload)))
        self.wfile.write(struct.pack(">I", len(body)) + body)

    def handle(self):
        connected = set()
        while prefix := self.rfile.read(4):
            fields = _fields(self.rfile.read(struct.unpack(">I", prefix)[0]))
            self.sender, destination, payload = fields[2], fields[3], json.loads(fields[6])
            namespace = fields[4].removeprefix(_PREFIX)
            self.server.received.append(payload["type"])
            if (namespace, payload["type"]) == ("cast.tp.connection", "CONNECT"):
                connected.add(destination)
            elif destination in connected and (answer := self.answer(destination, namespace, payload)):
                # Before each answer come the things that a real device says unasked.
                self.send("receiver-0", "cast.tp.heartbeat", {"type": "PING"})
                self.send("receiver-0", "cast.receiver", {"type": "RECEIVER_STATUS", "requestId": 0})
                self.send(destination, namespace, {**answer, "requestId": payload.get("requestId")})

    def answer(self, destination, namespace, payload):
        device = self.server
        if payload["type"] in device.answers:
            return device.answers[payload["type"]]
        match destination, namespace, payload["type"]:
            case "receiver-0", "cast.receiver", "LAUNCH":
                device.application = payload["appId"]
                running = {"appId": payload["appId"], "transportId": "web-7"}
                return {"type": "RECEIVER_STATUS", "status": {"applications": [running]}}
            case "web-7", "cast.media", "LOAD":
                device.media = payload["media"]
                direct = urllib.request.build_opener(urllib.request.ProxyHandler({}))
                device.fetched = direct.open(device.media["contentId"]).read()
                return {"type": "MEDIA_STATUS", "status": [{"playerState": "PLAYING"}]}
            case "web-7", "youtube.mdx", "getMdxSessionStatus":
                return {"type": "mdxSessionStatus", "data": {"screenId": "screen-1"}}


class CastDevice(socketserver.ThreadingTCPServer):
    """`answers` replaces the answer to a type of request; None is silence."""

    daemon_threads = True

    def __init__(self, hub, host="127.0.0.1", answers=()):
        super().__init__((host, 0), _Connection)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(hub.certificate, hub.key)
        self.socket = context.wrap_socket(self.socket, server_side=True)
        self.port = self.server_address[1]
        self.address = f"{host}:{self.port}"
        self.answers = dict(answers)
        self.received = []
        self.application = self.media = self.fetched = None
        threading.Thread(target=self.serve_forever, args=(0.02,), daemon=True).start()

    def handle_error(self, *_):
        """A sender that has what it wanted just hangs up."""

    def __exit__(self, *_):
        self.shutdown()
        self.server_close()
