#!/usr/bin/env python3
"""The support log after a session, a flood of refused calls and a log that cannot be written.

One scenario per run, inside `dbus-run-session` (see app_helpers.run for the arguments).
"""

import re
import os
import subprocess
import urllib.parse

from desktop_session import wait_for
from test_server import ScenarioServer
from app_helpers import (IDENTIFIER, close_and_expect_exit_zero, expect, expect_equal, log_lines,
                        page, the_window, run)


# What the support log must never hold: these are in the pages' addresses and in the bill.
LOG_SECRET = "PATIENT-JANE-DOE"


BILL_MARK = b"BILL-BYTES-7Q4"


FLOOD_CALLS = 10_000


def support_log_pages(queue, stage, words):
    """`words`: the steps the test has seen in the support log; the page waits for each."""
    def login(port, query):
        if stage["reprint"]:  # the start with a log that cannot be written: one bill
            return page("Sign in again", f"""<script>
(async () => {{
  const bill = new Uint8Array(64).fill(0x41);
  await post('reprint', await outcome(Tamsel.core.invoke('print_raw', {{printer: '{queue}', data: bill}})));
}})();
</script>""")
        return page("Sign in", f"""<script>
(async () => {{
  const r = {{}};
  const mark = new TextEncoder().encode('{BILL_MARK.decode()}');
  const bill = new Uint8Array(2345);
  for (let i = 0; i < bill.length; i++) bill[i] = mark[i % mark.length];
  r.print = await outcome(Tamsel.core.invoke('print_raw', {{printer: '{queue}', data: bill}}));
  r.refused_print = await outcome(Tamsel.core.invoke('print_raw', {{printer: 'no-such-printer', data: bill}}));
  r.acl = await outcome(Tamsel.core.invoke('plugin:opener|open_url', {{url: 'https://other.invalid/?p={LOG_SECRET}'}}));
  r.wrong_key = await fetch('tamsel-ipc://localhost/list_printers', {{method: 'POST', body: '{{}}',
      headers: {{'Content-Type': 'application/json', 'Tamsel-Invoke-Key': 'not-this-runs-key'}}}})
    .then((response) => 'answered ' + response.status, () => 'no answer');
  const began = performance.now();
  let refused = 0;
  for (let batch = 0; batch < {FLOOD_CALLS // 500}; batch++) {{
    const answers = await Promise.all(Array.from({{length: 500}},
        () => outcome(Tamsel.core.invoke('List_Printers'))));
    refused += answers.filter((a) => a.err === 'Command List_Printers not allowed by ACL').length;
  }}
  r.flood = {{refused, ms: Math.round(performance.now() - began)}};
  await post('login', r);
  await post('print_page', await outcome(Tamsel.core.invoke('print_page')));
  // Each navigation's line is in the log before the next one starts. A navigation the window
  // stops or hands off may cut off a fetch on its way: ask again.
  const logged = async (word) => {{
    for (;;) {{
      try {{
        const answer = await fetch('/word?name=' + word, {{cache: 'no-store'}});
        if ((await answer.text()) === 'go') return;
      }} catch (cut) {{}}
      await pause(100);
    }}
  }};
  location.href = 'mailto:desk@pharmacy.invalid?subject={LOG_SECRET}';
  await logged('handed-off');
  location.href = 'ftp://files.invalid/rx?patient={LOG_SECRET}';
  await logged('refused');
  location.href = '/till/sale?patient={LOG_SECRET}';
}})();
</script>""")

    till = page("Till", f"""<script>
addEventListener('pageshow', async () => {{
  await post(location.pathname === '/till/sale' ? 'till' : 'stock', {{href: location.href}});
  if (location.pathname === '/till/sale') {{
    // The test stops the server now: once a request finds no server, the next page is asked
    // for, and fails to load (an outage).
    for (;;) {{
      await pause(200);
      try {{
        await fetch('/still-up', {{cache: 'no-store'}});
      }} catch (error) {{
        break;
      }}
    }}
    location.href = '/stock?patient={LOG_SECRET}';
  }}
}});
</script>""")
    def word(port, query):
        return "go" if urllib.parse.parse_qs(query).get("name", [""])[0] in words else "wait"

    return {"/login": login, "/till/sale": lambda port, query: till,
            "/stock": lambda port, query: till, "/word": word}


