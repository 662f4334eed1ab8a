"""The chat and text-message kinds, through doverin and a proxy to stand-ins of their services."""

import base64
import datetime
import json
import os
from urllib.parse import parse_qs, urlsplit

import pytest

from support.actions import component
from support.web import form_parts

SLACK, LINE, WORKS = "slack.com", "api.line.me", "www.worksapis.com"
CHATWORK, TWILIO, TEAMS = "api.chatwork.com", "api.twilio.com", "teams.example"


def form(request):
    return {key: values[0] for key, values in parse_qs(request.body.decode()).items()}


class Slack:
    """A workspace of 450 channels, a user "jo" and a direct conversation with them."""

    def __init__(self):
        self.channels = [{"id": f"C{n}", "name": f"room{n}"} for n in range(450)]
        self.channels.append({"id": "D1", "name": "", "user": "U7"})
        self.members = [{"id": f"U{n}", "name": f"user{n}"} for n in range(7)]
        self.members.append({"id": "U7", "name": "jo"})
        self.uploads = {}
        self.upload_status = None

    def page(self, request, items, key):
        fields = form(request)
        start = int(fields.get("cursor", "0"))
        assert fields["limit"] == "200" and fields["token"] == "xoxb"
        assert ("cursor" in fields) == (start > 0)
        end = start + 200
        return 200, {"ok": True, key: items[start:end],
                     "response_metadata": {"next_cursor": str(end) if end < len(items) else ""}}

    def __call__(self, request):
        method = urlsplit(request.path).path.removeprefix("/api/")
        if method.startswith("upload/"):
            assert request.headers["Authorization"] == "Bearer xoxb"
            [(name, file_name, _, content)] = form_parts(request.headers["Content-Type"],
                                                         request.body)
            assert name == "file"
            self.uploads[method] = (file_name, content)
            return 200, "OK - 4"
        if method == "chat.postMessage":
            assert request.headers["Authorization"] == "Bearer xoxb"
            assert request.headers["Content-Type"] == "application/json; charset=utf-8"
            message = request.json()
            if message["channel"] == "missing":
                return 200, {"ok": False, "error": "channel_not_found"}
            return 200, {"ok": True, "message": message}
        if method == "conversations.list":
            kind = form(request)["types"]
            wanted = [c for c in self.channels if ("user" in c) == (kind == "im")]
            assert form(request)["exclude_archived"] == "true"
            return self.page(request, wanted, "channels")
        if method == "users.list":
            return self.page(request, self.members, "members")
        if method == "files.getUploadURLExternal":
            if self.upload_status:
                return self.upload_status
            fields = form(request)
            number = len(self.uploads) + 1
            return 200, {"ok": True, "file_id": f"F{number}",
                         "upload_url": f"https://{SLACK}/api/upload/v1/secret{number}",
                         "asked": fields}
        if method == "files.completeUploadExternal":
            return 200, {"ok": True, "completed": form(request)}
        return 404, {"ok": False, "error": "unknown_method"}


@pytest.fixture
def slack(services):
    services.services[SLACK] = Slack()
    return services.services[SLACK]


def test_slack_posts_messages(actions, services, slack):
    post = {"Channel": "C1", "Token": actions.encrypt("xoxb"), "Text": "hi"}
    assert actions.run("SlackPostMessage", post)["message"] == {"channel": "C1", "text": "hi"}
    sent = actions.run("SlackPostMessage", {**post, "MessageInputMode": "UsePayload"},
                       payload={"t": 1})
    assert sent["message"]["text"] == '{"t":1}'
    posted = len(services.of(SLACK))
    unwritable = component("SlackPostMessage", {**post, "MessageInputMode": "UsePayload"},
                           pre={"cv.Payload": "[NaN()]"})
    assert actions.fail([unwritable]).endswith(
        "invalid payload type: cannot be written as text: json: unsupported value: NaN")
    assert len(services.of(SLACK)) == posted
    assert actions.fail("SlackPostMessage", {**post, "Channel": "missing"}) == (
        "component: SlackPostMessage: Slack API response is not ok: channel_not_found")
    assert set(services.tunnels) == {f"{SLACK}:443"}


