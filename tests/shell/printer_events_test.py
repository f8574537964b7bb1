#!/usr/bin/env python3
"""The till told of its printer as things happen, in the real program in a private desktop:

  printer_events_test.py <scenario> --app <tamsel> --work <dir> --server-url URL --cert PEM
                         --key PEM --cups-sandbox TOOL --cups-dir DIR

Run inside `dbus-run-session`. The private scheduler's D-Bus notifier speaks on the sandbox's own
system bus, which the program is pointed at.

  events  A page waits on printer_events: a bill sent to a switched-off printer is "waiting"
          with "offline" within 1 s, and "printed" within 1 s of reaching the printer once it
          is on, each event naming the bill's title; the queue shows the title as the job's
          name.
  paper   Out of paper, the bill cleared, paper back: the next bill prints and the printer
          reads ready within 2 s.
"""

import getpass
import os
import subprocess
import sys
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop_session import wait_for  # noqa: E402
from test_server import ScenarioServer  # noqa: E402
from app_helpers import expect, expect_equal, fresh_receipt_printer, run, stepped_till  # noqa: E402,E501

# Waits on printer_events without pause and posts each answer that brings events, with the
# page's clock, while the till runs the test's steps.
EVENTS_WAITER = """
(async () => {
  let answer = await Tamsel.core.invoke('printer_events', {printer});
  await post('first', answer);
  let n = 0;
  for (;;) {
    answer = await outcome(Tamsel.core.invoke('printer_events',
                                              {printer, after: answer.next, wait_ms: 9000}));
    if (answer.err) { await post('failed', answer.err); return; }
    answer = answer.ok;
    if (answer.events.length) await post('events-' + n++, {at: Date.now(), answer});
  }
})();
"""


def scenario_events(args, desktop):
    cups, queue = args.cups_dir, "receipt"
    sandbox, jobs_dir = fresh_receipt_printer(args)
    steps = []
    server = ScenarioServer(args.cert, args.key, [urllib.parse.urlsplit(args.server_url).port],
                            stepped_till(steps, queue, also=EVENTS_WAITER))
    seen = []  # every event the page heard, with the page's clock

    def run(op, **more):
        steps.append({"op": op, **more})
        return server.wait_result(f"step-{len(steps) - 1}", 60)

    def event_where(condition, timeout, what):
        def find():
            n = 0
            while True:
                try:
                    posted = server.results[f"events-{n}"]
                except KeyError:
                    return None
                for event in posted["answer"]["events"]:
                    if condition(event):
                        return posted["at"] / 1000, event
                n += 1
        return wait_for(find, timeout, what=what)

    try:
        app = desktop.start_app(args.app)
        first = server.wait_result("first", 60)
        expect_equal((first["status"]["state"], first["events"]), ("ready", []), "at first")

        sandbox("power", cups, queue, "off")
        sent = run("print_raw", bill="\x1b@bill R-2024-0017\n", title="R-2024-0017")
        expect_equal(sent["answer"], {"ok": None}, "print_raw with a title")
        sent_at = sent["at"] / 1000
        heard_at, event = event_where(
            lambda e: e["type"] == "job" and e["state"] == "waiting" and "offline" in e["reasons"],
            30, "the bill waiting for a switched-off printer")
        print(f"waiting: offline {heard_at - sent_at:.3f} s after the bill was sent: {event}",
              flush=True)
        expect_equal(event["title"], "R-2024-0017", "the waiting bill's title")
        expect(heard_at - sent_at <= 1, f"'waiting: offline' came {heard_at - sent_at:.3f} s late")

        # The queue names the job after the bill (lpstat shows no job names; IPP's Get-Jobs does).
        job_names = subprocess.run(
            ["ipptool", "-t", "-v", "ipp://%s/printers/%s" % (
                urllib.parse.quote(os.environ["CUPS_SERVER"], safe=""), queue), "/dev/stdin"],
            input="{OPERATION Get-Jobs\nGROUP operation-attributes-tag\n"
                  "ATTR charset attributes-charset utf-8\n"
                  "ATTR language attributes-natural-language en\n"
                  "ATTR uri printer-uri $uri\nATTR keyword which-jobs not-completed\n"
                  # Job names are shown to their owner only: the program's user.
                  f"ATTR name requesting-user-name {getpass.getuser()}\n"
                  "ATTR keyword requested-attributes job-id,job-name\n}\n",
            capture_output=True, text=True).stdout
        print(f"the queue's jobs: {job_names.strip().splitlines()[-2:]}")
        expect("job-name (nameWithoutLanguage) = R-2024-0017" in job_names,
               f"the queue's job name: {job_names!r}")

        sandbox("power", cups, queue, "on")
        bill = os.path.join(jobs_dir, "job-1.bin")
        wait_for(lambda: os.path.exists(bill), 60, interval=0.02, what="the bill at the printer")
        printed_at = time.time()
        heard_at, event = event_where(
            lambda e: e["type"] == "job" and e["state"] == "printed", 30, "the bill printed")
        print(f"printed {heard_at - printed_at:.3f} s after the bill reached the printer: {event}")
        expect_equal(event["title"], "R-2024-0017", "the printed bill's title")
        expect(heard_at - printed_at <= 1, f"'printed' came {heard_at - printed_at:.3f} s late")
        everything = [event for n in range(len(server.results))
                      for event in server.results.get(f"events-{n}", {}).get("answer", {})
                      .get("events", [])]
        print("every event the page heard:", *everything, sep="\n  ")
        expect(app.poll() is None, "the program ended")
        expect("failed" not in server.results, f"printer_events failed: {server.results}")
    finally:
        server.close()
        sandbox("stop", cups)


