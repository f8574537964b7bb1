"""Barcodes (encoded by zint) and QR codes (encoded by python3-qrcode) as paper pieces.

Each function answers (image, human-readable text) or an error text saying why the printer
would not print the symbol. The data checks are the printer's; the bar patterns are zint's.
"""

from __future__ import annotations

import re
import shutil
import subprocess
from dataclasses import dataclass

import qrcode
from PIL import Image

INK, WHITE = 0, 255


@dataclass(frozen=True)
class BarcodeKind:
    name: str
    zint_type: int


# GS k m: function B numbers; function A's 0..6 are the same kinds as 65..71.
BARCODE_KINDS = {
    65: BarcodeKind("UPC-A", 34),
    66: BarcodeKind("UPC-E", 37),
    67: BarcodeKind("EAN13", 13),
    68: BarcodeKind("EAN8", 13),
    69: BarcodeKind("CODE39", 8),
    70: BarcodeKind("ITF", 3),
    71: BarcodeKind("CODABAR", 18),
    72: BarcodeKind("CODE93", 25),
    73: BarcodeKind("CODE128", 20),
}

_CODE39 = re.compile(rb"[0-9A-Z $%+\-./]+")
_CODABAR = re.compile(rb"[A-Da-d][0-9$+\-./:]*[A-Da-d]")


def _check_digit(digits: bytes) -> int:
    """The EAN/UPC check digit of `digits` (without it)."""
    total = sum((3 if i % 2 == 0 else 1) * (d - 48) for i, d in enumerate(reversed(digits)))
    return (10 - total % 10) % 10


def _ean_like(data: bytes, lengths: tuple[int, int]) -> tuple[bytes, str] | str:
    """UPC-A, EAN-13, EAN-8: with or without the check digit; a given one must be right."""
    if not data.isdigit() or len(data) not in lengths:
        return f"needs {lengths[0]} or {lengths[1]} digits"
    body = data[: lengths[0]]
    check = _check_digit(body)
    if len(data) == lengths[1] and data[-1] - 48 != check:
        return f"wrong check digit {chr(data[-1])} (it is {check})"
    return body, (body + bytes([48 + check])).decode()


def _code128_text(data: bytes) -> bytes | str:
    """Turns the printer's CODE128 data (code set prefixes {A {B {C, {{ for '{', {1..{4 for
    the function characters, {S for shift) into the characters it encodes; zint then chooses
    the code sets itself, which changes the bars but not what a scanner reads."""
    if len(data) < 2 or data[0] != ord("{") or data[1] not in b"ABC":
        return "must start with a code set ({A, {B or {C)"
    out = bytearray()
    code_set = None
    i = 0
    while i < len(data):
        byte = data[i]
        if byte == ord("{"):
            if i + 1 >= len(data):
                return "ends with a lone '{'"
            nxt = data[i + 1]
            i += 2
            if nxt in b"ABC":
                code_set = nxt
            elif nxt == ord("{"):
                out.append(ord("{"))
            elif nxt in b"1234S":
                if nxt == ord("S") and i < len(data):  # one character of the other set A/B
                    out.append(data[i])
                    i += 1
            else:
                return f"unknown escape {{{chr(nxt)}"
            continue
        if code_set == ord("C"):
            if byte > 99:
                return f"code set C value {byte} is over 99"
            out += b"%02d" % byte
        elif code_set == ord("A") and byte > 95:
            return f"byte {byte} is not in code set A"
        elif byte > 127:
            return f"byte {byte} is not in code set B"
        else:
            out.append(byte)
        i += 1
    if not out:
        return "no data"
    return bytes(out)


