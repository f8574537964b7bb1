#!/usr/bin/env python3
"""End-to-end tests of print_document's jobs in the real program, in a private desktop:

  document_job_test.py <scenario> --app <tamsel> --work <dir> --shots <dir>
      --server-url URL --cert PEM --key PEM --cups-sandbox TOOL --cups-dir DIR

- hostile: a document that calls window.print(), alert(), confirm(), prompt(), window.open(),
  starts downloads, follows a mail link and moves its top is printed once, and none of it shows;
  a document that never loads is refused at the bound and its web process is gone at once.
- pdf: a server PDF prints as a PDF job (copies, paper); papers checked against the printer's
  own list; a redirect off the server is refused in the program's words.
"""

import argparse
import json
import os
import subprocess
import sys
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from app_helpers import (IDENTIFIER, close_and_expect_exit_zero, descendants, expect,  # noqa: E402
                         expect_equal, log_lines, office_job, page, the_window)
from desktop_session import DesktopSession, wait_for  # noqa: E402
from pdf_fixture import text_pdf  # noqa: E402
from test_server import ScenarioServer  # noqa: E402

SIGN_IN = "till-signed-in-5150"
PREFIX = "Command print_document refused: "


def signed_in(headers):
    return SIGN_IN in (headers.get("Cookie") or "")


def web_processes(app):
    """The program's web content processes."""
    found = set()
    for pid in descendants(app.pid):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as cmdline:
                if b"WebKitWebProcess" in cmdline.read().split(b"\0")[0]:
                    found.add(pid)
        except OSError:
            pass
    return found


def job_files(folder):
    return sorted((name for name in os.listdir(folder)
                   if name.startswith("job-") and name.endswith(".bin")),
                  key=lambda name: int(name[4:-4]))


class Fixture:
    """The private scheduler with an office queue (generic PDF driver) and a label queue
    without a driver, the https server, and the program in the desktop."""

    def __init__(self, args, desktop, pages_for):
        self.args = args
        self.sandbox = lambda *words: subprocess.run([args.cups_sandbox, *words],
                                                     capture_output=True, text=True,
                                                     check=True).stdout
        self.sandbox("stop", args.cups_dir)
        self.sandbox("start", args.cups_dir, "--fresh")
        self.office = self.sandbox("add-office-printer", args.cups_dir, "office").strip().splitlines()[-1]
        self.labels = self.sandbox("add-printer", args.cups_dir, "labels").strip().splitlines()[-1]
        os.environ["CUPS_SERVER"] = self.sandbox("socket", args.cups_dir).strip()
        self.port = urllib.parse.urlsplit(args.server_url).port
        self.other_origin = f"https://127.0.0.1:{self.port}"
        self.server = ScenarioServer(args.cert, args.key, [self.port], pages_for(self))
        self.tool = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(args.cups_sandbox))),
                                 "virtual-printer", "office-job")
        self.log_path = os.path.join(desktop.state, IDENTIFIER, "tamsel.log")

    def job(self, folder, name):
        return office_job(self.tool, os.path.join(folder, name))

    def close(self):
        self.server.close()
        self.sandbox("stop", self.args.cups_dir)


def till(steps):
    """The till: signs in with a cookie, then runs `steps` (script text) with `print` at hand."""
    return page("Till", f"""<p id=marker>Sale 91 on screen</p><script>
const print = (args) => outcome(Tamsel.core.invoke('print_document', args));
const own = location.origin;
(async () => {{
{steps}
}})();
</script>""")


def login(html):
    return lambda port, query: (html, {"Set-Cookie": f"till={SIGN_IN}; Secure; Path=/"})


# --- a document that behaves like a page -------------------------------------------------------

