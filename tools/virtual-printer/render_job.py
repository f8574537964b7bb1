"""`virtual-printer render`: one job file to a PNG of the paper, notes on stdout."""

from __future__ import annotations

import argparse
import json
import os
import sys

from thermal import PAPERS, Limits, compose, render


def write_atomically(path: str, write) -> None:
    temporary = os.path.join(os.path.dirname(path) or ".", f".{os.path.basename(path)}.part")
    with open(temporary, "wb") as out:
        write(out)
    os.replace(temporary, path)


def render_file(job: str, output: str, paper: str = "80", notes_path: str | None = None,
                limits: Limits = Limits()) -> list[str]:
    """Renders `job` to `output` (PNG) and, if asked, its notes to `notes_path` (JSON).
    Returns the notes as text lines."""
    with open(job, "rb") as source:
        data = source.read()
    receipt = render(data, PAPERS[paper], limits)
    picture = compose(receipt)
    write_atomically(output, lambda out: picture.save(out, format="PNG"))
    lines = [str(note) for note in receipt.notes]
    if receipt.notes_left_out:
        lines.append(f"... and {receipt.notes_left_out} more notes")
    if notes_path:
        record = {
            "paper": receipt.size.name, "width": receipt.paper.width,
            "height": receipt.paper.height, "cuts": receipt.cuts,
            "notes": [{"offset": n.offset, "y": n.y, "text": n.text} for n in receipt.notes],
            "notes_left_out": receipt.notes_left_out, "truncated_at": receipt.truncated_at,
        }
        write_atomically(notes_path, lambda out: out.write(json.dumps(record).encode()))
    return lines


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(
        prog="virtual-printer render",
        description="Renders an ESC/POS job as a PNG of the receipt paper (203 dpi, one pixel "
                    "per dot); prints what was not understood, with byte offsets.")
    parser.add_argument("job", help="the job's bytes, e.g. job-1.bin")
    parser.add_argument("-o", "--output", help="the PNG to write (default: the job's name .png)")
    parser.add_argument("--paper", choices=sorted(PAPERS), default="80",
                        help="paper width in mm: 80 (576 dots) or 58 (384 dots)")
    parser.add_argument("--notes-json", help="also write the notes and the paper's size here")
    args = parser.parse_args(argv)
    output = args.output or os.path.splitext(args.job)[0] + ".png"
    try:
        lines = render_file(args.job, output, args.paper, args.notes_json)
    except OSError as error:
        print(f"virtual-printer render: {error}", file=sys.stderr)
        return 1
    for line in lines:
        print(line)
    return 0
