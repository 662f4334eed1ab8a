"""A stand-in ONVIF camera on a free loopback port: a SOAP device and media service that checks
the WS-Security PasswordDigest of every request but GetSystemDateAndTime, lists the profiles it is
given, keeps a discovery mode, hands out snapshot URIs served behind HTTP Digest (RFC 7616, MD5) and stream URIs of a real
RTSP server. Every request is recorded, in order, in a JSON-lines file."""

import base64
import contextlib
import hashlib
import json
import sys
import time

from support.process import Process, free_port, is_listening

USER, PASSWORD = "admin", "camera-pass"

_SERVER = r'''
import base64, datetime, hashlib, http.server, json, os, re, sys, threading
import xml.etree.ElementTree as ElementTree

config = json.load(open(sys.argv[1]))
port, user, password = config["port"], config["user"], config["password"]
host = config.get("host", "127.0.0.1")
record = open(config["record"], "a", buffering=1)
lock = threading.Lock()
picture = open(config["picture"], "rb").read()
nonces = set()
challenges = set()
state = {"mode": "Discoverable"}

SOAP = "http://www.w3.org/2003/05/soap-envelope"
WSSE = "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd"
WSU = "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd"
MEDIA = "http://www.onvif.org/ver10/media/wsdl"
BASE = f"http://{host}:{port}"

def note(**entry):
    with lock:
        record.write(json.dumps(entry) + "\n")

def envelope(body):
    return (f'<?xml version="1.0" encoding="UTF-8"?><s:Envelope xmlns:s="{SOAP}" '
            'xmlns:tds="http://www.onvif.org/ver10/device/wsdl" '
            f'xmlns:trt="{MEDIA}" xmlns:tt="http://www.onvif.org/ver10/schema">'
            f'<s:Body>{body}</s:Body></s:Envelope>')

def fault(reason, detail):
    return envelope(f'<s:Fault><s:Code><s:Value>s:Sender</s:Value></s:Code><s:Reason>'
                    f'<s:Text xml:lang="en">{reason}</s:Text></s:Reason><s:Detail>'
                    f'<s:Text>{detail}</s:Text></s:Detail></s:Fault>')

def authorized(document):
    token = document.find(f"{{{SOAP}}}Header/{{{WSSE}}}Security/{{{WSSE}}}UsernameToken")
    if token is None:
        return False
    name = token.findtext(f"{{{WSSE}}}Username")
    nonce = base64.b64decode(token.findtext(f"{{{WSSE}}}Nonce"))
    created = token.findtext(f"{{{WSU}}}Created")
    digest = token.findtext(f"{{{WSSE}}}Password")
    expected = base64.b64encode(hashlib.sha1(nonce + created.encode() + password.encode()).digest())
    moment = datetime.datetime.strptime(created, "%Y-%m-%dT%H:%M:%SZ").replace(
        tzinfo=datetime.timezone.utc)
    fresh = abs((datetime.datetime.now(datetime.timezone.utc) - moment).total_seconds()) < 300
    with lock:
        replayed = nonce in nonces
        nonces.add(nonce)
    return name == user and digest.encode() == expected and fresh and not replayed

def profiles():
    items = []
    for profile in config["profiles"]:
        items.append(
            f'<trt:Profiles token="{profile["token"]}"><tt:Name>{profile["name"]}</tt:Name>'
            f'<tt:VideoEncoderConfiguration token="enc-{profile["token"]}">'
            f'<tt:Name>enc</tt:Name><tt:Encoding>{profile["encoding"]}</tt:Encoding>'
            f'<tt:Resolution><tt:Width>{profile["width"]}</tt:Width>'
            f'<tt:Height>{profile["height"]}</tt:Height></tt:Resolution>'
            f'<tt:RateControl><tt:FrameRateLimit>10</tt:FrameRateLimit></tt:RateControl>'
            f'</tt:VideoEncoderConfiguration></trt:Profiles>')
    return "".join(items)

def profile_of(token):
    return next((p for p in config["profiles"] if p["token"] == token), None)

def answer(action, document):
    body = document.find(f"{{{SOAP}}}Body")
    token = body.findtext(".//{%s}ProfileToken" % MEDIA)
    note(action=action, token=token)
    if action == "GetSystemDateAndTime":
        now = datetime.datetime.now(datetime.timezone.utc)
        return envelope(
            '<tds:GetSystemDateAndTimeResponse><tds:SystemDateAndTime>'
            '<tt:DateTimeType>NTP</tt:DateTimeType><tt:UTCDateTime><tt:Date>'
            f'<tt:Year>{now.year}</tt:Year><tt:Month>{now.month}</tt:Month>'
            f'<tt:Day>{now.day}</tt:Day></tt:Date><tt:Time><tt:Hour>{now.hour}</tt:Hour>'
            f'<tt:Minute>{now.minute}</tt:Minute><tt:Second>{now.second}</tt:Second></tt:Time>'
            '</tt:UTCDateTime></tds:SystemDateAndTime></tds:GetSystemDateAndTimeResponse>')
    if not authorized(document):
        note(action=action, refused=True)
        return fault("Sender not authorized", "The action requested requires authorization")
    if action in config.get("refuse", ()):
        return fault("Receiver", f"{action} is refused")
    if action == "GetDiscoveryMode":
        return envelope('<tds:GetDiscoveryModeResponse><tds:DiscoveryMode>'
                        f'{state["mode"]}</tds:DiscoveryMode></tds:GetDiscoveryModeResponse>')
    if action == "SetDiscoveryMode":
        state["mode"] = body.findtext(".//{http://www.onvif.org/ver10/device/wsdl}DiscoveryMode")
        note(action=action, mode=state["mode"])
        return envelope("<tds:SetDiscoveryModeResponse/>")
    if action == "GetScopes":
        scopes = "".join(f"<tds:Scopes><tt:ScopeDef>Fixed</tt:ScopeDef><tt:ScopeItem>{item}"
                         "</tt:ScopeItem></tds:Scopes>" for item in config.get("scopes", ()))
        return envelope(f"<tds:GetScopesResponse>{scopes}</tds:GetScopesResponse>")
    if action == "GetDeviceInformation":
        return envelope('<tds:GetDeviceInformationResponse><tds:Manufacturer>Stand-in'
                        '</tds:Manufacturer><tds:Model>SOAP</tds:Model><tds:FirmwareVersion>1.0'
                        '</tds:FirmwareVersion><tds:SerialNumber>42</tds:SerialNumber>'
                        '<tds:HardwareId>1</tds:HardwareId></tds:GetDeviceInformationResponse>')
    if action == "GetServices":
        return envelope('<tds:GetServicesResponse><tds:Service><tds:Namespace>'
                        'http://www.onvif.org/ver10/device/wsdl</tds:Namespace><tds:XAddr>'
                        f'{BASE}/onvif/device_service</tds:XAddr></tds:Service><tds:Service>'
                        f'<tds:Namespace>{MEDIA}</tds:Namespace><tds:XAddr>{BASE}/onvif/media'
                        '</tds:XAddr></tds:Service></tds:GetServicesResponse>')
    if action == "GetProfiles":
        return envelope(f"<trt:GetProfilesResponse>{profiles()}</trt:GetProfilesResponse>")
    if action in ("GetSnapshotUri", "GetStreamUri"):
        profile = profile_of(token)
        if profile is None or (action == "GetSnapshotUri" and profile.get("no_snapshot_uri")):
            return fault("Sender not supported", "no such profile")
        uri = (f"{BASE}/snapshot/{token}.jpg" if action == "GetSnapshotUri"
               else profile.get("stream", ""))
        name = action + "Response"
        return envelope(f"<trt:{name}><trt:MediaUri><tt:Uri>{uri}</tt:Uri>"
                        f"<tt:Timeout>PT0S</tt:Timeout></trt:MediaUri></trt:{name}>")
    return fault("Receiver", f"{action} is not offered")

def digest_ok(header, method, path):
    if not header.startswith("Digest "):
        return False
    fields = dict(re.findall(r'(\w+)="?([^",]*)"?', header[7:]))
    if fields.get("username") != user or fields.get("nonce") not in challenges:
        return False
    first = hashlib.md5(f"{user}:camera:{password}".encode()).hexdigest()
    second = hashlib.md5(f"{method}:{fields.get('uri')}".encode()).hexdigest()
    if fields.get("qop") == "auth":
        parts = [first, fields["nonce"], fields["nc"], fields["cnonce"], "auth", second]
    else:
        parts = [first, fields["nonce"], second]
    return fields.get("response") == hashlib.md5(":".join(parts).encode()).hexdigest()

class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *_):
        pass

    def send(self, status, body, content_type, extra=()):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for name, value in extra:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        content = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        action = re.search(r'action="[^"]*/(\w+)"', self.headers.get("Content-Type", ""))
        document = ElementTree.fromstring(content)
        reply = answer(action[1] if action else "", document)
        status = 400 if "<s:Fault>" in reply else 200
        self.send(status, reply.encode(), "application/soap+xml; charset=utf-8")

    def do_GET(self):
        match = re.fullmatch(r"/snapshot/(.+)\.jpg", self.path)
        profile = profile_of(match[1]) if match else None
        if profile is None:
            return self.send(404, b"", "text/plain")
        if not digest_ok(self.headers.get("Authorization", ""), "GET", self.path):
            nonce = base64.b64encode(os.urandom(12)).decode()
            with lock:
                challenges.add(nonce)
            note(action="snapshot challenge", token=match[1])
            challenge = f'Digest realm="camera", nonce="{nonce}", qop="auth", algorithm=MD5'
            return self.send(401, b"", "text/plain", [("WWW-Authenticate", challenge)])
        note(action="snapshot", token=match[1])
        if profile.get("broken_snapshot"):
            return self.send(500, b"", "text/plain")
        self.send(200, picture, "image/jpeg")

server = http.server.ThreadingHTTPServer((host, port), Handler)
server.serve_forever()
'''


