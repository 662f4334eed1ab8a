"""The whole road of a reading, with every program real and everything set up through the API."""

import datetime
import shutil
import struct
import time

import pytest

from support.actions import component
from support.archives import zipped
from support.bluez import FakeBluez
from support.control import expect, make_layer
from support.databases import Postgres
from support.federation import Federation
from support.ferrodin import Ferrodin
from support.hub import faked_clock
from support.logs import LogsManager
from support.mqtt import MQTT_JSON, WEBHOOK_DOUBLE, Mosquitto
from support.namespace import isolated
from support.process import wait_for
from support.serial_hub import ZIGBEE_V2, SerialHub
from support.smtp import SmtpServer
from support.web import WebServer
from support.zigbee_v2 import DongleV2

from test_lumbrack import LPR, lpr_event
from test_pellory_readings import CAMERA, CHELSEA, MEDIA, model_files
from test_resolan_readings import restart_hub_service
from test_wembrel import CONFIG as BLUETOOTH_CONFIG, LOGGER, TR71A_CH1, logger_data

SENSOR = "00-0D-0A-11-13-03-00-07"
TEMPERATURE = "f89179b7-3604-49f5-a124-d48e408fa4f0"
TEMPERATURE_CLUSTER, INT16 = 0x0402, 0x29


def start_logs_manager(hub):
    return LogsManager(hub).start()


def start_automation(hub):
    """The control manager and the automation daemons, which trust the hub's own certificate."""
    hub.env["SSL_CERT_FILE"] = str(hub.certificate)
    for name in "marbeck", "doverin", "kindrel":
        hub.start(name)
    return hub.api("marbeck")


# A test that runs in a namespace of its own starts these itself, as its fixtures would start
# them once outside as well.
@pytest.fixture
def logs(hub):
    return start_logs_manager(hub)


@pytest.fixture
def api(hub, logs):
    return start_automation(hub)


def automate(api, layer, comparator, parameters, *components):
    expect(api.put("/api/actions/react", json={"Components": components}))
    condition = {"LayerId": layer["Id"], "Comparator": comparator, comparator: parameters}
    assert api.post("/api/eventtriggers", json={
        "Name": "react", "Enable": True, "Action": "react", "KeyCondition": condition}).ok


def wait_for_the_name(hub, name):
    """Waits until the control manager's identifier map holds a name, and has the action manager
    read the map again."""
    names = hub.path("/var/opt/loomix/doverin/devices/idmap.json")
    wait_for(lambda: names.exists() and name in names.read_text(), repr(name))
    hub.api("doverin").get("/actions/clear")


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
        wait_for_the_name(hub, "Freezer")

        for hundredths in -1900, -1250:
            dongle.report(SENSOR, TEMPERATURE_CLUSTER, (0, INT16, struct.pack("<h", hundredths)))
        [mail] = wait_for(lambda: smtp.mails, "the mail")

        assert mail.encrypted and mail.message["Subject"] == "Freezer is warm"
        assert mail.message.get_content().strip() == "-12.5 °C"
        assert sorted(serial.stored(binding, 2)) == [-19, -12.5]
    for daemon in "ControlManager", "SerialPortManager", "TriggerManager", "ActionManager":
        logs.wait_for_lines(f"Velmor{daemon}_*")


def test_from_an_mqtt_message_to_a_postgresql_row(hub, api, logs, actions):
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
        insert = {**database.login(actions.encrypt), "SQL": "INSERT INTO power VALUES (:meter, :watts)"}
        automate(api, layer, "json", {"Type": "Any"}, component("PgxExec", insert))

        wait_for(broker.subscriptions, "the subscription")
        broker.publish("meters/7", '{"meter": "hall", "watts": 1200}')
        assert wait_for(lambda: database.rows("SELECT * FROM power"), "the row") == [["hall", "1200"]]
    for daemon in "ControlManager", "MQTTManager", "TriggerManager", "ActionManager":
        logs.wait_for_lines(f"Velmor{daemon}_*")


