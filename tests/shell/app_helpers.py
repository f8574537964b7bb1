"""What the end-to-end scenarios of the program in a private desktop share: page helpers,
expectations, the window's recovery box, loopback ports, the support log and the runner.

Pages served by the test server run a scenario inside the real program and post their results
back; the scenario checks them and what the desktop shows. Run inside `dbus-run-session`.
"""

import argparse
import json
import os
import socket
import subprocess
import threading
import time
import urllib.parse

from desktop_session import DesktopSession, wait_for

IDENTIFIER = "com.fennowick.tamsel"


# Shared by every scenario page: post a result, turn a promise into {ok}/{err}, wait for the test
# (the server answers /proceed/<name> once the test calls `server.proceed(name)`).
PAGE_HELPERS = """
<script>
const post = (name, value) => fetch('/result/' + name, {method: 'POST', body: JSON.stringify(value)});
const outcome = (promise) => promise.then((value) => ({ok: value === undefined ? null : value}),
                                          (error) => ({err: String(error)}));
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const proceed = (name) => fetch('/proceed/' + name, {cache: 'no-store'});
</script>
"""


def page(title, body):
    return (f"<!doctype html><html><head><meta charset=utf-8><title>{title}</title>"
            "<script>window.apiAtHead = typeof window.Tamsel === 'object' && "
            "typeof window.Tamsel.core.invoke === 'function';</script>"
            f"{PAGE_HELPERS}</head><body style='font-family:sans-serif'>"
            f"<h1>{title}</h1>{body}</body></html>")


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def the_window(desktop):
    return wait_for(lambda: desktop.app_windows(), 30, what="the Tamsel window")[0]


def expect(condition, message):
    if not condition:
        raise AssertionError(message)


def expect_equal(actual, wanted, what):
    if actual != wanted:
        raise AssertionError(f"{what}: expected {wanted!r}, got {actual!r}")


def close_and_expect_exit_zero(desktop, app, window):
    desktop.x(["wmctrl", "-i", "-c", hex(window)])
    try:
        status = app.wait(20)
    except subprocess.TimeoutExpired:
        raise AssertionError("closing the window did not end the program")
    expect_equal(status, 0, "exit status after closing the window")


def bill_bytes(size, step):
    return bytes((i * step + 3) & 255 for i in range(size))


def resident_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise AssertionError("no VmRSS")


def peak_rss_during(pid, action):
    """The highest resident size (KiB) of `pid` sampled while `action` runs, and the size
    before it. `action` ends once something has come that follows what it measures."""
    before = resident_kib(pid)
    peak = [before]
    running = [True]

    def sample():
        while running[0]:
            try:
                peak[0] = max(peak[0], resident_kib(pid))
            except (OSError, AssertionError):
                return
            time.sleep(0.01)
    sampler = threading.Thread(target=sample)
    sampler.start()
    try:
        result = action()  # ends with an answer that comes after what it measures
    finally:
        running[0] = False
        sampler.join()
    return before, peak[0], result


def amber_box(desktop, window, below_middle=True):
    """Screen box (x, y, width, height) of the amber (#d9952b) pixels in the window's lower half:
    the button of a local page, or of the download notice."""
    shot = os.path.join(desktop.work, "find-amber.png")
    subprocess.run(["import", "-window", str(window), shot], env=desktop.env(), check=True)
    width, height, _ = desktop.window_size(window)
    top = height // 2 if below_middle else 0
    box = subprocess.run(
        ["convert", shot, "-crop", f"{width}x{height - top}+0+{top}", "+repage", "-fuzz", "4%",
         "-fill", "black", "+opaque", "#d9952b", "-trim", "-format", "%w %h %X %Y", "info:"],
        env=desktop.env(), capture_output=True, text=True, check=True).stdout.split()
    w, h, x, y = (int(value) for value in box)
    expect(w > 20 and h > 10, f"no amber button in the window (box {box})")
    origin = desktop.x(["xdotool", "getwindowgeometry", str(window)])
    position = origin.split("Position:")[1].split()[0]
    wx, wy = (int(value) for value in position.split(","))
    return wx + x, wy + top + y, w, h


def amber_showing(desktop, window, below_middle=False):
    """The amber button's box once it shows, None before."""
    try:
        return amber_box(desktop, window, below_middle)
    except AssertionError:
        return None


