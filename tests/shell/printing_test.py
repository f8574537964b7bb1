#!/usr/bin/env python3
"""Printing from the page: closing while a bill is on its way, printer states, and server
documents on an office printer.

One scenario per run, inside `dbus-run-session` (see app_helpers.run for the arguments).
"""

import json
import re
import os
import subprocess
import time
import urllib.parse

from desktop_session import wait_for
from test_server import ScenarioServer
from app_helpers import (bill_bytes, close_and_expect_exit_zero, expect, expect_equal,
                        fresh_receipt_printer, IDENTIFIER, log_lines, office_job, page,
                        stepped_till, the_window, run)


def bus_name_owner_pid(desktop):
    """The process that owns the program's name on the session bus, or None."""
    done = subprocess.run(
        ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
         "/org/freedesktop/DBus", "org.freedesktop.DBus.GetConnectionUnixProcessID",
         "string:" + IDENTIFIER], env=desktop.env(), capture_output=True, text=True)
    if done.returncode != 0:
        return None
    return int(done.stdout.split()[-1])


def scenario_closing(args, desktop):
    """Closing the window while a bill is on its way to a scheduler that does not answer: the
    program does not wait for it, ends cleanly within moments, and its support log says the bill
    may have printed; a new start then opens a window."""
    server_url = urllib.parse.urlsplit(args.server_url)
    cups = args.cups_dir
    sandbox = lambda *words: subprocess.run([args.cups_sandbox, *words], capture_output=True,
                                            text=True, check=True).stdout
    sandbox("stop", cups)
    sandbox("start", cups, "--fresh")
    sandbox("add-printer", cups, "closing")
    os.environ["CUPS_SERVER"] = sandbox("socket", cups).strip()
    log_path = os.path.join(desktop.state, IDENTIFIER, "tamsel.log")

    def login(port, query):
        if "sent" in server.results:  # the later start's window: nothing to print
            return page("Sign in again", "<p>second window</p>")
        return page("Sign in", """<script>
(async () => {
  const bill = new Uint8Array(3000);
  for (let i = 0; i < bill.length; i++) bill[i] = (i * 11 + 3) & 255;
  Tamsel.core.invoke('print_raw', {printer: 'closing', data: bill});
  await post('sent', true);
})();
</script>""")

    server = ScenarioServer(args.cert, args.key, [server_url.port], {"/login": login})
    second = None
    try:
        # The scheduler stops answering, so the bill stays on its way while the window closes.
        sandbox("pause", cups)
        first = desktop.start_app(args.app, "first")
        window = the_window(desktop)
        expect_equal(wait_for(lambda: bus_name_owner_pid(desktop), 30, what="the bus name"),
                     first.pid, "the first copy owns the bus name")
        server.wait_result("sent", 60)
        # The call is taken (a bill's worker starts it at once and waits at the scheduler).
        wait_for(lambda: any(' INFO  call: "print_raw" ' in line for line in log_lines(log_path)),
                 30, what="the bill's call in the support log")
        desktop.x(["wmctrl", "-i", "-c", hex(window)])
        try:
            status = first.wait(20)
        except subprocess.TimeoutExpired:
            raise AssertionError("the first copy waited for a scheduler that does not answer")
        expect_equal(status, 0, "exit status of the first copy")
        expect(any(line.endswith("ERROR closing: print_raw abandoned as the program ended, still "
                                 "with the print system: its outcome is unknown, it may have "
                                 "printed") for line in log_lines(log_path)),
               f"the bill's abandonment not logged: {log_lines(log_path)[-8:]}")
        # No GLib or GTK misuse reported for the work done after the loop (the desktop's
        # accessibility bus, which another session may have left behind, is no concern here).
        with open(first.log_path) as log:
            complaints = [line for line in log
                          if "CRITICAL" in line and "accessibility bus" not in line]
        expect(not complaints, f"the first copy's log: {complaints}")

        second = desktop.start_app(args.app, "second")
        wait_for(lambda: bus_name_owner_pid(desktop) == second.pid, 20,
                 what="the later start to take the bus name")
        new_window = the_window(desktop)
        expect(second.poll() is None, "the later start ended instead of opening a window")
        sandbox("resume", cups)
        close_and_expect_exit_zero(desktop, second, new_window)
    finally:
        server.close()
        sandbox("stop", cups)


