"""Checks what the office printer received for the 3-page A4 PDF printed in 2 copies (the
pdf-print scenario of run-under-wine): office-job's reading in WORK/arrived.json and each page
drawn at 20 dpi as WORK/page-<n>.pgm. The pages are pictures, so ink stands in for text.

    arrived_pdf_job.py WORK
"""
import glob
import json
import os
import sys

EXPECTED_PAGES = 6  # the driver was not given the copies: the job holds the document twice


def dark_pixels(path):
    """Pixels darker than mid-grey in a binary PGM ("P5", width, height, maxval, bytes)."""
    with open(path, "rb") as handle:
        data = handle.read()
    fields, at = [], 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    return sum(1 for value in data[at + 1:] if value < 128)


def main():
    work = sys.argv[1]
    with open(os.path.join(work, "arrived.json"), encoding="utf-8") as handle:
        job = json.load(handle)
    print("arrived:", json.dumps({"pages": job["pages"], "page_mm": job["page_mm"]}))
    failures = []
    if job["pages"] != EXPECTED_PAGES:
        failures.append(f"{job['pages']} pages arrived, not {EXPECTED_PAGES}")
    for number, (width, height) in enumerate(job["page_mm"], start=1):
        if abs(width - 210) > 2 or abs(height - 297) > 2:
            failures.append(f"page {number} is {width} x {height} mm, not A4")
    pages = sorted(glob.glob(os.path.join(work, "page-*.pgm")))
    if len(pages) != job["pages"]:
        failures.append(f"{len(pages)} pages drawn of {job['pages']}")
    inks = []
    for path in pages:
        inks.append(dark_pixels(path))
        if inks[-1] == 0:
            failures.append(f"{os.path.basename(path)} is blank")
    print("dark pixels per page:", inks)
    for failure in failures:
        print("FAIL", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
