"""The paper: pieces placed at the print head's position as the paper feeds, up to a length cap."""

from __future__ import annotations

from dataclasses import dataclass, field

from PIL import Image, ImageChops

DOTS_PER_MM = 8  # 203 dpi


@dataclass(frozen=True)
class PaperSize:
    name: str
    paper_mm: int
    print_width: int  # dots: the print area the head covers

    @property
    def margin(self) -> int:
        """Blank paper either side of the print area, in dots."""
        return (self.paper_mm * DOTS_PER_MM - self.print_width) // 2


PAPER_80MM = PaperSize("80mm", 80, 576)  # 48 columns of font A
PAPER_58MM = PaperSize("58mm", 58, 384)  # 32 columns of font A
PAPERS = {"80": PAPER_80MM, "58": PAPER_58MM}


@dataclass(frozen=True)
class Note:
    """Something beside the paper: a drawer kick, a command not understood. `offset` is the byte
    offset of the command in the job, `y` the paper position (dots) when it was met."""
    offset: int
    y: int
    text: str

    def __str__(self) -> str:
        return f"offset {self.offset}: {self.text}"


@dataclass
class Receipt:
    paper: Image.Image  # the print area, 'L', ink 0 on 255
    size: PaperSize
    cuts: list = field(default_factory=list)  # (y, "full" | "partial")
    notes: list = field(default_factory=list)  # Note, in job order
    notes_left_out: int = 0  # notes past the limit, counted only
    truncated_at: int | None = None  # job offset from which nothing more was drawn


class Sheet:
    """Pieces ('L' images, ink 0) pasted at the current paper position; the paper ends at
    `max_height` dots, past which nothing is drawn (the caller notes it once)."""

    def __init__(self, width: int, max_height: int):
        self.width = width
        self.max_height = max_height
        self.y = 0
        self.full = False
        self._pieces = []

    def fits(self, height: int) -> bool:
        if self.full:
            return False
        if self.y + height > self.max_height:
            self.full = True
            return False
        return True

    def place(self, x: int, image: Image.Image, y: int | None = None) -> None:
        """Pastes `image` with its top at `y` (the current position by default), clipped to
        the print area. Ink adds to what is already there."""
        top = self.y if y is None else y
        if x >= self.width or x + image.width <= 0:
            return
        if x < 0:
            image = image.crop((-x, 0, image.width, image.height))
            x = 0
        if x + image.width > self.width:
            image = image.crop((0, 0, self.width - x, image.height))
        self._pieces.append((x, top, image))

    def feed(self, dots: int) -> None:
        self.y = min(self.y + max(dots, 0), self.max_height)
        if self.y >= self.max_height:
            self.full = True

    def paper(self) -> Image.Image:
        height = max(min(self.y, self.max_height), max(
            (top + image.height for _, top, image in self._pieces), default=0))
        height = min(height, self.max_height)
        paper = Image.new("L", (self.width, max(height, 1)), 255)
        for x, top, image in self._pieces:
            if top >= height:
                continue
            if top + image.height > height:
                image = image.crop((0, 0, image.width, height - top))
            box = (x, top, x + image.width, top + image.height)
            paper.paste(ImageChops.darker(paper.crop(box), image), box)
        return paper
