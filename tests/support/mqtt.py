"""A real mosquitto with a listener of every kind, and a client of the MQTT manager's API."""

import base64
import getpass
import itertools
import os
import re
import subprocess

from cryptography.hazmat.primitives.ciphers.aead import AESGCM

from support.process import PATIENCE, Process, free_port, wait_for

USER, PASSWORD = "meter", "open sesame"

MQTT_STRING = "abda53f7-b900-49db-94f7-a869db2906dd"
MQTT_JSON = "e4360d6d-c860-457b-a0c6-ad89acd8c1bb"
WEBHOOK_INT = "63674fc2-f05d-48a3-9cf1-4b0c57272736"
WEBHOOK_DOUBLE = "62fb7440-3859-466a-8fbc-699f7969e002"
WEBHOOK_STRING = "acf1c008-5665-4250-aaf0-b0467e0f44cd"
WEBHOOK_JSON = "536efa24-5302-432f-8055-1e5e7ba8255b"


def openssl(*arguments, input=None):
    return subprocess.run(["openssl", *map(str, arguments)], input=input, text=True, check=True,
                          capture_output=True).stdout


class Identity:
    """A new key with a self-signed certificate for 127.0.0.1, as files and as PEM texts."""

    def __init__(self, folder, name, rsa=False):
        self.certificate_file, self.key_file = folder / f"{name}.crt", folder / f"{name}.key"
        key = ["rsa:2048"] if rsa else ["ec", "-pkeyopt", "ec_paramgen_curve:P-256"]
        openssl("req", "-x509", "-newkey", *key, "-nodes", "-subj", f"/CN={name}",
                "-addext", "subjectAltName=IP:127.0.0.1",
                "-keyout", self.key_file, "-out", self.certificate_file)
        self.certificate, self.key = self.certificate_file.read_text(), self.key_file.read_text()

    def encrypted_key(self, pass_phrase):
        return openssl("pkcs8", "-topk8", "-passout", f"pass:{pass_phrase}", input=self.key)


class Mosquitto:
    """A broker that is stopped with `hub`. Its `ports` are by listener:

    "tcp" and "ws" take anybody, "login" wants USER and PASSWORD, "tls" the certificate of `client`,
    and "wss" only shows that of `server`. `socket` is the path of a unix socket.
    """

    def __init__(self, hub):
        self.hub = hub
        self.folder = hub.path("mosquitto")
        self.folder.mkdir()
        self.server, self.client = Identity(self.folder, "server"), Identity(self.folder, "client")
        self.ports = {name: free_port() for name in ("tcp", "login", "tls", "ws", "wss")}
        self.socket = self.folder / "socket"
        subprocess.run(["mosquitto_passwd", "-b", "-c", self.folder / "passwords", USER, PASSWORD],
                       check=True)
        (self.folder / "conf").write_text(self._configuration())
        self.start()

    def _configuration(self):
        def listener(name):
            return f"listener {self.ports[name]} 127.0.0.1\nsocket_domain ipv4"

        identity = f"certfile {self.server.certificate_file}\nkeyfile {self.server.key_file}"
        anybody = "allow_anonymous true"
        return "\n".join([
            f"user {getpass.getuser()}", "per_listener_settings true", "max_queued_messages 0",
            "log_dest stderr", "log_type error", "log_type notice", "log_type information",
            "log_type subscribe",
            listener("tcp"), anybody,
            listener("login"), f"password_file {self.folder / 'passwords'}",
            listener("tls"), anybody, identity,
            f"cafile {self.client.certificate_file}", "require_certificate true",
            listener("ws"), anybody, "protocol websockets",
            listener("wss"), anybody, "protocol websockets", identity,
            f"listener 0 {self.socket}", anybody, ""])

    def start(self):
        """Starts the broker, also again after `process.kill()`."""
        log = self.folder / "log"
        log.unlink(missing_ok=True)
        self.process = Process(["/usr/sbin/mosquitto", "-c", self.folder / "conf"], log)
        self.hub.processes.append(self.process)
        self.process.wait_for(lambda: " running" in self.process.output(), "the start")

    def clients(self):
        """The identifier of each client that has connected since the start, in order."""
        return re.findall(r"New client connected from \S+ as (\S+)", self.process.output())

    def subscriptions(self):
        """(client identifier, QoS, filter) of each subscription since the start."""
        found = re.findall(r"^\d+: (\S+) ([012]) (\S+)$", self.process.output(), re.MULTILINE)
        return [(client, int(qos), topic) for client, qos, topic in found]

    def _command(self, tool, topic, qos):
        return [tool, "-h", "127.0.0.1", "-p", str(self.ports["tcp"]), "-t", topic, "-q", str(qos)]

    def publish(self, topic, payload, qos=1):
        """Publishes a text or bytes, or each text of a list."""
        if isinstance(payload, list):
            mode, payload = "-l", "".join(line + "\n" for line in payload)
        else:
            mode = "-s" if payload else "-n"
        subprocess.run([*self._command("mosquitto_pub", topic, qos), mode], check=True,
                       input=payload.encode() if isinstance(payload, str) else payload,
                       timeout=PATIENCE)

    def watch(self, topic="#"):
        """Subscribes, and returns a function that waits for a number of messages and gives them as
        (topic, QoS, retained, payload)."""
        name = f"watcher{len(self.hub.processes)}"
        watcher = Process([*self._command("mosquitto_sub", topic, 2), "-i", name,
                           "-F", "%t %q %r %x"], self.folder / name)
        self.hub.processes.append(watcher)
        watcher.wait_for(lambda: (name, 2, topic) in self.subscriptions(), "the subscription")

        def messages(count):
            watcher.wait_for(lambda: watcher.output().count("\n") >= count, f"{count} messages")
            rows = (line.split(" ") for line in watcher.output().splitlines())
            return [(topic, int(qos), retained == "1", bytes.fromhex(payload))
                    for topic, qos, retained, payload in rows]

        return messages


