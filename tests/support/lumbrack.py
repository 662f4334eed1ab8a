"""What the video-analytics manager is sent: the events of its servers."""

from support.control import expect

# The data kind of a server's licence plate events.
LPR = "66D4DE6D-DE68-4ADD-A0B9-1AC470B5101D"
# The data kind of the events that every server sends.
IVAR_COMMON = "D1A9BDB5-90BA-4456-903E-1CCE7AC31E3D"


def listening_gate(api):
    """Registers the server "Gate" ("ivar-1") of one channel with the manager `api`, and binds its
    channel, listening, to "area" and "layer"; gives the server and the binding."""
    server = expect(api.post("/ivar/internal/servers", json={
        "Name": "Gate", "Key": "ivar-1", "URL": "https://gate", "TotalChannels": 1}))
    binding = expect(api.post("/ivar/internal/virtual/servers", json={
        "Name": "Gate", "AreaId": "area", "LayerId": "layer", "DataKindId": IVAR_COMMON,
        "NodeId": server["Nodes"][0]["Id"]}))
    expect(api.put(f"/ivar/internal/virtual/servers/{binding['Id']}/listen"))
    return server, binding


def lpr_event(ivar_id, channel, pictures=""):
    return {"id": "event-1", "source": {"ivarId": ivar_id, "channel": channel},
            "common": {"type": "LPR", "time": 1.5},
            "image": {"sceneImage": {"dataBase64": pictures, "width": 2.0}},
            "images": [{"dataBase64": pictures, "kind": "plate"}, "not an object"],
            "imagesV2": {"thumb": {"dataBase64": pictures}, "other": {"dataBase64": "kept"}},
            "attachment": {"faceTemplate": {"dataBase64": pictures, "size": 3}},
            "plate": {"text": "品川 300"}}