def prepare_barcode(kind: int, data: bytes) -> tuple[bytes, str] | str:
    """The data to hand zint and the human-readable text, or why the printer refuses it."""
    name = BARCODE_KINDS[kind].name
    if kind == 65:
        return _ean_like(data, (11, 12))
    if kind == 67:
        return _ean_like(data, (12, 13))
    if kind == 68:
        return _ean_like(data, (7, 8))
    if kind == 66:
        if not data.isdigit() or len(data) not in (6, 7, 8):
            return "UPC-E needs 6, 7 or 8 digits"
        return data, data.decode()
    if kind == 69:
        inner = data[1:-1] if len(data) >= 2 and data[:1] == data[-1:] == b"*" else data
        if not _CODE39.fullmatch(inner):
            return "CODE39 takes 0-9, A-Z, space and $ % + - . /"
        return inner, f"*{inner.decode()}*"
    if kind == 70:
        if not data.isdigit() or len(data) % 2:
            return "ITF needs an even number of digits"
        return data, data.decode()
    if kind == 71:
        if not _CODABAR.fullmatch(data):
            return "CODABAR needs a start and a stop character A-D around 0-9 $ + - . / :"
        return data.upper(), data.decode()
    if kind == 72:
        if not data or max(data) > 127:
            return f"{name} takes 1 or more ASCII characters"
        return data, data.decode("ascii", "replace")
    text = _code128_text(data)
    if isinstance(text, str):
        return f"CODE128 data {text}"
    printable = "".join(chr(b) if 32 <= b < 127 else " " for b in text)
    return text, printable


class SymbolMaker:
    """Encodes symbols, caching by content; one per render."""

    def __init__(self):
        self._modules = {}
        self._qr = {}
        self._zint = shutil.which("zint")

    def modules(self, kind: int, payload: bytes) -> list[bool] | str:
        """The bar pattern, one flag per module (True = bar), or zint's error text."""
        key = (kind, payload)
        if key not in self._modules:
            self._modules[key] = self._encode(kind, payload)
        return self._modules[key]

    def _encode(self, kind: int, payload: bytes) -> list[bool] | str:
        if self._zint is None:
            return "zint is not installed"
        try:
            done = subprocess.run(
                [self._zint, "-b", str(BARCODE_KINDS[kind].zint_type), "--binary", "--dump",
                 "-i", "-"], input=payload, capture_output=True, timeout=10)
        except subprocess.TimeoutExpired:
            return "zint took too long"
        lines = done.stdout.decode("ascii", "replace").split("\n")
        if done.returncode != 0 or not lines[0].strip():
            message = (done.stderr or done.stdout).decode("utf-8", "replace").strip()
            return message.splitlines()[0] if message else f"zint failed ({done.returncode})"
        bits = "".join(f"{int(digit, 16):04b}" for group in lines[0].split() for digit in group)
        bits = bits.rstrip("0")  # the dump pads the last digit; every barcode ends with a bar
        return [bit == "1" for bit in bits]

    def qr_matrix(self, data: bytes, level: int) -> list[list[bool]] | str:
        key = (data, level)
        if key not in self._qr:
            code = qrcode.QRCode(error_correction=QR_LEVELS[level][1], box_size=1, border=0)
            try:
                code.add_data(data)
                code.make(fit=True)
                self._qr[key] = code.get_matrix()
            except (qrcode.exceptions.DataOverflowError, ValueError) as error:
                self._qr[key] = f"QR data does not fit a symbol ({len(data)} bytes): {error}"
        return self._qr[key]


# GS ( k error correction n -> (letter, python3-qrcode constant)
QR_LEVELS = {
    48: ("L", qrcode.constants.ERROR_CORRECT_L),
    49: ("M", qrcode.constants.ERROR_CORRECT_M),
    50: ("Q", qrcode.constants.ERROR_CORRECT_Q),
    51: ("H", qrcode.constants.ERROR_CORRECT_H),
}


def bars_image(modules: list[bool], module_width: int, height: int) -> Image.Image:
    row = Image.frombytes("L", (len(modules), 1), bytes(INK if bar else WHITE for bar in modules))
    return row.resize((len(modules) * module_width, height), Image.NEAREST)


def matrix_image(matrix: list[list[bool]], module: int) -> Image.Image:
    size = len(matrix)
    flat = bytes(INK if cell else WHITE for row in matrix for cell in row)
    image = Image.frombytes("L", (size, size), flat)
    return image.resize((size * module, size * module), Image.NEAREST)
