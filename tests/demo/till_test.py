#!/usr/bin/python3
"""The demo end to end: the real program on the demo server's till, a private print scheduler
with a virtual receipt printer that draws each job. A person's steps: sign in with Enter, press
Enter on the till's focused print button; then the till must show the picture of the bill the
printer received, pixel for pixel, next to its decoded text.

  till_test.py --app <tamsel> --work <dir> --shots <dir> --server-url URL --cert PEM --key PEM
               --cups-sandbox TOOL --cups-dir DIR

Run inside `dbus-run-session`.
"""

import argparse
import os
import shutil
import subprocess
import sys
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "shell"))
sys.path.insert(0, os.path.join(ROOT, "tools", "virtual-printer"))
sys.path.insert(0, os.path.join(ROOT, "demo"))

import escpos  # noqa: E402
from desktop_session import DesktopSession, wait_for  # noqa: E402
from PIL import Image, ImageChops  # noqa: E402
from thermal import compose, render  # noqa: E402

MIN_VISIBLE_ROWS = 400


def expect(condition, message):
    if not condition:
        raise AssertionError(message)


class DemoServer:
    """The demo server; `more` are further arguments (another printer's jobs folder)."""

    def __init__(self, port, cert, key, jobs_dir, log_path, more=()):
        self.log_path = log_path
        self._log = open(log_path, "w")
        self.process = subprocess.Popen(
            [sys.executable, os.path.join(ROOT, "demo", "server.py"), "--port", str(port),
             "--cert", cert, "--key", key, "--jobs-dir", jobs_dir, *more],
            stdout=self._log, stderr=subprocess.STDOUT)

    def requests(self):
        with open(self.log_path) as log:
            return [line for line in log if '"GET ' in line]

    def wait_request(self, path, timeout, after=0):
        """Waits for a GET of `path` (a prefix) after the first `after` requests; returns the
        number of requests seen then."""
        def seen():
            requests = self.requests()
            hits = [i for i, line in enumerate(requests[after:], after)
                    if f'"GET {path}' in line]
            return hits and hits[0] + 1
        return wait_for(seen, timeout, what=f"the page to ask for {path}")

    def close(self):
        self.process.terminate()
        self.process.wait(10)
        self._log.close()


def press_enter(desktop, window):
    desktop.x(["xdotool", "windowactivate", "--sync", str(window)])
    desktop.x(["xdotool", "key", "--clearmodifiers", "Return"])


def find_picture(screen, picture):
    """Where `picture` shows at its own size in `screen` (both 'L'): (x, y, rows visible), the
    visible part matching dot for dot; None if it is nowhere."""
    probe = picture.point(lambda v: 255 if v == 0 else 0).getbbox()[1]  # the first black row
    needle = picture.crop((0, probe, picture.width, probe + 1)).tobytes()
    for y in range(probe, screen.height):
        row = screen.crop((0, y, screen.width, y + 1)).tobytes()
        x = row.find(needle)
        while x >= 0:
            top = y - probe
            rows = min(picture.height, screen.height - top)
            shown = screen.crop((x, top, x + picture.width, top + rows))
            if ImageChops.difference(shown, picture.crop((0, 0, picture.width, rows))).getbbox() \
                    is None:
                return x, top, rows
            x = row.find(needle, x + 1)
    return None


