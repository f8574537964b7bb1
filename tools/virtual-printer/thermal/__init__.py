"""Renders the bytes of an ESC/POS receipt job as a picture of the thermal paper.

    receipt = render(job_bytes)           # Receipt: the paper (print area), cuts and notes
    picture = compose(receipt)            # the paper with its margins and the notes beside it

The interpreter is ours; Pillow draws, DejaVu Sans Mono is the printer's font, zint encodes the
barcodes and python3-qrcode the QR codes.
"""

from .glyphs import GlyphCache
from .interpreter import Limits, render
from .picture import compose
from .sheet import PAPER_58MM, PAPER_80MM, PAPERS, Note, PaperSize, Receipt

__all__ = ["GlyphCache", "Limits", "Note", "PAPERS", "PAPER_58MM", "PAPER_80MM", "PaperSize", "Receipt",
           "compose", "render"]
