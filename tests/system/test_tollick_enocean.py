"""EnOcean sensors, from a simulated dongle through tollick into the store of kindrel."""

import random

from support.enocean import RADIO_ERP2, EnOceanDongle, GenericSensor, StandardSensor, packet
from support.serial_hub import ENOCEAN

TEMPERATURE_CHANNEL = "46 19 D8 13 C1"  # 16 bits, from -40 to 60.
CURRENT_CHANNEL = "41 96 00 14 01"  # 8 bits, from 0 to 64.

ACCELERATION = {"AccelerationX": -2.5, "AccelerationY": 0, "AccelerationZ": 1}
MULTISENSOR = {"Temperature": 62.3, "Humidity": 50, "Illumination": 1000, **ACCELERATION}

# The profile, a telegram, and its reading for each data kind that the device lists.
PROFILES = [
    ("A5-02-05", "00 00 00 08", [40]),
    ("A5-04-01", "00 7D FA 0A", [{"Temperature": 40, "Humidity": 50}]),
    ("A5-04-03", "FF 00 00 08", [{"Temperature": -20, "Humidity": 99.99999999999999}]),
    ("A5-06-02", "00 00 FF 08", [1020]),
    ("A5-06-03", "00 19 00 08", [100]),
    ("A5-07-01", "00 00 FF 08", [1]),
    ("A5-07-02", "00 00 00 08", [0]),
    ("A5-07-03", "00 19 00 88", [1]),
    ("A5-09-04", "64 64 7D 0E", [{"CO2Concentration": 1000, "Temperature": 25, "Humidity": 50}]),
    ("A5-12-01", "00 10 00 09", [{"AMRCumulative": 409.6}]),
    ("A5-14-05", "00 00 00 0A", [1]),
    ("D2-14-40", "FF D9 00 7D 18 00 FA 57 90", [MULTISENSOR]),
    ("D2-14-41", "FF D9 00 7D 18 00 FA 57 90",
     [{**MULTISENSOR, "Contact": 1}, 62.3, 50, 1000, ACCELERATION, 1]),
    ("D2-32-00", "40 64 00", [{"Current1": 160}]),
    ("D2-32-01", "00 00 10 02", [{"Current1": 1, "Current2": 2}]),
    ("D2-32-02", "00 00 10 02 00 30", [{"Current1": 1, "Current2": 2, "Current3": 3}]),
    ("D5-00-01", "09", [1]),
]


def start(manager):
    dongle = manager.plug(EnOceanDongle(), ENOCEAN)
    manager.start().wait_for_log("EnOcean dongle added: 01-0D-0A-11")
    return dongle


def teach_in_and_bind(manager, sensor):
    sensor.teach_in()
    device = manager.wait_for_device(f"/serial/devices/{sensor.id}")
    return [manager.bind("serial", sensor.id, kind) for kind in device["SupportedKindIds"]]


def test_every_equipment_profile_gives_its_readings(serial_hub):
    dongle = start(serial_hub)
    for address, (profile, telegram, expected) in enumerate(PROFILES, 0x05000000):
        sensor = StandardSensor(dongle, address, profile)
        bindings = teach_in_and_bind(serial_hub, sensor)
        sensor.report(telegram)
        assert [serial_hub.stored(binding)[0] for binding in bindings] == expected, profile


def test_generic_profiles_are_accepted_and_give_their_channels(serial_hub):
    dongle = start(serial_hub)
    for maker, channels, telegram, model, kinds, expected in [
        (0x066, [TEMPERATURE_CHANNEL] * 2, "8000 C000", "Watty Temperature", 2,
         {"Temperature1": 10, "Temperature2": 35}),
        (0x00B, [CURRENT_CHANNEL] * 3, "04 08 0A", "U_RD CWD-3-1", 2,
         {"Current1": 1, "Current2": 2, "Current3": 2.5}),
        (0x7FF, [CURRENT_CHANNEL, TEMPERATURE_CHANNEL], "04 0000",
         "EnOcean GP Current+Temperature", 1, {"Current": 1, "Temperature": -40}),
    ]:
        sensor = GenericSensor(dongle, 0x05000000 + maker, maker, channels)
        bindings = teach_in_and_bind(serial_hub, sensor)
        sensor.report(telegram)
        assert [serial_hub.stored(binding) for binding in bindings] == [[expected]] * kinds
        assert serial_hub.get(f"/serial/devices/{sensor.id}")["ModelName"] == model


def test_sensors_are_taught_in_once_for_good(serial_hub):
    dongle = start(serial_hub)
    door = StandardSensor(dongle, 0x01802A3F, "D5-00-01")
    clamp = GenericSensor(dongle, 0x01802A40, 0x7FF, [CURRENT_CHANNEL])
    [contact], [current] = teach_in_and_bind(serial_hub, door), teach_in_and_bind(serial_hub, clamp)
    StandardSensor(dongle, 0x0BADBAD0, "D5-00-01").report("09")  # A neighbour's.
    refused = serial_hub.api.patch("/serial/virtuals", json=[
        {"Id": contact["Id"], "Name": "Door contact"}, {"Id": "nobody's"}])
    assert (refused.status_code, refused.json()) == (404, {"error": "virtual device not found"})
    assert serial_hub.get(f"/serial/virtuals/{contact['Id']}") == contact
    serial_hub.api.put(f"/serial/devices/{door.id}", json={"Name": "Front door"})
    door.report("09")
    serial_hub.stored(contact)

    serial_hub.restart()
    serial_hub.wait_for_device(f"/serial/devices/{clamp.id}")
    assert [device["Name"] for device in serial_hub.get("/serial/devices")] == [
        "Front door", "EnOcean GP Current-sensor2"]
    door.report("08")
    clamp.report("04")
    assert serial_hub.stored(contact, 2) == [1, 0]
    assert serial_hub.stored(current) == [{"Current": 1}]