class Publisher:
    """A publisher that stays connected to `broker` and sends each line as a QoS 1 message."""

    def __init__(self, broker, topic):
        self.process = subprocess.Popen(
            ["mosquitto_pub", "-h", "127.0.0.1", "-p", str(broker.ports["tcp"]), "-t", topic,
             "-q", "1", "-l"], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        self.sent = []
        self.numbers = itertools.count()

    def send(self):
        data = f"mqtt-{next(self.numbers)}"
        self.process.stdin.write(f"{data}\n".encode())
        self.process.stdin.flush()
        self.sent.append(data)

    def close(self):
        """Waits until every line has gone out."""
        self.process.stdin.close()
        return self.process.wait(60)


class MqttManager:
    """The real sandrow, started at once."""

    def __init__(self, hub):
        self.hub = hub
        self.api = hub.api("sandrow")
        self.process = hub.start("sandrow")

    def create(self, path, **record):
        """Posts a record, and returns its identifier."""
        reply = self.api.post(path, json=record)
        assert reply.status_code == 201, reply.text
        return reply.json()["Id"]

    def seal(self, secret):
        """The form in which clients send passwords."""
        secrets = self.hub.path("/etc/loomix/secrets/hub.conf").read_text()
        key = base64.b64decode(re.search(r"^PlatformKey=(.+)$", secrets, re.MULTILINE)[1])
        nonce = os.urandom(12)
        return base64.b64encode(nonce + AESGCM(key).encrypt(nonce, secret.encode(), None)).decode()

    def add_topic(self, broker, topic, **members):
        """Stores a broker record and a topic on it, and returns the topic's identifier."""
        broker_id = self.create("/mqtt/brokers", **broker)
        return self.create("/mqtt/topics", Topic=topic, BrokerId=broker_id, **{"QOS": 1, **members})

    def bind(self, name, device_id, kind=MQTT_STRING):
        """Stores an enabled virtual device whose layer is named like it."""
        return self.create("/mqtt/virtuals", Name=name, AreaId="area", LayerId=name, KindId=kind,
                           PhysicalDeviceId=device_id)

    def log(self):
        return self.hub.log("sandrow")

    def wait_for_log(self, text, count=1):
        """Waits for a text among the lines since the last reload."""
        def found():
            return self.log().rpartition("(re)load all")[2].count(text) >= count

        self.process.wait_for(found, repr(text))

    def wait_for_readings(self, count):
        """Waits until kindrel has stored `count` readings, and gives all that it has."""
        wait_for(lambda: len(self.hub.readings()) >= count, f"{count} readings")
        return self.hub.readings()
