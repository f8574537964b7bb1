"""Checks a PDF job the office printer received in the pdf-print scenario of run-under-wine:
office-job's reading (JSON) and each page drawn at 20 dpi as PREFIX-<n>.pgm. The pages are
pictures, so ink stands in for text, and equal pictures for equal pages.

    arrived_pdf_job.py JOB.json PREFIX PAGES DOCUMENT_PAGES [LIKE.pgm]

PAGES A4 pages must have arrived, each with ink: the document's DOCUMENT_PAGES different pages,
then the same again for each further copy (collated). With LIKE.pgm, the first page's ink lies
where that page's does (within two pixels), the page turned neither way.
"""
import glob
import json
import sys


def dark(data):
    """The pixels darker than mid-grey in a binary PGM ("P5", width, height, maxval, bytes), as
    (x, y) pairs."""
    fields, at = [], 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    width = int(fields[1])
    return [(i % width, i // width) for i, value in enumerate(data[at + 1:]) if value < 128]


def ink_box(points):
    xs, ys = [x for x, _ in points], [y for _, y in points]
    return (min(xs), min(ys), max(xs), max(ys)) if points else None


def main():
    job_path, prefix, pages, document_pages = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(
        sys.argv[4])
    like = sys.argv[5] if len(sys.argv) > 5 else None
    with open(job_path, encoding="utf-8") as handle:
        job = json.load(handle)
    print("arrived:", json.dumps({"pages": job["pages"], "page_mm": job["page_mm"]}))
    failures = []
    if job["pages"] != pages:
        failures.append(f"{job['pages']} pages arrived, not {pages}")
    for number, (width, height) in enumerate(job["page_mm"], start=1):
        if abs(width - 210) > 2 or abs(height - 297) > 2:
            failures.append(f"page {number} is {width} x {height} mm, not A4")
    drawn = []
    for path in sorted(glob.glob(f"{glob.escape(prefix)}-*.pgm")):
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
    for failure in failures:
        print("FAIL", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
