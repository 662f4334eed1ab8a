"""Runs actions through the real doverin. The fixture `actions` gives one of these:

    assert actions.run("Map", {"Expr": "Value * 2"}, payload=21) == 42
    assert "no property" in actions.fail("Map")
"""

DATA = "/var/opt/loomix/doverin/data"


def component(kind, properties=None, pre=None, post=None, **members):
    """One component of an action. `pre` and `post` map variables to their expressions."""
    def mappings(assignments):
        return [{"Output": name, "Expr": text} for name, text in (assignments or {}).items()]

    return {"Kind": kind, "Properties": properties or {}, "PreMappings": mappings(pre),
            "PostMappings": mappings(post), **members}


class Actions:
    """Starts doverin at its first use, so that a test can prepare `hub` and `hub.env` before.

    An action is given as a kind and its properties, or as a list of component()s. The keyword
    `payload` is the input's data, `variables` its other variables, and `tp` and `tv` those sets.
    """

    def __init__(self, hub):
        self.hub = hub
        self.process = None
        self._api = hub.api("doverin")

    @property
    def api(self):
        if not self.process:
            self.process = self.hub.start("doverin")
        return self._api

    def reply(self, action, properties=None, payload=None, variables=None, **sets):
        """The whole reply: "success" and "id", with "out" and "tv" or with "err"."""
        components = [component(action, properties)] if isinstance(action, str) else action
        given = dict(variables or {}, **({} if payload is None else {"Payload": payload}))
        request = {"actiondef": {"Components": components}, "in": given, **sets}
        return self.api.post("/action", json=request).json()

    def out(self, *action, **given):
        """The variables of the last payload of a run that must succeed; None if there is none."""
        reply = self.reply(*action, **given)
        assert reply["success"], reply["err"]
        return reply["out"]

    def run(self, *action, **given):
        """The data of that payload. Bytes come back as UTF-8 text."""
        return (self.out(*action, **given) or {}).get("Payload")

    def fail(self, *action, **given):
        """The error of a run that must fail, without the server's introduction."""
        reply = self.reply(*action, **given)
        assert not reply["success"], reply
        return reply["err"].removeprefix('action: "": failed to execute: ')

    def start(self, action, properties=None, payload=None):
        """Starts a run without waiting for it, and gives a function that cancels it."""
        components = [component(action, properties)] if isinstance(action, str) else action
        request = {"actiondef": {"Components": components}, "in": {"Payload": payload}}
        run = self.api.post("/runactions", json=request).json()["id"]
        return lambda: self.api.delete(f"/runactions/{run}").raise_for_status()

    def install(self, name, components):
        """Stores an action, which requests and triggers can then name."""
        self.hub.write(f"/var/opt/loomix/doverin/actions/{name}.acs", {"Components": components})

    def encrypt(self, secret):
        """The form in which an action holds an encrypted property."""
        return self.hub.run("doverin", "password", "--", secret).stdout.strip()

    def data(self, name=""):
        """The path of a file in the data folder."""
        return self.hub.path(f"{DATA}/{name}")

    def write_data(self, name, content):
        return self.hub.write(f"{DATA}/{name}", content)

    def log(self):
        return self.hub.log("doverin")
