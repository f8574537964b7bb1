"""Checks a PDF job the office printer received in the pdf-print scenario of run-under-wine:
office-job's reading (JSON) and each page drawn at 20 dpi as PREFIX-<n>.pgm. The pages are
pictures, so ink stands in for text, and equal pictures for equal pages.

    arrived_pdf_job.py JOB.json PREFIX PAGES DOCUMENT_PAGES [--like PAGE.pgm] [--picture PAGE.ppm]

PAGES A4 pages must have arrived, each with ink: the document's DOCUMENT_PAGES different pages,
then the same again for each further copy (collated). --like: the first page's ink lies where
that page's does (within two pixels), the page turned neither way. --picture: the first page in
colour at 20 dpi, whose picture (receipt_with_picture.ps) is blue on its left, orange on its
right: its colours neither lost nor swapped.
"""
import argparse
import glob
import json
import sys


def netpbm(data):
    """A binary PGM or PPM ("P5"/"P6", width, height, maxval, bytes): (width, pixel bytes)."""
    fields, at = [], 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    return int(fields[1]), data[at + 1:]


def dark(data):
    """The pixels darker than mid-grey in a binary PGM, as (x, y) pairs."""
    width, pixels = netpbm(data)
    return [(i % width, i // width) for i, value in enumerate(pixels) if value < 128]


def picture_failures(path):
    """The picture spans 72..372 pt across and 400..700 pt up an A4 page: at 20 dpi, columns
    20..103 and rows 39..122."""
    with open(path, "rb") as handle:
        width, pixels = netpbm(handle.read())

    def colour(x, y):
        at = (y * width + x) * 3
        return tuple(pixels[at:at + 3])

    left, right = colour(28, 80), colour(95, 80)
    print("picture: left", left, "right", right)
    failures = []
    if not (left[2] > 200 and left[0] < 60):
        failures.append(f"the picture's left is {left}, not blue")
    if not (right[0] > 200 and right[2] < 60):
        failures.append(f"the picture's right is {right}, not orange")
    return failures


def ink_box(points):
    xs, ys = [x for x, _ in points], [y for _, y in points]
    return (min(xs), min(ys), max(xs), max(ys)) if points else None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("job")
    parser.add_argument("prefix")
    parser.add_argument("pages", type=int)
    parser.add_argument("document_pages", type=int)
    parser.add_argument("--like")
    parser.add_argument("--picture")
    args = parser.parse_args()
    pages, document_pages, like = args.pages, args.document_pages, args.like
    with open(args.job, encoding="utf-8") as handle:
        job = json.load(handle)
    print("arrived:", json.dumps({"pages": job["pages"], "page_mm": job["page_mm"]}))
    failures = []
    if job["pages"] != pages:
        failures.append(f"{job['pages']} pages arrived, not {pages}")
    for number, (width, height) in enumerate(job["page_mm"], start=1):
        if abs(width - 210) > 2 or abs(height - 297) > 2:
            failures.append(f"page {number} is {width} x {height} mm, not A4")
    drawn = []
    for path in sorted(glob.glob(f"{glob.escape(args.prefix)}-*.pgm")):
        with open(path, "rb") as handle:
            drawn.append(handle.read())
    inks = [len(dark(page)) for page in drawn]
    print("dark pixels per page:", inks)
    if len(drawn) != job["pages"]:
        failures.append(f"{len(drawn)} pages drawn of {job['pages']}")
    failures += [f"page {number} is blank" for number, ink in enumerate(inks, 1) if ink == 0]
    if len(drawn) == pages:
        if any(drawn[i] != drawn[i % document_pages] for i in range(pages)):
            failures.append(f"the copies are not the document's {document_pages} pages again")
        if len(set(drawn[:document_pages])) != document_pages:
            failures.append("the document's pages are not all different")
    if like and drawn:
        with open(like, "rb") as handle:
            wanted = ink_box(dark(handle.read()))
        got = ink_box(dark(drawn[0]))
        print("ink lies at", got, "like", wanted)
        if not got or not wanted or any(abs(a - b) > 2 for a, b in zip(got, wanted)):
            failures.append(f"the ink lies at {got}, not at {wanted} as printed upright")
    if args.picture:
        failures += picture_failures(args.picture)
    for failure in failures:
        print("FAIL", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
