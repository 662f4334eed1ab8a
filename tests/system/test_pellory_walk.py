"""Every route of the video manager tried with hostile input (see support/walk.py), in a network
namespace of its own so that its discovery stays on the machine, with its default folder camera,
whose pictures, videos and settings the camera routes reach, and the model folder that the
inference routes read."""

import pytest

from support.host import StandInHost
from support.hub import Hub
from support.namespace import isolated
from support.walk import error_record, route_table, walk_routes

SHARDS = 4
CAMERA = "ImageFolderDefault"

# The names of the members of the video manager's request records, by the type they have there.
TEXT_MEMBERS = [
    "AreaId", "Category", "Description", "DeviceId", "DeviceType", "Dir", "DisplayAs", "Engine",
    "Event", "FileName", "FilePath", "Filename", "FilterOp", "FilterVal", "FolderPath", "Host",
    "Id", "InputOperation", "KeyName", "KindId", "Label", "Lang", "LayerId", "Method",
    "ModelName", "Name", "Network", "OutputFormat", "OutputOperation", "Password", "Path",
    "Problem", "ProfileId", "ProfileToUse", "RecognitionTask", "RtspUri", "Step", "Suggestion",
    "Target", "TransformOp", "TransformVal", "Type", "Username", "Value", "VirtualDeviceId",
    "labels", "model", "vibrationinfo",
]
NUMBER_MEMBERS = [
    "BMax", "BMin", "ClassIndex", "Confidence", "Duration", "EventType", "GMax", "GMin",
    "ImageSize", "Interval", "Max", "MaxImageKeptPerDevice", "MaxVideoKeptPerDevice", "Min",
    "NumOrder", "Port", "Probability", "RMax", "RMin", "RangeMax", "RangeMin", "X", "Y",
    "accelerationx", "accelerationy", "accelerationz", "classes", "discomfort", "eco2", "etvoc",
    "heatstroke", "humidity", "lightintensity", "noise", "num", "pga", "pressure",
    "seismicintensity", "sivalue", "temperature",
]
MEMBERS = {**dict.fromkeys(TEXT_MEMBERS, "text"), **dict.fromkeys(NUMBER_MEMBERS, "number")}

# Its settings, database and models, and the media folder where its cameras save what they take.
WRITABLE = ("var/opt/loomix", "etc/loomix/pellory")


def test_the_walk_covers_the_whole_table():
    with Hub() as hub:
        paths = {route["path"] for route in route_table(hub, "pellory")}
    assert {"/cameras/{deviceId}", "/entries", "/inference/{modelName}/execute"} <= paths


@pytest.mark.parametrize("shard", range(SHARDS))
@isolated
def test_every_route_refuses_what_it_cannot_take(hub, shard):
    # The table is read in here, where the loopback that its logger needs is up.
    routes = route_table(hub, "pellory")
    host = StandInHost(hub.root)
    hub.env.update(host.environment())
    process = hub.start("pellory")
    api = hub.api("pellory")
    # The default folder camera arrives once the API answers.
    process.wait_for(lambda: api.get(f"/cameras/{CAMERA}").status_code == 200, "the folder camera")
    walk_routes(hub, "pellory", process, api, routes[shard::SHARDS], members=MEMBERS,
                writable=WRITABLE, host=host, named=error_record,
                values={"deviceId": CAMERA, "vDevIdent": CAMERA})
