#!/usr/bin/python3
"""The demo's invoice: the real program on the demo server's till with a private print
scheduler, a receipt printer and an office printer (a PDF queue). A person's steps: sign in with
Enter, Tab to "Print invoice (A4)" and press Enter; the office printer must receive the invoice
on A4, and the till must show its page, as the printer's job draws it, pixel for pixel.

  invoice_test.py --app <tamsel> --work <dir> --shots <dir> --server-url URL --cert PEM --key PEM
                  --cups-sandbox TOOL --cups-dir DIR

Run inside `dbus-run-session`.
"""

import json
import os
import subprocess
import sys
import tempfile
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "shell"))

from desktop_session import wait_for  # noqa: E402
from PIL import Image  # noqa: E402
from PIL import ImageChops  # noqa: E402
from till_test import DemoServer, expect, press_enter, run_demo_scenario  # noqa: E402

OFFICE_JOB = os.path.join(ROOT, "tools", "virtual-printer", "office-job")


def find_page(screen, page):
    """Where `page` (both 'L') shows at its own size and whole in `screen`: (x, y), or None."""
    probe = page.point(lambda v: 255 if v < 128 else 0).getbbox()[1]  # the first row with ink
    needle = page.crop((0, probe, page.width, probe + 1)).tobytes()
    for y in range(probe, screen.height - (page.height - probe) + 1):
        row = screen.crop((0, y, screen.width, y + 1)).tobytes()
        x = row.find(needle)
        while x >= 0:
            shown = screen.crop((x, y - probe, x + page.width, y - probe + page.height))
            if ImageChops.difference(shown, page).getbbox() is None:
                return x, y - probe
            x = row.find(needle, x + 1)
    return None


def scenario(args, desktop):
    server_url = urllib.parse.urlsplit(args.server_url)
    sandbox = lambda *words: subprocess.run([args.cups_sandbox, *words], check=True,
                                            capture_output=True, text=True).stdout
    sandbox("start", args.cups_dir, "--fresh")
    jobs_dir = sandbox("add-printer", args.cups_dir, "receipt", "--default").strip().splitlines()[-1]
    office_dir = sandbox("add-office-printer", args.cups_dir, "office").strip().splitlines()[-1]
    os.environ["CUPS_SERVER"] = sandbox("socket", args.cups_dir).strip()
    server = DemoServer(server_url.port, args.cert, args.key, jobs_dir,
                        os.path.join(args.work, "demo-server.log"),
                        more=("--office-jobs-dir", office_dir))
    try:
        app = desktop.start_app(args.app)
        window = wait_for(lambda: desktop.app_windows(), 30, what="the Tamsel window")[0]
        seen = server.wait_request("/login", 60)
        desktop.x(["xdotool", "windowactivate", "--sync", str(window)])
        seen = server.wait_request("/api/focus?on=user", 30, seen)  # the name field has the keys
        press_enter(desktop, window)
        seen = server.wait_request("/till", 30, seen)
        seen = server.wait_request("/api/focus?on=print-raw", 30, seen)  # listed, button focused

        def office_jobs():
            return sorted(name for name in os.listdir(office_dir) if name.endswith(".bin"))
        # From the focused "Print sample bill": past "Print this page" to "Print invoice (A4)".
        desktop.x(["xdotool", "key", "--clearmodifiers", "Tab", "Tab", "Return"])
        wait_for(office_jobs, 60, what="the invoice at the office printer")
        expect(office_jobs() == ["job-1.bin"], f"office jobs: {office_jobs()}")
        job = os.path.join(office_dir, "job-1.bin")
        printed = json.loads(subprocess.run([OFFICE_JOB, job], check=True, capture_output=True,
                                            text=True).stdout)
        expect("invoice 10234" in printed["text"] and "Paracetamol 500 mg" in printed["text"],
               f"the invoice's text: {printed['text']!r}")
        width, height = printed["page_mm"][0]
        expect(abs(width - 210) < 1 and abs(height - 297) < 1, f"not A4: {printed['page_mm']}")
        expect(not os.listdir(jobs_dir), "the receipt printer received something")

        # The till draws the job's first page and shows it; the same drawing here must be on the
        # screen dot for dot.
        server.wait_request("/office/job-1-1.png", 60, seen)
        with tempfile.TemporaryDirectory() as scratch:
            subprocess.run([OFFICE_JOB, job, "--png", os.path.join(scratch, "page"), "--dpi", "60"],
                           check=True, capture_output=True)
            with Image.open(os.path.join(scratch, "page-1.png")) as page:
                expected = page.convert("L")
        shot = os.path.join(args.shots, "demo-invoice.png")
        located = None
        for _ in range(20):
            time.sleep(0.5)
            desktop.screenshot(shot)
            with Image.open(shot) as screen:
                located = find_page(screen.convert("L"), expected)
            if located:
                break
        expect(located is not None, f"the printed page is not on the screen, dot for dot ({shot})")

        expect(app.poll() is None, "the program ended")
        desktop.x(["wmctrl", "-i", "-c", hex(window)])
        expect(app.wait(20) == 0, "the program's exit status")
    finally:
        server.close()
        subprocess.run([args.cups_sandbox, "stop", args.cups_dir], stdout=subprocess.DEVNULL)


if __name__ == "__main__":
    run_demo_scenario(scenario, "demo invoice: printed silently on A4 and shown as printed")
