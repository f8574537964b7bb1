"""The picture of a receipt: the paper with its blank margins on a grey desk, cut lines across
it, and the notes in a column beside it at the height where they happened."""

from __future__ import annotations

import textwrap

from PIL import Image, ImageDraw, ImageFont

from .glyphs import FONT_DIR
from .sheet import Receipt

DESK, PAPER, INK, CUT, NOTE = 214, 255, 0, 110, 40
GAP = 16  # dots of desk around the paper
TOP, BOTTOM = 16, 24  # blank paper above the first line and below the last
NOTES_WIDTH = 360
NOTE_SIZE = 14
NOTES_INDENT = 90  # room for the cut labels


def _wrap(text: str, font, width: int) -> list[str]:
    columns = max(8, int(width // font.getlength("M")))  # a monospace font
    return textwrap.wrap(text, columns) or [""]


def compose(receipt: Receipt) -> Image.Image:
    """An 'L' image: desk, paper (print area at its own resolution), cuts and notes."""
    paper = receipt.paper
    margin = receipt.size.margin
    paper_width = paper.width + 2 * margin
    paper_height = TOP + paper.height + BOTTOM
    notes = [str(note) for note in receipt.notes]
    if receipt.notes_left_out:
        notes.append(f"... and {receipt.notes_left_out} more notes")
    font = ImageFont.truetype(f"{FONT_DIR}/DejaVuSansMono.ttf", NOTE_SIZE) if notes else None
    width = GAP + paper_width + GAP + (NOTES_WIDTH + GAP if notes else 0)

    # Lay the notes out first: each at its paper height, pushed down below the one before.
    placed = []
    floor = GAP
    if notes:
        line_height = NOTE_SIZE + 4
        ys = [note.y for note in receipt.notes] + ([paper.height] if receipt.notes_left_out
                                                     else [])
        for text, y in zip(notes, ys):
            lines = _wrap(text, font, NOTES_WIDTH - NOTES_INDENT - 8)
            top = max(GAP + TOP + y, floor)
            placed.append((GAP + TOP + y, top, lines))
            floor = top + len(lines) * line_height + 4
    height = max(GAP + paper_height + GAP, floor + GAP)

    picture = Image.new("L", (width, height), DESK)
    picture.paste(PAPER, (GAP, GAP, GAP + paper_width, GAP + paper_height))
    picture.paste(paper, (GAP + margin, GAP + TOP))
    draw = ImageDraw.Draw(picture)
    if receipt.truncated_at is not None:
        bottom = GAP + paper_height
        for x in range(GAP, GAP + paper_width, 12):  # a torn edge
            draw.polygon([(x, bottom), (x + 6, bottom - 6), (x + 12, bottom)], fill=DESK)
    notes_left = GAP + paper_width + GAP + NOTES_INDENT
    for anchor, top, lines in placed:
        draw.line((GAP + paper_width + 2, anchor, notes_left - 4, top + NOTE_SIZE // 2 + 2),
                  fill=CUT)
        for n, text in enumerate(lines):
            draw.text((notes_left, top + n * (NOTE_SIZE + 4)), text, fill=NOTE, font=font)
    label_font = font or ImageFont.truetype(f"{FONT_DIR}/DejaVuSansMono.ttf", NOTE_SIZE)
    for y, kind in receipt.cuts:
        line_y = GAP + TOP + y
        dash = 10 if kind == "full" else 4
        for x in range(GAP - 8, GAP + paper_width + 8, dash * 2):
            draw.line((x, line_y, min(x + dash, GAP + paper_width + 8), line_y), fill=CUT,
                      width=2)
        label = "cut" if kind == "full" else "partial cut"
        box = draw.textbbox((GAP + paper_width + 10, line_y - 8), label, font=label_font)
        draw.rectangle((box[0] - 2, box[1] - 2, box[2] + 2, box[3] + 2), fill=DESK)
        draw.text((GAP + paper_width + 10, line_y - 8), label, fill=CUT, font=label_font)
    return picture