def scenario_printer_status(args, desktop):
    """The till follows its receipt printer: switched off, the bill waits and the status says
    unreachable within 5 s; switched on, the bill prints once and the status is ready; out of
    paper, the reason is media-empty; clearing takes this user's bill and leaves another's."""
    cups, queue = args.cups_dir, "receipt"
    sandbox, jobs_dir = fresh_receipt_printer(args)
    steps = []
    server = ScenarioServer(args.cert, args.key, [urllib.parse.urlsplit(args.server_url).port],
                            stepped_till(steps, queue))

    def run(op, **more):
        steps.append({"op": op, **more})
        return server.wait_result(f"step-{len(steps) - 1}", 60)["answer"]

    def status_until(condition, timeout, what):
        deadline = time.monotonic() + timeout
        while True:
            answer = run("printer_status")
            expect("ok" in answer, f"printer_status failed: {answer}")
            if condition(answer["ok"]) or time.monotonic() > deadline:
                expect(condition(answer["ok"]), f"{what}: the status stayed {answer['ok']}")
                return answer["ok"]
            time.sleep(0.2)

    def bills():
        return sorted(name for name in os.listdir(jobs_dir) if name.endswith(".bin"))

    try:
        app = desktop.start_app(args.app)
        window = the_window(desktop)
        status = run("printer_status")["ok"]
        expect_equal((status["state"], status["jobs_waiting"]), ("ready", 0), "status at first")

        sandbox("power", cups, queue, "off")
        sent = time.monotonic()
        expect_equal(run("print_raw", bill=list(b"\x1b@first bill\n")), {"ok": None},
                     "print_raw while the printer is off")
        status = status_until(lambda s: s["state"] == "unreachable", 30, "switched off")
        took = time.monotonic() - sent
        print(f"unreachable {took:.2f} s after the bill was sent: {status}")
        expect(took <= 5, f"unreachable only {took:.2f} s after the bill was sent")
        expect("offline" in status["reasons"], f"no offline reason: {status}")
        expect_equal(status["jobs_waiting"], 1, "bills waiting while off")
        status_jobs = [status["jobs"][0]["id"]]

        sandbox("power", cups, queue, "on")
        status = status_until(lambda s: s["state"] == "ready" and s["jobs_waiting"] == 0, 60,
                              "switched on")
        wait_for(lambda: bills(), 30, what="the bill at the printer once it is on")
        expect_equal(bills(), ["job-1.bin"], "bills at the printer once it is on")

        sandbox("paper", cups, queue, "out")
        expect_equal(run("print_raw", bill=list(b"\x1b@second bill\n")), {"ok": None},
                     "print_raw without paper")
        subprocess.run(["lp", "-U", "someone-else", "-d", queue, "-o", "raw"],
                       input=b"another user's bill\n", check=True, capture_output=True)
        status = status_until(lambda s: "media-empty" in s["reasons"], 30, "out of paper")
        print(f"out of paper: {status}")
        expect_equal(status["state"], "stopped", "state without paper")
        expect_equal(status["jobs_waiting"], 1, "this user's bills waiting without paper")
        status_jobs.append(status["jobs"][0]["id"])

        expect_equal(run("clear_print_jobs"), {"ok": 1}, "bills cleared")
        expect_equal(run("printer_status")["ok"]["jobs_waiting"], 0, "bills waiting after clear")
        others = subprocess.run(["lpstat", "-W", "not-completed", "-o", queue],
                                capture_output=True, text=True).stdout
        expect("someone-else" in others, f"another user's job was taken off: {others!r}")

        sandbox("paper", cups, queue, "in")
        wait_for(lambda: len(bills()) == 2, 60, what="another user's bill printed")
        with open(os.path.join(jobs_dir, bills()[-1]), "rb") as job:
            expect_equal(job.read(), b"another user's bill\n", "the bill printed after clearing")

        # The support log follows each bill's job to its end: the first printed once the printer
        # was on, the second cleared.
        log_path = os.path.join(desktop.state, IDENTIFIER, "tamsel.log")
        first, second = status_jobs
        for pattern in (rf'INFO  print: job {first} on "{queue}" is in the spooler$',
                        rf'INFO  print: job {first} on "{queue}" printed$',
                        rf'INFO  print: job {second} on "{queue}" is in the spooler$',
                        rf'WARN  print: job {second} on "{queue}" cancelled$'):
            wait_for(lambda: any(re.search(pattern, line) for line in log_lines(log_path)), 30,
                     what=f"the support log line {pattern}")
        close_and_expect_exit_zero(desktop, app, window)
    finally:
        server.close()
        sandbox("stop", cups)


INVOICE_LINES = ["Ibuprofen 400 mg, 20 tablets", "Cetirizine 10 mg, 7 tablets",
                 "Saline nasal spray 20 ml"]


DOCUMENT_SIGN_IN = "till-signed-in-4711"


def invoice_html(number):
    rows = "".join(f"<tr><td>{line}</td><td>{index + 3}.95</td></tr>"
                   for index, line in enumerate(INVOICE_LINES))
    return ("<!doctype html><html><head><meta charset=utf-8><title>Invoice</title><style>"
            "@media print { .screen-only { display: none } body { font: 11pt serif } }"
            "</style></head><body><p class=screen-only>SCREEN ONLY</p>"
            f"<h1>INVOICE {number}</h1><table>{rows}</table><p>Total due: 16.85</p>"
            "</body></html>")