def scenario_paper(args, desktop):
    """Out of paper, the bill is cleared; paper back, the next bill prints and the printer reads
    ready within 2 s of it reaching the printer (no reason left behind holds it)."""
    cups, queue = args.cups_dir, "receipt"
    sandbox, jobs_dir = fresh_receipt_printer(args)
    steps = []
    server = ScenarioServer(args.cert, args.key, [urllib.parse.urlsplit(args.server_url).port],
                            stepped_till(steps, queue, also=EVENTS_WAITER))

    def run(op, **more):
        steps.append({"op": op, **more})
        return server.wait_result(f"step-{len(steps) - 1}", 60)["answer"]

    def status():
        answer = run("printer_status")
        expect("ok" in answer, f"printer_status failed: {answer}")
        return answer["ok"]

    try:
        app = desktop.start_app(args.app)
        server.wait_result("first", 60)
        sandbox("paper", cups, queue, "out")
        expect_equal(run("print_raw", bill="\x1b@R-1\n", title="R-1"), {"ok": None}, "bill R-1")
        wait_for(lambda: "media-empty" in status()["reasons"], 30, what="media-empty")
        expect_equal(run("clear_print_jobs"), {"ok": 1}, "R-1 cleared")
        sandbox("paper", cups, queue, "in")
        expect_equal(run("print_raw", bill="\x1b@R-2\n", title="R-2"), {"ok": None}, "bill R-2")
        bill = os.path.join(jobs_dir, "job-1.bin")
        wait_for(lambda: os.path.exists(bill), 60, interval=0.02, what="R-2 at the printer")
        printed_at = time.time()
        last = wait_for(lambda: (lambda s: s if s["state"] == "ready" and not s["jobs"] else None)(
            status()), 30, what="ready after R-2")
        took = time.time() - printed_at
        print(f"ready {took:.2f} s after R-2 reached the printer: {last}")
        expect(took <= 2, f"ready only {took:.2f} s after the next bill printed")
        expect(app.poll() is None, "the program ended")
    finally:
        server.close()
        sandbox("stop", cups)


SCENARIOS = {"events": scenario_events, "paper": scenario_paper}


if __name__ == "__main__":
    run(SCENARIOS)