HOSTILE = """<!doctype html><html><head><meta charset=utf-8><title>Hostile</title></head><body>
<h1>HOSTILE DOCUMENT 77</h1><p><a id=mail href="mailto:orders@example.org">mail</a></p>
<img src="/slow.png" width=1 height=1>
<script>
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const link = (href, name) => {
  const a = document.createElement('a');
  a.href = href;
  if (name) a.download = name;
  document.body.append(a);
  a.click();
};
alert('an alert nobody may see');
const confirmed = confirm('confirm?');
const prompted = prompt('prompt?', 'a default');
const popup = window.open('/popup', '_blank');
(async () => {
  // One at a time: a link's navigation started in the same turn as another cancels it.
  link(URL.createObjectURL(new Blob(['not for the Downloads folder'])), 'hidden-blob.txt');
  await pause(300);
  link('/attachment', 'report.csv');
  await pause(300);
  const frame = document.createElement('iframe');
  frame.src = '/frame-attachment.pdf';
  document.body.append(frame);
  await pause(300);
  document.getElementById('mail').click();
  await pause(300);
  window.print();
  await fetch('/result/dialogs', {method: 'POST', body: JSON.stringify(
      {confirmed, prompted, popup: popup === null, tamsel: typeof window.Tamsel})});
  await fetch('/result/release', {method: 'POST', body: 'true'});
})();
addEventListener('load', () => { location.href = '/elsewhere'; });
</script></body></html>"""


def hostile_pages(fixture):
    steps = """
  await post('hostile', await print({url: own + '/hostile', printer: 'office'}));
  await fetch('/go-never', {cache: 'no-store'});
  await post('never', await print({url: own + '/never', printer: 'office'}));
  await post('after', {href: location.href, marker: document.getElementById('marker').textContent});
"""
    import threading
    go_never = threading.Event()
    fixture.go_never = go_never

    def hostile(port, query, headers):
        if not signed_in(headers):
            return (403, page("Not signed in", ""), {})
        return HOSTILE
    hostile.wants_headers = True

    def never(port, query):
        time.sleep(90)  # longer than the program's bound: the engine waits for the headers
        return page("Too late", "<h1>TOO LATE</h1>")

    def slow(port, query):
        # Holds the document's load until its script has done everything it tries.
        fixture.server.wait_result("release", 20)
        return (404, "", {})

    def wait_go(port, query):
        go_never.wait(60)
        return "{}", {"Content-Type": "application/json"}

    return {
        "/login": login(till(steps)),
        "/hostile": hostile,
        "/slow.png": slow,
        "/frame-attachment.pdf": lambda port, query: (
            text_pdf(["FRAME PDF"]), {"Content-Type": "application/pdf",
                                      "Content-Disposition": "attachment; filename=frame.pdf"}),
        "/attachment": lambda port, query: ("a,b\n", {"Content-Type": "text/csv",
                                                    "Content-Disposition": "attachment"}),
        "/popup": lambda port, query: page("Popup", "<h1>POPUP</h1>"),
        "/elsewhere": lambda port, query: page("Elsewhere", "<h1>ELSEWHERE</h1>"),
        "/go-never": wait_go,
        "/never": never,
    }


def files_under(folder):
    return [os.path.join(root, name) for root, _, names in os.walk(folder) for name in names]


