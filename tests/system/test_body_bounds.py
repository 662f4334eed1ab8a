"""Every route of the daemons, sent a request body past its bound: once declared, which is refused
with 413 before any of it is sent, and once chunked and far longer, which the daemon stops reading
at the bound. The routes and their bounds are the daemons' own tables (see support/walk.py), so
that a route added later is tried too. Last, many clients at once each send a body at the bound,
and the daemon's memory grows by far less than their sum."""

import base64
import contextlib
import json
import socket
import ssl
import subprocess
import threading
from concurrent.futures import ThreadPoolExecutor

import pytest

from support.daemons import ferrodin, lumbrack, tollick, wembrel
from support.host import StandInHost
from support.hub import memory_factor
from support.lumbrack import listening_gate, lpr_event
from support.mqtt import MqttManager
from support.namespace import isolated
from support.walk import concrete, route_table
from support.web import WebServer

MIB = 1 << 20
# The data kind of a server's common events.
# The server's bound, which most routes keep.
DEFAULT_BOUND = 8 * MIB
# What the loopback's buffers and the server's reads ahead may hold beyond the bound.
SLACK = 16 * MIB
# How far past the bound a chunked body goes on, unless the daemon has stopped it.
BEYOND = 32 * MIB
PIECE = b"x" * MIB


@contextlib.contextmanager
def marbeck(hub):
    yield hub.start("marbeck")


# The path of a webhook endpoint, which must be long enough for one.
WEBHOOK = "walkhook"


@contextlib.contextmanager
def sandrow(hub):
    manager = MqttManager(hub)
    # A webhook endpoint without a password where the walk sends its route, so that its bodies are
    # read and decoded.
    manager.create("/webhook/endpoints", CustomPath=WEBHOOK, PayloadFormat="json")
    yield manager.process


@contextlib.contextmanager
def resolan(hub):
    yield hub.start("resolan")


@contextlib.contextmanager
def pellory(hub):
    yield hub.start("pellory")


DAEMONS = {"marbeck": marbeck, "lumbrack": lumbrack, "sandrow": sandrow, "ferrodin": ferrodin,
           "resolan": resolan, "tollick": tollick, "wembrel": wembrel}
# The routes whose job is to stop the daemon.
LEAVE_OUT = {"/server/stop"}


def certificate(hub, daemon):
    return hub.coordinator_certificate if daemon == "resolan" else hub.certificate


def declared(hub, daemon, method, path, size):
    """Sends only the head of a request whose body would be `size` bytes long, and gives the status
    and the text of the reply, which must come without the body."""
    context = ssl.create_default_context(cafile=str(certificate(hub, daemon)))
    with socket.create_connection(("127.0.0.1", hub.ports[daemon]), timeout=10) as plain:
        with context.wrap_socket(plain, server_hostname="127.0.0.1") as stream:
            stream.sendall(f"{method} {path} HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                           f"Content-Type: application/json\r\nContent-Length: {size}\r\n"
                           "\r\n".encode())
            reply = b""
            while b"\r\n\r\n" not in reply or not reply.endswith((b"\n", b"}", b'"')):
                try:
                    piece = stream.recv(65536)
                except (TimeoutError, ssl.SSLError, ConnectionError):
                    break
                if not piece:
                    break
                reply += piece
    head, _, body = reply.partition(b"\r\n\r\n")
    status = int(head.split(b" ")[1]) if head.startswith(b"HTTP/1.1 ") else 0
    return status, body.decode(errors="replace")


