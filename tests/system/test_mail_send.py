"""The component MailSend, through doverin against a real SMTP server."""

import socket

import pytest

from support.actions import component
from support.process import free_port
from support.smtp import SmtpServer

FAILURE = "component: MailSend: "


@pytest.fixture
def server(hub):
    """Offers STARTTLS, with a certificate that doverin trusts."""
    hub.env["SSL_CERT_FILE"] = str(hub.certificate)
    with SmtpServer(tls=(hub.certificate, hub.key)) as smtp:
        yield smtp


def mail(server, **properties):
    """The component, as the two leading arguments of a run."""
    return "MailSend", {"Host": "localhost", "Port": server.port, "From": "hub@example.com",
                        "To": "ann@example.com", "Subject": "Hot", **properties}


def test_a_plain_mail_reaches_every_recipient(actions, server):
    text = ".\n..two dots \n" + "é" * 100 + "\n"
    out = actions.out(*mail(server, From='"Hub, the" <hub@example.com>',
                            To='"Doe, Jo" <jo@example.com>, ann@example.com', Cc="c@example.com",
                            Bcc="jörg@example.com", Subject="Hot\r\nBcc: x@example.com"),
                      payload=text, variables={"Dropped": 1})
    assert out == {"Payload": text}

    [sent] = server.mails
    assert sent.encrypted and sent.sender == "hub@example.com" and not server.logins
    assert sent.recipients == ["jo@example.com", "ann@example.com", "c@example.com", "jörg@example.com"]
    message = sent.message
    assert message.keys() == ["MIME-Version", "Date", "From", "To", "Cc", "Subject", "Content-Type",
                              "Content-Transfer-Encoding"]
    assert [address.display_name for address in message["To"].addresses] == ["Doe, Jo", ""]
    assert message["Date"].datetime.tzinfo
    assert message.get_content() == text.replace("\n", "\r\n")


def test_html_attachments_and_names_beyond_ascii(actions, server):
    picture = bytes(range(256)) * 500
    actions.write_data("温度の記録.png", picture)
    actions.write_data("say \\ hi, 'a;b'.dat", b"")
    html = '<h1>温度</h1><p>See <a href="https://example.com/">this</a></p>'
    subject = "温度が高すぎます " * 8 + "!"
    actions.run(*mail(server, From="ハブ <hub@example.com>", Subject=subject, IsHTML=True,
                      Attachments="*.png;*.none:missing.txt:*.dat"), payload=html)

    [sent] = server.mails
    assert sent.raw.isascii()
    message = sent.message
    assert (message["From"].addresses[0].display_name, message["Subject"]) == ("ハブ", subject)
    assert [part.get_content_type() for part in message.walk()] == [
        "multipart/mixed", "multipart/alternative", "text/plain", "text/html", "image/png",
        "application/octet-stream"]
    assert not any(part.defects for part in message.walk())
    assert message.get_body(["html"]).get_content() == html
    assert message.get_body(["plain"]).get_content() == "温度\r\n\r\nSee this (https://example.com/)"
    assert [(part.get_filename(), part.get_content()) for part in message.iter_attachments()] == [
        ("温度の記録.png", picture), ("say \\ hi, 'a;b'.dat", b"")]


def test_the_other_layouts(actions, server):
    for properties, types in [
        ({"IsHTML": True}, ["multipart/alternative", "text/plain", "text/html"]),
        ({"Attachments": "*.none"}, ["multipart/mixed", "text/plain"]),
    ]:
        actions.run(*mail(server, **properties), payload={"a": "<"})
        parts = list(server.mails[-1].message.walk())
        assert [part.get_content_type() for part in parts] == types
        assert parts[-1].get_content() == '{"a":"<"}'


def test_logins(actions, server):
    secret = actions.encrypt("sesame")
    password = {"Username": "ann", "Password": secret}
    token = {"AuthType": "OAuth2", "Username": "ann", "OAuth2AccessToken": secret,
             "OAuth2TokenType": "bearer"}
    for offered, properties, logins in [
        ("CRAM-MD5 LOGIN PLAIN", password, [("LOGIN", "ann", "sesame")]),
        ("PLAIN LOGIN", password, [("PLAIN", "ann", "sesame")]),
        ("", password, []),
        ("XOAUTH2", token, [("XOAUTH2", "user=ann", "auth=Bearer sesame")]),
        ("XOAUTH2", {**token, "AuthSplit": True}, [("XOAUTH2 split", "user=ann", "auth=Bearer sesame")]),
    ]:
        server.mechanisms, server.logins = offered, []
        actions.run(*mail(server, **properties))
        assert server.logins == logins
    assert len(server.mails) == 5

    server.mechanisms = "CRAM-MD5"
    assert "doesn't support both PLAIN type AUTH" in actions.fail(*mail(server, **password))
    with SmtpServer() as in_clear:
        assert "unencrypted connection" in actions.fail(*mail(in_clear, **token))
        actions.run(*mail(in_clear))
        assert [sent.encrypted for sent in in_clear.mails] == [False]
    # A password leaves this host only encrypted, whichever way of login the server offers.
    for offered in "LOGIN", "PLAIN":
        with SmtpServer(mechanisms=offered, address="127.0.0.2") as elsewhere:
            failed = actions.fail(*mail(elsewhere, Host="127.0.0.2", **password))
            assert "unencrypted connection" in failed and elsewhere.logins == [], offered
    assert "sesame" not in actions.log()


def test_a_failure_delivers_nothing(actions, server):
    actions.write_data("a.txt", "x" * 100000)
    actions.data("b.txt").mkdir()
    for properties, error in [
        ({"Subject": ""}, 'property "Subject": '),
        ({"To": "ann"}, "failed to parse To property: "),
        ({"To": "Nobody:;"}, "invalid To property"),
        ({"Bcc": "<"}, "failed to parse Bcc property: "),
        ({"From": "a@example.com, b@example.com"}, "failed to parse From property: "),
        ({"Cc": "nobody@example.com"}, "failed to send mail: 550 no such user"),
        ({"Username": "ann", "Password": actions.encrypt("wrong")}, "failed to send mail: 535 "),
        ({"Attachments": "["}, "failed to send mail: syntax error in pattern"),
        ({"Attachments": "*.txt"}, "failed to send mail: open "),
        ({"Port": free_port()}, "failed to send mail: "),
    ]:
        assert actions.fail(*mail(server, **properties)).startswith(FAILURE + error), properties
    assert not server.mails


def test_an_untrusted_server_gets_nothing_in_the_clear(hub, actions):
    with SmtpServer(tls=(hub.certificate, hub.key)) as server:
        assert "certificate" in actions.fail(*mail(server, Username="ann"))
        assert not server.mails and not server.logins


def test_a_silent_server_holds_a_run_only_until_its_time_limit(actions, server):
    with socket.create_server(("127.0.0.1", 0)) as silent:
        send = component(*mail(server, Port=silent.getsockname()[1]))
        request = {"actiondef": {"Timeout": 100, "Components": [send]}}
        assert "deadline exceeded" in actions.api.post("/action", json=request).json()["err"]