def scenario_hostile(args, desktop):
    """A document calling window.print(), alert(), confirm(), prompt() and window.open(), starting
    a blob download and an attachment download, following a mail link and moving its top once
    loaded: printed once, as it was, with nothing on screen, in Downloads or handed off. A
    document that never loads: refused at the bound, its web process gone within a second,
    nothing printed later."""
    fixture = Fixture(args, desktop, hostile_pages)
    try:
        home_before = set(files_under(desktop.home))
        app = desktop.start_app(args.app)
        window = the_window(desktop)
        expect_equal(fixture.server.wait_result("hostile", 120), {"ok": None}, "the hostile document")
        expect_equal(fixture.server.wait_result("dialogs", 10),
                     {"confirmed": False, "prompted": None, "popup": True, "tamsel": "undefined"},
                     "what the document's dialogs and window.open() answered")
        wait_for(lambda: job_files(fixture.office), 60, what="the document's job")
        expect_equal(desktop.app_windows(), [window], "the program's windows")
        listed = [line for line in desktop.x(["wmctrl", "-l"]).splitlines() if line.strip()]
        expect_equal(len(listed), 1, f"top-level windows on the desktop: {listed}")
        desktop.screenshot(os.path.join(args.shots, "document-hostile-till.png"))

        # The never-loading document: its view's web process appears, the call is refused at
        # the bound, and the process is gone within a second of the answer.
        before = web_processes(app)
        fixture.go_never.set()
        hidden = wait_for(lambda: web_processes(app) - before, 30,
                          what="the document's web process")
        never = fixture.server.wait_result("never", 90)
        answered = time.monotonic()
        expect_equal(never, {"err": PREFIX + "the document did not finish loading within 30 s"},
                     "a document that never loads")
        wait_for(lambda: not (web_processes(app) & hidden), 1.0, interval=0.05,
                 what=f"the end of the document's web process {sorted(hidden)}")
        print(f"web process gone {time.monotonic() - answered:.2f} s after the answer")
        after = fixture.server.wait_result("after", 30)
        expect_equal(after["marker"], "Sale 91 on screen", "the till's page")

        names = job_files(fixture.office)
        expect_equal(len(names), 1, "jobs at the office printer")
        printed = fixture.job(fixture.office, names[0])
        expect("HOSTILE DOCUMENT 77" in printed["text"], f"the job's text: {printed['text']!r}")
        for other in ("ELSEWHERE", "POPUP", "TOO LATE"):
            expect(other not in printed["text"], f"{other} printed: {printed['text']!r}")
        expect_equal(fixture.server.count("/popup"), 0, "loads of the popup")
        expect_equal(desktop.handed_off(), [], "hand-offs")
        new_files = sorted(set(files_under(desktop.home)) - home_before)
        expect(not any("Downloads" in path or path.endswith((".pdf", ".txt", ".csv"))
                       for path in new_files), f"files saved: {new_files}")
        lines = log_lines(fixture.log_path)
        for words in ("window.print()", "script dialog", "download of", "tried to move its top"):
            expect(any(words in line for line in lines), f"no log line on {words!r}")
        close_and_expect_exit_zero(desktop, app, window)
        # The bound passed long ago: nothing arrives later.
        expect_equal(len(job_files(fixture.office)), 1, "jobs at the office printer at the end")
    finally:
        fixture.close()


# --- PDF documents and the printer's papers ----------------------------------------------------

PDF_LINES = ["DELIVERY NOTE 3301 PAGE 1", "DELIVERY NOTE 3301 PAGE 2", "DELIVERY NOTE 3301 PAGE 3"]


def pdf_pages(fixture):
    steps = f"""
  await post('pdf', await print({{url: own + '/delivery.pdf', printer: 'office', copies: 2,
                                  paper: 'A4'}}));
  await post('refusals', {{
    roll_office: await print({{url: own + '/refused-label', printer: 'office', paper: 'roll-62mm'}}),
    custom_office: await print({{url: own + '/refused-label', printer: 'office',
                                 paper: {{width_mm: 62, height_mm: 29}}}}),
    moved: await print({{url: own + '/moved', printer: 'office'}}),
    moved_scheme: await print({{url: own + '/moved-mail', printer: 'office'}}),
    broken_pdf: await print({{url: own + '/broken.pdf', printer: 'office'}}),
  }});
  await post('label', await print({{url: own + '/label', printer: 'labels', paper: 'roll-62mm'}}));
"""

    def delivery(port, query, headers):
        if not signed_in(headers):
            return (403, page("Not signed in", ""), {})
        return (text_pdf(PDF_LINES), {"Content-Type": "application/pdf"})
    delivery.wants_headers = True

    return {
        "/login": login(till(steps)),
        "/delivery.pdf": delivery,
        "/broken.pdf": lambda port, query: (b"%PDF-1.4 not really", {"Content-Type": "application/pdf"}),
        "/label": lambda port, query: ("<!doctype html><meta charset=utf-8><body style='margin:0;"
                                       "font:9pt sans-serif'><b>DOSAGE LABEL 62</b></body>"),
        "/refused-label": lambda port, query: page("Label", "<b>NOT TO BE LOADED</b>"),
        "/moved": lambda port, query: (302, "", {"Location": fixture.other_origin + "/label"}),
        "/moved-mail": lambda port, query: (302, "", {"Location": "mailto:orders@example.org"}),
    }


