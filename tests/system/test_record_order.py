"""Records inside the replies of the programs keep the order of their fields, while the keys of
the envelopes around them, and of maps, are sorted."""

from support.resolan import admin_session
from support.serial_hub import GPS
from support.serial_peer import SerialPeer

from test_tollick_sensors import run_action, start

USER = ["userId", "userName", "password", "firstName", "lastName", "orgId", "orgName", "language",
        "isOwner", "role", "verified", "active", "property", "buildVersion", "groups", "isUsingPAT",
        "clientCertificateEnabled", "accessibleUsers"]
TOKEN = ["id", "displayName", "token", "tokenHash", "expiry"]


def test_the_administration_service_answers_records_in_their_order(hub):
    hub.start("resolan")
    admin = admin_session(hub)

    login = admin.post("/api/webLogin", json={
        "userName": "velmor", "password": hub.secret("admin.conf", "AdminPassword")}).json()
    assert list(login) == sorted(login)
    assert list(login["response"][0]) == USER

    organization = admin.get("/api/getOrganization").json()["response"][0]
    assert list(organization) == ["orgId", "orgName", "partner", "accountCreateDate"]

    made = admin.post("/api/user/tokens", json={"displayName": "ci"}).json()
    assert list(made) == ["code", "date", "message", "response"]
    assert list(made["response"]) == TOKEN
    [listed] = admin.get("/api/user/tokens").json()["response"]
    assert list(listed) == TOKEN

    users = admin.post("/api/listUser").json()["response"]
    assert [list(user) for user in users] == [USER]


def test_the_serial_port_manager_answers_a_device_record_in_its_order(serial_hub):
    start(serial_hub, SerialPeer(), GPS)
    answer = run_action(serial_hub, "gps", "GetGPSData").json()
    assert list(answer) == ["Name", "Output"]
    assert list(answer["Output"]) == ["RMC", "VTG", "GGA", "GSA"]
    assert list(answer["Output"]["RMC"]) == [
        "Time", "Status", "Latitude", "LatitudeDir", "LatitudeDeg", "Longitude", "LongitudeDir",
        "LongitudeDeg", "SpeedKn", "Course", "Date", "MagneticVarDeg", "MagneticVarDir", "Mode"]
