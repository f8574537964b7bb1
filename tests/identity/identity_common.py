"""Helpers shared by the identity tests: locations handed over by CTest, the identity in
desktop/tamsel.json, and small readers for PNG headers and icon directories."""

import atexit
import json
import os
import pathlib
import shutil
import struct
import subprocess
import tempfile

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
PNG_COLOUR_RGBA = 6


def env_path(name):
    value = os.environ.get(name, "")
    if not value:
        raise RuntimeError(f"{name} is not set: run this test through ctest")
    return pathlib.Path(value)


def identity():
    return json.loads((env_path("TAMSEL_SOURCE_DIR") / "desktop" / "tamsel.json").read_text())


def scratch_dir(name):
    """A fresh folder of this test's own under the build tree (tests run in parallel)."""
    parent = env_path("TAMSEL_SCRATCH_DIR")
    parent.mkdir(parents=True, exist_ok=True)
    folder = pathlib.Path(tempfile.mkdtemp(prefix=f"{name}-", dir=parent))
    atexit.register(shutil.rmtree, folder, ignore_errors=True)
    return folder


def run(*command, cwd=None):
    """Runs a tool; its output, or an AssertionError that shows what it said."""
    done = subprocess.run([str(part) for part in command], cwd=cwd, capture_output=True)
    if done.returncode != 0:
        raise AssertionError(
            f"{' '.join(map(str, command))} exited with {done.returncode}:\n"
            f"{done.stdout.decode(errors='replace')}{done.stderr.decode(errors='replace')}")
    return done.stdout


def png_header(data):
    """(width, height, bit depth, colour type) of a PNG image; ValueError if it is none."""
    if not data.startswith(PNG_SIGNATURE):
        raise ValueError("not a PNG image")
    length, chunk = struct.unpack_from(">I4s", data, 8)
    if chunk != b"IHDR" or length != 13:
        raise ValueError("PNG image without an IHDR chunk first")
    return struct.unpack_from(">IIBB", data, 16)


def ico_entries(data):
    """The images of an .ico file: dicts of the directory fields plus the image bytes."""
    reserved, kind, count = struct.unpack_from("<HHH", data, 0)
    if reserved != 0 or kind != 1:
        raise ValueError(f"not an icon file (reserved {reserved}, type {kind})")
    entries = []
    for index in range(count):
        width, height, colours, reserved, planes, bits, size, offset = struct.unpack_from(
            "<BBBBHHII", data, 6 + 16 * index)
        entries.append(dict(width=width, height=height, colours=colours, reserved=reserved,
                            planes=planes, bits=bits, image=data[offset:offset + size]))
    return entries