def scenario_pdf(args, desktop):
    """A 3-page server PDF on A4 in two copies to the office queue: one job of 6 A4 pages with the
    PDF's text, and the log says 3 pages and follows the job to its end. roll-62mm and a custom
    size to the office queue, whose driver lacks them: refused naming its papers, nothing loaded;
    to a queue without a driver: a 62 mm page. Redirects off the server and a broken PDF are
    refused in the program's words."""
    fixture = Fixture(args, desktop, pdf_pages)
    try:
        if args.lang:  # the program's language only: the scheduler's tools read English
            os.environ.update(LANG=args.lang, LC_ALL=args.lang)
        app = desktop.start_app(args.app)
        window = the_window(desktop)
        expect_equal(fixture.server.wait_result("pdf", 90), {"ok": None}, "the PDF document")
        names = wait_for(lambda: job_files(fixture.office), 60, what="the PDF's job")
        printed = fixture.job(fixture.office, names[0])
        print(f"PDF job: {printed['pages']} pages of {printed['page_mm']}")
        expect_equal(printed["pages"], 6, "pages in the PDF's job (3 pages, 2 copies)")
        for width, height in printed["page_mm"]:
            expect(abs(width - 210) < 1 and abs(height - 297) < 1, f"not A4: {printed['page_mm']}")
        for line in PDF_LINES:
            expect_equal(printed["text"].count(line), 2, f"copies of {line!r}")

        refusals = fixture.server.wait_result("refusals", 120)
        roll = refusals["roll_office"].get("err", "")
        expect(roll.startswith(PREFIX + 'the printer "office" has no roll-62mm paper (62 x 100 mm); '
                               "its papers are "), f"roll-62mm to the office queue: {roll!r}")
        for paper in ("Letter", "A4", "A5", "Legal"):
            expect(paper in roll, f"{paper} missing from {roll!r}")
        custom = refusals["custom_office"].get("err", "")
        expect(custom.startswith(PREFIX + 'the printer "office" has no paper of 62 x 29 mm; '),
               f"a custom size to the office queue: {custom!r}")
        expect_equal(refusals["moved"], {"err": PREFIX + "the document moved to "
                                         + fixture.other_origin + ", which is not the server's"},
                     "a redirect to another host")
        expect_equal(refusals["moved_scheme"], {"err": PREFIX + "the document moved to mailto:, "
                                                "which is not the server's"},
                     "a redirect to a mail address")
        expect(refusals["broken_pdf"].get("err", "").startswith(
            PREFIX + "the document is not a PDF that can be read"), f"{refusals['broken_pdf']}")
        expect_equal(fixture.server.count("/refused-label"), 0, "loads for refused papers")

        expect_equal(fixture.server.wait_result("label", 90), {"ok": None}, "roll-62mm, no driver")
        labels = wait_for(lambda: job_files(fixture.labels), 60, what="the label's job")
        label = fixture.job(fixture.labels, labels[0])
        expect(abs(label["page_mm"][0][0] - 62) < 1 and abs(label["page_mm"][0][1] - 100) < 1,
               f"not a 62 x 100 mm page: {label['page_mm']}")
        expect_equal(len(job_files(fixture.office)), 1, "jobs at the office printer")

        # The support log: the document with its pages, its job, and the job's end.
        job_number = int(names[0][4:-4])
        wait_for(lambda: any(f"job {job_number} " in line and "printed" in line
                             for line in log_lines(fixture.log_path)), 30,
                 what="the log following the PDF's job to its end")
        lines = log_lines(fixture.log_path)
        expect(any("document https://localhost" in line and "3 pages" in line for line in lines),
               "no log line with the PDF's 3 pages:\n" + "\n".join(lines[-30:]))
        expect_equal(desktop.handed_off(), [], "hand-offs")
        close_and_expect_exit_zero(desktop, app, window)
    finally:
        fixture.close()


SCENARIOS = {"hostile": scenario_hostile, "pdf": scenario_pdf}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("scenario", choices=sorted(SCENARIOS))
    for name in ("--app", "--work", "--shots", "--server-url", "--cert", "--key",
                 "--cups-sandbox", "--cups-dir"):
        parser.add_argument(name, required=True)
    parser.add_argument("--lang", help="the program's locale, e.g. de_DE.UTF-8")
    args = parser.parse_args()
    desktop = DesktopSession(args.work)
    try:
        SCENARIOS[args.scenario](args, desktop)
    except Exception:
        desktop.screenshot(os.path.join(args.work, "failure.png"))
        raise
    finally:
        desktop.close()
    print(f"document job scenario '{args.scenario}': passed")


if __name__ == "__main__":
    main()
