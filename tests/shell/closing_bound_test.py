#!/usr/bin/env python3
"""Closing the window while the print system no longer answers: the program ends within 2 s, and
its support log says what it abandoned. One scenario per run:

  closing_bound_test.py closing_bound --app <tamsel> --work <dir> --shots <dir>
              --server-url URL --cert PEM --key PEM --cups-sandbox TOOL --cups-dir DIR

Run inside `dbus-run-session`.
"""

import os
import re
import subprocess
import sys
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop_session import wait_for  # noqa: E402
from test_server import ScenarioServer  # noqa: E402
from app_helpers import run  # noqa: E402

IDENTIFIER = "com.fennowick.tamsel"
FOLLOWED_BILLS = 50
# What the program is allowed between its window closing and its end.
CLOSING_BOUND_S = 2.0


def expect(condition, message):
    if not condition:
        raise AssertionError(message)


def log_lines(path):
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8", errors="replace") as log:
        return log.read().splitlines()


def till_page(queue, bills):
    return """<!doctype html><html><head><meta charset=utf-8><title>Till</title></head><body>
<script>
const post = (name, value) => fetch('/result/' + name, {method: 'POST', body: JSON.stringify(value)});
(async () => {
  const bill = (n) => Array.from(new TextEncoder().encode('\\x1b@bill ' + n + '\\n'));
  // Bills the printer keeps waiting: each is answered once it is a job, and followed.
  const answers = [];
  for (let n = 0; n < %(bills)d; n++) {
    answers.push(await Tamsel.core.invoke('print_raw', {printer: '%(queue)s', data: bill(n)})
      .then(() => 'ok', (error) => String(error)));
  }
  await post('bills', answers);
  // The test freezes the print system, then lets the page go on: a question and one more bill
  // that the print system will never answer.
  await fetch('/go');
  Tamsel.core.invoke('printer_status', {printer: '%(queue)s'});
  Tamsel.core.invoke('print_raw', {printer: '%(queue)s', data: bill('last')});
  await post('asked', true);
})();
</script></body></html>""" % {"queue": queue, "bills": bills}


def scenario_closing_bound(args, desktop):
    """50 bills followed at a printer switched off, then the scheduler frozen with a status
    question and a bill under way at it: closing the window ends the program within 2 s, with
    status 0, and the support log names the question and the bill (which may have printed)."""
    server_url = urllib.parse.urlsplit(args.server_url)
    cups = args.cups_dir
    sandbox = lambda *words: subprocess.run([args.cups_sandbox, *words], capture_output=True,
                                            text=True, check=True).stdout
    sandbox("stop", cups)
    sandbox("start", cups, "--fresh")
    queue = "bound"
    sandbox("add-printer", cups, queue)
    os.environ["CUPS_SERVER"] = sandbox("socket", cups).strip()
    go = threading.Event()
    server = ScenarioServer(args.cert, args.key, [server_url.port], {
        "/login": lambda port, query: (
            "<!doctype html><script>location.href = '/till';</script>"),
        "/till": lambda port, query: till_page(queue, FOLLOWED_BILLS),
        "/go": lambda port, query: (go.wait(120), "go")[1],
    })
    log_path = os.path.join(desktop.state, IDENTIFIER, "tamsel.log")
    try:
        # Switched off, the printer keeps every bill waiting: the program follows them all.
        sandbox("power", cups, queue, "off")
        app = desktop.start_app(args.app)
        window = wait_for(lambda: desktop.app_windows(), 30, what="the Tamsel window")[0]
        answers = server.wait_result("bills", 120)
        expect(answers == ["ok"] * FOLLOWED_BILLS, f"the bills' answers: {answers}")
        # Each bill is followed once print_raw has its job (before the page is answered).

        # The scheduler still accepts connections, and never answers them.
        sandbox("pause", cups)
        go.set()
        server.wait_result("asked", 30)
        status_taken = re.compile(r'INFO  call: "printer_status" from https://')
        wait_for(lambda: any(status_taken.search(line) for line in log_lines(log_path)), 30,
                 what="the status question taken")
        bills_taken = lambda: sum(1 for line in log_lines(log_path)
                                  if 'INFO  call: "print_raw" from' in line)
        wait_for(lambda: bills_taken() == FOLLOWED_BILLS + 1, 30, what="the last bill taken")

        closing = time.monotonic()
        desktop.x(["wmctrl", "-i", "-c", hex(window)])
        try:
            status = app.wait(30)
        except subprocess.TimeoutExpired:
            raise AssertionError("the program did not end within 30 s of its window closing")
        took = time.monotonic() - closing
        print(f"closing with {FOLLOWED_BILLS} followed jobs and a frozen print system: "
              f"{took:.2f} s to the program's end")
        expect(status == 0, f"exit status {status}")
        expect(took <= CLOSING_BOUND_S, f"the program took {took:.2f} s to end after its window "
                                        f"closed (bound {CLOSING_BOUND_S} s)")

        lines = log_lines(log_path)
        for wanted in (
                rf'WARN  closing: printer_status for "{queue}" abandoned as the program ended, '
                r'still waiting for the print system$',
                r'ERROR closing: print_raw abandoned as the program ended, still with the print '
                r'system: its outcome is unknown, it may have printed$',
                r'WARN  closing: the program ends without waiting for the print system$'):
            expect(any(re.search(wanted, line) for line in lines),
                   f"no support log line {wanted!r}; the log ends with {lines[-12:]}")
    finally:
        server.close()
        sandbox("stop", cups)


SCENARIOS = {"closing_bound": scenario_closing_bound}


if __name__ == "__main__":
    run(SCENARIOS)