def test_slack_uploads_files_and_shares_them_by_channel_name(actions, services, slack):
    actions.write_data("out/b.csv", "2\n")
    actions.write_data("out/a.csv", "1\n")
    upload = {"Filename": "out/*.csv", "Token": actions.encrypt("xoxb"), "Channel": "#room420",
              "Title": "Day", "Comment": "done"}
    completed = actions.run("SlackFilesUpload2", upload)["completed"]

    assert [urlsplit(r.path).path for r in services.of(SLACK)] == [
        "/api/conversations.list"] * 3 + [
        "/api/files.getUploadURLExternal", "/api/upload/v1/secret1"] + [
        "/api/files.getUploadURLExternal", "/api/upload/v1/secret2",
        "/api/files.completeUploadExternal"]
    assert form(services.of(SLACK)[3]) == {"filename": "a.csv", "length": "2", "token": "xoxb"}
    assert slack.uploads == {"upload/v1/secret1": ("a.csv", b"1\n"),
                             "upload/v1/secret2": ("b.csv", b"2\n")}
    assert completed["channel_id"] == "C420" and completed["initial_comment"] == "done"
    assert "secret1" not in actions.log()
    assert json.loads(completed["files"]) == [{"id": "F1", "title": "Day"},
                                              {"id": "F2", "title": "Day"}]

    services.requests.clear()
    assert "channel_id" in actions.run("SlackFilesUpload2", {**upload, "Channel": "@jo"})[
        "completed"]
    paths = [urlsplit(r.path).path for r in services.of(SLACK)]
    assert paths[:2] == ["/api/users.list", "/api/conversations.list"]
    assert form(services.of(SLACK)[1])["types"] == "im"

    assert actions.fail("SlackFilesUpload2", {**upload, "Filename": "none/*.csv"}) == (
        'component: SlackFilesUpload2: files not found: "none/*.csv"')
    for answer, error in [((500, {"ok": False}), "http error status code: 500"),
                          ((500, "<html>down</html>"),
                           "failed to unmarshal to get getUploadURLExternal: ")]:
        slack.upload_status = answer
        assert error in actions.fail("SlackFilesUpload2", {**upload, "Channel": "C9"})


def test_line_pushes_and_broadcasts(actions, services):
    def line(request):
        message = request.json()
        assert request.headers["Authorization"] == "Bearer line-token"
        assert all(value not in ("", 0, None) for value in message["messages"][0].values())
        if message["messages"][0].get("text") == "bad":
            return 400, {"message": "The request body has 2 error(s)", "details": [
                {"message": "May not be empty", "property": "messages[0].text"},
                {"message": "Too long", "property": "to"}]}
        return 200, {}
    services.services[LINE] = line
    push = {"MessageType": "payload", "Token": actions.encrypt("line-token"), "RecipientID": "U1"}

    assert actions.run("LINEPush", push, payload={"a": 1}) == {"a": 1}
    assert services.of(LINE)[-1].json() == {
        "to": "U1", "messages": [{"type": "text", "text": '{"a":1}'}]}
    image = {**push, "MessageType": "image", "SendToAll": True,
             "OriginalContentUrl": "https://img.example/p.jpg?b=2&a=1",
             "PreviewImageUrl": "https://img.example/s.jpg"}
    actions.run("LINEPush", image)
    sent = services.of(LINE)[-1]
    assert sent.path == "/v2/bot/message/broadcast"
    assert sent.json() == {"messages": [{
        "type": "image", "originalContentUrl": "https://img.example/p.jpg?a=1&b=2",
        "previewImageUrl": "https://img.example/s.jpg"}]}

    for changes, error in [
        ({"MessageType": "audio", "OriginalContentUrl": "https://a.example/a.m4a",
          "Duration": -5}, "'Duration' must be a positive value"),
        ({"MessageType": "video", "OriginalContentUrl": "https://v.example/v.mp4?a=1&b=%ZZ",
          "PreviewImageUrl": "https://v.example/s.jpg"}, 'invalid URL escape "%ZZ"'),
        ({"MessageType": "text", "Text": "bad"},
         "http error status code: 400: The request body has 2 error(s):\n"
         "error 1:'messages[0].text' May not be empty\nerror 2:'to' Too long"),
    ]:
        assert actions.fail("LINEPush", {**push, **changes}).endswith(error)
    assert actions.fail("LINEPush", push, payload="").endswith("no payload")