def document_pages(queue, labels, other_host_origin):
    """The till (signs in with a cookie, then asks for every case in turn), the invoices and the
    label that only a signed-in session may see, and a document that never comes."""
    def signed_in(headers):
        return DOCUMENT_SIGN_IN in (headers.get("Cookie") or "")

    def invoice(port, query, headers):
        if not signed_in(headers):
            return (403, page("Not signed in", ""), {})
        return invoice_html(urllib.parse.parse_qs(query).get("n", ["?"])[0])
    invoice.wants_headers = True

    def label(port, query, headers):
        if not signed_in(headers):
            return (403, page("Not signed in", ""), {})
        return ("<!doctype html><html><head><meta charset=utf-8><style>"
                "body { font: 9pt sans-serif; margin: 0 }</style></head><body>"
                "<b>DOSAGE LABEL</b><br>Amoxicillin 500 mg<br>1 capsule 3 times a day</body></html>")
    label.wants_headers = True

    def never(port, query):
        time.sleep(90)  # longer than the program's bound; the engine waits for the headers
        return page("Too late", "")

    till = page("Till", f"""<p id=marker>Sale 88 on screen</p><script>
const print = (args) => outcome(Tamsel.core.invoke('print_document', args));
(async () => {{
  const before = {{href: location.href, title: document.title}};
  const own = location.origin;
  await post('a4', await print({{url: own + '/invoice?n=1001&patient=x', printer: '{queue}',
                                 copies: 2, paper: 'A4', orientation: 'portrait', margins_mm: 12}}));
  await post('label', await print({{url: own + '/label', printer: '{labels}', paper: 'roll-80mm',
                                    margins_mm: {{top: 2, right: 2, bottom: 2, left: 2}}}}));
  const refusals = {{
    other_host: await print({{url: '{other_host_origin}/invoice?n=1', printer: '{queue}'}}),
    plain_http: await print({{url: own.replace('https:', 'http:') + '/invoice?n=1', printer: '{queue}'}}),
    missing: await print({{url: own + '/missing-invoice', printer: '{queue}'}}),
    unknown_printer: await print({{url: own + '/invoice?n=1', printer: 'no-such-printer'}}),
    bad_paper: await print({{url: own + '/invoice?n=1', printer: '{queue}', paper: 'B5'}}),
    rejecting: await print({{url: own + '/invoice?n=3003', printer: 'rejecting'}}),
  }};
  await post('refusals', refusals);
  const pair = await Promise.all([print({{url: own + '/invoice?n=2001', printer: '{queue}'}}),
                                  print({{url: own + '/invoice?n=2002', printer: '{queue}'}})]);
  await post('pair', pair);
  await post('never', await print({{url: own + '/never', printer: '{queue}'}}));
  await post('after', {{before, href: location.href, title: document.title,
                        marker: document.getElementById('marker').textContent}});
}})();
</script>""")
    return {
        "/login": lambda port, query: (till, {"Set-Cookie": f"till={DOCUMENT_SIGN_IN}; Secure; Path=/"}),
        "/invoice": invoice,
        "/label": label,
        "/never": never,
    }