def click_amber_button(desktop, window, below_middle=True):
    x, y, w, h = amber_box(desktop, window, below_middle)
    desktop.x(["xdotool", "mousemove", str(x + w // 2), str(y + h // 2), "click", "1"])


DOWNLOAD_PAYLOAD = bytes(range(256)) * 400 + b"\r\n\x00end"


def log_lines(path):
    """The support log's lines; none before the program has written one."""
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8", errors="replace") as log:
        return log.read().splitlines()


def descendants(pid):
    """Process ids below `pid`, children first."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                parent = int(stat.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        children.setdefault(parent, []).append(int(entry))
    found, queue = [], [pid]
    while queue:
        for child in children.get(queue.pop(0), []):
            found.append(child)
            queue.append(child)
    return found


def office_job(tool, path):
    """What the office-job tool reads of a job file the office printer received, as JSON."""
    out = subprocess.run([tool, path], capture_output=True, text=True, check=True).stdout
    return json.loads(out)


def empty_printer(args, queue):
    """Adds `queue` to the scenario's scheduler (or finds it there) and empties the folder its
    jobs land in, which it returns."""
    added = subprocess.run([args.cups_sandbox, "add-printer", args.cups_dir, queue],
                           capture_output=True, text=True, check=True)
    jobs_dir = added.stdout.strip().splitlines()[-1]
    for old in os.listdir(jobs_dir):
        os.remove(os.path.join(jobs_dir, old))
    return jobs_dir


def fresh_receipt_printer(args):
    """A fresh private scheduler (its own system bus for its notifier) with one default
    "receipt" printer that has a paper sensor, for this process's clients and the program it
    starts. Returns the sandbox tool as a function and the folder the printer's jobs land in."""
    def sandbox(*words):
        return subprocess.run([args.cups_sandbox, *words], capture_output=True, text=True,
                              check=True).stdout

    sandbox("stop", args.cups_dir)
    sandbox("start", args.cups_dir, "--fresh")
    jobs_dir = sandbox("add-printer", args.cups_dir, "receipt", "--default", "--paper-sensor"
                       ).strip().splitlines()[-1]
    os.environ["CUPS_SERVER"] = sandbox("socket", args.cups_dir).strip()
    os.environ["DBUS_SYSTEM_BUS_ADDRESS"] = sandbox("bus", args.cups_dir).strip()
    return sandbox, jobs_dir


def stepped_till(steps, printer, also=""):
    """The routes of a server whose sign-in page moves to a till that runs the test's steps one by
    one. Step n is `steps[n]` once the test has added it: a command ("op") and its arguments
    besides the printer (a "bill", text or a list of bytes, is sent as `data`); its outcome is
    posted as step-<n> with the page's clock ({at, answer}). `also` is more of the till's script."""
    till = page("Till", f"""<script>
const printer = {json.dumps(printer)};
{also}
(async () => {{
  for (let n = 0; ; ) {{
    const {{op, bill, ...args}} = await (await fetch('/step?n=' + n, {{cache: 'no-store'}})).json();
    if (op === 'wait') {{ await pause(50); continue; }}
    if (bill !== undefined) {{
      args.data = typeof bill === 'string' ? new TextEncoder().encode(bill) : new Uint8Array(bill);
    }}
    const answer = await outcome(Tamsel.core.invoke(op, {{printer, ...args}}));
    await post('step-' + n, {{at: Date.now(), answer}});
    n++;
  }}
}})();
</script>""")

    def step(port, query):
        n = int(urllib.parse.parse_qs(query).get("n", ["0"])[0])
        return json.dumps(steps[n] if n < len(steps) else {"op": "wait"})

    return {
        "/login": lambda port, query: page("Sign in", "<script>location.href = '/till';</script>"),
        "/till": lambda port, query: till,
        "/step": step,
    }


class CountingPort:
    """A loopback port that answers nothing and tells apart the connections made to it and the
    ones over which anything was sent (for plain http: a request; for https: a handshake)."""

    def __init__(self):
        self.connections = 0
        self.requests = []  # the first line of what each talking connection sent
        self.lock = threading.Lock()
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(32)
        self.port = self.listener.getsockname()[1]
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return
            with self.lock:
                self.connections += 1
            threading.Thread(target=self._read, args=(connection,), daemon=True).start()

    def _read(self, connection):
        connection.settimeout(5)
        try:
            data = connection.recv(4096)
        except OSError:
            data = b""
        if data:
            with self.lock:
                self.requests.append(data.split(b"\r\n", 1)[0].decode("latin-1"))
        connection.close()

    def close(self):
        self.listener.close()


def run(scenarios):
    """Runs the scenario named on the command line in a private desktop:

      <file>_test.py <scenario> --app <tamsel> --work <dir> --shots <dir>
                     [--server-url URL --cert PEM --key PEM] [--cups-sandbox TOOL --cups-dir DIR]
    """
    parser = argparse.ArgumentParser()
    parser.add_argument("scenario", choices=sorted(scenarios))
    parser.add_argument("--app", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--shots", required=True)
    parser.add_argument("--server-url")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--cups-sandbox")
    parser.add_argument("--cups-dir")
    args = parser.parse_args()
    desktop = DesktopSession(args.work)
    try:
        scenarios[args.scenario](args, desktop)
    except Exception:
        desktop.screenshot(os.path.join(args.work, "failure.png"))
        desktop.close()
        print_program_output(desktop)
        raise
    finally:
        desktop.close()
    print(f"shell app scenario '{args.scenario}': passed")


def print_program_output(desktop, lines=200):
    """What each copy of the program wrote, so that a failed run can be read from its output."""
    for process in desktop.processes:
        path = getattr(process, "log_path", None)
        if not path or not os.path.exists(path):
            continue
        with open(path, errors="replace") as log:
            tail = log.readlines()[-lines:]
        print(f"--- last {len(tail)} lines of {path}", flush=True)
        print("".join(tail), end="", flush=True)
