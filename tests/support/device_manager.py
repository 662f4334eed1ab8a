"""Stands in for a device manager behind the control manager: data kinds and bindings in memory."""

import re
import threading
import uuid

from support.process import PATIENCE
from support.web import WebServer

_COLLECTIONS = {
    "tollick": "/zigbee/virtuals",
    "pellory": "/virtuals",
    "wembrel": "/virtuals",
    "lumbrack": "/ivar/internal/virtual/servers",
    "sandrow": "/mqtt/virtuals",
}
_BINDING = re.compile(r".*/(?:virtuals|servers)/([^/]+)(?:/(listen|unlisten))?")


class DeviceManager(WebServer):
    """`kinds` maps the identifiers of data kinds to their device types.

    `bindings` holds the records by identifier. Requests whose method is in `refused` fail, and so
    do changes of the bindings in `stuck`. Those whose method is held (see `hold`) wait for its
    release.
    """

    def __init__(self, hub, daemon, kinds=None):
        self.daemon = daemon
        self.kinds = kinds or {}
        self.bindings = {}
        self.refused = set()
        self.stuck = set()
        self.held = {}
        super().__init__(self._answer, hub.ports[daemon], (hub.certificate, hub.key))

    def bind(self, identifier, layer):
        """Adds a binding under a layer, given as the control manager answers it."""
        self.bindings[identifier] = {
            "Id": identifier, "Name": identifier, "NumOrder": 0, "DeviceId": "device",
            "AreaId": layer["AreaId"], "LayerId": layer["Id"], "Enabled": False}
        return dict(self.bindings[identifier])

    def hold(self, method):
        """Holds the requests of `method` from now on; gives (reached, release), two events: the
        first is set when one arrives, the second lets them go on."""
        self.held[method] = (threading.Event(), threading.Event())
        return self.held[method]

    def changes(self):
        """The requests so far that were no GET, as "PUT /virtuals/x"."""
        return [f"{each.method} {each.path}" for each in self.requests if each.method != "GET"]

    def _listed(self, binding):
        if self.daemon != "sandrow":
            return binding
        own_names = {"Enabled": "Enable", "DeviceId": "PhysicalDeviceId"}
        return {own_names.get(key, key): value for key, value in binding.items()}

    def _answer(self, request):
        if request.method in self.held:
            reached, release = self.held[request.method]
            reached.set()
            release.wait(PATIENCE)
        if request.method in self.refused:
            return 500, {"error": "out of order"}
        if request.method == "GET":
            return self._read(request.path)
        if request.path == "/virtuals":
            binding = {"Id": str(uuid.uuid4()), "Enabled": False, **request.json()}
            self.bindings[binding["Id"]] = binding
            return 200, binding

        match = _BINDING.fullmatch(request.path)
        if not match or match[1] not in self.bindings:
            return 404, {"error": "virtual device not found"}
        if match[1] in self.stuck:
            return 500, {"error": "out of order"}
        if request.method == "DELETE":
            return 200, self.bindings.pop(match[1])
        self.bindings[match[1]].update(
            {"Enabled": match[2] == "listen"} if match[2] else request.json())
        return 200, self.bindings[match[1]]

    def _read(self, path):
        if path == "/datakinds":
            return 200, [{"Id": kind, "Name": kind.title(), "DeviceType": device_type}
                         for kind, device_type in self.kinds.items()]
        if path == _COLLECTIONS[self.daemon]:
            return 200, [self._listed(binding) for binding in list(self.bindings.values())]
        return 200, []
