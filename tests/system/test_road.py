"""The whole road of a reading, with every program real and everything set up through the API."""

import struct

import pytest

from support.actions import component
from support.control import expect, make_layer
from support.databases import Postgres
from support.logs import LogsManager
from support.mqtt import MQTT_JSON, Mosquitto
from support.process import wait_for
from support.serial_hub import ZIGBEE_V2, SerialHub
from support.smtp import SmtpServer
from support.zigbee_v2 import DongleV2

SENSOR = "00-0D-0A-11-13-03-00-07"
TEMPERATURE = "f89179b7-3604-49f5-a124-d48e408fa4f0"
TEMPERATURE_CLUSTER, INT16 = 0x0402, 0x29


@pytest.fixture
def logs(hub):
    manager = LogsManager(hub)
    manager.start()
    return manager


@pytest.fixture
def api(hub, logs):
    hub.env["SSL_CERT_FILE"] = str(hub.certificate)
    for name in "marbeck", "doverin", "kindrel":
        hub.start(name)
    return hub.api("marbeck")


def automate(api, layer, comparator, parameters, *components):
    expect(api.put("/api/actions/react", json={"Components": components}))
    condition = {"LayerId": layer["Id"], "Comparator": comparator, comparator: parameters}
    assert api.post("/api/eventtriggers", json={
        "Name": "react", "Enable": True, "Action": "react", "KeyCondition": condition}).ok


def test_from_a_zigbee_report_to_a_mail(hub, api, logs):
    with SerialHub(hub, real_receiver=True) as serial, SmtpServer((hub.certificate, hub.key)) as smtp:
        dongle = serial.plug(DongleV2(), ZIGBEE_V2)
        serial.start()
        dongle.wait_until_started()
        assert api.post(f"/api/zigbee/dongles/{dongle.ID}/permitjoin").ok
        dongle.join(SENSOR, "TS0201")
        serial.wait_for_device(f"/zigbee/dongles/-/devices/{SENSOR}", lambda node: node["ModelName"])

        layer = make_layer(api, TEMPERATURE, DisplayName="Freezer")
        binding = expect(api.post("/api/zigbee/bind", json={
            "DeviceId": SENSOR, "KindId": TEMPERATURE, "AreaId": layer["AreaId"],
            "LayerId": layer["Id"]}), 201)
        expect(api.put(f"/api/layout/areas/-/layers/-/virtualDevices/{binding['Id']}/listen"))
        automate(api, layer, "double", {"Type": "GreaterThan", "Value": -15}, component(
            "MailSend",
            {"Host": "localhost", "Port": smtp.port, "From": "hub@example.com", "To": "ann@example.com"},
            pre={"cp.Subject": "tv.LayerName + ' is warm'", "cv.Payload": "cv.Payload + ' °C'"}))
        names = hub.path("/var/opt/loomix/doverin/devices/idmap.json")
        wait_for(lambda: names.exists() and "Freezer" in names.read_text(), "the layer's name")
        hub.api("doverin").get("/actions/clear")

        for hundredths in -1900, -1250:
            dongle.report(SENSOR, TEMPERATURE_CLUSTER, (0, INT16, struct.pack("<h", hundredths)))
        [mail] = wait_for(lambda: smtp.mails, "the mail")

        assert mail.encrypted and mail.message["Subject"] == "Freezer is warm"
        assert mail.message.get_content().strip() == "-12.5 °C"
        assert sorted(serial.stored(binding, 2)) == [-19, -12.5]
    for daemon in "ControlManager", "SerialPortManager", "TriggerManager", "ActionManager":
        logs.wait_for_lines(f"Velmor{daemon}_*")


def test_from_an_mqtt_message_to_a_postgresql_row(hub, api, actions):
    broker = Mosquitto(hub)
    hub.start("sandrow")
    with Postgres() as database:
        layer = make_layer(api, MQTT_JSON)
        server = expect(api.post("/api/mqtt/brokers", json={
            "URL": "tcp://127.0.0.1", "Port": broker.ports["tcp"]}), 201)
        topic = expect(api.post("/api/mqtt/topics", json={
            "BrokerId": server["Id"], "Topic": "meters/+", "QOS": 1}), 201)
        assert api.post("/api/mqtt/bind", json={
            "Name": "Meters", "Enable": True, "PhysicalDeviceId": topic["Id"], "KindId": MQTT_JSON,
            "AreaId": layer["AreaId"], "LayerId": layer["Id"]}).ok

        database.rows("CREATE TABLE power (meter text, watts int); GRANT ALL ON power TO hub")
        insert = {**database.login(actions.encrypt), "SQL": "INSERT INTO power VALUES (@meter, @watts)"}
        automate(api, layer, "json", {"Type": "Any"}, component("PgxExec", insert))

        wait_for(broker.subscriptions, "the subscription")
        broker.publish("meters/7", '{"meter": "hall", "watts": 1200}')
        assert wait_for(lambda: database.rows("SELECT * FROM power"), "the row") == [["hall", "1200"]]
