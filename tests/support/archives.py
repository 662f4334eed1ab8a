"""Zip archives in memory, made and read independently of the hub."""

import io
import json
import zipfile


def zipped(files):
    """An archive of names and contents: bytes, a text, or anything else as JSON."""
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, content in files.items():
            plain = isinstance(content, (bytes, str))
            archive.writestr(name, content if plain else json.dumps(content))
    return buffer.getvalue()


def unzipped(content):
    """The contents of an archive by name, in its order."""
    with zipfile.ZipFile(io.BytesIO(content)) as archive:
        return {name: archive.read(name) for name in archive.namelist()}


def tree(folder):
    """Everything below a folder: the bytes of each file, and None for each folder."""
    return {str(path.relative_to(folder)): None if path.is_dir() else path.read_bytes()
            for path in folder.rglob("*")}


def deep_folders(levels=21, length=200):
    """Folder entries, each inside the one before, the last deeper than a path can name."""
    return {"/".join(["d" * length] * level) + "/": "" for level in range(1, levels + 1)}


def zipped_zeros(name, size):
    """An archive of one file of `size` zero bytes, deflated as it is written: a bomb of a few
    hundred bytes a megabyte, never held whole."""
    buffer = io.BytesIO()
    chunk = bytes(1 << 20)
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as archive:
        with archive.open(name, "w", force_zip64=size >= 1 << 31) as file:
            for _ in range(size // len(chunk)):
                file.write(chunk)
    return buffer.getvalue()
