"""The app service ferrodin, started in the foreground with `server start`, and its two servers."""

import requests

from support.process import free_port, wait_for, is_listening

USER_PORT_VARIABLE = "MSGBROKER_VELMOR_FERRODIN_PORT"


class Ferrodin:
    def __init__(self, hub, *arguments, env=None):
        self.hub = hub
        self.user_port = free_port()
        hub.env[USER_PORT_VARIABLE] = str(self.user_port)
        self.process = hub.start("ferrodin", "server", "start", *arguments, env=env)
        self.process.wait_for(lambda: is_listening(self.user_port), "the user-service port")
        self.admin = hub.api("ferrodin")
        self.user = requests.Session()
        self.user.trust_env = False
        self.user_url = f"http://127.0.0.1:{self.user_port}"

    def call(self, method, path, **options):
        """A request to the user-service server."""
        options.setdefault("timeout", 30)
        return self.user.request(method, self.user_url + path, **options)

    def create(self, kind, **record):
        """Stores a service or a token through the admin API, and gives its identifier."""
        response = self.admin.post(f"/ferrodin/{kind}", json=record)
        assert response.status_code == 201, response.text
        return response.json()["Id"]

    def log(self):
        return self.hub.log("ferrodin")

    def wait_for_log(self, text):
        return self.process.wait_for(lambda: text in self.log(), repr(text))