def streamed(hub, daemon, method, path, size):
    """Sends a chunked JSON text of `size` bytes, as long as the daemon reads it, and gives the
    status of the reply and how much was sent."""
    command = ["curl", "-sS", "--cacert", str(certificate(hub, daemon)), "-X", method, "-T", "-",
               "-H", "Content-Type: application/json", "-H", "Expect:", "-o", "/dev/null",
               "-w", "%{http_code} %{size_upload}", "--max-time", "30",
               f"{hub.url(daemon)}{path}"]
    curl = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL)

    def feed():
        with contextlib.suppress(BrokenPipeError, OSError):
            curl.stdin.write(b'{"Name":"')
            for _ in range(size // MIB):
                curl.stdin.write(PIECE)
            curl.stdin.close()

    feeder = threading.Thread(target=feed)
    feeder.start()
    output = curl.stdout.read()
    curl.wait(60)
    feeder.join()
    status, sent = output.decode().split()
    return int(status), int(sent)


def body_routes(hub, daemon):
    """Each method of each route, with its bound: a route without one of its own has the
    server's."""
    for route in route_table(hub, daemon):
        if route["path"] in LEAVE_OUT:
            continue
        for method in [m for m in route["methods"] if m != "HEAD"] or ["POST"]:
            yield method, concrete(route["path"]), route.get("maxBodySize", DEFAULT_BOUND)


@pytest.mark.parametrize("daemon", DAEMONS)
def test_no_route_reads_a_body_past_its_bound(hub, daemon):
    refuses_every_body_past_its_bound(hub, daemon, DAEMONS[daemon])


# Its folder camera looks for the network's interfaces, which only a network of its own has.
@isolated
def test_no_route_of_the_video_manager_reads_a_body_past_its_bound(hub):
    refuses_every_body_past_its_bound(hub, "pellory", pellory)


def refuses_every_body_past_its_bound(hub, daemon, start):
    hub.env.update(StandInHost(hub.root).environment())
    routes = list(body_routes(hub, daemon))
    with start(hub) as process:
        before = process.peak_megabytes()
        faults = []
        for method, path, bound in routes:
            # A daemon that waits for each body costs seconds a route: a few such are enough.
            if len(faults) >= 6:
                break
            status, text = declared(hub, daemon, method, path, bound + 1)
            # What asks for a login first refuses before the body counts, and a page ignores it.
            refused = status == 413 and "too large" in text.lower()
            if not (refused or status in (401, 403) or (method == "GET" and status == 200)):
                faults.append(f"{method} {path} declared past {bound}: {status} {text[:100]!r}")
            status, sent = streamed(hub, daemon, method, path, bound + BEYOND)
            # A route that does not read the body may answer before it ends, and the client
            # goes on sending what the server throws away.
            if status == 0 or (status >= 400 and sent > bound + SLACK):
                faults.append(f"{method} {path} chunked past {bound}: {status} after {sent}")
        assert process.running()
        grown = process.peak_megabytes() - before
        assert not faults, "\n".join(faults)
        # One body at the bound at a time, as it grows and is decoded.
        assert grown < (3 * DEFAULT_BOUND / MIB + 64) * memory_factor()


def test_many_bodies_at_once_cost_the_daemon_less_than_their_sum(hub):
    clients = 32
    with marbeck(hub) as process:
        before = process.peak_megabytes()
        bound = next(b for m, p, b in body_routes(hub, "marbeck") if p == "/api/layout/areas")
        with ThreadPoolExecutor(clients) as pool:
            replies = list(pool.map(
                lambda _: streamed(hub, "marbeck", "POST", "/api/layout/areas", bound + MIB),
                range(clients)))
        assert all(status in (413, 503) for status, _ in replies), replies
        # Each has sent its bound's worth, which together is twice what the bodies may hold.
        assert (process.peak_megabytes() - before) < 170 * memory_factor()
        assert process.running()


def test_many_logged_bodies_at_once_cost_resolan_less_than_their_sum(hub):
    """In its default run mode resolan logs the JSON bodies of its requests, any path's, before a
    route or a login looks at them: 32 clients each sending 6 MiB at once took it from 23 to
    311 MiB, 128 of them to 1.6 GB."""
    clients = 32
    body = b'{"userName": "a", "password": "b", "x": "' + b"y" * (6 * MIB) + b'"}'
    with resolan(hub) as process:
        before = process.peak_megabytes()
        with ThreadPoolExecutor(clients) as pool:
            statuses = list(pool.map(
                lambda _: posted(hub, "resolan", "POST", "/api/webLogin", body), range(clients)))
        assert set(statuses) <= {200, 400, 503}, statuses
        assert (process.peak_megabytes() - before) < 170 * memory_factor()
        assert process.running()


# What a daemon may hold while four bodies at a route's bound are decoded at once.
DECODING_CEILING_MB = 400
# Of the routes that read a body without a login first, how many each daemon is sent the bodies of,
# those of the largest bounds first, so that the test stays within seconds.
DECODED_ROUTES = 10
# The largest bound of a route that decodes what it reads; a relay's larger bound is that of a body
# passed on as it comes.
LARGEST_DECODED = 32 * MIB


def costly(size, member=False):
    """A JSON text of about `size` bytes whose every three bytes are an empty array, the shape that
    cost the decoder most for its size: a list, which no route takes for a record, so that none acts
    on it, or with `member` an object that holds it."""
    count = max(1, (size - 8) // 3)
    items = b"[]," * (count - 1) + b"[]"
    return b'{"x":[' + items + b"]}" if member else b"[" + items + b"]"


def shapes(size):
    """The bodies of about `size` bytes of the shapes that have cost most for their size, by name:
    empty arrays and empty records, each a Value or a record of a list; a text of characters that
    grow sixfold when they are written as JSON again; an object of many short keys."""
    count = max(1, (size - 8) // 3)
    yield "empty arrays", costly(size, member=True)
    yield "empty records", b"[" + b"{}," * (count - 1) + b"{}]"
    yield "characters that escape", b'{"Name":"' + b"<" * (size - 12) + b'"}'
    keys = (size - 2) // 12
    yield "many keys", b"{" + b",".join(b'"%08x":0' % key for key in range(keys)) + b"}"


def clear(status, text):
    """Whether a reply says plainly what became of its request: an answer, or a refusal that names
    its cause (a failure of a route's own, in its error record, included), as opposed to a broken
    connection or a failure that says nothing."""
    if status == 0:
        return False
    if status in (413, 503, 507):
        return bool(text.strip())
    if status < 500:
        return True
    try:
        record = json.loads(text)
    except ValueError:
        return False
    return isinstance(record, dict) and any(record.get(key) for key in ("error", "Message"))


def answered(hub, daemon, method, path, body):
    """The status and the text of the reply to a request with the whole of `body`; the status is 0
    when the daemon ended the connection before it answered."""
    command = ["curl", "-sS", "--cacert", str(certificate(hub, daemon)), "-X", method,
               "--data-binary", "@-", "-H", "Content-Type: application/json", "-H", "Expect:",
               "-w", "\n%{http_code}", "--max-time", "60", f"{hub.url(daemon)}{path}"]
    done = subprocess.run(command, input=body, capture_output=True, timeout=90)
    text, _, status = done.stdout.decode(errors="replace").rpartition("\n")
    return int(status or "0"), text


def posted(hub, daemon, method, path, body):
    """The status of a request with the whole of `body`, or 0 when the daemon ended the connection
    before it answered."""
    return answered(hub, daemon, method, path, body)[0]


def decoding_routes(hub, daemon):
    """The routes that take a JSON body and read it without a login, with their bounds, up to
    DECODED_ROUTES of them, the largest bounds first."""
    chosen = []
    routes = sorted(body_routes(hub, daemon), key=lambda route: -route[2])
    for method, path, bound in routes:
        if method not in ("POST", "PUT", "PATCH") or len(chosen) >= DECODED_ROUTES:
            continue
        if path == "/webhook/urls/walk":
            path = f"/webhook/urls/{WEBHOOK}"
        # A text cut short is refused before anything is done, by a route that reads it.
        if posted(hub, daemon, method, path, b"{") not in (401, 403):
            chosen.append((method, path, min(bound, LARGEST_DECODED)))
    return chosen


@pytest.mark.parametrize("daemon", DAEMONS)
def test_four_costly_bodies_at_once_cost_the_daemon_a_bounded_amount(hub, daemon):
    """An 8 MiB body of empty arrays took kindrel to 412 MB, eight of them 2.66 GB, and eight arrays
    of zeros to the login of resolan 1,519 MB: the decoder's cost is now a bounded multiple of the
    text, few large documents are decoded at once, and what a body becomes once decoded counts
    among the bodies that the server holds. A list of 4 MB of empty records, read into records
    rather than Values, took marbeck from 22 to 260 MB and was answered 200. Each route is sent
    each costly shape at its own bound, 32 MiB for the events of lumbrack, four at once: the large
    decodes of a process share a room that none may pass, and what all requests hold together
    stays within the process's room for them."""
    hub.env.update(StandInHost(hub.root).environment())
    with DAEMONS[daemon](hub) as process:
        routes = decoding_routes(hub, daemon)
        bodies = {}
        unclear = []
        with ThreadPoolExecutor(4) as pool:
            for index, (method, path, bound) in enumerate(routes):
                made = bodies.setdefault(bound, list(shapes(bound)))
                # Each route takes two of the shapes in turn, so that every shape meets every
                # kind of route and the test stays within seconds.
                for shape, body in (made[index % len(made)], made[(index + 1) % len(made)]):
                    replies = list(pool.map(
                        lambda _, m=method, p=path, b=body: answered(hub, daemon, m, p, b),
                        range(4)))
                    unclear += [f"{method} {path} ({shape}): {status} {text[:100]!r}"
                                for status, text in replies if not clear(status, text)]
        assert process.running()
        assert not unclear, "\n".join(unclear)
        assert process.peak_megabytes() < DECODING_CEILING_MB * memory_factor(), routes


@pytest.mark.parametrize("daemon, method, path, status", [
    ("sandrow", "POST", "/mqtt/certificates", 201)])
def test_a_record_of_characters_that_escape_costs_the_daemon_a_few_times_its_size(
        hub, daemon, method, path, status):
    """A record of 8 MiB of characters that JSON escapes is answered as a text six times its size.
    A certificate of them took sandrow up by 210 MB, as it was also stored and sealed at that size,
    and four at once by 290 MB, each answered 201 with 50 MB: the answers were counted in no room.
    (Four such names of a Bluetooth device took wembrel up by 296 MB; its names are now refused
    past 512 bytes.)"""
    body = dict(shapes(DEFAULT_BOUND))["characters that escape"]
    with DAEMONS[daemon](hub) as process:
        before = process.peak_megabytes()
        answer = answered(hub, daemon, method, path, body)
        assert answer[0] == status and answer[1].count("\\u003c") == body.count(b"<")
        alone = process.peak_megabytes() - before
        with ThreadPoolExecutor(4) as pool:
            replies = list(pool.map(lambda _: answered(hub, daemon, method, path, body), range(4)))
        assert all(clear(*reply) for reply in replies)
        assert process.running()
        assert alone < 150 * memory_factor()
        assert process.peak_megabytes() - before < 200 * memory_factor()


@pytest.mark.parametrize("shape", [name for name, _ in shapes(16)])
def test_costly_listings_of_the_device_managers_cost_the_control_manager_a_bounded_amount(
        hub, shape):
    """The control manager asks every device manager for its bindings whenever it shows a layer:
    each answers a listing of one of the costly shapes at the bound of a peer's reply, and four
    listings at once of all bindings hold no more than a listing's worth each: each is answered, or
    refused as the room of all requests fills."""
    body = dict(shapes(8 * MIB))[shape]
    answer = (lambda request: (200, body))
    stand_ins = [WebServer(answer, hub.ports[name], (hub.certificate, hub.key))
                 for name in ("tollick", "pellory", "wembrel", "lumbrack", "sandrow")]
    with contextlib.ExitStack() as stack:
        for stand_in in stand_ins:
            stack.enter_context(stand_in)
        with marbeck(hub) as process:
            api = hub.api("marbeck")
            with ThreadPoolExecutor(4) as pool:
                replies = list(pool.map(
                    lambda _: api.get("/api/layout/areas/-/layers/-/virtualDevices"), range(4)))
            # The room of all requests may shed some of them, and says so.
            assert all(reply.status_code == 200 or (reply.status_code, reply.text) == (
                503, "short of memory for requests\n") for reply in replies), \
                [(reply.status_code, reply.text[:200]) for reply in replies]
            assert process.running()
            assert process.peak_megabytes() < DECODING_CEILING_MB * memory_factor()


def test_an_event_at_the_bound_of_its_route_is_read(hub):
    """A server's event whose pictures make it nearly 32 MiB, the bound of its route, costs about
    its size to decode, and is taken as any other."""
    with lumbrack(hub):
        api = hub.api("lumbrack")
        listening_gate(api)
        bound = next(b for m, p, b in body_routes(hub, "lumbrack") if p == "/ivar/event")
        assert bound == 32 * MIB
        # The event carries its picture four times, as base64.
        picture = base64.b64encode(b"\xff" * ((bound - MIB) * 3 // 16)).decode()
        body = json.dumps(lpr_event("ivar-1", 1, picture)).encode()
        assert bound - 2 * MIB < len(body) <= bound
        assert posted(hub, "lumbrack", "POST", "/ivar/event", body) == 200


def test_four_costly_readings_at_once_cost_the_trigger_manager_a_bounded_amount(hub):
    process = hub.start("kindrel")
    zeros = b"[" + b"0," * (DEFAULT_BOUND // 2 - 2) + b"0]"
    for shape in (costly(DEFAULT_BOUND, member=True), zeros):
        with ThreadPoolExecutor(4) as pool:
            statuses = list(pool.map(
                lambda _: posted(hub, "kindrel", "POST", "/datareadings", shape), range(4)))
        assert all(status in (400, 413, 503) for status in statuses), statuses
    assert process.running()
    assert process.peak_megabytes() < DECODING_CEILING_MB * memory_factor()
