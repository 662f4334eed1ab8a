"""Sessions of the administration service resolan."""


def sign_in(hub, user, password):
    """A client of the running resolan, signed in as `user`."""
    session = hub.api("resolan")
    reply = session.post("/api/webLogin", json={"userName": user, "password": password})
    assert reply.status_code == 200 and reply.json()["code"] == 200, reply.text
    return session


def admin_session(hub):
    """A client of the running resolan, signed in as its built-in administrator."""
    return sign_in(hub, "velmor", hub.secret("admin.conf", "AdminPassword"))
