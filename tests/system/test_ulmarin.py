"""The USB serial device lister."""

from support.udev import Udev


def test_prints_every_converter_and_the_modems_that_udev_knows(hub):
    udev = Udev(hub.root)
    udev.add("ttyUSB0", "ID_MODEL_ID=0000", "ID_VENDOR_ID=0403", "ID_MODEL_ID=6015",
             "ID_USB_MODEL_ID=ffff")
    udev.add("odd;touch injected")
    udev.add(".hidden", "ID_MODEL_ID=1111")
    udev.add("ttyACM1", "ID_VENDOR_ID=248a", "ID_MODEL_ID=8840")
    udev.add("ttyACM2", "DEVNAME=/dev/ttyACM2")
    udev.add("ttyACM9", "ID_VENDOR_ID=1546")

    run = hub.run("ulmarin_rig", env=udev.env)

    lines = run.stdout.splitlines()
    assert sorted(lines[:2]) == [",,/dev/odd;touch injected", "6015,0403,/dev/ttyUSB0"]
    assert lines[2:] == ["8840,248a,/dev/ttyACM1", ",1546,/dev/ttyACM9"]
    assert (run.returncode, run.stderr) == (0, "")
    assert not (hub.root / "injected").exists()


def test_absent_devices_are_no_failure_of_the_real_udevadm(hub):
    run = hub.run("ulmarin", "ignored")

    assert (run.returncode, run.stderr) == (0, "")
    assert all(line.count(",") == 2 for line in run.stdout.splitlines())


def test_fails_without_udevadm(hub):
    run = hub.run("ulmarin", env={"PATH": str(hub.root)})

    assert (run.returncode, run.stdout, run.stderr) == (255, "", "error!!!\n")