@contextlib.contextmanager
def onvif_camera(folder, profiles, picture, user=USER, password=PASSWORD, scopes=(), refuse=(),
                 host="127.0.0.1"):
    """Serves a device with `profiles`: dicts of token, name, encoding, width, height and
    optionally stream (an RTSP URL), no_snapshot_uri and broken_snapshot; with `scopes`, and
    answering the actions named in `refuse` with a fault; on a loopback `host`. Yields an object
    with the camera's `target` (address and port) and `requests()`, the recorded requests."""
    port = free_port()
    record = folder / f"onvif-{port}.jsonl"
    settings = folder / f"onvif-{port}.json"
    settings.write_text(json.dumps({"host": host, "port": port, "user": user, "password": password,
                                    "profiles": profiles, "record": str(record),
                                    "scopes": list(scopes), "refuse": list(refuse),
                                    "picture": str(picture)}))
    script = folder / "onvif_camera.py"
    script.write_text(_SERVER)
    with Process(["/usr/bin/python3", script, settings], folder / f"onvif-{port}.out") as server:
        server.wait_for(lambda: is_listening(port, host), f"port {port}")

        class Camera:
            target = f"{host}:{port}"

            @staticmethod
            def requests():
                if not record.exists():
                    return []
                return [json.loads(line) for line in record.read_text().splitlines()]

        yield Camera