def test_line_works_sends_each_message_in_order(actions, services):
    def works(request):
        assert request.headers["Authorization"] == "Bearer works-token"
        if request.path.endswith("/attachments"):
            number = len([r for r in services.of(WORKS) if r.path.endswith("/attachments")])
            return 200, {"fileId": f"file{number}",
                         "uploadUrl": f"https://{WORKS}/upload/secret{number}"}
        if request.path.startswith("/upload/"):
            [(name, _, _, content)] = form_parts(request.headers["Content-Type"], request.body)
            assert (name, content) == ("Filedata", b"picture")
            return 200, {}
        return 201, {}
    services.services[WORKS] = works
    actions.write_data("p.png", "picture")
    expiry = (datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(hours=1))
    bot = {"BotID": "b#1", "ToID": "guest#EXT#", "ToIDType": "ChannelID", "Message": "hi",
           "PackageID": "1", "StickerID": "2", "ImageFile": "p.png", "Filename": "p.png",
           "OAuth2AccessToken": actions.encrypt("works-token"), "OAuth2Expiry": expiry.isoformat(),
           "OAuth2TokenURL": f"https://{WORKS}/token", "OAuth2ClientID": "c"}
    assert actions.run("LINEWORKS2", bot, payload="kept") == "kept"

    messages = "/v1.0/bots/b%231/channels/guest%23EXT%23/messages"
    assert [(r.path, r.json()["content"] if r.path == messages else None)
            for r in services.of(WORKS)] == [
        (messages, {"type": "text", "text": "hi"}),
        (messages, {"type": "sticker", "packageId": "1", "stickerId": "2"}),
        ("/v1.0/bots/b%231/attachments", None), ("/upload/secret1", None),
        (messages, {"type": "image", "fileId": "file1"}),
        ("/v1.0/bots/b%231/attachments", None), ("/upload/secret2", None),
        (messages, {"type": "file", "fileId": "file2"})]

    services.requests.clear()
    actions.run("LINEWORKS2", {**bot, "ToIDType": "other", "StickerID": "", "ImageFile": "",
                               "Filename": ""})
    assert [r.path for r in services.of(WORKS)] == ["/v1.0/bots/b%231/users/guest%23EXT%23/messages"]


def test_chatwork_posts_texts_and_files(actions, services):
    answers = []
    services.services[CHATWORK] = lambda request: answers.pop(0) if answers else (200, {"id": 1})
    actions.write_data("r.txt", "report")
    room = {"RoomID": "42", "Token": actions.encrypt("cw"), "Text": "see"}

    assert actions.run("Chatwork", room) == {"id": 1}
    sent = services.of(CHATWORK)[-1]
    assert (sent.path, sent.headers["x-chatworktoken"], form(sent)) == (
        "/v2/rooms/42/messages", "cw", {"body": "see", "self_unread": "1"})
    actions.run("Chatwork", {**room, "Filename": "r.txt"})
    sent = services.of(CHATWORK)[-1]
    assert sent.path == "/v2/rooms/42/files"
    assert form_parts(sent.headers["Content-Type"], sent.body) == [
        ("message", None, None, b"see"), ("file", "r.txt", "application/octet-stream", b"report")]

    assert actions.fail("Chatwork", {**room, "Text": ""}).endswith(
        'property "Text" and "Filename" value must not be both empty')
    answers[:] = [(403, {"errors": ["whatever"]}), (429, {"errors": ["slow", "down"]})]
    assert actions.fail("Chatwork", room).endswith("http error status code: 403: wrong RoomID")
    assert actions.fail("Chatwork", room).endswith("http error status code: 429: slow down")

    os.mkfifo(actions.data("pipe"))
    for name in ["pipe", "/dev/zero"]:
        assert "failed to open: open " in actions.fail("Chatwork", {**room, "Filename": name}), name


def test_twilio_and_teams(actions, services):
    answers = []
    services.services[TWILIO] = lambda request: answers.pop(0) if answers else (201, {"sid": "S"})
    sms = {"To": "+1", "From": "+2", "AccountSID": "AC1", "AuthToken": actions.encrypt("tw"), "Message": "hi"}
    assert actions.run("TwilioSMS", sms) == {"sid": "S"}
    sent = services.of(TWILIO)[-1]
    assert sent.path == "/2010-04-01/Accounts/AC1/Messages.json"
    assert sent.headers["Authorization"] == "Basic " + base64.b64encode(b"AC1:tw").decode()
    assert form(sent) == {"Body": "hi", "From": "+2", "To": "+1"}
    answers[:] = [(400, {"message": "bad number"}), (400, {})]
    assert actions.fail("TwilioSMS", sms).endswith("http error status code: 400: bad number")
    assert actions.fail("TwilioSMS", sms).endswith("http error status code: 400: ")
    assert actions.fail("TwilioSMS", {**sms, "MessageInputMode": "UsePayload"},
                        payload="").endswith("no payload")

    replies = []
    services.services[TEAMS] = lambda request: replies.pop(0)
    hook = {"IncomingWebhookURL": f"https://{TEAMS}/webhook/secret", "Message": "hello"}
    replies[:] = [(200, "1"), (200, "Bad payload"), (500, "")]
    assert actions.run("MSTeamsSendMessage", hook, payload=[1]) == [1]
    sent = services.of(TEAMS)[-1]
    assert (sent.json(), sent.headers["User-Agent"]) == ({"Text": "hello"}, "velmor/4")
    assert actions.fail("MSTeamsSendMessage", hook).endswith(
        "couldn't proces it. Returned error was: Bad payload")
    error = actions.fail("MSTeamsSendMessage", hook)
    assert error.endswith("Failed to send Microsoft Teams Send Message request: status code : 500")


