"""The application icon as the build renders it: the hicolor PNGs, the icon files that
desktop/tamsel.json lists, icon.ico and icon.icns, and the artwork itself."""

import re
import struct
import unittest
import xml.etree.ElementTree as ElementTree

from identity_common import PNG_COLOUR_RGBA, env_path, ico_entries, identity, png_header

HICOLOR_SIZES = (16, 24, 32, 48, 64, 128, 256, 512)
ICO_SIZES = (16, 24, 32, 48, 64, 256)
ICNS_ELEMENTS = {b"is32": 16, b"il32": 32, b"ih32": 48, b"it32": 128, b"ic08": 256, b"ic09": 512}
NAVY, WHITE, AMBER = "#1b2559", "#ffffff", "#d9952b"


def hicolor_png(size):
    app_id = identity()["identifier"]
    return env_path("TAMSEL_BUILD_DIR") / f"icons/hicolor/{size}x{size}/apps/{app_id}.png"


class RenderedImages(unittest.TestCase):
    def test_hicolor_pngs_are_rgba_at_their_sizes(self):
        for size in HICOLOR_SIZES:
            with self.subTest(size=size):
                self.assertEqual(png_header(hicolor_png(size).read_bytes()),
                                 (size, size, 8, PNG_COLOUR_RGBA))

    def test_scalable_icon_is_the_source(self):
        app_id = identity()["identifier"]
        scalable = env_path("TAMSEL_BUILD_DIR") / f"icons/hicolor/scalable/apps/{app_id}.svg"
        source = env_path("TAMSEL_SOURCE_DIR") / "desktop/icons/icon.svg"
        self.assertEqual(scalable.read_bytes(), source.read_bytes())

    def test_every_configured_icon_file_is_built(self):
        # Paths are relative to the configuration folder, whose build counterpart is <build>/desktop.
        configured = identity()["bundle"]["icon"]
        self.assertEqual(configured, ["icons/32x32.png", "icons/128x128.png",
                                      "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico"])
        for relative in configured:
            with self.subTest(file=relative):
                path = env_path("TAMSEL_BUILD_DIR") / "desktop" / relative
                self.assertTrue(path.is_file(), f"{path} was not built")
                named = re.fullmatch(r"icons/(\d+)x(\d+)(?:@(\d)x)?\.png", relative)
                if named:
                    scale = int(named[3] or 1)
                    expected = (int(named[1]) * scale, int(named[2]) * scale)
                    self.assertEqual(png_header(path.read_bytes())[:2], expected)
                    self.assertEqual(path.read_bytes(), hicolor_png(expected[0]).read_bytes())

    def test_ico_holds_six_32_bit_png_images(self):
        entries = ico_entries((env_path("TAMSEL_BUILD_DIR") / "desktop/icons/icon.ico").read_bytes())
        self.assertEqual(len(entries), len(ICO_SIZES))
        for entry, size in zip(entries, ICO_SIZES):
            with self.subTest(size=size):
                stored = size % 256  # the directory stores 256 as 0
                self.assertEqual((entry["width"], entry["height"]), (stored, stored))
                self.assertEqual((entry["colours"], entry["reserved"]), (0, 0))
                self.assertEqual((entry["planes"], entry["bits"]), (1, 32))
                self.assertEqual(png_header(entry["image"]), (size, size, 8, PNG_COLOUR_RGBA))
                self.assertEqual(entry["image"], hicolor_png(size).read_bytes())

    def test_icns_holds_the_mac_sizes(self):
        data = (env_path("TAMSEL_BUILD_DIR") / "desktop/icons/icon.icns").read_bytes()
        magic, total = struct.unpack_from(">4sI", data, 0)
        self.assertEqual((magic, total), (b"icns", len(data)))
        found, offset = set(), 8
        while offset < len(data):
            kind, length = struct.unpack_from(">4sI", data, offset)
            self.assertGreater(length, 8, f"element {kind} is empty")
            found.add(kind)
            offset += length
        self.assertEqual(offset, len(data), "the last element overruns the file")
        self.assertLessEqual(set(ICNS_ELEMENTS), found)


def colour(text):
    text = text.lower()
    if re.fullmatch(r"#[0-9a-f]{3}", text):
        text = "#" + "".join(digit * 2 for digit in text[1:])
    return text


def logo_parts(svg_text):
    """(ground, quill, shaft) attribute dicts of a logo drawing, colours normalised."""
    root = ElementTree.fromstring(svg_text)
    shapes = [element for element in root.iter() if element.tag.split("}")[-1] in ("rect", "path")]
    parts = []
    for shape in shapes:
        attributes = dict(shape.attrib)
        for key in ("fill", "stroke"):
            if key in attributes:
                attributes[key] = colour(attributes[key])
        parts.append(attributes)
    if len(parts) != 3:
        raise AssertionError(f"expected a ground, a quill and a shaft, found {len(parts)} shapes")
    return parts


class Artwork(unittest.TestCase):
    def test_icon_is_the_connecting_page_logo_with_colours_reversed(self):
        source_dir = env_path("TAMSEL_SOURCE_DIR")
        page = (source_dir / "offline/index.html").read_text()
        logo = re.search(r'<svg[^>]*viewBox="0 0 28 28".*?</svg>', page, re.S)
        self.assertIsNotNone(logo, "the connecting page has no 28 by 28 logo")
        page_ground, page_quill, page_shaft = logo_parts(logo[0])
        ground, quill, shaft = logo_parts((source_dir / "desktop/icons/icon.svg").read_text())

        self.assertEqual((page_ground["fill"], ground["fill"]), (WHITE, NAVY))
        self.assertEqual({**page_ground, "fill": NAVY}, ground)
        self.assertEqual((page_quill["fill"], quill["fill"]), (NAVY, WHITE))
        self.assertEqual({**page_quill, "fill": WHITE}, quill)
        self.assertEqual(page_shaft, shaft)
        self.assertEqual((shaft["stroke"], shaft["stroke-width"], shaft["stroke-linecap"]),
                         (AMBER, "1.8", "round"))


if __name__ == "__main__":
    unittest.main(verbosity=2)
