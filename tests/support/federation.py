"""Two installations that belong together as a hub and its coordinator, as a federation's members
do: they share the federation's secrets, the coordinator presents its platform pair, which the
hub's programs trust, and a stand-in container engine on the hub records the restarts of its
control manager, which the test carries out itself.

    with Federation(hub) as federation:
        federation.start_coordinator()
        hub_id = federation.start_hub()
        federation.join()
        ...
"""

import json
import shutil

from support.host import StandInHost
from support.hub import Hub
from support.process import PATIENCE

SETTINGS = "/etc/loomix/marbeck/conf/wcm.config"
CERTIFICATES = "/etc/opt/coordinator/cert"


def log_in_as_administrator(installation):
    """A session of the built-in administrator at an installation's administration service."""
    session = installation.api("resolan")
    reply = session.post("/api/webLogin", json={
        "userName": "velmor", "password": installation.secret("admin.conf", "AdminPassword")})
    assert reply.json()["code"] == 200, reply.text
    return session


class Federation:
    """`hub` with a coordinator of its own, made here and removed with it. `role` is the
    coordinator's: "main" makes it a main coordinator."""

    def __init__(self, hub, role="main", host_name="kitchen"):
        self.hub = hub
        self.coordinator = Hub()
        self.role = role
        shutil.copy(self.coordinator.path("/etc/loomix/secrets/federation.conf"),
                    hub.path("/etc/loomix/secrets/federation.conf"))
        for suffix in "crt", "key":
            target = self.coordinator.path(f"{CERTIFICATES}/coordinator.{suffix}")
            target.parent.mkdir(parents=True, exist_ok=True)
            shutil.copy(self.coordinator.path(f"/etc/loomix/cert/loomix.{suffix}"), target)
        self.certificate = self.coordinator.certificate
        self.coordinator.coordinator_certificate = self.certificate
        self.host = StandInHost(hub.root)
        self.host.add("docker")
        hub.env.update(self.host.environment())
        hub.write("/host-root/etc/hostname", f"{host_name}\n")
        # The containers count as set up, so that the control manager's is restarted.
        hub.write("/var/opt/loomix/resolan/dockerinit.stage", "")
        self.admin = None
        self.coordinator_admin = None
        self.control = None

    def __enter__(self):
        return self

    def __exit__(self, *rest):
        self.coordinator.__exit__(*rest)

    @property
    def coordinator_host(self):
        """How the hub names its coordinator: by address and port."""
        return f"127.0.0.1:{self.coordinator.ports['resolan']}"

    def start_coordinator(self, **env):
        if self.role:
            self.coordinator.write("/var/opt/loomix/resolan/resolan.dat",
                                   {"coordinatorRole": self.role})
        self.coordinator.start("resolan", env={"SSL_CERT_FILE": str(self.certificate), **env})
        self.coordinator_admin = log_in_as_administrator(self.coordinator)
        return self.coordinator_admin

    def start_hub(self, **env):
        """Starts the hub's control manager and administration service; gives the hub's ID."""
        self.start_control_manager()
        self.hub.start("resolan", env={"SSL_CERT_FILE": str(self.certificate), **env})
        self.admin = log_in_as_administrator(self.hub)
        return self.hub_id()

    def start_control_manager(self):
        self.control = self.hub.start("marbeck", env={"SSL_CERT_FILE": str(self.certificate)})
        return self.control

    def restart_control_manager(self, meanwhile=None):
        """Does what the recorded restart of its container asks; `meanwhile`, when given, is called
        while the control manager is stopped."""
        self.control.stop()
        self.hub.processes.remove(self.control)
        if meanwhile:
            meanwhile()
        return self.start_control_manager()

    def hub_id(self):
        return self.settings()["ServerId"]

    def settings(self):
        """The hub's "wcm.config"."""
        return json.loads(self.hub.path(SETTINGS).read_text())

    def join(self, password=None):
        """Joins the hub to the coordinator through the hub's route; gives the reply."""
        body = {"coordinatorHost": self.coordinator_host}
        if password:
            body["hubPassword"] = password
        return self.admin.post("/api/registerNodeToMain", json=body, timeout=PATIENCE)

    def leave(self):
        return self.admin.post("/api/unregisterNodeFromMain", timeout=PATIENCE)

    def restarts(self):
        """How often the hub has had its container engine start the control manager again."""
        return self.host.calls("docker").count(["start", "loomix-com-1"])