# The video manager probes for cameras, which must not leave the machine.
@isolated
def test_from_a_picture_in_the_folder_camera_to_a_mail(hub):
    logs = start_logs_manager(hub)
    api = start_automation(hub)
    hub.start("pellory")
    wait_for(lambda: api.get("/api/cameras").ok and CAMERA in api.get("/api/cameras").text,
             "the folder camera")
    with SmtpServer((hub.certificate, hub.key)) as smtp:
        files = model_files("pets", OutputFormat="name")
        expect(api.put("/api/inference/models/pets/zip",
                       files={"upload": ("pets.zip", zipped(files))}))
        wait_for(lambda: "kind-pets" in api.get("/api/datakinds").text, "the model's data kind")
        layer = make_layer(api, "kind-pets", DisplayName="Porch")
        binding = expect(api.post("/api/cameras/bind", json={
            "DeviceId": CAMERA, "KindId": "kind-pets", "AreaId": layer["AreaId"],
            "LayerId": layer["Id"]}), 201)
        expect(api.put(f"/api/layout/areas/-/layers/-/virtualDevices/{binding['Id']}/listen"))
        automate(api, layer, "string", {"Type": "Equal", "Value": "cat"}, component(
            "MailSend",
            {"Host": "localhost", "Port": smtp.port, "From": "hub@example.com",
             "To": "ann@example.com"},
            pre={"cp.Subject": "'A ' + cv.Payload + ' on the ' + tv.LayerName"}))
        wait_for_the_name(hub, "Porch")

        shutil.copy(CHELSEA, hub.path(f"{MEDIA}/input/visitor.png"))
        [mail] = wait_for(lambda: smtp.mails, "the mail")
        assert mail.encrypted and mail.message["Subject"] == "A cat on the Porch"
        [reading] = [row for row in hub.readings() if row["KindId"] == "kind-pets"]
        assert (reading["LayerId"], reading["Data"]) == (layer["Id"], "cat")
    for daemon in "ControlManager", "VideoManager", "TriggerManager", "ActionManager":
        logs.wait_for_lines(f"Velmor{daemon}_*")


def test_from_a_ble_loggers_advertisement_to_an_http_request(hub, api, logs):
    hub.write(BLUETOOTH_CONFIG, {"ContinuousScanEnabled": True})
    with FakeBluez() as bluez, WebServer() as server:
        hub.start("wembrel", env=bluez.env)
        wait_for(bluez.scanning, "the scan")
        bluez.add_device(LOGGER, "TR71A_0001")
        wait_for(lambda: LOGGER in api.get("/api/bles").text, "the logger")

        layer = make_layer(api, TR71A_CH1, DisplayName="Cold room")
        binding = expect(api.post("/api/bles/bind", json={
            "DeviceId": LOGGER, "KindId": TR71A_CH1, "AreaId": layer["AreaId"],
            "LayerId": layer["Id"]}), 201)
        expect(api.put(f"/api/layout/areas/-/layers/-/virtualDevices/{binding['Id']}/listen"))
        automate(api, layer, "double", {"Type": "GreaterThan", "Value": 8}, component(
            "HTTPRequest",
            {"Method": "POST", "URL": f"{server.url}/alarms", "Content-Type": "(default)"},
            pre={"cv.Payload": "tv.LayerName + ' is at ' + cv.Payload + ' °C'"}))
        wait_for_the_name(hub, "Cold room")

        # The logger advertises each measurement: 4 °C, then 12.5 °C.
        for raw in 1040, 1125:
            bluez.advertise(LOGGER, logger_data(raw))
            celsius = (raw - 1000) / 10
            wait_for(lambda: hub.readings() and float(hub.readings()[-1]["Data"]) == celsius,
                     "the stored reading")
        [alarm] = server.wait_for_requests()
        assert (alarm.method, alarm.path, alarm.body.decode()) == (
            "POST", "/alarms", "Cold room is at 12.5 °C")
        assert [row["Data"] for row in hub.readings()] == ["4", "12.5"]
    for daemon in "ControlManager", "BluetoothManager", "TriggerManager", "ActionManager":
        logs.wait_for_lines(f"Velmor{daemon}_*")


