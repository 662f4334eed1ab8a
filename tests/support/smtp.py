"""A real SMTP server (aiosmtpd) that keeps the mails and logins it gets."""

import base64
import dataclasses
import email
import email.policy
import hmac
import logging
import secrets
import ssl

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import MISSING, SMTP, AuthResult

from support.process import PATIENCE, free_port

logging.getLogger("mail.log").setLevel(logging.CRITICAL)


@dataclasses.dataclass
class Mail:
    sender: str
    recipients: list
    raw: bytes
    encrypted: bool

    @property
    def message(self):
        return email.message_from_bytes(self.raw, policy=email.policy.default)


class _Session(SMTP):
    # The prompts that providers use.
    AuthLoginUsernameChallenge = "Username:"
    AuthLoginPasswordChallenge = "Password:"


class SmtpServer(Controller):
    """Serves as a context manager, and refuses every recipient called "nobody".

    `tls` is a pair of certificate and key files, for STARTTLS or, when `implicit`, from the start.
    `mechanisms` is what it offers, in that order; a login must have `password`. `address` is the
    loopback address that it listens on, another than 127.0.0.1 for a server of another host. A client trusts a
    hub's certificate with `hub.env["SSL_CERT_FILE"] = str(hub.certificate)`.
    """

    def __init__(self, tls=None, mechanisms="LOGIN PLAIN", password="sesame", implicit=False,
                 address="127.0.0.1"):
        self.mechanisms = mechanisms
        self.password = password
        self.mails = []
        self.logins = []  # (mechanism, user name, secret)
        self._tls = None
        if tls:
            self._tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            self._tls.load_cert_chain(*tls)
        super().__init__(self, hostname=address, port=free_port(), ready_timeout=PATIENCE,
                         ssl_context=self._tls if implicit else None)

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *_):
        self.stop()

    def factory(self):
        return _Session(self, hostname="mail.test", enable_SMTPUTF8=True, auth_require_tls=False,
                        tls_context=None if self.ssl_context else self._tls,
                        authenticator=self._authenticate)

    def _authenticate(self, _server, _session, _envelope, mechanism, login):
        self.logins.append((mechanism, login.login.decode(), login.password.decode()))
        return AuthResult(success=login.password.decode() == self.password, handled=False)

    async def auth_CRAM__MD5(self, server, _words):
        challenge = f"<{secrets.token_hex(8)}@mail.test>".encode()
        response = await server.challenge_auth(challenge)
        if response is MISSING:
            return AuthResult(success=False, handled=True)
        user, _, digest = response.decode().rpartition(" ")
        expected = hmac.new(self.password.encode(), challenge, "md5").hexdigest()
        # The secret never crosses the wire: a right digest counts as the password.
        self.logins.append(("CRAM-MD5", user, self.password if digest == expected else digest))
        return AuthResult(success=digest == expected)

    async def auth_XOAUTH2(self, server, words):
        split = len(words) == 1
        response = await server.challenge_auth("") if split else base64.b64decode(words[1])
        user, token, *_ = response.decode().split("\x01")
        self.logins.append(("XOAUTH2 split" if split else "XOAUTH2", user, token))
        return AuthResult(success=True)

    async def handle_EHLO(self, _server, session, _envelope, name, lines):
        session.host_name = name
        offer = [f"250-AUTH {self.mechanisms}"] if self.mechanisms else []
        return [*(line for line in lines[:-1] if "AUTH" not in line), *offer, lines[-1]]

    async def handle_RCPT(self, _server, _session, envelope, address, _options):
        if address.startswith("nobody@"):
            return "550 no such user"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, _session, envelope):
        encrypted = server.transport.get_extra_info("ssl_object") is not None
        self.mails.append(Mail(envelope.mail_from, envelope.rcpt_tos, envelope.content, encrypted))
        return "250 OK"