def scenario_support_log(args, desktop):
    """The support log after a session: a start, prints, refusals, a flood of refused calls, a
    hand-off, a refused navigation, an outage and return, a hand-over, the end, a fatal start
    without a display; none of it holds a call key, a bill's bytes or an address's query. A log
    that cannot be written leaves printing working."""
    import re
    server_url = urllib.parse.urlsplit(args.server_url)
    origin = f"https://{server_url.hostname}:{server_url.port}"
    queue = "shell-support-log"
    added = subprocess.run([args.cups_sandbox, "add-printer", args.cups_dir, queue],
                           capture_output=True, text=True, check=True)
    jobs_dir = added.stdout.strip().splitlines()[-1]
    stage = {"reprint": False}
    words = set()
    server = ScenarioServer(args.cert, args.key, [server_url.port],
                            support_log_pages(queue, stage, words))
    log_path = os.path.join(desktop.state, IDENTIFIER, "tamsel.log")

    def wait_for_log_line(text, what):
        wait_for(lambda: os.path.exists(log_path) and any(
                     text in line for line in log_lines(log_path)), 60, what=what)
    try:
        app = desktop.start_app(args.app)
        window = the_window(desktop)
        login = server.wait_result("login", 120)
        expect_equal(login["print"], {"ok": None}, "the bill")
        expect("err" in login["refused_print"], f"a bill for no printer: {login['refused_print']}")
        expect_equal(login["acl"], {"err": "Command plugin:opener|open_url not allowed by ACL"},
                     "a refused command")
        expect_equal(login["wrong_key"], "no answer", "a call with a wrong key")
        expect_equal(login["flood"]["refused"], FLOOD_CALLS, "refused calls of the flood")
        dialog = wait_for(lambda: desktop.x(["xdotool", "search", "--onlyvisible", "--name",
                                             "^Print$"]).split(), 30, what="the print dialog")
        desktop.x(["wmctrl", "-i", "-c", hex(int(dialog[0]))])
        expect_equal(server.wait_result("print_page", 30), {"ok": None}, "print_page")
        wait_for_log_line("INFO  navigation: handed off to the system: mailto:",
                          "the hand-off's line in the support log")
        words.add("handed-off")
        wait_for_log_line("WARN  navigation: refused: ftp://", "the refused navigation's line")
        words.add("refused")

        server.wait_result("till", 30)
        server.close()  # the next page fails to load: an outage
        wait_for_log_line("WARN  page: server out of reach", "the outage's line in the support log")
        server.listen()
        server.wait_result("stock", 60)

        second = desktop.start_app(args.app, "second")
        expect_equal(second.wait(20), 0, "exit status of the later start")
        close_and_expect_exit_zero(desktop, app, window)

        # A start that cannot open its display: no web view at all.
        fatal = subprocess.run([args.app], env=desktop.env(DISPLAY=":9876"),
                               capture_output=True, text=True, timeout=30)
        expect_equal(fatal.returncode, 1, "exit status without a display")
        fatal_text = fatal.stderr.strip().splitlines()[-1]
        expect(fatal_text.startswith("Tamsel could not start: "), f"stderr: {fatal.stderr!r}")

        lines = log_lines(log_path)
        stamp = r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z "
        expect(all(re.match(stamp + r"(INFO |WARN |ERROR) [a-z]+: ", line) for line in lines),
               "a line without its time, level and kind:\n" + "\n".join(
                   line for line in lines if not re.match(stamp, line)))
        texts = [line[len("2026-05-04T09:12:03.042Z "):] for line in lines]
        print("\n".join(line for line in lines if "List_Printers" not in line))
        wanted = [
            ("the start", r"INFO  start: Tamsel \S+ on Linux .+, web view WebKitGTK \d+\.\d+\.\d+, "
                          rf"server {re.escape(origin)}$"),
            ("the first server page", rf"INFO  page: reached the server: {re.escape(origin)}$"),
            ("a call and its channel", rf'INFO  call: "print_raw" from {re.escape(origin)} by request$'),
            ("the bill", rf'INFO  print: 2345 bytes to "{queue}" printed in \d+ ms$'),
            ("the refused bill",
             r'ERROR print: 2345 bytes to "no-such-printer" failed after \d+ ms: \S.+'),
            ("a refused command", r'WARN  refused: "plugin:opener\|open_url" from '
                                  rf"{re.escape(origin)} by request: not allowed by ACL$"),
            ("a wrong key", rf'WARN  refused: "list_printers" from {re.escape(origin)} by request: '
                            r"wrong call key \(dropped\)$"),
            ("print_page", r"INFO  print: print_page asked$"),
            ("a hand-off", r"INFO  navigation: handed off to the system: mailto:$"),
            ("a refused navigation", r"WARN  navigation: refused: ftp://files\.invalid$"),
            ("an outage", r"WARN  page: server out of reach: recovery page shown for "
                          rf"{re.escape(origin)}$"),
            ("the return", rf"INFO  page: the server's page is back: {re.escape(origin)}$"),
            ("the later start", r"INFO  instance: handed over to the running copy; this start ends$"),
            ("the hand-over", r"INFO  instance: a later start was handed over"),
            ("the end", r"INFO  start: the window closed, status 0$"),
            ("the fatal start", rf"ERROR start: {re.escape(fatal_text)}$"),
        ]
        for what, pattern in wanted:
            expect(any(re.match(pattern, text) for text in texts),
                   f"no line for {what} ({pattern}) in:\n" + "\n".join(
                       text for text in texts if "List_Printers" not in text))

        expect_equal(sum(text.startswith("INFO  start: the window closed") for text in texts), 1,
                     "lines for the end of a run (the later start's is the hand-over's)")

        # The flood: every refused call is a line or counted as left out; the log stays small.
        flood_lines = [text for text in texts if '"List_Printers"' in text]
        left_out = sum(int(count) for count in re.findall(r"(\d+) more lines", "\n".join(
            text for text in texts if "refused:" in text or text.startswith("WARN  refused: "))))
        expect_equal(len(flood_lines) + left_out, FLOOD_CALLS, "flood lines plus lines left out")
        expect(len(flood_lines) <= 60 + login["flood"]["ms"] // 1000 + 2,
               f"{len(flood_lines)} lines for a flood of {login['flood']['ms']} ms")
        size = os.path.getsize(log_path)
        expect(size < 32 * 1024, f"log of {size} bytes after the flood")

        with open(log_path, "rb") as log:
            raw = log.read()
        expect(LOG_SECRET.encode() not in raw, "an address's query or path in the log")
        expect(BILL_MARK not in raw, "the bill's bytes in the log")
        expect(b"Tamsel-Invoke-Key" not in raw and not re.search(rb"[0-9a-fA-F]{32}", raw),
               "something like a call key in the log")

        # A log that cannot be written: its folder is a file. Printing goes on.
        os.rename(desktop.state, desktop.state + ".kept")
        with open(desktop.state, "w") as blocker:
            blocker.write("not a folder")
        stage["reprint"] = True
        again = desktop.start_app(args.app, "unwritable-log")
        window = the_window(desktop)
        expect_equal(server.wait_result("reprint", 60), {"ok": None}, "a bill without a log")
        close_and_expect_exit_zero(desktop, again, window)
        with open(again.log_path) as err:
            told = [line for line in err.read().splitlines() if "support log" in line]
        expect_equal(len(told), 1, f"lines about the log on stderr: {told}")
        bills = [name for name in os.listdir(jobs_dir) if name.endswith(".bin")]
        expect(len(bills) >= 2, f"bills at the printer: {bills}")
    finally:
        server.close()


if __name__ == "__main__":
    run({
        "support_log": scenario_support_log,
    })
