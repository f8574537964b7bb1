"""Character code tables selected with ESC t, mapped to Python codecs."""

from __future__ import annotations

import codecs

# ESC t n -> (name shown in notes, codec)
CODE_PAGES = {
    0: ("PC437", "cp437"),
    2: ("PC850", "cp850"),
    3: ("PC860", "cp860"),
    4: ("PC863", "cp863"),
    5: ("PC865", "cp865"),
    13: ("PC857", "cp857"),
    14: ("PC737", "cp737"),
    15: ("ISO8859-7", "iso8859_7"),
    16: ("WPC1252", "cp1252"),
    17: ("PC866", "cp866"),
    18: ("PC852", "cp852"),
    19: ("PC858", "cp858"),
}
DEFAULT_CODE_PAGE = 0

# The IBM pages print glyphs for the bytes 0x7F (and, as text, nothing below 0x20 reaches them).
_HOUSE = "\u2302"


def decoder(number: int):
    """A function bytes -> str for code page `number` (which must be in CODE_PAGES)."""
    codec = CODE_PAGES[number][1]
    decode = codecs.getdecoder(codec)
    ibm = codec.startswith("cp") and codec not in ("cp1252",)

    def run(raw: bytes) -> str:
        text = decode(raw, "replace")[0]
        return text.replace("\x7f", _HOUSE) if ibm else text

    return run