def test_a_redirect_takes_no_token_elsewhere_and_no_message_into_a_get(actions, services):
    elsewhere = "elsewhere.example"
    services.services[elsewhere] = lambda request: (200, {"id": 1} if request.method == "POST" else "1")
    kinds = [
        (CHATWORK, "Chatwork", {"RoomID": "42", "Token": actions.encrypt("cw"), "Text": "see"}),
        (TWILIO, "TwilioSMS", {"To": "+1", "From": "+2", "AccountSID": "AC1",
                               "AuthToken": actions.encrypt("tw"), "Message": "hi"}),
        (TEAMS, "MSTeamsSendMessage", {"IncomingWebhookURL": f"https://{TEAMS}/hook", "Message": "hi"}),
        (SLACK, "SlackPostMessage", {"Channel": "C1", "Token": actions.encrypt("xoxb"), "Text": "hi"}),
        (LINE, "LINEPush", {"MessageType": "text", "Text": "hi", "Token": actions.encrypt("line"),
                            "RecipientID": "U1"}),
        (WORKS, "LINEWORKS2", {"BotID": "b", "ToID": "u", "Message": "hi",
                               "OAuth2AccessToken": actions.encrypt("works"),
                               "OAuth2Expiry": "2999-01-01T00:00:00Z",
                               "OAuth2TokenURL": f"https://{WORKS}/token", "OAuth2ClientID": "c"}),
    ]
    for host, kind, properties in kinds:
        for location in [f"https://{elsewhere}/take", "/moved"]:
            # A page that answers a GET as the service answers a post, which a GET never is.
            services.services[host] = lambda request, to=location: (
                (200, "1" if request.path == "/moved" and kind == "MSTeamsSendMessage" else {"id": 2})
                if request.method == "GET" else (302 if to == "/moved" else 307, "", {"Location": to}))
            assert "refused a redirect" in actions.fail(kind, properties), (kind, location)
    assert services.of(elsewhere) == []


def test_slack_and_line_works_refuse_pipes_plain_uploads_and_endless_listings(actions, services, slack):
    # A pipe where a file to upload is expected is refused at once, not waited on for a writer.
    actions.write_data("pipe/.keep", "")
    os.mkfifo(actions.data("pipe/p.csv"))
    token = actions.encrypt("xoxb")
    upload = {"Filename": "pipe/*.csv", "Token": token, "Channel": "C9", "Timeout": 5000}
    assert "failed to open: open " in actions.fail("SlackFilesUpload2", upload)
    assert actions.fail("SlackFilesUpload2", upload).endswith("p.csv: not a regular file")

    services.services[WORKS] = lambda request: (201, {})
    expiry = datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(hours=1)
    bot = {"BotID": "b", "ToID": "u", "ImageFile": "pipe/p.csv", "Timeout": 5000,
           "OAuth2AccessToken": actions.encrypt("works-token"), "OAuth2Expiry": expiry.isoformat(),
           "OAuth2TokenURL": f"https://{WORKS}/token", "OAuth2ClientID": "c"}
    assert actions.fail("LINEWORKS2", bot).endswith("p.csv: not a regular file")
    assert services.of(WORKS) == []

    # An upload address of plain HTTP would carry the token in the clear, and is not used.
    plain = "http://127.0.0.1:9/upload"
    services.services[WORKS] = lambda request: (200, {"fileId": "f", "uploadUrl": plain})
    actions.write_data("a.csv", "1")
    assert actions.fail("LINEWORKS2", {**bot, "ImageFile": "a.csv"}).endswith(
        "invalid uploadUrl: the upload address is not HTTPS")
    slack.upload_status = 200, {"ok": True, "file_id": "F1", "upload_url": plain}
    assert actions.fail("SlackFilesUpload2", {**upload, "Filename": "a.csv"}).endswith(
        "invalid response to get getUploadURLExternal: the upload address is not HTTPS")

    # A workspace whose cursors lead back to a page already read ends the lookup.
    def looping(request):
        cursor = form(request).get("cursor", "")
        return 200, {"ok": True, "channels": [], "members": [],
                     "response_metadata": {"next_cursor": "B" if cursor == "A" else "A"}}
    services.services[SLACK] = looping
    for channel, listing in [("#none", "ConversationsList"), ("@nobody", "UsersList")]:
        assert actions.fail("SlackFilesUpload2", {**upload, "Channel": channel}).endswith(
            f"failed to page through {listing}: the next page is one already read")