def test_a_flood_of_teach_ins_is_bounded_and_known_sensors_are_heard(serial_hub):
    dongle = start(serial_hub)
    door = StandardSensor(dongle, 0x01802A3F, "D5-00-01")
    [contact] = teach_in_and_bind(serial_hub, door)

    dongle.send(b"".join(StandardSensor(dongle, 0x0B000000 + number, "A5-02-05").teach_in_packet()
                         for number in range(1100)))
    door.report("09")
    assert serial_hub.stored(contact) == [1]
    assert len(serial_hub.get("/serial/devices")) == 1024
    serial_hub.wait_for_log("1024 senders are known, others are left out")


def test_packets_after_noise_are_taken_whatever_the_reads_that_carry_them(serial_hub):
    dongle = start(serial_hub)
    door = StandardSensor(dongle, 0x01802A3F, "D5-00-01")
    [contact] = teach_in_and_bind(serial_hub, door)

    opened = door.data_packet("08")
    noises = [b"\x00", opened[:-3], opened[:-1] + b"?", b"\x55" + bytes(5)]
    for count, noise in enumerate(noises, 1):
        for _ in range(2):
            closed = door.data_packet("09")
            with dongle.lock:  # No response of the dongle's comes between the two.
                dongle.send_alone(noise + closed[:4])
                dongle.send_alone(closed[4:])
            noise = b""
        assert serial_hub.stored(contact, 2 * count) == [1] * 2 * count


def test_reception_recovers_from_noise_and_broken_packets(serial_hub):
    dongle = start(serial_hub)
    door = StandardSensor(dongle, 0x01802A3F, "D5-00-01")
    [contact] = teach_in_and_bind(serial_hub, door)

    opened = door.data_packet("08")
    disturbances = [random.Random(1).randbytes(200_000), opened[:-3], opened[:-1] + b"?",
                    packet(RADIO_ERP2, bytes.fromhex("7F 00 03 01 02 03 04"))]
    for count, disturbance in enumerate(disturbances, 1):
        dongle.send_alone(disturbance)
        door.report("09")
        assert serial_hub.stored(contact, count) == [1] * count


def test_a_generic_telegram_shorter_than_its_channels_gives_no_reading(serial_hub):
    dongle = start(serial_hub)
    sensor = GenericSensor(dongle, 0x05000066, 0x7FF, [TEMPERATURE_CHANNEL] * 2)
    [binding] = teach_in_and_bind(serial_hub, sensor)
    # Each telegram ends in its check byte, which is no channel's data.
    for telegram in ["", "80", "8000", "8000 C0", "8000 C000"]:
        sensor.report(telegram)
    assert serial_hub.stored(binding) == [{"Temperature1": 10, "Temperature2": 35}]
    assert len(serial_hub.hub.readings()) == 1


def test_a_generic_teach_in_of_too_many_channels_is_refused(serial_hub):
    dongle = start(serial_hub)
    flood = GenericSensor(dongle, 0x05000067, 0x7FF, [TEMPERATURE_CHANNEL] * 129)
    flood._CHUNK_SIZE = 20
    flood.teach_in(accepted=False)
    sensor = GenericSensor(dongle, 0x05000068, 0x7FF, [TEMPERATURE_CHANNEL] * 128)
    sensor._CHUNK_SIZE = 20
    sensor.teach_in()
    serial_hub.wait_for_device(f"/serial/devices/{sensor.id}")
    assert serial_hub.api.get(f"/serial/devices/{flood.id}").status_code == 404
    assert flood.answer() not in dongle.transmitted


def test_a_four_byte_teach_in_that_names_no_profile_changes_no_profile(serial_hub):
    dongle = start(serial_hub)
    thermometer = StandardSensor(dongle, 0x05000077, "A5-02-05")
    [temperature] = teach_in_and_bind(serial_hub, thermometer)
    known = serial_hub.get(f"/serial/devices/{thermometer.id}")
    stranger = StandardSensor(dongle, 0x05000078, "A5-02-05")
    for sensor in [thermometer, stranger]:
        sensor.report("FF FF 00 00")  # A teach-in, whose bit 7 of its last byte says it names none.
    thermometer.report("00 00 00 08")
    assert serial_hub.stored(temperature) == [40]
    assert serial_hub.get(f"/serial/devices/{thermometer.id}")["ModelName"] == known["ModelName"]
    # Heard after the stranger's, which made nothing to show: it taught no profile.
    assert [device["DeviceId"] for device in serial_hub.get("/serial/devices")] == [thermometer.id]
