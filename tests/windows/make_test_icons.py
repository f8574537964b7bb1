#!/usr/bin/env python3
"""Writes the icons of the icon test: 32 x 32 DIB images in .ico files.

alpha.ico  32 bits per pixel with an alpha channel
mask.ico   24 bits per pixel: transparency only in the AND mask (left half transparent)
mono.ico   1 bit per pixel: a monochrome icon
Colours follow colour_of() so the test can predict every pixel.
"""
import struct
import sys

SIZE = 32


def colour_of(x, y):
    """(red, green, blue, alpha) of the alpha icon; the other icons use the same colours."""
    return (0x40, y * 8, x * 8, 255 if x < 16 else 0x80)


def mask_rows(transparent):
    rows = []
    for y in reversed(range(SIZE)):  # DIB rows run bottom-up
        bits = 0
        for x in range(SIZE):
            if transparent(x, y):
                bits |= 1 << (SIZE - 1 - x)
        rows.append(struct.pack(">I", bits))  # 32 pixels: exactly one 4-byte row
    return b"".join(rows)


def header(bit_count, colours_used=0):
    image_bytes = SIZE * SIZE * bit_count // 8
    return struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, bit_count, 0, image_bytes, 0, 0,
                       colours_used, 0)


def icon_file(bit_count, image):
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 0, 0, 1, bit_count, len(image), 6 + 16)
    return struct.pack("<HHH", 0, 1, 1) + entry + image


def alpha_icon():
    pixels = b"".join(
        bytes((b, g, r, a))
        for y in reversed(range(SIZE))
        for x in range(SIZE)
        for r, g, b, a in [colour_of(x, y)])
    return icon_file(32, header(32) + pixels + mask_rows(lambda x, y: False))


def mask_icon():
    pixels = b"".join(
        bytes((b, g, r))
        for y in reversed(range(SIZE))
        for x in range(SIZE)
        for r, g, b, _ in [colour_of(x, y)])
    return icon_file(24, header(24) + pixels + mask_rows(lambda x, y: x < 16))


def mono_icon():
    palette = bytes((0, 0, 0, 0, 255, 255, 255, 0))
    xor = mask_rows(lambda x, y: (x + y) % 2 == 0)
    return icon_file(1, header(1, 2) + palette + xor + mask_rows(lambda x, y: False))


if __name__ == "__main__":
    out_dir = sys.argv[1]
    for name, data in (("alpha", alpha_icon()), ("mask", mask_icon()), ("mono", mono_icon())):
        with open(f"{out_dir}/{name}.ico", "wb") as f:
            f.write(data)
