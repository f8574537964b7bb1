"""The ESC/POS interpreter: walks a job's bytes once, keeping the printer's state, and lays out
text lines, barcodes, QR codes and images on a Sheet.

Whatever the bytes, it ends with a picture: a command it does not know, a broken one or one cut
off by the end of the job becomes a Note (with its offset) and the walk goes on. Time and memory
are bounded by the job's length and the Limits: past `max_paper_dots` the job is still read (for
its notes) but nothing more is drawn.
"""

from __future__ import annotations

import re
from dataclasses import dataclass, replace

from PIL import Image, ImageOps

from . import codepages, symbols
from .glyphs import FONT_A, FONT_B, CharStyle, GlyphCache
from .sheet import DOTS_PER_MM, PAPER_80MM, Note, PaperSize, Receipt, Sheet

ESC, GS, FS, DLE = 0x1B, 0x1D, 0x1C, 0x10
LF, CR, HT, FF, CAN, NUL = 0x0A, 0x0D, 0x09, 0x0C, 0x18, 0x00

DEFAULT_LINE_SPACING = 30  # dots (ESC 2)
# The head's density. GS P sets the motion units (1/x inch across, 1/y inch along the paper)
# that ESC 3, ESC J, ESC SP, ESC $, ESC \, GS L, GS W and GS V's feed count in; until then, and
# for a 0, they are one dot.
DOTS_PER_INCH = 203
# GS ( functions that set or ask for something and draw nothing.
GS_PAREN_SETTINGS = frozenset(b"ACDEHKMNPQz")
TEXT_RUN = re.compile(rb"[\x20-\xff]+")


@dataclass(frozen=True)
class Limits:
    max_paper_dots: int = 2000 * DOTS_PER_MM  # two metres of paper
    max_notes: int = 100
    max_symbols: int = 64  # barcodes and QR codes encoded per job


class _Truncated(Exception):
    """The job ended inside a command."""

    def __init__(self, name: str, needed: int, had: int):
        super().__init__(name)
        self.name, self.needed, self.had = name, needed, had


def _shown(byte: int) -> str:
    return chr(byte) if 0x21 <= byte < 0x7F else f"0x{byte:02x}"


def _name(prefix: int, command: int | None) -> str:
    lead = {ESC: "ESC", GS: "GS", FS: "FS", DLE: "DLE"}[prefix]
    return lead if command is None else f"{lead} {_shown(command)}"


def _on(n: int) -> bool:
    return bool(n & 1)


def _choice(n: int) -> int:
    """Parameters given either as 0, 1, 2 or as the digits '0', '1', '2'."""
    return n - 48 if 48 <= n <= 57 else n


@dataclass
class _Line:
    left: int
    width: int
    justify: int
    items: list  # (x, tile)
    x: int = 0

    def extent(self) -> int:
        return max((x + tile.width for x, tile in self.items), default=0)


