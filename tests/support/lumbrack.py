"""What the video-analytics manager is sent: the events of its servers."""

# The data kind of a server's licence plate events.
LPR = "66D4DE6D-DE68-4ADD-A0B9-1AC470B5101D"


def lpr_event(ivar_id, channel, pictures=""):
    return {"id": "event-1", "source": {"ivarId": ivar_id, "channel": channel},
            "common": {"type": "LPR", "time": 1.5},
            "image": {"sceneImage": {"dataBase64": pictures, "width": 2.0}},
            "images": [{"dataBase64": pictures, "kind": "plate"}, "not an object"],
            "imagesV2": {"thumb": {"dataBase64": pictures}, "other": {"dataBase64": "kept"}},
            "attachment": {"faceTemplate": {"dataBase64": pictures, "size": 3}},
            "plate": {"text": "品川 300"}}
