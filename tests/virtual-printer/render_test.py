"""What the rendered paper shows, checked by what matters to the eye: sizes, ink, positions."""

import unittest

from escpos_jobs import (INIT, ESC, GS, as_image, bold, code_page, ink, ink_box, justify, raster,
                         reverse, size, underline)
from PIL import Image
from thermal import PAPER_58MM, PAPER_80MM, render

LINE_FEED = 30  # the default line spacing, dots


def paper(job, paper_size=PAPER_80MM):
    return render(INIT + job, paper_size).paper


class PaperWidth(unittest.TestCase):
    def test_the_print_area_and_its_columns(self):
        for paper_size, width, columns in ((PAPER_80MM, 576, 48), (PAPER_58MM, 384, 32)):
            with self.subTest(paper_size.name):
                full = paper(b"H" * columns + b"\n", paper_size)
                self.assertEqual(full.width, width)
                self.assertEqual(full.height, LINE_FEED)
                self.assertGreater(ink_box(full)[2], width - 12, "the last column is printed")
                wrapped = paper(b"H" * (columns + 1) + b"\n", paper_size)
                self.assertEqual(wrapped.height, 2 * LINE_FEED, "one more column wraps")

    def test_font_b_is_narrower_and_shorter(self):
        self.assertEqual(paper(ESC + b"!\x01" + b"H" * 64 + b"\n").height, LINE_FEED)
        a = ink_box(paper(b"H\n"))
        b = ink_box(paper(ESC + b"M\x01" + b"H\n"))
        self.assertLess(b[3] - b[1], a[3] - a[1])
        self.assertLess(b[2] - b[0], a[2] - a[0])


class CharacterSizes(unittest.TestCase):
    def test_width_and_height_factors_scale_the_glyph(self):
        plain = ink_box(paper(b"H\n"))
        plain_w, plain_h = plain[2] - plain[0], plain[3] - plain[1]
        cases = [(GS + b"!\x10", 2, 1), (GS + b"!\x01", 1, 2), (GS + b"!\x11", 2, 2),
                 (GS + b"!\x77", 8, 8), (GS + b"!\x35", 4, 6), (ESC + b"!\x10", 1, 2),
                 (ESC + b"!\x20", 2, 1), (ESC + b"!\x30", 2, 2)]
        for command, width, height in cases:
            with self.subTest(command=command):
                box = ink_box(paper(command + b"H\n"))
                self.assertEqual(box[2] - box[0], plain_w * width)
                self.assertEqual(box[3] - box[1], plain_h * height)

    def test_a_double_height_line_is_twice_as_tall_and_shares_the_cell_bottom(self):
        image = paper(b"Ab" + size(1, 2) + b"Ab" + size(1, 1) + b"\n" + b"next\n")
        self.assertEqual(image.height, 48 + LINE_FEED, "the tall line feeds its own height")
        normal = ink_box(image.crop((0, 0, 24, 48)))
        tall = ink_box(image.crop((24, 0, 48, 48)))
        self.assertEqual(tall[3] - tall[1], 2 * (normal[3] - normal[1]))
        self.assertEqual(48 - tall[3], 2 * (48 - normal[3]), "cells stand on one line")

    def test_double_width_halves_the_columns(self):
        self.assertEqual(paper(size(2, 1) + b"W" * 24 + b"\n").height, LINE_FEED)
        self.assertEqual(paper(size(2, 1) + b"W" * 25 + b"\n").height, 2 * LINE_FEED)