class _Printer:
    def __init__(self, data: bytes, size: PaperSize, limits: Limits, glyphs: GlyphCache):
        self.data = data
        self.size = size
        self.limits = limits
        self.sheet = Sheet(size.print_width, limits.max_paper_dots)
        self.glyphs = glyphs
        self.symbols = symbols.SymbolMaker()
        self.receipt = Receipt(paper=None, size=size)
        self.symbols_made = 0
        self._rotation_noted = False
        self.reset()
        self.line = None
        self._esc = {
            ord("@"): self._esc_init, ord("!"): self._esc_mode, ord("E"): self._esc_bold,
            ord("G"): self._esc_bold, ord("-"): self._esc_underline, ord("M"): self._esc_font,
            ord("a"): self._esc_justify, ord("t"): self._esc_code_page,
            ord("2"): self._esc_default_spacing, ord("3"): self._esc_spacing,
            ord("d"): self._esc_feed_lines, ord("J"): self._esc_feed_dots,
            ord("p"): self._esc_drawer, ord(" "): self._esc_right_spacing,
            ord("$"): self._esc_absolute, ord("\\"): self._esc_relative, ord("D"): self._esc_tabs,
            ord("*"): self._esc_bit_image, ord("i"): self._esc_cut, ord("m"): self._esc_cut,
            ord("V"): self._esc_rotate, ord("{"): self._esc_upside_down,
            ord("&"): self._esc_user_chars, ord("("): self._paren(ESC, b"AY"),
            ord("K"): self._esc_reverse_feed, ord("e"): self._esc_reverse_feed,
            ord("L"): self._esc_page_mode, ord("W"): self._skip(8), ord("T"): self._skip(1),
            ord("S"): self._skip(0), FF: self._skip(0), ord("c"): self._skip(2),
        }
        for command in b"R=%?rUuv":  # settings with one byte and nothing to draw
            self._esc[command] = self._skip(1)
        self._gs = {
            ord("!"): self._gs_size, ord("B"): self._gs_reverse, ord("L"): self._gs_left_margin,
            ord("W"): self._gs_width, ord("V"): self._gs_cut, ord("k"): self._gs_barcode,
            ord("h"): self._gs_barcode_height, ord("w"): self._gs_module_width,
            ord("H"): self._gs_hri_position, ord("f"): self._gs_hri_font,
            ord("v"): self._gs_raster, ord("("): self._gs_paren, ord("8"): self._gs_graphics_long,
            ord("*"): self._gs_define_image, ord("/"): self._gs_print_defined,
            ord("P"): self._gs_motion_units, ord("$"): self._skip(2), ord("\\"): self._skip(2),
            ord(":"): self._skip(0), ord("^"): self._skip(3),
        }
        for command in b"aIrbTg":
            self._gs[command] = self._skip(1)
        self._fs = {
            ord("p"): self._fs_nv_print, ord("q"): self._fs_nv_define, ord("&"): self._fs_kanji,
            ord("."): self._skip(0), ord("!"): self._skip(1), ord("-"): self._skip(1),
            ord("W"): self._skip(1), ord("C"): self._skip(1), ord("S"): self._skip(2),
            ord("?"): self._skip(2), ord("2"): self._skip(74), ord("("): self._paren(FS, b"ACELe"),
        }

    # --- state ---------------------------------------------------------------------------------

    def reset(self) -> None:
        self.style = CharStyle()
        self.code_page = codepages.DEFAULT_CODE_PAGE
        self.decode = codepages.decoder(self.code_page)
        self.justify = 0
        self.line_spacing = DEFAULT_LINE_SPACING
        self.motion_x = self.motion_y = DOTS_PER_INCH
        self.left_margin = 0
        self.area_width = self.size.print_width
        self.tab_columns = list(range(8, 256, 8))
        self.barcode_height = 162
        self.module_width = 3
        self.hri_position = 0
        self.hri_font = FONT_A
        self.qr_module = 3
        self.qr_level = 48
        self.qr_data = None

    def across(self, units: int) -> int:
        """Dots for `units` horizontal motion units; a fraction of a dot is dropped, as the
        printer can move only whole dots."""
        dots = abs(units) * DOTS_PER_INCH // self.motion_x
        return -dots if units < 0 else dots

    def along(self, units: int) -> int:
        """Dots for `units` vertical motion units (whole dots, as across)."""
        return units * DOTS_PER_INCH // self.motion_y

    def note(self, offset: int, text: str) -> None:
        if len(self.receipt.notes) < self.limits.max_notes:
            self.receipt.notes.append(Note(offset, self.sheet.y, text))
        else:
            self.receipt.notes_left_out += 1

    def _drawing(self, offset: int, height: int) -> bool:
        """True when a piece `height` dots tall still fits on the paper; notes the end once."""
        if self.sheet.fits(height):
            return True
        if self.receipt.truncated_at is None:
            self.receipt.truncated_at = offset
            self.note(offset, f"the paper ends here ({self.limits.max_paper_dots // DOTS_PER_MM}"
                              " mm drawn at most): the rest of the job is read, not drawn")
        return False

    def _area(self) -> tuple[int, int]:
        """The print area's left edge and width for a new line."""
        left = min(self.left_margin, self.size.print_width - 1)
        width = max(1, min(self.area_width, self.size.print_width - left))
        return left, width

    def _current_line(self) -> _Line:
        if self.line is None:
            left, width = self._area()
            self.line = _Line(left, width, self.justify, [])
        return self.line

    def _aligned(self, left: int, width: int, used: int, justify: int) -> int:
        if used >= width or justify == 0:
            return left
        return left + ((width - used) // 2 if justify == 1 else width - used)

    # --- the walk ----------------------------------------------------------------------------

    def run(self) -> Receipt:
        data, n, i = self.data, len(self.data), 0
        while i < n:
            byte = data[i]
            if byte >= 0x20:
                run = TEXT_RUN.match(data, i)
                if not self.sheet.full:
                    self._text(self.decode(run.group()), i)
                i = run.end()
                continue
            try:
                i = self._control(i)
            except _Truncated as cut:
                self.note(i, f"{cut.name}: the job ends inside the command "
                             f"({cut.had} of {cut.needed} bytes)")
                i = n
        if self.line is not None and self.line.items:
            self.note(n, "the last line has no line feed: a printer keeps it until more comes")
            self._print_line(n)
        self.receipt.paper = self.sheet.paper()
        return self.receipt

    def _control(self, at: int) -> int:
        byte = self.data[at]
        if byte == LF:
            self._print_line(at)
            return at + 1
        if byte == HT:
            self._tab()
            return at + 1
        if byte in (CR, FF, CAN, NUL):
            return at + 1
        table = {ESC: self._esc, GS: self._gs, FS: self._fs}.get(byte)
        if byte == DLE:
            return self._dle(at)
        if table is None:
            self.note(at, f"stray control byte 0x{byte:02x}")
            return at + 1
        if at + 1 >= len(self.data):
            raise _Truncated(_name(byte, None), 2, 1)
        command = self.data[at + 1]
        handler = table.get(command)
        if handler is None:
            self.note(at, f"unknown command {_name(byte, command)}")
            return at + 2
        self._command = _name(byte, command)
        return handler(at)

    def _args(self, at: int, count: int, head: int = 2) -> bytes:
        """`count` parameter bytes after a command of `head` bytes starting at `at`."""
        start = at + head
        if start + count > len(self.data):
            raise _Truncated(self._command, head + count, len(self.data) - at)
        return self.data[start:start + count]

    def _skip(self, count: int):
        def handler(at: int) -> int:
            self._args(at, count)
            return at + 2 + count
        return handler

    # --- text ----------------------------------------------------------------------------------

    def _text(self, text: str, at: int) -> None:
        style = self.style
        tile_of = self.glyphs.tile
        line = self._current_line()
        for char in text:
            tile = tile_of(char, style)
            if line.x + tile.width > line.width and line.items:
                self._print_line(at)  # the printer wraps a full line
                if self.sheet.full:
                    return
                line = self._current_line()
            line.items.append((line.x, tile))
            line.x += tile.width

    def _print_line(self, at: int, feed: int | None = None) -> None:
        """Prints the line buffer and feeds `feed` dots (the line spacing, or the line's
        height when that is more)."""
        line, self.line = self.line, None
        height = 0
        if line is not None and line.items:
            height = max(tile.height for _, tile in line.items)
            if self._drawing(at, height):
                used = line.extent()
                strip = Image.new("L", (max(used, 1), height), 255)
                for x, tile in line.items:
                    strip.paste(tile, (x, height - tile.height))
                self.sheet.place(self._aligned(line.left, line.width, used, line.justify), strip)
        if feed is None:
            feed = max(self.line_spacing, height)
        else:
            feed = max(feed, height)
        self.sheet.feed(feed)

    def _tab(self) -> None:
        line = self._current_line()
        step = self.style.advance
        for column in self.tab_columns:
            if column * step > line.x:
                line.x = min(column * step, line.width)
                return

    def _place_block(self, at: int, piece: Image.Image) -> None:
        """A piece on lines of its own (barcode, QR code, raster image), justified."""
        if self.line is not None and self.line.items:
            self._print_line(at)
        self.line = None
        left, width = self._area()
        if not self._drawing(at, piece.height):
            return
        self.sheet.place(self._aligned(left, width, piece.width, self.justify), piece)
        self.sheet.feed(piece.height)

    # --- ESC -----------------------------------------------------------------------------------

    def _esc_init(self, at: int) -> int:
        self.line = None  # ESC @ clears the buffer without printing it
        self.reset()
        return at + 2

    def _esc_mode(self, at: int) -> int:
        n = self._args(at, 1)[0]
        self.style = replace(self.style, font=FONT_B if n & 1 else FONT_A, bold=bool(n & 8),
                             height_factor=2 if n & 16 else 1, width_factor=2 if n & 32 else 1,
                             underline=1 if n & 128 else 0)
        return at + 3

    def _esc_bold(self, at: int) -> int:
        self.style = replace(self.style, bold=_on(self._args(at, 1)[0]))
        return at + 3

    def _esc_underline(self, at: int) -> int:
        n = _choice(self._args(at, 1)[0])
        self.style = replace(self.style, underline=n if n in (0, 1, 2) else self.style.underline)
        return at + 3

    def _esc_font(self, at: int) -> int:
        n = _choice(self._args(at, 1)[0])
        self.style = replace(self.style, font=FONT_A if n == 0 else FONT_B)
        return at + 3

    def _esc_justify(self, at: int) -> int:
        n = _choice(self._args(at, 1)[0])
        if n in (0, 1, 2):
            self.justify = n
            if self.line is not None and not self.line.items:
                self.line.justify = n
        else:
            self.note(at, f"ESC a: justification {n} is not 0, 1 or 2")
        return at + 3

    def _esc_code_page(self, at: int) -> int:
        n = self._args(at, 1)[0]
        if n in codepages.CODE_PAGES:
            self.code_page = n
            self.decode = codepages.decoder(n)
        else:
            kept = codepages.CODE_PAGES[self.code_page][0]
            self.note(at, f"ESC t: code page {n} is not available here ({kept} kept)")
        return at + 3

    def _esc_default_spacing(self, at: int) -> int:
        self.line_spacing = DEFAULT_LINE_SPACING
        return at + 2

    def _esc_spacing(self, at: int) -> int:
        self.line_spacing = self.along(self._args(at, 1)[0])
        return at + 3

    def _esc_feed_lines(self, at: int) -> int:
        n = self._args(at, 1)[0]
        self._print_line(at, n * self.line_spacing)
        return at + 3

    def _esc_feed_dots(self, at: int) -> int:
        self._print_line(at, self.along(self._args(at, 1)[0]))
        return at + 3

    def _esc_reverse_feed(self, at: int) -> int:
        self._args(at, 1)
        self.note(at, f"{self._command}: reverse feed not drawn")
        return at + 3

    def _esc_drawer(self, at: int) -> int:
        pin, on, off = self._args(at, 3)
        pin_name = {0: "2", 1: "5"}.get(_choice(pin), f"? ({pin})")
        self.note(at, f"drawer kick: pin {pin_name}, on {on * 2} ms, off {off * 2} ms")
        return at + 5

    def _esc_right_spacing(self, at: int) -> int:
        self.style = replace(self.style, right_spacing=self.across(self._args(at, 1)[0]))
        return at + 3

    def _esc_absolute(self, at: int) -> int:
        low, high = self._args(at, 2)
        position = self.across(low + 256 * high)
        line = self._current_line()
        if position <= line.width:
            line.x = position
        return at + 4

    def _esc_relative(self, at: int) -> int:
        low, high = self._args(at, 2)
        step = low + 256 * high
        if step >= 32768:
            step -= 65536
        step = self.across(step)
        line = self._current_line()
        if 0 <= line.x + step <= line.width:
            line.x += step
        return at + 4

    def _esc_tabs(self, at: int) -> int:
        end = self.data.find(b"\x00", at + 2, at + 2 + 33)
        if end < 0:
            if len(self.data) < at + 2 + 33:
                raise _Truncated(self._command, 3, len(self.data) - at)
            end = at + 2 + 32  # at most 32 stops; the next byte is read as data
        columns = []
        for column in self.data[at + 2:end]:
            if columns and column <= columns[-1]:
                break
            columns.append(column)
        self.tab_columns = columns
        return end + (1 if end < len(self.data) and self.data[end] == 0 else 0)

    def _esc_bit_image(self, at: int) -> int:
        mode, low, high = self._args(at, 3)
        columns = low + 256 * high
        scales = {0: (1, 2, 3), 1: (1, 1, 3), 32: (3, 2, 1), 33: (3, 1, 1)}
        if mode not in scales:
            self.note(at, f"ESC *: bit image mode {mode} is not 0, 1, 32 or 33")
            return at + 5
        bytes_per_column, scale_x, scale_y = scales[mode]
        body = self._args(at, columns * bytes_per_column, head=5)
        end = at + 5 + columns * bytes_per_column
        if self.sheet.full or columns == 0:
            return end
        line = self._current_line()
        room = max(0, (line.width - line.x) // scale_x)
        columns = min(columns, room)
        if columns == 0:
            return end
        dots = bytes_per_column * 8
        raw = Image.frombytes("1", (dots, columns), body[:columns * bytes_per_column])
        image = ImageOps.invert(raw.convert("L")).transpose(Image.TRANSPOSE)
        if scale_x > 1 or scale_y > 1:
            image = image.resize((image.width * scale_x, image.height * scale_y), Image.NEAREST)
        line.items.append((line.x, image))
        line.x += image.width
        return end

    def _esc_cut(self, at: int) -> int:
        self._cut(at, "partial")
        return at + 2

    def _esc_rotate(self, at: int) -> int:
        n = _choice(self._args(at, 1)[0])
        if n and not self._rotation_noted:
            self._rotation_noted = True
            self.note(at, "ESC V: 90-degree rotation is not drawn (text printed upright)")
        return at + 3

    def _esc_upside_down(self, at: int) -> int:
        if _on(self._args(at, 1)[0]):
            self.note(at, "ESC {: upside-down printing is not drawn (text printed upright)")
        return at + 3

    def _esc_page_mode(self, at: int) -> int:
        self.note(at, "ESC L: page mode is drawn as standard mode")
        return at + 2

    def _esc_user_chars(self, at: int) -> int:
        """ESC & y c1 c2 [x d1 ... d(y*x)]...: user-defined characters, read and not used."""
        height, first, last = self._args(at, 3)
        position = at + 5
        for _ in range(max(0, last - first + 1)):
            width = self._args(position, 1, head=0)[0]
            self._args(position, height * width, head=1)
            position += 1 + height * width
        self.note(at, "ESC &: user-defined characters are not drawn (the built-in font is used)")
        return position

    def _paren(self, prefix: int, known: bytes):
        """ESC ( x / FS ( x pL pH ...: settings with a length and nothing to draw; a function
        not in `known` is noted."""
        def handler(at: int) -> int:
            function, low, high = self._args(at, 3)
            length = low + 256 * high
            self._args(at, length, head=5)
            if function not in known:
                self.note(at, f"unknown command {_name(prefix, 0x28)} {_shown(function)}")
            return at + 5 + length
        return handler

    # --- GS ------------------------------------------------------------------------------------

    def _gs_size(self, at: int) -> int:
        n = self._args(at, 1)[0]
        width, height = (n >> 4) + 1, (n & 0x0F) + 1
        if width > 8 or height > 8:
            self.note(at, f"GS !: size {n:#04x} is beyond 8 x 8, ignored")
        else:
            self.style = replace(self.style, width_factor=width, height_factor=height)
        return at + 3

    def _gs_reverse(self, at: int) -> int:
        self.style = replace(self.style, reverse=_on(self._args(at, 1)[0]))
        return at + 3

    def _gs_left_margin(self, at: int) -> int:
        low, high = self._args(at, 2)
        self.left_margin = self.across(low + 256 * high)
        return at + 4

    def _gs_width(self, at: int) -> int:
        low, high = self._args(at, 2)
        self.area_width = self.across(low + 256 * high)
        return at + 4

    def _gs_motion_units(self, at: int) -> int:
        x, y = self._args(at, 2)
        self.motion_x = x or DOTS_PER_INCH
        self.motion_y = y or DOTS_PER_INCH
        return at + 4

    def _gs_cut(self, at: int) -> int:
        m = self._args(at, 1)[0]
        kinds = {0: "full", 48: "full", 1: "partial", 49: "partial"}
        feed_kinds = {65: "full", 66: "partial", 97: "full", 98: "partial", 103: "full",
                      104: "partial"}
        if m in kinds:
            self._cut(at, kinds[m])
            return at + 3
        if m in feed_kinds:
            n = self._args(at, 2)[1]
            if self.line is not None and self.line.items:
                self._print_line(at)
            self.sheet.feed(self.along(n))
            self._cut(at, feed_kinds[m])
            return at + 4
        self.note(at, f"GS V: cut mode {m} unknown")
        return at + 3

    def _cut(self, at: int, kind: str) -> None:
        if self.line is not None and self.line.items:
            self._print_line(at)
        self.line = None
        y = self.sheet.y
        cuts = self.receipt.cuts
        if not self.sheet.full and (not cuts or cuts[-1][0] != y):
            cuts.append((y, kind))

    def _gs_barcode_height(self, at: int) -> int:
        n = self._args(at, 1)[0]
        self.barcode_height = n if n else self.barcode_height
        return at + 3

    def _gs_module_width(self, at: int) -> int:
        n = self._args(at, 1)[0]
        if 1 <= n <= 6:
            self.module_width = n
        else:
            self.note(at, f"GS w: module width {n} is not 1 to 6")
        return at + 3

    def _gs_hri_position(self, at: int) -> int:
        n = _choice(self._args(at, 1)[0])
        self.hri_position = n if n in (0, 1, 2, 3) else self.hri_position
        return at + 3

    def _gs_hri_font(self, at: int) -> int:
        self.hri_font = FONT_B if _choice(self._args(at, 1)[0]) == 1 else FONT_A
        return at + 3

    def _gs_barcode(self, at: int) -> int:
        m = self._args(at, 1)[0]
        if m <= 6:  # function A: the data ends with NUL
            end = self.data.find(b"\x00", at + 3)
            if end < 0:
                raise _Truncated(self._command + " (NUL-terminated data)",
                                 len(self.data) - at + 1, len(self.data) - at)
            payload, following, kind = self.data[at + 3:end], end + 1, m + 65
        else:
            length = self._args(at, 2)[1]
            payload = self._args(at, length, head=4)
            following, kind = at + 4 + length, m
        if kind not in symbols.BARCODE_KINDS:
            self.note(at, f"GS k: barcode system {m} unknown")
            return following
        if self.sheet.full:
            return following
        self._barcode(at, kind, payload)
        return following

    def _symbol_allowed(self, at: int, what: str) -> bool:
        self.symbols_made += 1
        if self.symbols_made > self.limits.max_symbols:
            self.note(at, f"{what} not drawn: more than {self.limits.max_symbols} symbols "
                          "in one job")
            return False
        return True

    def _barcode(self, at: int, kind: int, payload: bytes) -> None:
        name = symbols.BARCODE_KINDS[kind].name
        prepared = symbols.prepare_barcode(kind, payload)
        if isinstance(prepared, str):
            self.note(at, f"{name} barcode not printed: {prepared}")
            return
        if not self._symbol_allowed(at, f"{name} barcode"):
            return
        encoded, readable = prepared
        modules = self.symbols.modules(kind, encoded)
        if isinstance(modules, str):
            self.note(at, f"{name} barcode not printed: {modules}")
            return
        bars = symbols.bars_image(modules, self.module_width, self.barcode_height)
        _, width = self._area()
        if bars.width > width:
            self.note(at, f"{name} barcode not printed: {bars.width} dots wide, the print "
                          f"area is {width}")
            return
        text = self._hri(readable) if self.hri_position else None
        above = text if self.hri_position in (1, 3) else None
        below = text if self.hri_position in (2, 3) else None
        piece_width = max([bars.width] + [t.width for t in (above, below) if t is not None])
        height = bars.height + sum(t.height for t in (above, below) if t is not None)
        piece = Image.new("L", (piece_width, height), 255)
        y = 0
        for part in (above, bars, below):
            if part is not None:
                piece.paste(part, ((piece_width - part.width) // 2, y))
                y += part.height
        self._place_block(at, piece)

    def _hri(self, text: str) -> Image.Image:
        style = CharStyle(font=self.hri_font)
        tiles = [self.glyphs.tile(char, style) for char in text]
        image = Image.new("L", (max(1, sum(t.width for t in tiles)), style.height), 255)
        x = 0
        for tile in tiles:
            image.paste(tile, (x, 0))
            x += tile.width
        return image

    def _gs_raster(self, at: int) -> int:
        if self._args(at, 1)[0] != ord("0"):
            self.note(at, f"GS v: sub-command {self.data[at + 2]:#04x} unknown")
            return at + 3
        mode, x_low, x_high, y_low, y_high = self._args(at, 5, head=3)
        row_bytes, rows = x_low + 256 * x_high, y_low + 256 * y_high
        body = self._args(at, row_bytes * rows, head=8)
        end = at + 8 + row_bytes * rows
        scale_x, scale_y = {0: (1, 1), 1: (2, 1), 2: (1, 2), 3: (2, 2)}.get(_choice(mode), (1, 1))
        if row_bytes == 0 or rows == 0 or self.sheet.full:
            return end
        image = ImageOps.invert(Image.frombytes("1", (row_bytes * 8, rows), body).convert("L"))
        _, width = self._area()
        room_rows = max(1, (self.sheet.max_height - self.sheet.y) // scale_y + 1)
        image = image.crop((0, 0, min(image.width, width // scale_x or 1), min(rows, room_rows)))
        if scale_x > 1 or scale_y > 1:
            image = image.resize((image.width * scale_x, image.height * scale_y), Image.NEAREST)
        self._place_block(at, image)
        return end

    def _gs_paren(self, at: int) -> int:
        function, low, high = self._args(at, 3)
        length = low + 256 * high
        body = self._args(at, length, head=5)
        end = at + 5 + length
        if function == ord("k"):
            self._two_d_symbol(at, body)
        elif function == ord("L"):
            self.note(at, "GS ( L: graphics data is not drawn")
        elif function not in GS_PAREN_SETTINGS:
            self.note(at, f"unknown command GS ( {_shown(function)}")
        return end

    def _gs_graphics_long(self, at: int) -> int:
        """GS 8 L p1 p2 p3 p4 ...: graphics data with a four-byte length."""
        sub, *size = self._args(at, 5)
        if sub != ord("L"):
            self.note(at, f"GS 8: sub-command {sub:#04x} unknown")
            return at + 3
        length = size[0] + (size[1] << 8) + (size[2] << 16) + (size[3] << 24)
        self._args(at, length, head=7)
        self.note(at, "GS 8 L: graphics data is not drawn")
        return at + 7 + length

    def _gs_define_image(self, at: int) -> int:
        width, height = self._args(at, 2)
        self._args(at, width * height * 8, head=4)
        return at + 4 + width * height * 8

    def _gs_print_defined(self, at: int) -> int:
        self._args(at, 1)
        self.note(at, "GS /: a downloaded bit image is not drawn")
        return at + 3

    def _two_d_symbol(self, at: int, body: bytes) -> None:
        if len(body) < 2:
            self.note(at, "GS ( k: too short")
            return
        kind, function, params = body[0], body[1], body[2:]
        if kind != 49:
            if function == 81:
                names = {48: "PDF417", 50: "MaxiCode", 51: "GS1 DataBar", 52: "Composite",
                         53: "Aztec", 54: "DataMatrix"}
                self.note(at, f"GS ( k: {names.get(kind, f'symbol {kind}')} is not drawn")
            return
        if function == 65:
            if params[:1] == b"1":
                self.note(at, "QR model 1 is drawn as model 2")
            elif params[:1] == b"3":
                self.note(at, "Micro QR is drawn as QR model 2")
        elif function == 67 and params:
            if 1 <= params[0] <= 16:
                self.qr_module = params[0]
            else:
                self.note(at, f"QR module size {params[0]} is not 1 to 16")
        elif function == 69 and params:
            if params[0] in symbols.QR_LEVELS:
                self.qr_level = params[0]
            else:
                self.note(at, f"QR error correction {params[0]} is not 48 to 51")
        elif function == 80:
            self.qr_data = params[1:]
        elif function == 81:
            self._qr(at)

    def _qr(self, at: int) -> None:
        if not self.qr_data:
            self.note(at, "QR print without stored data")
            return
        if self.sheet.full or not self._symbol_allowed(at, "QR code"):
            return
        matrix = self.symbols.qr_matrix(self.qr_data, self.qr_level)
        if isinstance(matrix, str):
            self.note(at, matrix)
            return
        image = symbols.matrix_image(matrix, self.qr_module)
        _, width = self._area()
        if image.width > width:
            self.note(at, f"QR code not printed: {image.width} dots wide, the print area is "
                          f"{width}")
            return
        self._place_block(at, image)

    # --- FS and DLE --------------------------------------------------------------------------

    def _fs_nv_print(self, at: int) -> int:
        number = self._args(at, 2)[0]
        self.note(at, f"FS p: stored logo {number} is not drawn (the printer's memory is empty)")
        return at + 4

    def _fs_nv_define(self, at: int) -> int:
        count = self._args(at, 1)[0]
        position = at + 3
        for _ in range(count):
            x_low, x_high, y_low, y_high = self._args(position, 4, head=0)
            size = (x_low + 256 * x_high) * (y_low + 256 * y_high) * 8
            self._args(position, size, head=4)
            position += 4 + size
        return position

    def _fs_kanji(self, at: int) -> int:
        self.note(at, "FS &: Kanji mode is not drawn (bytes printed in the code page)")
        return at + 2

    def _dle(self, at: int) -> int:
        self._command = "DLE"
        self._args(at, 0, head=2)
        command = self.data[at + 1]
        if command in (0x04, 0x05):  # EOT / ENQ: real-time status, nothing printed
            self._command = _name(DLE, command)
            self._args(at, 1)
            return at + 3
        if command == 0x14:  # DC4
            self._command = "DLE DC4"
            function = self._args(at, 1)[0]
            if function == 1:
                pin, pulse = self._args(at, 2, head=3)
                self.note(at, f"drawer kick (real-time): pin {'5' if pin == 1 else '2'}, "
                              f"{pulse * 100} ms")
                return at + 5
            extra = {2: 2, 7: 1, 8: 7}.get(function, 0)
            self._args(at, extra, head=3)
            return at + 3 + extra
        self.note(at, f"unknown command {_name(DLE, command)}")
        return at + 2


def render(data: bytes, size: PaperSize = PAPER_80MM, limits: Limits = Limits(),
           glyphs: GlyphCache | None = None) -> Receipt:
    """Renders one job. Never raises for any bytes. `glyphs` may be shared between renders."""
    return _Printer(bytes(data), size, limits, glyphs or GlyphCache()).run()