def scenario(args, desktop):
    server_url = urllib.parse.urlsplit(args.server_url)
    sandbox = args.cups_sandbox
    subprocess.run([sandbox, "start", args.cups_dir, "--fresh"], check=True,
                   stdout=subprocess.DEVNULL)
    added = subprocess.run([sandbox, "add-printer", args.cups_dir, "receipt", "--default"],
                           check=True, capture_output=True, text=True,
                           env=dict(os.environ, VIRTUAL_PRINTER_RENDER="1"))
    jobs_dir = added.stdout.strip().splitlines()[-1]
    os.environ["CUPS_SERVER"] = subprocess.run([sandbox, "socket", args.cups_dir], check=True,
                                               capture_output=True, text=True).stdout.strip()
    server = DemoServer(server_url.port, args.cert, args.key, jobs_dir,
                        os.path.join(args.work, "demo-server.log"))
    try:
        app = desktop.start_app(args.app)
        window = wait_for(lambda: desktop.app_windows(), 30, what="the Tamsel window")[0]
        seen = server.wait_request("/login", 60)
        desktop.x(["xdotool", "windowactivate", "--sync", str(window)])
        seen = server.wait_request("/api/focus?on=user", 30, seen)  # the name field has the keys
        press_enter(desktop, window)
        seen = server.wait_request("/till", 30, seen)
        # The printers are listed, the default one chosen and the bill's button has the keys.
        seen = server.wait_request("/api/focus?on=print-raw", 30, seen)

        def bills():
            return sorted(name for name in os.listdir(jobs_dir) if name.endswith(".bin"))
        press_enter(desktop, window)  # on the focused "Print sample bill" button
        wait_for(bills, 60, what="the bill at the virtual printer")
        expect(bills()[0] == "job-1.bin", f"jobs: {bills()}")
        with open(os.path.join(jobs_dir, "job-1.bin"), "rb") as job:
            received = job.read()
        expect(received == escpos.sample_bill(), "the printer received other bytes than the bill")

        printed = os.path.join(jobs_dir, "job-1.png")
        wait_for(lambda: os.path.exists(printed), 30, what="the printer's picture job-1.png")
        expected = compose(render(received))
        with Image.open(printed) as drawn:
            expect(drawn.size == expected.size and
                   ImageChops.difference(drawn.convert("L"), expected).getbbox() is None,
                   "the printer's picture differs from the renderer's")

        # The till asks for the picture once the printer has drawn it, then shows it.
        server.wait_request("/received/job-1.png", 30, seen)
        shot = os.path.join(args.shots, "demo-till.png")
        located = None
        for _ in range(20):
            time.sleep(0.5)
            desktop.screenshot(shot)
            with Image.open(shot) as screen:
                located = find_picture(screen.convert("L"), expected)
            if located:
                break
        expect(located is not None,
               f"the picture of the bill is not on the screen, dot for dot ({shot})")
        x, y, rows = located
        expect(rows >= MIN_VISIBLE_ROWS, f"only {rows} rows of the picture are visible")
        # Next to it, on its right, the decoded text: a dark code block.
        with Image.open(shot) as screen:
            beside = screen.convert("RGB").getpixel((x + expected.width + 40, y + 40))
        expect(beside == (0x10, 0x17, 0x3a), f"no decoded text beside the picture: {beside}")

        expect(app.poll() is None, "the program ended")
        desktop.x(["wmctrl", "-i", "-c", hex(window)])
        expect(app.wait(20) == 0, "the program's exit status")
    finally:
        server.close()
        subprocess.run([sandbox, "stop", args.cups_dir], stdout=subprocess.DEVNULL)


def run_demo_scenario(scenario, done):
    """Runs `scenario(args, desktop)` on its own desktop with the demo tests' arguments; a
    failure leaves a picture of the screen in the work folder."""
    parser = argparse.ArgumentParser()
    for name in ("--app", "--work", "--shots", "--server-url", "--cert", "--key",
                 "--cups-sandbox", "--cups-dir"):
        parser.add_argument(name, required=True)
    args = parser.parse_args()
    desktop = DesktopSession(args.work)
    try:
        scenario(args, desktop)
    except Exception:
        desktop.screenshot(os.path.join(args.work, "failure.png"))
        raise
    finally:
        desktop.close()
    shutil.rmtree(os.path.join(args.work, "home"), ignore_errors=True)
    print(done)


if __name__ == "__main__":
    run_demo_scenario(scenario, "demo till: the printed bill shows as a picture")
