"""Turns the bytes a receipt printer received into readable text, naming ESC/POS controls, and
holds the demo till's sample bill.

Printable text is shown as it is (decoded in the code page the bill selected, PC437 at first),
each control sequence as a bracketed name such as [ESC @ initialise] or [GS V cut], so a server
developer can read what the printer got beside the picture of the paper.
"""

from __future__ import annotations

import codecs

ESC, GS, FS = 0x1B, 0x1D, 0x1C

_JUSTIFY = {0: "left", 1: "centre", 2: "right", 48: "left", 49: "centre", 50: "right"}
_CODE_PAGES = {0: "cp437", 2: "cp850", 16: "cp1252", 19: "cp858"}
_BARCODES = {0: "UPC-A", 1: "UPC-E", 2: "EAN13", 3: "EAN8", 4: "CODE39", 5: "ITF", 6: "CODABAR",
             65: "UPC-A", 66: "UPC-E", 67: "EAN13", 68: "EAN8", 69: "CODE39", 70: "ITF",
             71: "CODABAR", 72: "CODE93", 73: "CODE128"}
_QR_FUNCTIONS = {65: "model", 67: "module size", 69: "error correction", 80: "store", 81: "print",
                 82: "size info"}


def _size_name(n: int) -> str:
    width, height = (n >> 4) + 1, (n & 0x0F) + 1
    return f"size {width}x{height}"


def _little(low: int | None, high: int | None) -> int:
    return (low or 0) + 256 * (high or 0)


def decode(data: bytes) -> str:
    """Returns a readable rendering of an ESC/POS byte stream."""
    out: list[str] = []
    i, n = 0, len(data)
    codec = "cp437"

    def arg(offset: int) -> int | None:
        return data[i + offset] if i + offset < n else None

    while i < n:
        b = data[i]
        if b == ESC:
            cmd = arg(1)
            p = arg(2)
            if cmd == ord("@"):
                out.append("[ESC @ initialise]")
                codec = "cp437"
                i += 2
            elif cmd == ord("a") and p is not None:
                out.append(f"[ESC a align {_JUSTIFY.get(p, p)}]")
                i += 3
            elif cmd == ord("E") and p is not None:
                out.append(f"[ESC E bold {'on' if p & 1 else 'off'}]")
                i += 3
            elif cmd == ord("-") and p is not None:
                out.append(f"[ESC - underline {p % 48 if p >= 48 else p}]")
                i += 3
            elif cmd == ord("d") and p is not None:
                out.append(f"[ESC d feed {p} lines]\n")
                i += 3
            elif cmd == ord("J") and p is not None:
                out.append(f"[ESC J feed {p} dots]\n")
                i += 3
            elif cmd == ord("!") and p is not None:
                out.append(f"[ESC ! print mode {p:#04x}]")
                i += 3
            elif cmd == ord("t") and p is not None:
                out.append(f"[ESC t code page {p}]")
                codec = _CODE_PAGES.get(p, codec)
                i += 3
            elif cmd == ord("2"):
                out.append("[ESC 2 default line spacing]")
                i += 2
            elif cmd == ord("3") and p is not None:
                out.append(f"[ESC 3 line spacing {p} dots]")
                i += 3
            elif cmd == ord("p") and i + 4 < n:
                out.append("[ESC p open cash drawer]")
                i += 5
            else:
                out.append(f"[ESC {cmd:#04x}]" if cmd is not None else "[ESC]")
                i += 2
        elif b == GS:
            cmd = arg(1)
            p = arg(2)
            if cmd == ord("V") and p is not None:
                if p in (65, 66) and arg(3) is not None:
                    out.append(f"[GS V cut, feed {arg(3)}]")
                    i += 4
                else:
                    out.append("[GS V cut]" if p in (0, 48) else "[GS V partial cut]")
                    i += 3
            elif cmd == ord("!") and p is not None:
                out.append(f"[GS ! {_size_name(p)}]")
                i += 3
            elif cmd == ord("B") and p is not None:
                out.append(f"[GS B reverse {'on' if p & 1 else 'off'}]")
                i += 3
            elif cmd in (ord("h"), ord("w"), ord("H"), ord("f")) and p is not None:
                name = {"h": "barcode height", "w": "barcode module width",
                        "H": "barcode text position", "f": "barcode text font"}[chr(cmd)]
                out.append(f"[GS {chr(cmd)} {name} {p}]")
                i += 3
            elif cmd == ord("k") and p is not None:
                # Barcode: function A (NUL-terminated) or B (length-prefixed).
                if p <= 6:
                    end = data.find(b"\x00", i + 3)
                    end = n if end < 0 else end
                    payload, i = data[i + 3 : end], end + 1
                else:
                    length = arg(3) or 0
                    payload, i = data[i + 4 : i + 4 + length], i + 4 + length
                kind = _BARCODES.get(p, str(p))
                out.append(f"[GS k barcode {kind} {payload.decode('latin-1')}]")
            elif cmd == ord("v") and p == ord("0") and i + 7 < n:
                width, height = _little(arg(4), arg(5)) * 8, _little(arg(6), arg(7))
                out.append(f"[GS v 0 raster image {width}x{height} dots]")
                i += 8 + width // 8 * height
            elif cmd == ord("(") and p is not None and i + 4 < n:
                length = _little(arg(3), arg(4))
                body = data[i + 5 : i + 5 + length]
                if p == ord("k") and len(body) >= 2 and body[0] == 49:
                    what = _QR_FUNCTIONS.get(body[1], str(body[1]))
                    detail = f" {body[3:].decode('latin-1')}" if body[1] == 80 else ""
                    out.append(f"[GS ( k QR {what}{detail}]")
                else:
                    out.append(f"[GS ( {chr(p) if 32 < p < 127 else p} {length} bytes]")
                i += 5 + length
            else:
                out.append(f"[GS {cmd:#04x}]" if cmd is not None else "[GS]")
                i += 2
        elif b == FS:
            out.append("[FS]")
            i += 1
        elif b == 0x0A:
            out.append("\n")
            i += 1
        elif b == 0x0D:
            i += 1
        elif b == 0x09:
            out.append("\t")
            i += 1
        elif b < 0x20 or b == 0x7F:
            out.append(f"[{b:#04x}]")
            i += 1
        else:
            start = i
            while i < n and data[i] >= 0x20 and data[i] != 0x7F:
                i += 1
            out.append(codecs.decode(data[start:i], codec, "replace"))
    return "".join(out)


