"""The OAuth2 token manager, against a token endpoint made of oauthlib."""

import base64
import datetime
import json
import types
from urllib.parse import parse_qs, unquote_plus

import pytest
from oauthlib import oauth2

from support.web import WebServer

CLIENT = ("hub one", "s3:c+ret")
TOKEN_FILE = "/storage/new/oauth2token.json"


class Authority(oauth2.RequestValidator):
    """Knows one client, and takes its credentials from `accepts`: "basic" or "form"."""

    def __init__(self):
        self.accepts = "form"
        self.lifetime = 3600
        self.rotates = True
        self.refresh_tokens = {"first"}
        self.issued = []

    def answer(self, request):
        grants = {"client_credentials": oauth2.ClientCredentialsGrant(self),
                  "refresh_token": oauth2.RefreshTokenGrant(self, self.rotates)}
        tokens = oauth2.BearerToken(self, expires_in=self.lifetime)
        endpoint = oauth2.TokenEndpoint("refresh_token", tokens, grants)
        headers, body, status = endpoint.create_token_response(
            "https://localhost/", "POST", request.body.decode(), dict(request.headers))
        return status, body, headers

    def authenticate_client(self, request):
        given = (request.client_id, request.client_secret)
        if self.accepts == "basic":
            encoded = request.headers.get("Authorization", "").removeprefix("Basic ")
            given = tuple(map(unquote_plus, base64.b64decode(encoded).decode().split(":")))
        request.client = types.SimpleNamespace(client_id=given[0])
        return given == CLIENT

    def validate_refresh_token(self, token, *_):
        return token in self.refresh_tokens

    def save_bearer_token(self, token, *_):
        self.issued.append(token["access_token"])
        if "refresh_token" in token:
            self.refresh_tokens = {token["refresh_token"]}

    def validate_grant_type(self, *_):
        return True

    def get_default_scopes(self, *_):
        return ["read"]

    validate_scopes = validate_grant_type
    get_original_scopes = get_default_scopes


@pytest.fixture
def authority():
    return Authority()


@pytest.fixture
def server(authority):
    with WebServer(authority.answer) as endpoint:
        yield endpoint


@pytest.fixture
def get_token(hub, server):
    """Gives the access token or the error. By default the authorised token has expired."""
    def get(**changes):
        properties = {
            "AccessToken": "authorised", "RefreshToken": "first", "Expiry": moment(-60),
            "ClientID": CLIENT[0], "ClientSecret": CLIENT[1], "TokenURL": server.url,
            "RedirectURL": "r", "AuthURL": "a", "Scopes": "a, b", **changes}
        text = json.dumps({f"OAuth2{name}": value for name, value in properties.items()})
        return hub.run("web_rig", "token", text, hub.path(TOKEN_FILE)).stdout

    return get


def moment(seconds):
    return (datetime.datetime.now().astimezone() + datetime.timedelta(seconds=seconds)).isoformat()


def test_a_clients_token_is_fetched_once_and_stored_encrypted(hub, authority, server, get_token):
    tokens = [get_token(GrantType="client_credentials") for _ in range(2)]
    assert tokens == authority.issued * 2
    assert parse_qs(server.requests[0].body.decode())["scope"] == ["a b"]

    stored = hub.path(TOKEN_FILE).read_text()
    assert list(json.loads(stored)) == ["access_token", "token_type", "expiry"]
    assert tokens[0] not in stored


@pytest.mark.parametrize("accepts, rotates, requests", [("basic", True, 3), ("form", False, 6)])
def test_refreshes_with_the_latest_token(authority, server, get_token, accepts, rotates, requests):
    authority.accepts, authority.rotates = accepts, rotates
    authority.lifetime = 5  # Too short to count as valid.
    tokens = [get_token(Expiry=moment(-3600)) for _ in range(2)]
    authority.lifetime = 3600
    tokens += [get_token(Expiry=moment(-3600)) for _ in range(2)]

    assert tokens == authority.issued + authority.issued[-1:]
    assert len(server.requests) == requests


def test_a_valid_authorised_token_wins_and_deletes_the_stored_one(hub, authority, get_token):
    assert [get_token(Expiry=moment(9))] == authority.issued
    assert get_token(Expiry=moment(600)) == "authorised"
    assert not hub.path(TOKEN_FILE).exists()
    assert get_token(Expiry="") == "authorised"


