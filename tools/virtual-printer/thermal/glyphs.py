"""The printer's two fonts drawn with DejaVu Sans Mono, one character cell at a time.

Font A is 12 x 24 dots, font B 9 x 17. Cells are drawn without anti-aliasing (a thermal head has
no grey), then scaled by whole factors as the printer does for double width and height.
"""

from __future__ import annotations

from dataclasses import dataclass

from PIL import Image, ImageDraw, ImageFont

FONT_DIR = "/usr/share/fonts/truetype/dejavu"
REGULAR = f"{FONT_DIR}/DejaVuSansMono.ttf"
BOLD = f"{FONT_DIR}/DejaVuSansMono-Bold.ttf"

INK, WHITE = 0, 255


@dataclass(frozen=True)
class FontShape:
    name: str
    width: int
    height: int
    point_size: int  # the DejaVu size whose advance and line height fill the cell


FONT_A = FontShape("A", 12, 24, 20)
FONT_B = FontShape("B", 9, 17, 14)


@dataclass(frozen=True)
class CharStyle:
    font: FontShape = FONT_A
    bold: bool = False
    underline: int = 0  # dots: 0, 1 or 2
    reverse: bool = False
    width_factor: int = 1
    height_factor: int = 1
    right_spacing: int = 0  # extra dots after each character, before scaling

    @property
    def advance(self) -> int:
        return (self.font.width + self.right_spacing) * self.width_factor

    @property
    def height(self) -> int:
        return self.font.height * self.height_factor


class GlyphCache:
    """Character tiles ('L' images, ink 0 on 255) by character and style. Drawing a glyph is
    the costly part, so each is drawn once per font and weight and the styles derive from it;
    a caller that renders many jobs may keep one cache for all of them."""

    def __init__(self):
        self._fonts = {}
        self._cells = {}
        self._tiles = {}

    def _font(self, shape: FontShape, bold: bool):
        key = (shape, bold)
        if key not in self._fonts:
            self._fonts[key] = ImageFont.truetype(BOLD if bold else REGULAR, shape.point_size)
        return self._fonts[key]

    def tile(self, char: str, style: CharStyle) -> Image.Image:
        key = (char, style)
        tile = self._tiles.get(key)
        if tile is None:
            tile = self._draw(char, style)
            self._tiles[key] = tile
        return tile

    def _cell(self, char: str, shape: FontShape, bold: bool) -> Image.Image:
        key = (char, shape, bold)
        cell = self._cells.get(key)
        if cell is None:
            cell = Image.new("L", (shape.width, shape.height), WHITE)
            if char.strip():
                draw = ImageDraw.Draw(cell)
                draw.fontmode = "1"
                draw.text((0, 0), char, font=self._font(shape, bold), fill=INK)
            self._cells[key] = cell
        return cell

    def _draw(self, char: str, style: CharStyle) -> Image.Image:
        shape = style.font
        cell = Image.new("L", (shape.width + style.right_spacing, shape.height), WHITE)
        cell.paste(self._cell(char, shape, style.bold), (0, 0))
        draw = ImageDraw.Draw(cell)
        if style.underline and not style.reverse:
            draw.rectangle((0, shape.height - style.underline, cell.width - 1, shape.height - 1),
                           fill=INK)
        if style.width_factor > 1 or style.height_factor > 1:
            cell = cell.resize((cell.width * style.width_factor,
                                cell.height * style.height_factor), Image.NEAREST)
        if style.reverse:
            cell = cell.point(lambda v: WHITE - v)
        return cell