def scenario_documents(args, desktop):
    """Server documents printed without a dialog to a virtual office printer (a PDF queue): an
    invoice on A4 in two copies and a label on 80 mm roll paper, in the signed-in session; the
    page on screen stays as it was; refusals for another host, http, a 404, an unknown printer
    and a document that never comes (after the program's bound); two documents asked at once
    print once each."""
    server_url = urllib.parse.urlsplit(args.server_url)
    cups = args.cups_dir
    sandbox = lambda *words: subprocess.run([args.cups_sandbox, *words], capture_output=True,
                                            text=True, check=True).stdout
    office_tool = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(args.cups_sandbox))),
                               "virtual-printer", "office-job")
    sandbox("stop", cups)
    sandbox("start", cups, "--fresh")
    queue = "office"
    jobs_dir = sandbox("add-office-printer", cups, queue).strip().splitlines()[-1]
    # The generic PDF driver knows only its own paper sizes; a label printer's queue without a
    # driver keeps the sizes of the PDF the program made.
    labels_dir = sandbox("add-printer", cups, "labels").strip().splitlines()[-1]
    os.environ["CUPS_SERVER"] = sandbox("socket", cups).strip()
    # A queue that exists but takes no jobs: the scheduler refuses the document itself.
    rejecting_dir = sandbox("add-office-printer", cups, "rejecting").strip().splitlines()[-1]
    subprocess.run(["cupsreject", "rejecting"], check=True)
    other_host_origin = f"https://127.0.0.1:{server_url.port}"
    server = ScenarioServer(args.cert, args.key, [server_url.port],
                            document_pages(queue, "labels", other_host_origin))

    def jobs(folder=jobs_dir):
        return sorted((name for name in os.listdir(folder)
                       if name.startswith("job-") and name.endswith(".bin")),
                      key=lambda name: int(name[4:-4]))

    try:
        app = desktop.start_app(args.app)
        window = the_window(desktop)
        expect_equal(server.wait_result("a4", 90), {"ok": None}, "the invoice on A4")
        wait_for(lambda: len(jobs()) >= 1, 60, what="the invoice's job at the printer")
        invoice = office_job(office_tool, os.path.join(jobs_dir, jobs()[0]))
        print(f"invoice job: {invoice['pages']} pages of {invoice['page_mm']}")
        for line in ["INVOICE 1001", *INVOICE_LINES, "Total due: 16.85"]:
            expect(line in invoice["text"], f"{line!r} missing from the invoice: {invoice['text']!r}")
        expect("SCREEN ONLY" not in invoice["text"], "the page's print styles were not applied")
        expect_equal(invoice["text"].count("INVOICE 1001"), 2, "copies of the invoice in its job")
        for width, height in invoice["page_mm"]:
            expect(abs(width - 210) < 1 and abs(height - 297) < 1, f"not A4: {invoice['page_mm']}")

        expect_equal(server.wait_result("label", 90), {"ok": None}, "the label on roll paper")
        wait_for(lambda: len(jobs(labels_dir)) >= 1, 60, what="the label's job at the printer")
        label = office_job(office_tool, os.path.join(labels_dir, jobs(labels_dir)[0]))
        print(f"label job: {label['pages']} pages of {label['page_mm']}")
        expect("DOSAGE LABEL" in label["text"], f"label text: {label['text']!r}")
        expect(abs(label["page_mm"][0][0] - 80) < 1, f"not on 80 mm paper: {label['page_mm']}")

        refusals = server.wait_result("refusals", 60)
        prefix = "Command print_document refused: "
        wanted = {
            "other_host": prefix + "only the server's own https pages can be printed, not "
                          + other_host_origin,
            "plain_http": prefix + "only the server's own https pages can be printed, not "
                          + f"http://localhost:{server_url.port}",
            "missing": prefix + "the document was not loaded (HTTP status 404)",
            "unknown_printer": 'Could not open the printer "no-such-printer" (CUPS error 1030)',
        }
        for case, text in wanted.items():
            expect_equal(refusals[case], {"err": text}, f"refusal '{case}'")
        expect(refusals["bad_paper"]["err"].startswith("invalid args `paper` for command "
                                                       "`print_document`: invalid value"),
               f"refusal of paper B5: {refusals['bad_paper']}")
        expect_equal(refusals["rejecting"], {"err": prefix + 'the printer "rejecting" did not accept '
                                             "the document (the scheduler took no job)"},
                     "a queue that takes no jobs")
        expect_equal(os.listdir(rejecting_dir), [], "jobs at the queue that takes no jobs")
        expect_equal(server.count("/missing-invoice"), 1, "requests for the missing invoice")

        expect_equal(server.wait_result("pair", 120), [{"ok": None}, {"ok": None}],
                     "two documents asked at once")
        wait_for(lambda: len(jobs()) >= 3, 60, what="both documents of the pair at the printer")
        never = server.wait_result("never", 120)
        expect_equal(never, {"err": prefix + "the document did not finish loading within 30 s"},
                     "a document that never comes")
        time.sleep(3)  # time for any second job of the pair to arrive
        names = jobs()
        expect_equal(len(names), 3, "jobs at the office printer")
        expect_equal(len(jobs(labels_dir)), 1, "jobs at the label printer")
        pair_texts = [office_job(office_tool, os.path.join(jobs_dir, name))["text"]
                      for name in names[1:]]
        for number in ("2001", "2002"):
            expect_equal(sum(text.count(f"INVOICE {number}") for text in pair_texts), 1,
                         f"copies of invoice {number}")
        expect_equal(server.count("/invoice"), 4, "loads of the invoices (once each)")

        after = server.wait_result("after", 30)
        expect_equal((after["href"], after["title"]), (after["before"]["href"],
                                                        after["before"]["title"]),
                     "the page on screen")
        expect_equal(after["marker"], "Sale 88 on screen", "the page's content")
        expect_equal(server.count("/login"), 2, "loads of the till (the probe and the page)")
        desktop.screenshot(os.path.join(args.shots, "documents-till.png"))
        close_and_expect_exit_zero(desktop, app, window)
    finally:
        server.close()
        sandbox("stop", cups)


if __name__ == "__main__":
    run({
        "closing": scenario_closing,
        "printer_status": scenario_printer_status,
        "documents": scenario_documents,
    })
