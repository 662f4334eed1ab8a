"""Starters of daemons with the stand-ins they need, for tests that go over every daemon: each is a
context manager that yields the running process and ends what it started."""

import contextlib

from support.bluez import FakeBluez
from support.ferrodin import Ferrodin
from support.serial_hub import SerialHub
from support.web import WebServer


@contextlib.contextmanager
def lumbrack(hub):
    with WebServer.instead_of(hub, "kindrel"):
        yield hub.start("lumbrack")


@contextlib.contextmanager
def ferrodin(hub):
    yield Ferrodin(hub).process


@contextlib.contextmanager
def tollick(hub):
    with SerialHub(hub) as manager:
        yield manager.start().process


@contextlib.contextmanager
def wembrel(hub):
    with FakeBluez() as bluez, WebServer.instead_of(hub, "kindrel"):
        yield hub.start("wembrel", env=bluez.env)