class Emphasis(unittest.TestCase):
    def test_bold_underline_and_reverse_change_the_ink(self):
        text = b"Pharmacy 12.50"
        plain = paper(text + b"\n")
        cases = {
            "bold": bold() + text + bold(False),
            "ESC ! bold": ESC + b"!\x08" + text,
            "double-strike": ESC + b"G\x01" + text,
            "underline": underline(1) + text,
            "underline 2": underline(2) + text,
            "ESC ! underline": ESC + b"!\x80" + text,
            "reverse": reverse() + text,
        }
        inks = {name: ink(paper(job + b"\n")) for name, job in cases.items()}
        for name, amount in inks.items():
            with self.subTest(name):
                self.assertGreater(amount, ink(plain))
        self.assertGreater(inks["underline 2"], inks["underline"])
        cells = len(text) * 12 * 24
        self.assertGreater(inks["reverse"], cells // 2, "reverse: mostly black cells")
        self.assertEqual(inks["reverse"], cells - ink(plain), "reverse: the glyphs in white")

    def test_off_switches_turn_them_off(self):
        plain = paper(b"abc\n")
        for on, off in ((bold(), bold(False)), (underline(1), underline(0)),
                        (reverse(), reverse(False)), (size(3, 3), size(1, 1))):
            with self.subTest(on=on):
                self.assertEqual(paper(on + off + b"abc\n").tobytes(), plain.tobytes())


class Placement(unittest.TestCase):
    def test_justification_moves_the_text(self):
        word = b"TOTAL"
        width = len(word) * 12
        for n, left in ((0, 0), (1, (576 - width) // 2), (2, 576 - width), (48, 0), (49, 288 - 30),
                        (50, 576 - width)):
            with self.subTest(n=n):
                image = paper(justify(n) + word + b"\n")
                box = ink_box(image)
                self.assertTrue(left <= box[0] < left + 12, f"text starts at {box[0]}")

    def test_margins_and_print_area_width(self):
        shifted = ink_box(paper(GS + b"L\x40\x00" + b"H\n"))
        self.assertEqual(shifted[0] - ink_box(paper(b"H\n"))[0], 64)
        narrow = GS + b"W\xf0\x00"  # 240 dots: 20 columns
        self.assertEqual(paper(narrow + b"H" * 20 + b"\n").height, LINE_FEED)
        self.assertEqual(paper(narrow + b"H" * 21 + b"\n").height, 2 * LINE_FEED)
        centred = ink_box(paper(narrow + justify(1) + b"HH\n"))
        self.assertEqual(centred[0] - ink_box(paper(b"HH\n"))[0], (240 - 24) // 2)

    def test_line_spacing_and_feeds(self):
        cases = [
            (b"a\nb\n", 2 * LINE_FEED),
            (ESC + b"3\x40" + b"a\nb\n", 2 * 64),
            (ESC + b"3\x40" + ESC + b"2" + b"a\n", LINE_FEED),
            (ESC + b"3\x05" + b"a\n", 24),  # never less than the line's own height
            (b"a" + ESC + b"d\x03", 3 * LINE_FEED),
            (ESC + b"d\x02", 2 * LINE_FEED),
            (ESC + b"J\x50", 0x50),
            (b"\n\n\n", 3 * LINE_FEED),
        ]
        for job, height in cases:
            with self.subTest(job=job):
                self.assertEqual(paper(job).height, height)

    def test_motion_units_scale_what_counts_in_them(self):
        """GS P x y: the commands that count in motion units count in 1/x inch across and 1/y
        inch along the paper, whole dots of the 203-dpi head; a 0 is the default, one dot."""
        units = GS + b"P\xb4\xb4"  # 1/180 inch both ways
        cases = [
            (units + ESC + b"3\x18" + b"a\nb\n", 2 * 27),  # 24/180 inch: 27.07 dots
            (units + ESC + b"J\x50", 90),  # 80/180 inch
            (GS + b"P\x00\x66" + ESC + b"3\x33" + b"a\nb\n", 2 * 101),
            (GS + b"P\x66\x00" + ESC + b"3\x33" + b"a\nb\n", 2 * 51),  # only across changed
            (units + GS + b"P\x00\x00" + ESC + b"3\x40" + b"a\nb\n", 2 * 64),
            (units + INIT + ESC + b"3\x40" + b"a\nb\n", 2 * 64),  # ESC @ resets them
            # Set before the units changed, the spacing stays.
            (ESC + b"3\x40" + units + b"a\nb\n", 2 * 64),
            (units + GS + b"V\x41\x5a", 101),  # feed and cut: 90/180 inch
        ]
        for job, height in cases:
            with self.subTest(job=job):
                self.assertEqual(paper(job).height, height)

        def starts(job):
            return ink_box(paper(job + b"H\n"))[0]
        half = GS + b"P\x66\x66"  # 1/102 inch: two dots less a little
        for units, dots in ((GS + b"L\x20\x00", GS + b"L\x3f\x00"),  # 32 units: 63 dots
                            (ESC + b"$\x20\x00", ESC + b"$\x3f\x00"),
                            (ESC + b"\\\x20\x00", ESC + b"\\\x3f\x00"),
                            # 199 dots, then back 10 units: 19 dots
                            (ESC + b"$\x64\x00" + ESC + b"\\\xf6\xff", ESC + b"$\xb4\x00")):
            with self.subTest(units=units):
                self.assertEqual(starts(half + units), starts(dots))
                self.assertNotEqual(starts(units), starts(dots))
        spaced = ink_box(paper(half + ESC + b" \x06" + b"HH\n"))
        plain = ink_box(paper(b"HH\n"))
        self.assertEqual((spaced[2] - spaced[0]) - (plain[2] - plain[0]), 11)  # 6 units
        narrow = half + GS + b"W\x78\x00"  # 120 units: 238 dots, 19 columns
        self.assertEqual(paper(narrow + b"H" * 19 + b"\n").height, LINE_FEED)
        self.assertEqual(paper(narrow + b"H" * 20 + b"\n").height, 2 * LINE_FEED)

    def test_tabs_move_to_eight_column_stops(self):
        box = ink_box(paper(b"\tX\n"))
        self.assertTrue(96 <= box[0] < 108)
        box = ink_box(paper(ESC + b"D\x03\x0a\x00" + b"\t\tX\n"))
        self.assertTrue(120 <= box[0] < 132)


class CodePages(unittest.TestCase):
    def test_the_same_character_from_different_pages(self):
        def glyph(page, byte):
            return paper(code_page(page) + bytes([byte]) + b"\n").tobytes()
        euro = glyph(16, 0x80)
        self.assertEqual(glyph(19, 0xD5), euro, "PC858 0xD5 is the euro sign")
        self.assertNotEqual(glyph(0, 0xD5), euro, "PC437 0xD5 is a box drawing character")
        self.assertNotEqual(glyph(2, 0xD5), euro, "PC850 0xD5 is a dotless i")
        self.assertEqual(glyph(2, 0x9C), glyph(16, 0xA3), "pound sign in PC850 and WPC1252")
        self.assertEqual(glyph(0, 0x82), glyph(16, 0xE9), "e acute in PC437 and WPC1252")
        self.assertEqual(glyph(0, 0x82), glyph(2, 0x82))

    def test_code_pages_by_character(self):
        """Each page's byte draws the character a printer of that page prints: the same glyph
        as the character from a page known to hold it."""
        def glyph(page, byte):
            return paper(code_page(page) + bytes([byte]) + b"\n").tobytes()
        # (page, byte, the same character as (page, byte) elsewhere)
        euro = (16, 0x80)
        cases = [
            (13, 0xD5, euro, "PC857: the euro sign of IBM's 1998 update"),
            (19, 0xD5, euro, "PC858"),
            (15, 0xA4, euro, "ISO8859-7"),
            (13, 0x8D, (2, 0xD5), "dotless i, PC857 and PC850"),
            (2, 0x9C, (16, 0xA3), "pound sign, PC850 and WPC1252"),
            (0, 0x82, (16, 0xE9), "e acute, PC437 and WPC1252"),
            (18, 0x82, (5, 0x82), "e acute, PC852 and PC865"),
            (17, 0x80, (14, 0x80), "Cyrillic A and Greek Alpha look alike"),
            (0, 0x7F, (2, 0x7F), "the house of the IBM pages"),
        ]
        for page, byte, (other_page, other_byte), what in cases:
            with self.subTest(what):
                self.assertEqual(glyph(page, byte), glyph(other_page, other_byte))
        replacement = paper(code_page(16) + b"\x81\n").tobytes()  # WPC1252 has none there
        for page, byte in ((13, 0xD5), (13, 0x80), (19, 0xD5), (15, 0xA4), (18, 0xA5)):
            with self.subTest(page=page, byte=byte):
                self.assertNotEqual(glyph(page, byte), replacement)

    def test_an_unknown_page_keeps_the_current_one_and_is_noted(self):
        receipt = render(INIT + code_page(16) + code_page(99) + b"\x80\n")
        self.assertEqual(receipt.paper.tobytes(), paper(code_page(16) + b"\x80\n").tobytes())
        self.assertEqual([(n.offset, n.text) for n in receipt.notes],
                         [(5, "ESC t: code page 99 is not available here (WPC1252 kept)")])


class Images(unittest.TestCase):
    def test_raster_image_dots_and_scaling(self):
        rows = ["#.......########", "##......#......#", "###.....#......#", "################"]
        for mode, scale_x, scale_y in ((0, 1, 1), (1, 2, 1), (2, 1, 2), (3, 2, 2), (51, 2, 2)):
            with self.subTest(mode=mode):
                image = paper(raster(rows, mode))
                expected = as_image(rows).resize((16 * scale_x, 4 * scale_y), Image.NEAREST)
                self.assertEqual(image.height, 4 * scale_y, "the image feeds its own height")
                self.assertEqual(image.crop((0, 0, 16 * scale_x, 4 * scale_y)).tobytes(),
                                 expected.tobytes())
                self.assertEqual(ink(image), ink(expected))

    def test_a_centred_raster_image(self):
        image = paper(justify(1) + raster(["########"]))
        self.assertEqual(ink_box(image), (284, 0, 292, 1))

    def test_bit_image_columns(self):
        # Two columns of 24 dots: the first all black, the second only its top dot.
        job = ESC + b"*\x21\x02\x00" + b"\xff\xff\xff" + b"\x80\x00\x00" + b"\n"
        image = paper(job)
        self.assertEqual(image.crop((0, 0, 2, 24)).tobytes(),
                         as_image(["##"] + ["#."] * 23).tobytes())
        single = paper(ESC + b"*\x00\x01\x00\xff\n")  # 8-dot single density: 2 wide, 3 high
        self.assertEqual(ink_box(single), (0, 0, 2, 24))


class CutsAndDrawer(unittest.TestCase):
    def test_cuts_are_recorded_where_the_paper_is_and_the_drawer_kick_is_noted(self):
        receipt = render(INIT + b"one\n" + GS + b"V\x00" + b"two\n" + GS + b"VB\x20" +
                         ESC + b"p\x00\x19\xfa" + ESC + b"i")
        self.assertEqual(receipt.cuts, [(30, "full"), (60 + 0x20, "partial")])
        self.assertEqual([(n.offset, n.y, n.text) for n in receipt.notes],
                         [(17, 92, "drawer kick: pin 2, on 50 ms, off 500 ms")])


if __name__ == "__main__":
    unittest.main()
