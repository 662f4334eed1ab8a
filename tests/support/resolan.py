"""Sessions of the administration service resolan."""


def admin_session(hub):
    """A client of the running resolan, signed in as its built-in administrator."""
    session = hub.api("resolan")
    password = hub.secret("admin.conf", "AdminPassword")
    reply = session.post("/api/webLogin", json={"userName": "velmor", "password": password})
    assert reply.status_code == 200 and reply.json()["code"] == 200, reply.text
    return session