def test_a_video_analytics_event_becomes_a_reading_that_a_user_service_reads(hub, api, logs):
    hub.start("lumbrack")
    server = expect(api.post("/api/ivar/servers", json={
        "Name": "Gate", "Key": "ivar-1", "URL": "https://gate", "TotalChannels": 1}))
    layer = make_layer(api, LPR, DisplayName="Number plates")
    binding = expect(api.post("/api/ivar/bind", json={
        "Name": "Plates", "AreaId": layer["AreaId"], "LayerId": layer["Id"], "DataKindId": LPR,
        "NodeId": server["Nodes"][0]["Id"]}))
    expect(api.put(f"/api/layout/areas/-/layers/-/virtualDevices/{binding['Id']}/listen"))
    wait_for_the_name(hub, "Number plates")

    # The newest reading of the layer that the path names, in words.
    expect(api.put("/api/actions/newest-plate", json={"Components": [
        component("SensorDataDB", {"Timescale": "Records", "FromPrevious": 1},
                  pre={"cp.LayerId": "tv.Vars.layer"}),
        component("Call", pre={
            "cv.Payload": "cv.Payload.LayerName + ': ' + cv.Payload.Data.plate.text",
            "cv.ContentType": "'text/plain; charset=utf-8'"})]}))
    ferrodin = Ferrodin(hub)
    ferrodin.create("services", Path="/plates/{layer}", Action="newest-plate")

    assert expect(hub.api("lumbrack").post("/ivar/event", json=lpr_event("ivar-1", 1))) == "OK"
    [reading] = wait_for(hub.readings, "the event's reading")
    assert (reading["LayerId"], reading["KindId"], reading["DataType"]) == (
        layer["Id"], LPR, "json")
    answer = ferrodin.call("GET", f"/plates/{layer['Id']}")
    assert (answer.status_code, answer.text) == (200, "Number plates: 品川 300")
    for daemon in ("ControlManager", "ImageProcessingManager", "TriggerManager", "ActionManager",
                   "Ferrodin"):
        logs.wait_for_lines(f"Velmor{daemon}_*")


def trust_both(federation):
    """The hub's programs trust the hub's own pair and the coordinator's."""
    hub = federation.hub
    both = hub.certificate.read_text() + federation.certificate.read_text()
    hub.env["SSL_CERT_FILE"] = str(hub.write("/trusted.pem", both))


def near_a_minute_boundary():
    """A clock a few seconds before the next whole minute of its own, less than a minute ahead of
    the true time: the control manager reports each whole minute, and the coordinator takes its
    token within minutes of its own time. Never behind it: the hub's certificate was made moments
    ago, and a clock behind its making finds it not yet valid."""
    now = datetime.datetime.now(datetime.timezone.utc)
    fake = now.replace(second=55, microsecond=0)
    if fake < now:
        fake += datetime.timedelta(minutes=1)
    return fake.strftime("%Y-%m-%d %H:%M:%S")


