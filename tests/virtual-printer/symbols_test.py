"""Every barcode and QR code on the rendered paper reads back to its data with zbarimg."""

import os
import subprocess
import tempfile
import unittest

from escpos_jobs import GS, INIT, barcode, ink_box, justify, qr
from thermal import compose, render


def scan(job):
    """zbarimg's readings ('TYPE:data') of the picture of `job`, and the receipt."""
    receipt = render(INIT + job)
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "job.png")
        compose(receipt).save(path)
        done = subprocess.run(["zbarimg", "--nodbus", "-q", path], capture_output=True, text=True)
    return done.stdout.splitlines(), receipt


class Barcodes(unittest.TestCase):
    CASES = [
        # (GS k m, data, what zbar reads)
        (65, b"01234567890", "EAN-13:0012345678905"),  # zbar reads UPC-A as EAN-13
        (65, b"012345678905", "EAN-13:0012345678905"),
        (67, b"400638133393", "EAN-13:4006381333931"),
        (67, b"4006381333931", "EAN-13:4006381333931"),
        (68, b"9638507", "EAN-8:96385074"),
        (69, b"TAMSEL-01", "CODE-39:TAMSEL-01"),
        (69, b"*PHARMA 2*", "CODE-39:PHARMA 2"),
        (70, b"12345678", "I2/5:12345678"),
        (71, b"A40156B", "Codabar:A40156B"),
        (72, b"Bill-93", "CODE-93:Bill-93"),
        (73, b"{BTamsel-{C\x0c\x22\x38", "CODE-128:Tamsel-123456"),
        (73, b"{C\x01\x17\x59", "CODE-128:012389"),
        (73, b"{Bprice {{5}", "CODE-128:price {5}"),
    ]

    def test_each_kind_reads_back(self):
        for kind, data, reading in self.CASES:
            with self.subTest(kind=kind, data=data):
                readings, receipt = scan(justify(1) + barcode(kind, data))
                self.assertEqual(receipt.notes, [])
                self.assertEqual(readings, [reading])

    def test_function_a_with_nul_terminated_data(self):
        readings, _ = scan(GS + b"k\x04PHARMACY\x00" + GS + b"k\x02400638133393\x00")
        self.assertEqual(sorted(readings), ["CODE-39:PHARMACY", "EAN-13:4006381333931"])

    def test_height_module_width_and_readable_line(self):
        def box(**settings):
            return ink_box(render(INIT + barcode(73, b"{B12", **settings)).paper)
        plain = box(height=50, module=2, hri=0)
        self.assertEqual(plain[3] - plain[1], 50)
        wide = box(height=50, module=4, hri=0)
        self.assertEqual(wide[2] - wide[0], 2 * (plain[2] - plain[0]))
        for hri, extra in ((1, 12), (2, 12), (3, 24)):
            with self.subTest(hri=hri):
                labelled = box(height=50, module=2, hri=hri)
                self.assertGreater(labelled[3] - labelled[1], 50 + extra)
        labelled = box(height=50, module=2, hri=2)
        small = ink_box(render(INIT + GS + b"f\x01" + barcode(73, b"{B12", height=50,
                                                                  module=2, hri=2)).paper)
        self.assertLess(small[3] - small[1], labelled[3] - labelled[1],
                        "font B for the readable line")

    def test_refused_data_is_noted_not_drawn(self):
        cases = [
            (65, b"0123456789", "UPC-A barcode not printed: needs 11 or 12 digits"),
            (67, b"4006381333932", "EAN13 barcode not printed: wrong check digit 2 (it is 1)"),
            (70, b"123", "ITF barcode not printed: ITF needs an even number of digits"),
            (69, b"lower", "CODE39 barcode not printed: CODE39 takes 0-9, A-Z, space and "
                           "$ % + - . /"),
            (73, b"no set", "CODE128 barcode not printed: CODE128 data must start with a code "
                            "set ({A, {B or {C)"),
            # start, 40 characters, check: 11 modules each; stop: 13; 2 dots a module
            (73, b"{B" + b"W" * 40, "CODE128 barcode not printed: 950 dots wide, the print "
                                    "area is 576"),
        ]
        for kind, data, text in cases:
            with self.subTest(data=data):
                receipt = render(INIT + barcode(kind, data, module=2))
                self.assertEqual([(n.offset, n.text) for n in receipt.notes], [(2 + 9, text)])
                self.assertIsNone(ink_box(receipt.paper))


class QrCodes(unittest.TestCase):
    def test_sizes_and_error_levels_read_back(self):
        data = b"https://pharmacy.example/bill/2026-0042?total=13.64"
        previous = 0
        for module in (2, 3, 6):
            with self.subTest(module=module):
                readings, receipt = scan(qr(data, module=module))
                self.assertEqual(readings, ["QR-Code:" + data.decode()])
                box = ink_box(receipt.paper)
                self.assertGreater(box[2] - box[0], previous)
                previous = box[2] - box[0]
        sides = []
        for level in (48, 49, 50, 51):
            with self.subTest(level=level):
                readings, receipt = scan(justify(1) + qr(data, level=level))
                self.assertEqual(readings, ["QR-Code:" + data.decode()])
                box = ink_box(receipt.paper)
                sides.append(box[2] - box[0])
        self.assertLess(sides[0], sides[3], "level H needs a bigger symbol than level L")

    def test_print_without_data_and_oversized_data_are_noted(self):
        receipt = render(INIT + GS + b"(k\x03\x001Q0")
        self.assertEqual([n.text for n in receipt.notes], ["QR print without stored data"])
        receipt = render(INIT + qr(b"9" * 8000))
        self.assertEqual(len(receipt.notes), 1)
        self.assertIn("QR data does not fit a symbol (8000 bytes)", receipt.notes[0].text)

    def test_a_bill_with_several_symbols(self):
        job = (justify(1) + qr(b"receipt 17") + barcode(73, b"{BTAMSEL0017") +
               barcode(67, b"590123412345") + qr(b"loyalty 4455", module=3))
        readings, _ = scan(job)
        self.assertEqual(sorted(readings), ["CODE-128:TAMSEL0017", "EAN-13:5901234123457",
                                            "QR-Code:loyalty 4455", "QR-Code:receipt 17"])


if __name__ == "__main__":
    unittest.main()