def _pharmacy_cross(size: int = 48) -> bytes:
    """GS v 0: a pharmacy cross, `size` dots square (a multiple of 8), in a ring."""
    third = size // 3
    rows = bytearray()
    centre = (size - 1) / 2
    for y in range(size):
        bits = 0
        for x in range(size):
            in_cross = third <= x < 2 * third or third <= y < 2 * third
            distance = ((x - centre) ** 2 + (y - centre) ** 2) ** 0.5
            inside = distance <= size / 2 - 3
            ring = size / 2 - 2 <= distance <= size / 2
            dot = ring or (inside and in_cross and 4 <= x < size - 4 and 4 <= y < size - 4)
            bits = bits << 1 | dot
        rows += bits.to_bytes(size // 8, "big")
    return b"\x1dv0\x00" + bytes([size // 8, 0, size, 0]) + bytes(rows)


def _qr(data: bytes) -> bytes:
    def function(number: int, payload: bytes = b"") -> bytes:
        body = b"1" + bytes([number]) + payload
        return b"\x1d(k" + len(body).to_bytes(2, "little") + body
    return (function(65, b"2\x00") + function(67, b"\x04") + function(69, b"1") +
            function(80, b"0" + data) + function(81, b"0"))


def _row(left: str, right: str, width: int = 48) -> bytes:
    return (left + right.rjust(width - len(left))).encode("cp858") + b"\n"


def sample_bill() -> bytes:
    """A pharmacy bill in ESC/POS for an 80 mm printer (48 columns), with the bytes a real one
    carries: a logo, sizes, bold, reverse, the euro sign in PC858, a QR code, a barcode, a
    drawer kick and a cut (0x00 and 0xFF among them)."""
    rule = b"-" * 48 + b"\n"
    parts = [
        b"\x1b@\x1bt\x13",  # initialise; code page PC858 (it has the euro sign)
        b"\x1ba\x01", _pharmacy_cross(), b"\x1bJ\x0c",
        b"\x1d!\x11\x1bE\x01TAMSEL PHARMACY\x1bE\x00\x1d!\x00\n",
        b"12 Market Street, Fennowick  VAT 123 456 789\n",
        b"\x1ba\x00\x1bd\x01",
        b"\x1dB\x01", _row(" BILL 2026-0042", "13 Dec 2026  10:24 ").rstrip(b"\n"),
        b"\x1dB\x00\n",
        _row("Paracetamol 500mg", "2 x 2.10 \u20ac     4.20"),
        _row("Vitamin C 1000mg", "1 x 6.95 \u20ac     6.95"),
        _row("Plasters (20)", "1 x 2.49 \u20ac     2.49"),
        rule,
        b"\x1bE\x01\x1d!\x01", _row("TOTAL", "\u20ac 13.64"), b"\x1d!\x00\x1bE\x00",
        _row("of which VAT 7%", "\u20ac 0.89"),
        _row("Paid by card", "\u20ac 13.64"),
        b"\x1b-\x01Keep this bill for returns within 14 days.\x1b-\x00\n",
        b"\x1bJ\x0c\x1ba\x01", _qr(b"https://pharmacy.example/bill/2026-0042"),
        b"\x1b!\x01Scan for your digital bill\x1b!\x00\n",
        b"\x1bJ\x0cThank you! Get well soon.\n",
        b"\x1dh\x3c\x1dw\x02\x1dH\x02\x1dk\x49\x0b{B2026-0042",
        b"\x1bd\x03",
        b"\x1bp\x00\x19\xfa",  # open the cash drawer: pin 2, 50 ms on, 500 ms off
        b"\x1dVA\x00",  # feed and cut
    ]
    return b"".join(parts)


if __name__ == "__main__":
    import sys

    print(decode(open(sys.argv[1], "rb").read() if len(sys.argv) > 1 else sample_bill()))