def test_a_hubs_readings_and_status_reach_its_coordinator_also_after_it_was_down(hub, logs):
    with Federation(hub) as federation:
        trust_both(federation)
        # The coordinator is an installation of its own, with its own logs manager.
        coordinator_logs = start_logs_manager(federation.coordinator)
        coordinator = federation.start_coordinator()
        hub_id = federation.start_hub()
        assert federation.join().status_code == 200
        # The joined hub's control manager starts again, as its container would.
        federation.control.stop()
        hub.processes.remove(federation.control)
        control_started = time.monotonic()
        hub.start("marbeck", env=faked_clock(near_a_minute_boundary()))
        for name in "kindrel", "sandrow":
            hub.start(name)
        api = hub.api("marbeck")

        layer = make_layer(api, WEBHOOK_DOUBLE, DisplayName="Freezer")
        expect(api.put(f"/api/layout/areas/{layer['AreaId']}", json={"DisplayName": "Kitchen"}))
        endpoint = expect(api.post("/api/webhook/endpoints", json={
            "CustomPath": "freezer/kitchen", "PayloadFormat": "plaintext"}), 201)
        assert api.post("/api/mqtt/bind", json={
            "Name": "Thermometer", "Enable": True, "PhysicalDeviceId": endpoint["Id"],
            "KindId": WEBHOOK_DOUBLE, "AreaId": layer["AreaId"], "LayerId": layer["Id"]}).ok

        def report(*values):
            for value in values:
                expect(api.post("/api/webhook/urls/freezer/kitchen", data=str(value)), 201)
            return wait_for(lambda: len(hub.readings()) >= len(values) and hub.readings(),
                            "the stored readings")

        def pushed():
            listed = coordinator.get("/api/listSensorData", json={"hubId": hub_id}).json()
            return sorted(float(row["data"]) for row in listed)

        report(-19, -18.5)
        restart_hub_service(federation)
        wait_for(lambda: pushed() == [-19, -18.5], "the first push")

        # While the coordinator is down the readings stay on the hub, and come with the first
        # push that reaches it again.
        (down,) = [process for process in federation.coordinator.processes
                   if process.name == "resolan"]
        federation.coordinator.processes.remove(down)
        down.stop()
        report(-12.5)
        restart_hub_service(federation)
        wait_for(lambda: "sensor push failed, " in hub.path("/resolan.out").read_text(),
                 "the failed push")
        coordinator = federation.start_coordinator()
        restart_hub_service(federation)
        wait_for(lambda: pushed() == [-19, -18.5, -12.5], "the missed reading")

        query = {"hubId": hub_id, "areaId": layer["AreaId"], "layerId": layer["Id"],
                 "deviceIds": [""], "from": "2000-01-01T00:00:00Z", "to": "2100-01-01T00:00:00Z"}

        # A push sends the rows before the names of their areas and layers, and a push that
        # could not read the names sends them with the next one: the chart is whole once it has
        # the names.
        def chart():
            answer = coordinator.post("/api/querySensorData", json=query).json()
            areas = answer["response"]
            named = areas and areas[0]["areaName"] and all(
                layer["layerName"] for layer in areas[0]["layers"])
            return named and answer

        chart = wait_for(chart, "the chart with its names")
        (area,) = chart["response"]
        (charted,) = area["layers"]
        (device,) = charted["devices"]
        assert (area["areaName"], charted["layerName"], chart["dataCount"]) == (
            "Kitchen", "Freezer", 3)
        assert [float(point["d"]) for point in device["data"]] == [-19, -18.5, -12.5]

        def status():
            hubs = coordinator.get("/api/getTrustedServerList").json()
            (entry,) = [entry for entry in hubs if entry["vssId"] == hub_id]
            return entry["severStatus"]

        reported = wait_for(lambda: (status() or {}).get("layers") and status(),
                            "the hub's status")
        assert reported["layers"] == [{"areaName": "Kitchen", "layerName": "Freezer",
                                       "deviceCount": 1}]
        # The figures are the hub's own, taken at the minute when it reported.
        assert reported["updateTime"] and reported["usedStorage"] > 0
        # The control manager's own uptime, which is far shorter than the host's.
        assert reported["systemUptime"] <= time.monotonic() - control_started + 1
        coordinator_logs.wait_for_lines("VelmorLoomixWebUI_*")
    for daemon in "ControlManager", "TriggerManager", "MQTTManager", "LoomixWebUI":
        logs.wait_for_lines(f"Velmor{daemon}_*")