def test_a_token_without_lifetime_is_kept(hub, server, get_token):
    server.answer = lambda request: (200, {"access_token": "forever"})
    for _ in range(2):
        assert get_token(GrantType="client_credentials", Scopes="") == "forever"
    assert json.loads(hub.path(TOKEN_FILE).read_text())["expiry"] == "0001-01-01T00:00:00Z"
    assert [b"scope" in request.body for request in server.requests] == [False]


@pytest.mark.parametrize("body", ["access_token=new&expires_in=3600",
                                  '{"access_token": "new", "expires_in": "3600"}'])
def test_reads_the_dialects_of_refresh_replies(hub, server, get_token, body):
    server.answer = lambda request: (200, body)
    assert get_token() == "new"
    assert json.loads(hub.path(TOKEN_FILE).read_text())["expiry"] > moment(0)


def test_failures_write_no_file(hub, server, get_token):
    for changes, error in [
        ({"Expiry": "soon"}, "invalid expiry format: "),
        ({"AuthURL": "", "TokenURL": ""}, "no OAuth2AuthURL"),
        ({"RefreshToken": ""}, "oauth2: token expired and refresh token is not set"),
        ({"RefreshToken": "revoked"}, "oauth2: cannot fetch token: 400 Bad Request"),
        ({"GrantType": "client_credentials", "ClientSecret": "wrong"},
         'failed to retrieve token: status 401, body: {"error": "invalid_client"}'),
        ({"GrantType": "client_credentials", "TokenURL": "http://127.0.0.1:1"},
         "failed to request token: "),
    ]:
        assert get_token(**changes).startswith(f"error: {error}")

    server.answer = lambda request: (200, {})
    assert get_token().endswith("missing access_token")
    assert get_token(GrantType="client_credentials").endswith("no access token")
    assert not hub.path(TOKEN_FILE).exists()

    hub.write(TOKEN_FILE, {"access_token": "in the clear"})
    assert get_token().startswith("error: failed to decrypt access token: ")


@pytest.mark.parametrize("grant", ["client_credentials", "authorization_code"])
def test_a_token_reply_is_bounded_and_a_refusal_quoted_in_part(server, get_token, grant):
    server.answer = lambda request: (200, {"access_token": "x" * (2 << 20)})
    assert "reply too large: more than 1048576 bytes" in get_token(GrantType=grant)

    server.answer = lambda request: (400, "refused " + "e" * (900 << 10))
    error = get_token(GrantType=grant).strip()
    assert error.startswith("error: ") and "body: refused eee" in error
    assert error.endswith("...") and len(error) < 1500


def test_accounts_whose_base_properties_share_a_last_name_keep_their_own_tokens(
        hub, actions, authority, server):
    authority.rotates, authority.accepts = False, "basic"
    authority.refresh_tokens = {"refresh-a", "refresh-b"}
    refreshed_with = []
    answer = authority.answer
    server.answer = lambda request: (
        refreshed_with.append(parse_qs(request.body.decode())["refresh_token"][0]) or
        answer(request))
    api = WebServer(lambda request: (200, "done"))
    for account in "a", "b":
        properties = {
            "AccessToken": f"authorised-{account}", "RefreshToken": f"refresh-{account}",
            "Expiry": moment(-60), "ClientID": CLIENT[0], "ClientSecret": CLIENT[1],
            "TokenURL": server.url, "RedirectURL": "r", "AuthURL": "a", "Scopes": "a"}
        secrets = {"AccessToken", "RefreshToken", "ClientSecret"}
        sealed = {f"OAuth2{name}": actions.encrypt(value) if name in secrets else value
                  for name, value in properties.items()}
        hub.write(f"/var/opt/loomix/doverin/bases/user-{account}/mail.basp", {"Properties": {
            "Method": "GET", "URL": api.url, "Authorization": "OAuth2", **sealed}})

    with api:
        for account in "a", "b":
            actions.run("HTTPRequest", {"BaseProperty": f"user-{account}/mail"})
        sent = [request.headers["Authorization"] for request in api.requests]

    assert refreshed_with == ["refresh-a", "refresh-b"]
    assert sent == [f"Bearer {token}" for token in authority.issued]
    assert len(set(sent)) == 2
