"""The video manager's default folder camera, and a photograph to drop into its folder."""

from pathlib import Path

MEDIA = "/var/opt/loomix/mediadata"
CAMERA = "ImageFolderDefault"
# The data kind of the camera's pictures: the path of each saved one.
CAMERA_KIND = "0ecec584-754b-4cfb-8ce9-15b4fb8f6bc3"
# A cat, which the SSD model of the inference tests finds.
CHELSEA = Path("/usr/lib/python3/dist-packages/imageio/resources/images/chelsea.png")
