#!/usr/bin/env python3
"""A frame of another host writes to the support log through keyless calls whose names hold line
breaks of every kind, each after a stray UTF-8 lead byte, and names cut inside characters. The
log keeps one line per call, valid UTF-8, naming the frame's own origin.

  log_forgery_test.py --app <tamsel> --work <dir> --shots <dir> --server-url URL --cert PEM --key PEM

Run inside `dbus-run-session`.
"""

import argparse
import json
import os
import sys
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from app_helpers import (IDENTIFIER, close_and_expect_exit_zero, expect, expect_equal,  # noqa: E402
                         free_port, page, the_window)
from desktop_session import DesktopSession, wait_for  # noqa: E402
from test_server import ScenarioServer  # noqa: E402

# What a reader could take for the end of a line, each after a byte that starts a character of
# two, three or four bytes but is not followed by its continuation bytes.
BREAKS = ["\u2028", "\u2029", "\u0085", "\r", "\n", "\r\n", "\x0b", "\x0c", "\x1c", "\x1e"]
STRAY_LEADS = [b"\xc3", b"\xe2\x80", b"\xf0\x9f\x92"]
FORGED = " 2026-05-04T09:12:03.042Z ERROR print: forged"
MARKER = "forgery-marker"


def attack_names():
    """Percent-encoded call names, as the frame puts them in the call address."""
    names = []
    for n, line_break in enumerate(BREAKS):
        stray = STRAY_LEADS[n % len(STRAY_LEADS)]
        raw = b"attack-%d" % n + stray + line_break.encode() + FORGED.encode()
        names.append(urllib.parse.quote_from_bytes(raw, safe=""))
    # Longer than the 64 bytes shown, the cut falling inside a euro sign, or after a stray byte.
    names.append(urllib.parse.quote(("cut-" + "\u20ac" * 30), safe=""))
    names.append(urllib.parse.quote_from_bytes(b"cut-" + b"n" * 58 + b"\xe2\x82" + b"n" * 10,
                                               safe=""))
    return names


def forgery_pages(other_origin, names):
    login = page("A frame of another host", f"""
<iframe src="{other_origin}/frame" width=300 height=40></iframe>""")
    frame = page("Widget", f"""<script>
(async () => {{
  const names = {json.dumps(names)};
  for (const name of names.concat(['{MARKER}'])) {{
    await fetch('tamsel-ipc://localhost/' + name, {{method: 'POST', body: 'x'}}).catch(() => null);
  }}
  await post('frame-done', names.length);
}})();
</script>""")
    return {"/login": lambda port, query: login, "/frame": lambda port, query: frame}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--shots", required=True)
    parser.add_argument("--server-url", required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    args = parser.parse_args()
    server_url = urllib.parse.urlsplit(args.server_url)
    other_port = free_port()
    # Another origin the program trusts a certificate for: the server host on another port.
    other_origin = f"https://{server_url.hostname}:{other_port}"
    own_origin = f"https://{server_url.hostname}:{server_url.port}"
    names = attack_names()
    desktop = DesktopSession(args.work)
    server = ScenarioServer(args.cert, args.key, [server_url.port, other_port],
                            forgery_pages(other_origin, names))
    log_path = os.path.join(desktop.state, IDENTIFIER, "tamsel.log")
    try:
        app = desktop.start_app(args.app)
        window = the_window(desktop)
        expect_equal(server.wait_result("frame-done", 120), len(names), "the frame's calls")

        def log_bytes():
            with open(log_path, "rb") as log:
                return log.read()
        # The marker is called last: once its line is there, every attack line is too.
        wait_for(lambda: os.path.exists(log_path) and MARKER.encode() in log_bytes(), 60,
                 what="the marker call's line in the support log")
        close_and_expect_exit_zero(desktop, app, window)

        raw = log_bytes()
        lines = raw.split(b"\n")[:-1]
        # Every way a reader splits lines finds the lines the log wrote, no more: a reader that
        # replaces bad bytes, as editors and log viewers do, too.
        text = raw.decode("utf-8", errors="replace")
        expect_equal(len(text.splitlines()), len(lines), "lines by every kind of line break")
        expect(text == raw.decode("utf-8", errors="ignore"), "the log is not valid UTF-8")
        refused = [line.decode() for line in lines if b" refused: " in line]
        attack_lines = [line for line in refused if "attack-" in line]
        print("\n".join(refused))
        expect_equal(len(attack_lines), len(BREAKS), "one line per attack call")
        for n in range(len(BREAKS)):
            expect_equal(sum(f'"attack-{n}' in line for line in attack_lines), 1,
                         f"the line of attack {n}")
        cut_lines = [line for line in refused if '"cut-' in line]
        expect_equal(len(cut_lines), 2, "the calls with long names")
        expect(all('"... from ' in line for line in cut_lines), f"cut names: {cut_lines}")
        frame_lines = attack_lines + cut_lines + [line for line in refused if MARKER in line]
        for line in frame_lines:
            expect(line.endswith(f" from {other_origin} by request: wrong call key (dropped)"),
                   f"a frame's call named as from elsewhere: {line}")
            expect(own_origin not in line, f"a frame's call named as the server's: {line}")
    finally:
        server.close()
        desktop.close()
    print("shell log forgery: passed")


if __name__ == "__main__":
    main()
