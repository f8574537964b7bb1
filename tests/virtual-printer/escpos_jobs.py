"""Small ESC/POS builders for the renderer's tests, and what the tests look at on the paper."""

from __future__ import annotations

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
TOOL = os.path.normpath(os.path.join(HERE, "..", "..", "tools", "virtual-printer"))
sys.path.insert(0, TOOL)

from PIL import Image, ImageOps  # noqa: E402

ESC, GS = b"\x1b", b"\x1d"
INIT = ESC + b"@"


def bold(on=True):
    return ESC + b"E" + bytes([on])


def underline(dots):
    return ESC + b"-" + bytes([dots])


def reverse(on=True):
    return GS + b"B" + bytes([on])


def justify(n):
    return ESC + b"a" + bytes([n])


def size(width, height):
    return GS + b"!" + bytes([(width - 1) << 4 | (height - 1)])


def code_page(n):
    return ESC + b"t" + bytes([n])


def barcode(kind, data, height=80, module=2, hri=2):
    settings = GS + b"h" + bytes([height]) + GS + b"w" + bytes([module]) + GS + b"H" + bytes([hri])
    return settings + GS + b"k" + bytes([kind, len(data)]) + data


def qr(data, module=4, level=48):
    def fn(function, payload=b""):
        body = b"1" + bytes([function]) + payload
        return GS + b"(k" + len(body).to_bytes(2, "little") + body
    return fn(65, b"2\x00") + fn(67, bytes([module])) + fn(69, bytes([level])) + \
        fn(80, b"0" + data) + fn(81, b"0")


def raster(rows, mode=0):
    """GS v 0 from rows of '#'/'.' whose length is a multiple of 8."""
    width = len(rows[0]) // 8
    body = bytearray()
    for row in rows:
        for i in range(0, len(row), 8):
            body.append(int(row[i:i + 8].replace("#", "1").replace(".", "0"), 2))
    return GS + b"v0" + bytes([mode]) + width.to_bytes(2, "little") + \
        len(rows).to_bytes(2, "little") + bytes(body)


def ink_box(image):
    """The bounding box (left, top, right, bottom) of the ink, or None."""
    return ImageOps.invert(image).getbbox()


def ink(image):
    """Number of black dots."""
    return image.histogram()[0]


def as_image(rows):
    return Image.frombytes("L", (len(rows[0]), len(rows)),
                           bytes(0 if c == "#" else 255 for row in rows for c in row))


def rich_job():
    """A bill that uses most of what the renderer knows; the fuzz tests cut and mangle it."""
    return b"".join([
        INIT, justify(1), size(2, 2), b"TAMSEL\n", size(1, 1), code_page(19), b"\xd5 EUR\n",
        justify(0), bold(), b"bold", bold(False), underline(2), b" under", underline(0), b"\n",
        reverse(), b"reverse", reverse(False), b"\tTAB\n", ESC + b"!\x01font B\n",
        ESC + b"3\x40", b"tall spacing\n", ESC + b"2", GS + b"L\x10\x00", b"margin\n",
        GS + b"L\x00\x00", raster(["#.#.#.#." * 2] * 4, mode=3),
        ESC + b"*\x21\x03\x00" + b"\xff\x00\xff" * 3, b"\n",
        barcode(73, b"{BAB-{C\x0c\x22"), barcode(69, b"TAMSEL"), qr(b"https://x.example/1"),
        ESC + b"p\x00\x32\x64", ESC + b"d\x02", ESC + b"J\x10", GS + b"VA\x10", b"after cut\n",
        GS + b"V\x01",
    ])
