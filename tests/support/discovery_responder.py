"""A scripted WS-Discovery responder with a SOAP device service beside it, for scans in a network
namespace of their own. It joins the discovery group on its address and answers each Probe with
the replies it is told to give; its device service answers GetSystemDateAndTime.

    discovery_responder.py ADDRESS PORT REPLIES_JSON

Each reply is {"xaddrs": "...", "name": "...", "relates": "same" or "other"}, and may give the
endpoint's "id" in place of "camera-" and the reply's number, and a number of "copies", each under
an id of its own. In "xaddrs", "{self}" stands for the device service's address and port, "{host}"
for the address alone, and "{copy}" for the number of the copy. A reply with "from" goes from that
address of the responder's, as from another host."""

import datetime
import http.server
import json
import re
import socket
import struct
import sys
import threading
import time

GROUP, GROUP_PORT = "239.255.255.250", 3702

address, port, replies = sys.argv[1], int(sys.argv[2]), json.loads(sys.argv[3])

MATCH = """<?xml version="1.0" encoding="UTF-8"?>
<s:Envelope xmlns:s="http://www.w3.org/2003/05/soap-envelope"
 xmlns:a="http://schemas.xmlsoap.org/ws/2004/08/addressing"
 xmlns:d="http://schemas.xmlsoap.org/ws/2005/04/discovery">
<s:Header><a:MessageID>urn:uuid:{number}</a:MessageID><a:RelatesTo>{relates}</a:RelatesTo>
<a:Action>http://schemas.xmlsoap.org/ws/2005/04/discovery/ProbeMatches</a:Action></s:Header>
<s:Body><d:ProbeMatches><d:ProbeMatch>
<a:EndpointReference><a:Address>urn:uuid:{endpoint}</a:Address></a:EndpointReference>
<d:Types>dn:NetworkVideoTransmitter</d:Types>
<d:Scopes>onvif://www.onvif.org/type/video_encoder onvif://www.onvif.org/name/{name}</d:Scopes>
<d:XAddrs>{xaddrs}</d:XAddrs><d:MetadataVersion>1</d:MetadataVersion>
</d:ProbeMatch></d:ProbeMatches></s:Body></s:Envelope>"""

TIME = """<?xml version="1.0" encoding="UTF-8"?>
<s:Envelope xmlns:s="http://www.w3.org/2003/05/soap-envelope"
 xmlns:tds="http://www.onvif.org/ver10/device/wsdl" xmlns:tt="http://www.onvif.org/ver10/schema">
<s:Body><tds:GetSystemDateAndTimeResponse><tds:SystemDateAndTime><tt:UTCDateTime><tt:Date>
<tt:Year>{0.year}</tt:Year><tt:Month>{0.month}</tt:Month><tt:Day>{0.day}</tt:Day></tt:Date>
<tt:Time><tt:Hour>{0.hour}</tt:Hour><tt:Minute>{0.minute}</tt:Minute>
<tt:Second>{0.second}</tt:Second></tt:Time></tt:UTCDateTime></tds:SystemDateAndTime>
</tds:GetSystemDateAndTimeResponse></s:Body></s:Envelope>"""


class Device(http.server.BaseHTTPRequestHandler):
    def log_message(self, *_):
        pass

    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", 0)))
        body = TIME.format(datetime.datetime.now(datetime.timezone.utc)).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/soap+xml")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


server = http.server.ThreadingHTTPServer((address, port), Device)
threading.Thread(target=server.serve_forever, daemon=True).start()
senders = {}
for reply in replies:
    if "from" in reply and reply["from"] not in senders:
        senders[reply["from"]] = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        senders[reply["from"]].bind((reply["from"], 0))

listener = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("", GROUP_PORT))
listener.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                    struct.pack("4s4s", socket.inet_aton(GROUP), socket.inet_aton(address)))
print("listening", flush=True)
while True:
    probe, sender = listener.recvfrom(65536)
    message = re.search(rb"MessageID>([^<]+)<", probe)
    if not message or b"NetworkVideoTransmitter" not in probe:
        continue
    print("probe from", sender, flush=True)
    for number, reply in enumerate(replies):
        relates = message[1].decode() if reply.get("relates", "same") == "same" else "urn:uuid:x"
        endpoint = reply.get("id", f"camera-{number}")
        copies = reply.get("copies")
        for copy in range(copies or 1):
            datagram = MATCH.format(number=number, relates=relates, name=reply["name"],
                                    endpoint=f"{endpoint}-{copy}" if copies else endpoint,
                                    xaddrs=reply["xaddrs"].replace("{self}", f"{address}:{port}")
                                    .replace("{host}", address).replace("{copy}", str(copy)))
            senders.get(reply.get("from"), listener).sendto(datagram.encode(), sender)
            if copy % 50 == 49:
                time.sleep(0.005)  # So that the scanner's socket drops none of them.
