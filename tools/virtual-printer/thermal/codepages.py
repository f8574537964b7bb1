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

# Where the printers' tables are newer than Python's codecs: IBM's 1998 update of PC857 put the
# euro sign at 0xD5, which Python's cp857 leaves undefined.
_UPDATES = {
    13: {0xD5: "\u20ac"},
}

_UNDEFINED = "\ufffe"  # what codecs.charmap_decode takes for a byte without a character


def table(number: int) -> str:
    """The 256 characters of code page `number`, U+FFFE where a byte has none."""
    codec = CODE_PAGES[number][1]
    ibm = codec.startswith("cp") and codec not in ("cp1252",)
    chars = []
    for byte in range(256):
        char = bytes([byte]).decode(codec, "replace")
        chars.append(_UNDEFINED if char == "\ufffd" else char)
    if ibm:
        chars[0x7F] = _HOUSE
    for byte, char in _UPDATES.get(number, {}).items():
        chars[byte] = char
    return "".join(chars)


def decoder(number: int):
    """A function bytes -> str for code page `number` (which must be in CODE_PAGES); a byte
    without a character becomes U+FFFD."""
    chars = table(number)

    def run(raw: bytes) -> str:
        return codecs.charmap_decode(raw, "replace", chars)[0]

    return run
