"""Turns the bytes a receipt printer received into readable text, naming ESC/POS controls.

Printable text is shown as it is (decoded as CP437-ish Latin-1), each control sequence as a
bracketed name such as [ESC @ initialise] or [GS V cut], so a server developer can see what
the printer got without a printer.
"""

from __future__ import annotations

ESC, GS, FS = 0x1B, 0x1D, 0x1C

_JUSTIFY = {0: "left", 1: "centre", 2: "right", 48: "left", 49: "centre", 50: "right"}


def _size_name(n: int) -> str:
    width, height = (n >> 4) + 1, (n & 0x0F) + 1
    return f"size {width}x{height}"


def decode(data: bytes) -> str:
    """Returns a readable rendering of an ESC/POS byte stream."""
    out: list[str] = []
    i, n = 0, len(data)

    def arg(offset: int) -> int | None:
        return data[i + offset] if i + offset < n else None

    while i < n:
        b = data[i]
        if b == ESC:
            cmd = arg(1)
            p = arg(2)
            if cmd == ord("@"):
                out.append("[ESC @ initialise]")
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
            elif cmd == ord("!") and p is not None:
                out.append(f"[ESC ! print mode {p:#04x}]")
                i += 3
            elif cmd == ord("t") and p is not None:
                out.append(f"[ESC t code page {p}]")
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
            elif cmd == ord("k") and p is not None:
                # Barcode: function A (NUL-terminated) or B (length-prefixed).
                if p <= 6:
                    end = data.find(b"\x00", i + 3)
                    end = n if end < 0 else end
                    payload, i = data[i + 3 : end], end + 1
                else:
                    length = arg(3) or 0
                    payload, i = data[i + 4 : i + 4 + length], i + 4 + length
                out.append(f"[GS k barcode {payload.decode('latin-1')}]")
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
            out.append(data[start:i].decode("latin-1"))
    return "".join(out)


def sample_bill() -> bytes:
    """A small pharmacy bill in ESC/POS, with the bytes a real one carries (0x00 and 0xFF too)."""
    lines = [
        b"\x1b@",
        b"\x1ba\x01\x1d!\x11TAMSEL PHARMACY\x1d!\x00\n",
        b"12 Market Street\n",
        b"\x1ba\x00--------------------------------\n",
        b"Paracetamol 500mg x2      4.20\n",
        b"Vitamin C 1000mg          6.95\n",
        b"Plasters (20)             2.49\n",
        b"--------------------------------\n",
        b"\x1bE\x01TOTAL                    13.64\x1bE\x00\n",
        b"\x1ba\x01Thank you!\n",
        b"\x1dk\x04TAMSEL0001\x00",
        b"\x1bt\xff",
        b"\x1bd\x03",
        b"\x1dVA\x00",
    ]
    return b"".join(lines)


if __name__ == "__main__":
    import sys

    print(decode(open(sys.argv[1], "rb").read() if len(sys.argv) > 1 else sample_bill()))
