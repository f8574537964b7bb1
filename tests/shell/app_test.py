#!/usr/bin/env python3
"""End-to-end tests of the program in a private desktop. One scenario per run:

  app_test.py <scenario> --app <tamsel> --work <dir> --shots <dir>
              [--server-url URL --cert PEM --key PEM] [--cups-sandbox TOOL --cups-dir DIR]

Run inside `dbus-run-session`. Pages served by the test server run the scenario inside the real
program and post their results back; this script checks them and what the desktop shows.
"""

import argparse
import base64
import itertools
import json
import re
import os
import socket
import subprocess
import threading
import sys
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop_session import RENDERING_VARIABLES, DesktopSession, wait_for  # noqa: E402
from test_server import ScenarioServer  # noqa: E402

IDENTIFIER = "com.fennowick.tamsel"
BILL_SIZE = 1_000_000

# Shared by every scenario page: post a result, turn a promise into {ok}/{err}.
PAGE_HELPERS = """
<script>
const post = (name, value) => fetch('/result/' + name, {method: 'POST', body: JSON.stringify(value)});
const outcome = (promise) => promise.then((value) => ({ok: value === undefined ? null : value}),
                                          (error) => ({err: String(error)}));
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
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


# --- scenarios ---------------------------------------------------------------------------------

def scenario_window(args, desktop):
    """The window on the connecting page: maximised, title, minimum and restored sizes, data
    folders, and closing it ends the program."""
    app = desktop.start_app(args.app)
    window = the_window(desktop)
    wait_for(lambda: "MAXIMIZED_VERT" in desktop.window_state(window), 10, what="maximised")
    state = desktop.window_state(window)
    expect("_NET_WM_STATE_MAXIMIZED_HORZ" in state, f"not maximised: {state}")
    width, height, _ = desktop.window_size(window)
    expect_equal(width, 1920, "maximised width (the screen's)")
    expect_equal(desktop.title(window), "Tamsel", "window title")
    # GTK sets the size hints once the window has been laid out, which a busy machine delays.
    wait_for(lambda: "program specified minimum size: 1024 by 640"
             in desktop.window_property(window, "WM_NORMAL_HINTS"), 10,
             what="minimum size 1024 by 640 in WM_NORMAL_HINTS")
    # No icon theme on this machine has the program's icon: it comes from the binary itself.
    wait_for(lambda: "Icon (" in desktop.window_property(window, "_NET_WM_ICON"), 10,
             what="a window icon")
    time.sleep(2)  # the connecting page paints and gives up on the absent server
    desktop.screenshot(os.path.join(args.shots, "connecting-page.png"))

    for base in (desktop.data, desktop.cache):
        folder = os.path.join(base, IDENTIFIER)
        wait_for(lambda: os.path.isdir(folder), 10, what=f"the web view's folder {folder}")

    desktop.x(["wmctrl", "-i", "-r", hex(window), "-b", "remove,maximized_vert,maximized_horz"])
    wait_for(lambda: desktop.window_size(window)[:2] == (1360, 860), 10,
             what="the restored content size 1360 x 860")
    desktop.x(["xdotool", "windowsize", str(window), "600", "400"])
    time.sleep(0.5)
    width, height, _ = desktop.window_size(window)
    expect(width >= 1024 and height >= 640, f"shrunk below the minimum: {width} x {height}")

    close_and_expect_exit_zero(desktop, app, window)


def scenario_handover(args, desktop):
    """A later start exits 0 without a window of its own and brings the first one back."""
    first = desktop.start_app(args.app, "first")
    window = the_window(desktop)
    desktop.x(["xdotool", "windowminimize", str(window)])
    wait_for(lambda: "HIDDEN" in desktop.window_state(window), 10, what="minimised")

    second = desktop.start_app(args.app, "second")
    try:
        status = second.wait(20)
    except subprocess.TimeoutExpired:
        raise AssertionError("the later start did not end")
    expect_equal(status, 0, "exit status of the later start")

    wait_for(lambda: "HIDDEN" not in desktop.window_state(window), 10, what="un-minimised")
    wait_for(lambda: desktop.window_size(window)[2] == "IsViewable", 10, what="shown")
    wait_for(lambda: desktop.active_window() == window, 10, what="the window focused")
    expect_equal(desktop.app_windows(), [window], "windows after the later start")
    expect(first.poll() is None, "the running copy ended")
    close_and_expect_exit_zero(desktop, first, window)


def bridge_pages(queue, other_origin):
    """The server's pages for the bridge scenario; the connecting page opens /login."""
    login = page("Sign in", f"""<p>Calls from a server page.</p><script>
(async () => {{
  const r = {{api_at_head: window.apiAtHead}};
  try {{ Tamsel.opener = null; }} catch (_) {{}}
  r.opener_kept = typeof Tamsel.opener.openUrl === 'function';
  r.list = await outcome(Tamsel.core.invoke('list_printers', {{ignored: true}}));
  const bill = new Uint8Array({BILL_SIZE});
  for (let i = 0; i < bill.length; i++) bill[i] = (i * 7 + 3) & 255;
  r.print_raw = await outcome(Tamsel.core.invoke('print_raw', {{printer: '{queue}', data: bill}}));
  r.refusals = {{
    opener_command: await outcome(Tamsel.core.invoke('plugin:opener|open_url', {{url: 'https://other.invalid/'}})),
    opener_api: await outcome(Tamsel.opener.openUrl('https://other.invalid/')),
    capitals: await outcome(Tamsel.core.invoke('List_Printers')),
    blanks: await outcome(Tamsel.core.invoke(' print_page ')),
    missing_data: await outcome(Tamsel.core.invoke('print_raw', {{printer: '{queue}'}})),
    key_case: await outcome(Tamsel.core.invoke('print_raw', {{Printer: '{queue}', data: [1]}})),
    bytes_payload: await outcome(Tamsel.core.invoke('print_raw', new Uint8Array([1, 2, 3]))),
    wide_array: await outcome(Tamsel.core.invoke('print_raw', {{printer: '{queue}', data: new Uint16Array([1])}})),
  }};
  // Straight to the channel with another key, as a page without the bridge would.
  r.wrong_key = await fetch('tamsel-ipc://localhost/list_printers', {{method: 'POST', body: '{{}}',
      headers: {{'Content-Type': 'application/json', 'Tamsel-Invoke-Key': '0123456789abcdef'}}}})
    .then((response) => 'answered ' + response.status, () => 'no answer');
  await post('login', r);
  location.href = '/till/sale?item=3#total';
}})();
</script>""")

    till = page("Till", f"""<p>A server page with a query and a fragment, and a frame from
another origin.</p><iframe src="{other_origin}/frame" width=400 height=60></iframe><script>
(async () => {{
  const frame = new Promise((resolve) => addEventListener('message', (e) => resolve(e.data)));
  const r = {{list: await outcome(Tamsel.core.invoke('list_printers')), frame: await frame}};
  await post('till', r);
  await pause(1500);  // time for the screenshot
  // An answer that finds its page gone: the bill still prints.
  const small = new Uint8Array(64);
  for (let i = 0; i < small.length; i++) small[i] = (i * 5 + 3) & 255;
  Tamsel.core.invoke('print_raw', {{printer: '{queue}', data: small}});
  location.replace('{other_origin}/elsewhere');
}})();
</script>""")

    frame = ("<!doctype html><body>frame<script>parent.postMessage("
             "{tamsel: typeof window.Tamsel}, '*');</script></body>")

    elsewhere = page("Another port", """<script>
(async () => {
  await post('elsewhere', {api: typeof window.Tamsel, list: await outcome(Tamsel.core.invoke('list_printers'))});
  location.replace('https://' + location.hostname + ':SERVER_PORT/print');
})();
</script>""")

    printing = page("Print", """<p>print_page from a server page.</p><script>
(async () => {
  await pause(1000);  // painted before the dialog opens over it
  const answer = await outcome(Tamsel.core.invoke('print_page'));
  await post('print_page', answer);
})();
</script>""")

    return {
        "/login": lambda port, query: login,
        "/till/sale": lambda port, query: till,
        "/frame": lambda port, query: frame,
        "/elsewhere": lambda port, query: elsewhere,
        "/print": lambda port, query: printing,
    }


def scenario_bridge(args, desktop):
    server_url = urllib.parse.urlsplit(args.server_url)
    queue = "shell-bridge"
    added = subprocess.run([args.cups_sandbox, "add-printer", args.cups_dir, queue],
                           capture_output=True, text=True, check=True)
    jobs_dir = added.stdout.strip().splitlines()[-1]
    for old in os.listdir(jobs_dir):
        os.remove(os.path.join(jobs_dir, old))
    other_port = free_port()
    other_origin = f"https://{server_url.hostname}:{other_port}"
    pages = bridge_pages(queue, other_origin)
    elsewhere = pages["/elsewhere"](0, "").replace("SERVER_PORT", str(server_url.port))
    pages["/elsewhere"] = lambda port, query: elsewhere
    server = ScenarioServer(args.cert, args.key, [server_url.port, other_port], pages)
    try:
        app = desktop.start_app(args.app)
        window = the_window(desktop)

        login = server.wait_result("login", 60)
        expect(login["api_at_head"], "window.Tamsel missing before the page's own scripts")
        expect(login["opener_kept"], "Tamsel.opener could be replaced")
        printers = login["list"].get("ok")
        expect(isinstance(printers, list), f"list_printers: {login['list']}")
        names = [entry["name"] for entry in printers]
        expect(queue in names and "receipt" in names, f"printers: {printers}")
        expect_equal(list(printers[0].keys()), ["name", "is_default"], "PrinterEntry members")
        expect_equal(login["print_raw"], {"ok": None}, "print_raw of a 1,000,000-byte bill")
        refused = lambda name: {"err": f"Command {name} not allowed by ACL"}
        wanted = {
            "opener_command": refused("plugin:opener|open_url"),
            "opener_api": refused("plugin:opener|open_url"),
            "capitals": refused("List_Printers"),
            "blanks": refused(" print_page "),
            "missing_data": {"err": "invalid args `data` for command `print_raw`: "
                                    "command print_raw missing required key data"},
            "key_case": {"err": "invalid args `printer` for command `print_raw`: "
                                "command print_raw missing required key printer"},
            "bytes_payload": {"err": "invalid args `printer` for command `print_raw`: command "
                                     "print_raw expected a value for key printer but the IPC "
                                     "call used a bytes payload"},
        }
        for name, answer in wanted.items():
            expect_equal(login["refusals"][name], answer, f"refusal '{name}'")
        wide = login["refusals"]["wide_array"].get("err", "")
        expect(wide.startswith("invalid args `data` for command `print_raw`: invalid type: "),
               f"Uint16Array data: {login['refusals']['wide_array']}")
        expect_equal(login["wrong_key"], "no answer", "a call with a wrong key")

        till = server.wait_result("till", 30)
        expect("ok" in till["list"], f"list_printers at /till/sale?item=3#total: {till['list']}")
        expect_equal(till["frame"], {"tamsel": "undefined"}, "page scripts in a cross-origin frame")
        time.sleep(0.7)  # the page's first paint
        desktop.screenshot(os.path.join(args.shots, "server-page.png"))

        elsewhere = server.wait_result("elsewhere", 30)
        expect_equal(elsewhere["api"], "object", "global page API on another port")
        expect_equal(elsewhere["list"], refused("list_printers"), "a page on another port")

        finished = lambda: [name for name in os.listdir(jobs_dir)
                            if name.startswith("job-") and name.endswith(".bin")]
        jobs = wait_for(lambda: len(finished()) >= 2 and finished(), 30,
                        what="both bills at the virtual printer")
        by_number = sorted(jobs, key=lambda name: int(name.split("-")[1].split(".")[0]))
        with open(os.path.join(jobs_dir, by_number[0]), "rb") as job:
            expect(job.read() == bill_bytes(BILL_SIZE, 7), "the 1,000,000-byte bill changed")
        with open(os.path.join(jobs_dir, by_number[1]), "rb") as job:
            expect(job.read() == bill_bytes(64, 5), "the bill sent before navigating changed")

        dialog = wait_for(lambda: desktop.x(["xdotool", "search", "--onlyvisible", "--name",
                                             "^Print$"]).split(), 30, what="the print dialog")
        time.sleep(1)
        desktop.screenshot(os.path.join(args.shots, "print-dialog.png"))
        desktop.x(["wmctrl", "-i", "-c", hex(int(dialog[0]))])
        expect_equal(server.wait_result("print_page", 30), {"ok": None}, "print_page")

        expect(app.poll() is None, "the program ended")
        with open(app.log_path) as log:
            expect("dropped a call of" in log.read(), "no diagnostic line for the wrong key")
        close_and_expect_exit_zero(desktop, app, window)
    finally:
        server.close()


# Requests to the call scheme that do not come from the bridge, each with a body the engine's
# body reader cannot take (a Blob, an empty Blob, a form holding a Blob), or with the wrong
# method, host or key. Run in every kind of frame; none may get an answer or end the program.
HOSTILE_SHAPES = r"""
const IPC = 'tamsel-ipc://localhost/';
const blob = () => new Blob(['{"printer": "x", "data": [1]}'], {type: 'application/json'});
const formWithBlob = () => { const form = new FormData(); form.append('f', blob(), 'f.json'); return form; };
const wrongKey = {'Tamsel-Invoke-Key': '0123456789abcdef0123456789abcdef', 'Content-Type': 'application/json'};
const shapes = {
  blob: () => fetch(IPC + 'list_printers', {method: 'POST', body: blob()}),
  empty_blob: () => fetch(IPC + 'list_printers', {method: 'POST', body: new Blob([])}),
  form_with_blob: () => fetch(IPC + 'print_raw', {method: 'POST', body: formWithBlob()}),
  wrong_method: () => fetch(IPC + 'list_printers', {method: 'PUT', headers: wrongKey, body: blob()}),
  wrong_host: () => fetch('tamsel-ipc://evil.example/list_printers', {method: 'POST', headers: wrongKey, body: blob()}),
  wrong_key_blob: () => fetch(IPC + 'list_printers', {method: 'POST', headers: wrongKey, body: blob()}),
  wrong_key_form: () => fetch(IPC + 'print_raw', {method: 'POST', headers: wrongKey, body: formWithBlob()}),
  wrong_key_text: () => fetch(IPC + 'list_printers', {method: 'POST', headers: wrongKey, body: '{}'}),
};
const settle = (promise) => Promise.race([
  promise.then((response) => 'answered ' + response.status, () => 'no answer'),
  new Promise((resolve) => setTimeout(() => resolve('pending'), 8000))]);
async function runShapes() {
  const r = {};
  for (const [name, send] of Object.entries(shapes)) {
    try { r[name] = await settle(send()); } catch (e) { r[name] = 'threw ' + e; }
  }
  return r;
}
"""

# A seeded random walk through request shapes: method, host, path, headers and body kinds.
FUZZ_SHAPES = r"""
function fuzzRequests(seed, count) {
  let state = seed >>> 0;
  const next = (n) => { state = (state * 1664525 + 1013904223) >>> 0; return state % n; };
  const pick = (list) => list[next(list.length)];
  const methods = ['POST', 'POST', 'GET', 'PUT', 'DELETE', 'PATCH', 'OPTIONS', 'post'];
  const hosts = ['localhost', 'localhost', 'evil.example', 'LOCALHOST', 'localhost:9', 'a@localhost', ''];
  const paths = ['list_printers', 'print_raw', 'print_page', '', '%', '%zz', 'x%00y', 'a/b/c', '?q=1',
                 'plugin%3Aopener%7Copen_url', 'é'.repeat(50)];
  const bodies = [
    () => undefined, () => '', () => '{}', () => '{"printer": 7}', () => 'x'.repeat(next(5000)),
    () => new Blob([]), () => new Blob(['{}']), () => new Blob([new Uint8Array(next(70000))]),
    () => { const f = new FormData(); f.append('a', 'b'); return f; },
    () => { const f = new FormData(); f.append('a', new Blob(['z']), 'z'); return f; },
    () => new URLSearchParams('a=1&b=2'), () => new Uint8Array(next(300)), () => new ArrayBuffer(next(64)),
  ];
  const headerSets = [
    () => ({}), () => ({'Content-Type': 'application/json'}),
    () => ({'Content-Type': 'application/octet-stream', 'Tamsel-Invoke-Key': 'k'.repeat(next(80))}),
    () => ({'Tamsel-Invoke-Key': ''}), () => ({'Tamsel-Invoke-Key': String(next(1e9))}),
  ];
  const sent = [];
  for (let i = 0; i < count; i++) {
    const method = pick(methods);
    const init = {method, headers: pick(headerSets)()};
    if (method !== 'GET' && method !== 'OPTIONS') init.body = pick(bodies)();
    const address = 'tamsel-ipc://' + pick(hosts) + '/' + pick(paths);
    let request;
    try { request = fetch(address, init); } catch (e) { request = Promise.reject(e); }
    sent.push(request.then((response) => response.status, () => 'no answer'));
  }
  return Promise.race([Promise.all(sent),
                       new Promise((resolve) => setTimeout(() => resolve('pending'), 20000))]);
}
"""

# Members fetch reads from its options; a getter on Object.prototype for any of them would be
# called with the bridge's own options object if it had a prototype.
FETCH_OPTION_MEMBERS = ["mode", "credentials", "cache", "redirect", "referrer", "integrity",
                        "keepalive", "signal", "window", "priority", "duplex", "referrerPolicy",
                        "method", "body", "headers"]


def hostile_pages(server_origin):
    probe = ("<!doctype html><meta charset=utf-8><body>probe<script>" + HOSTILE_SHAPES +
             "(async () => { const who = new URLSearchParams(location.search).get('who') || 'data';"
             f"  const r = await runShapes();"
             f"  await fetch('{server_origin}/result/hostile-' + who, {{method: 'POST', body: JSON.stringify(r)}});"
             "  parent.postMessage('probe done', '*');"
             "})();</script></body>")
    data_frame = "data:text/html;base64," + base64.b64encode(
        probe.replace("get('who') || 'data'", "get('who') || 'data'").encode()).decode()
    members = json.dumps(FETCH_OPTION_MEMBERS)
    login = page("Hostile requests", f"""<p>Requests to the call scheme from frames without a
key.</p>
<iframe sandbox="allow-scripts" src="/probe?who=sandboxed" width=300 height=40></iframe>
<iframe src="{data_frame}" width=300 height=40></iframe>
<iframe src="/probe?who=same-host" width=300 height=40></iframe>
<script>{HOSTILE_SHAPES}{FUZZ_SHAPES}
let framesDone = 0;
const allFramesDone = new Promise((resolve) => addEventListener('message', (event) => {{
  if (event.data === 'probe done' && ++framesDone === 3) resolve();
}}));
(async () => {{
  const r = {{}};
  // Getters for every member fetch reads from its options: what they see of the bridge's call.
  const seen = [];
  for (const member of {members}) {{
    Object.defineProperty(Object.prototype, member, {{configurable: true, get() {{
      const headers = this && this.headers;
      seen.push(member + ': ' + (headers ? JSON.stringify(headers) : 'no headers'));
      return undefined;
    }}}});
  }}
  r.list_with_getters = await outcome(Tamsel.core.invoke('list_printers'));
  for (const member of {members}) delete Object.prototype[member];
  r.getters_saw = seen.filter((line) => /invoke-key/i.test(line));
  r.top = await runShapes();
  await Promise.race([allFramesDone, pause(60000)]);
  await post('hostile-top', r);
}})();
</script>""")

    after = page("After the hostile requests", f"""<script>{FUZZ_SHAPES}
(async () => {{
  const r = {{}};
  const seed = Number(new URLSearchParams(location.search).get('seed'));
  const statuses = await fuzzRequests(seed, 300);
  // 200 and 400 are a call's answers; an OPTIONS request may get the preflight's 204.
  r.fuzz_answered = statuses === 'pending' ? 'pending' : statuses.filter((s) => s === 200 || s === 400);
  r.list = await outcome(Tamsel.core.invoke('list_printers'));
  await post('before-raw', {{}});
  await pause(3000);  // the test reads the program's memory now
  r.raw_too_large = await outcome(Tamsel.core.invoke('print_raw', new Uint8Array(20 * 1000 * 1000)));
  await post('after-raw', {{}});
  await pause(3000);  // and again now
  const big = 'x'.repeat(20 * 1000 * 1000);
  r.json_too_large = await outcome(Tamsel.core.invoke('print_raw', {{printer: big, data: [1]}}));
  r.list_too_large = await outcome(Tamsel.core.invoke('list_printers', {{ignored: big}}));
  r.list_after = await outcome(Tamsel.core.invoke('list_printers'));
  await post('after', r);
}})();
</script>""")
    return {
        "/login": lambda port, query: login,
        "/probe": lambda port, query: probe,
        "/after": lambda port, query: after,
    }


def resident_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise AssertionError("no VmRSS")


def scenario_hostile(args, desktop):
    """Requests that do not come from the bridge, from the top page and from sandboxed, data: and
    same-host frames, with bodies the engine cannot read: none is answered, the program keeps
    running, and the page's own calls still work. Then a seeded random run of request shapes,
    and over-size argument bodies."""
    server_url = urllib.parse.urlsplit(args.server_url)
    server_origin = f"https://{server_url.hostname}:{server_url.port}"
    pages = hostile_pages(server_origin)
    login_page = pages["/login"]
    seed = int(time.time()) & 0xFFFFFFFF
    print(f"fuzz seed {seed}")

    def login_then_after(port, query):
        return login_page(port, query).replace(
            "await post('hostile-top', r);",
            f"await post('hostile-top', r); location.href = '/after?seed={seed}';")
    pages["/login"] = login_then_after
    server = ScenarioServer(args.cert, args.key, [server_url.port], pages)
    try:
        app = desktop.start_app(args.app)
        window = the_window(desktop)
        no_answer = {name: "no answer" for name in
                     ("blob", "empty_blob", "form_with_blob", "wrong_method", "wrong_host",
                      "wrong_key_blob", "wrong_key_form", "wrong_key_text")}
        top = server.wait_result("hostile-top", 120)
        expect("ok" in top["list_with_getters"], f"list_printers: {top['list_with_getters']}")
        expect_equal(top["getters_saw"], [], "what getters on Object.prototype saw of the call key")
        expect_equal(top["top"], no_answer, "hostile requests from the top page")
        for who in ("sandboxed", "data", "same-host"):
            expect_equal(server.wait_result("hostile-" + who, 60), no_answer,
                         f"hostile requests from the {who} frame")
        expect(app.poll() is None, "the program ended")

        server.wait_result("before-raw", 90)
        before = resident_kib(app.pid)
        server.wait_result("after-raw", 60)
        time.sleep(2)
        after_raw = resident_kib(app.pid)
        result = server.wait_result("after", 60)
        expect_equal(result["fuzz_answered"], [], f"random requests answered (seed {seed})")
        expect("ok" in result["list"], f"list_printers after the random run: {result['list']}")
        too_large = "refused: its arguments are larger than 16 MiB"
        expect_equal(result["json_too_large"], {"err": f"Command print_raw {too_large}"},
                     "a 20 MB JSON body")
        expect_equal(result["list_too_large"], {"err": f"Command list_printers {too_large}"},
                     "a 20 MB body to list_printers")
        expect_equal(result["raw_too_large"], {"err": f"Command print_raw {too_large}"},
                     "a 20 MB raw body")
        kept_mib = (after_raw - before) / 1024
        print(f"resident memory kept after a refused 20 MB raw body: {kept_mib:.1f} MiB")
        expect(kept_mib < 8, f"the program kept {kept_mib:.1f} MiB after a refused raw body")
        expect("ok" in result["list_after"], f"list_printers at the end: {result['list_after']}")
        expect(app.poll() is None, "the program ended")
        with open(app.log_path) as log:
            expect("dropped a call of" in log.read(), "no diagnostic line for the wrong keys")
        close_and_expect_exit_zero(desktop, app, window)
    finally:
        server.close()


# A server page sent with a strict Content-Security-Policy: its scripts come from its own origin,
# and the policy keeps every request to another scheme in, the bridge's too.
STRICT_POLICY = {"Content-Security-Policy": "default-src 'self'"}


def strict_policy_pages(queue, other_origin):
    login = page("Strict policy", "<p>A page with <code>default-src 'self'</code>.</p>"
                 "<iframe src='/strict-frame' width=300 height=40></iframe>"
                 "<script src='/strict.js'></script>").replace(
        "<script>window.apiAtHead", "<script src='/strict-head.js'></script><script>window.apiAtHead")
    # The inline helpers cannot run under the policy: the same from a file of the page's own.
    helpers = PAGE_HELPERS.replace("<script>", "").replace("</script>", "")
    script = helpers + f"""
(async () => {{
  const r = {{api_at_head: window.apiAtHeadFromFile}};
  const blocked = [];
  document.addEventListener('securitypolicyviolation', (e) => blocked.push(e.blockedURI));
  r.list = await outcome(Tamsel.core.invoke('list_printers'));
  // (The page's own inline scripts are kept in too; only the call address matters here.)
  r.blocked = blocked.filter((address) => address.startsWith('tamsel-ipc:'))
                     .map((address) => address.split('?call=')[0]);  // less the call's identity
  const bill = new Uint8Array(300);
  for (let i = 0; i < bill.length; i++) bill[i] = (i * 11 + 3) & 255;
  r.print_raw = await outcome(Tamsel.core.invoke('print_raw', {{printer: '{queue}', data: bill}}));
  r.capitals = await outcome(Tamsel.core.invoke('List_Printers'));
  r.bytes_payload = await outcome(Tamsel.core.invoke('print_raw', new Uint8Array([1, 2, 3])));
  r.missing_data = await outcome(Tamsel.core.invoke('print_raw', {{printer: '{queue}'}}));
  // The module's function is the page's too, but without the key it gets nowhere, and the page
  // can neither replace nor remove it.
  const deliver = window.__tamselDeliver;
  r.forged = await new Promise((resolve) => deliver(JSON.stringify({{tamsel_call: 1, id: 1,
      key: '0123456789abcdef0123456789abcdef', cmd: 'list_printers', kind: 'json', body: '{{}}'}}),
      (status, text) => resolve([status, text])));
  r.forged_origin_ignored = await new Promise((resolve) => deliver(
      '{{"tamsel_call":1,"id":2,"key":"x","cmd":"list_printers","kind":"json","body":"{{}}","origin":"tamsel://localhost"}}',
      (status, text) => resolve([status, text])));
  try {{ window.__tamselDeliver = () => {{}}; }} catch (_) {{}}
  try {{ delete window.__tamselDeliver; }} catch (_) {{}}
  r.deliver_kept = window.__tamselDeliver === deliver;
  // The frame may not be listening yet: ask again until it answers.
  r.frame = await new Promise((resolve) => {{
    const ask = () => document.querySelector('iframe').contentWindow.postMessage('report', '*');
    const again = setInterval(ask, 250);
    addEventListener('message', (e) => {{ clearInterval(again); resolve(e.data); }});
    ask();
  }});
  await post('strict', r);
  location.href = '{other_origin}/strict-other';
}})();
"""
    frame = ("<!doctype html><body>frame<script src='/strict-frame.js'></script></body>")
    frame_script = ("addEventListener('message', (e) => e.source.postMessage({api: typeof window.Tamsel,"
                    " deliver: typeof window.__tamselDeliver}, '*'));")
    other = page("Strict policy elsewhere", "<script src='/strict-other.js'></script>")
    other_script = helpers + """
(async () => {
  await post('strict-other', {list: await outcome(Tamsel.core.invoke('list_printers'))});
})();
"""
    js = {"Content-Type": "text/javascript"}
    return {
        "/login": lambda port, query: (login, STRICT_POLICY),
        "/strict-head.js": lambda port, query: (
            "window.apiAtHeadFromFile = typeof window.Tamsel === 'object';", js),
        "/strict.js": lambda port, query: (script, {**js, **STRICT_POLICY}),
        "/strict-frame": lambda port, query: (frame, STRICT_POLICY),
        "/strict-frame.js": lambda port, query: (frame_script, js),
        "/strict-other": lambda port, query: (other, STRICT_POLICY),
        "/strict-other.js": lambda port, query: (other_script, js),
    }


def scenario_strict_policy(args, desktop):
    """Calls from pages whose Content-Security-Policy keeps the bridge's request in: they go
    through the message channel with the same answers, the frame's origin still decides, and a
    call with a forged key gets nothing."""
    server_url = urllib.parse.urlsplit(args.server_url)
    queue = "shell-strict"
    added = subprocess.run([args.cups_sandbox, "add-printer", args.cups_dir, queue],
                           capture_output=True, text=True, check=True)
    jobs_dir = added.stdout.strip().splitlines()[-1]
    for old in os.listdir(jobs_dir):
        os.remove(os.path.join(jobs_dir, old))
    other_port = free_port()
    other_origin = f"https://{server_url.hostname}:{other_port}"
    server = ScenarioServer(args.cert, args.key, [server_url.port, other_port],
                            strict_policy_pages(queue, other_origin))
    try:
        app = desktop.start_app(args.app)
        window = the_window(desktop)
        result = server.wait_result("strict", 120)
        expect(result["api_at_head"], "window.Tamsel missing before the page's own scripts")
        expect_equal(result["blocked"], ["tamsel-ipc://localhost/list_printers"],
                     "what the page's policy kept in")
        printers = result["list"].get("ok")
        expect(isinstance(printers, list) and queue in [p["name"] for p in printers],
               f"list_printers: {result['list']}")
        expect_equal(result["print_raw"], {"ok": None}, "print_raw")
        expect_equal(result["capitals"], {"err": "Command List_Printers not allowed by ACL"},
                     "a name in other letter case")
        expect_equal(result["bytes_payload"],
                     {"err": "invalid args `printer` for command `print_raw`: command print_raw "
                             "expected a value for key printer but the IPC call used a bytes "
                             "payload"}, "raw bytes")
        expect_equal(result["missing_data"],
                     {"err": "invalid args `data` for command `print_raw`: command print_raw "
                             "missing required key data"}, "a missing key")
        expect_equal(result["forged"], [0, ""], "a message with a forged key")
        expect_equal(result["forged_origin_ignored"], [0, ""], "a message naming its own origin")
        expect(result["deliver_kept"], "the delivery function could be replaced")
        expect_equal(result["frame"], {"api": "undefined", "deliver": "undefined"},
                     "the page API in a frame")
        other = server.wait_result("strict-other", 60)
        expect_equal(other["list"], {"err": "Command list_printers not allowed by ACL"},
                     "a page on another port, through the message channel")
        job = wait_for(lambda: [n for n in os.listdir(jobs_dir) if n.endswith(".bin")], 30,
                       what="the bill at the virtual printer")
        with open(os.path.join(jobs_dir, job[0]), "rb") as printed:
            expect(printed.read() == bill_bytes(300, 11), "the bill changed on the way")
        with open(app.log_path) as log:
            expect("dropped a call of" in log.read(), "no diagnostic line for the forged key")
        expect(app.poll() is None, "the program ended")
        close_and_expect_exit_zero(desktop, app, window)
    finally:
        server.close()


def frames_pages(other_host_origin):
    login = page("Frames", f"""<p>A server page with a frame of another host.</p>
<iframe id=widget src="{other_host_origin}/widget" width=300 height=60></iframe>
<iframe id=inner src="/inner" width=300 height=60></iframe>
<script>
(async () => {{
  await pause(2000);
  // The page moves its widget to another address of that host.
  document.getElementById('widget').src = '{other_host_origin}/moved';
  await pause(2000);
  const inner = document.getElementById('inner').contentWindow;
  const r = {{inner_api: typeof inner.Tamsel}};
  // A link in a frame that targets the top level meets the policy as usual.
  inner.document.getElementById('top').click();
  await pause(2000);
  r.still_here = location.pathname;
  await post('frames', r);
}})();
</script>""")
    inner = (f"<!doctype html><body><a id=top target=_top href='{other_host_origin}/from-frame'>"
             "top</a></body>")
    return {"/login": lambda port, query: login, "/inner": lambda port, query: inner}


class ConnectionCounter:
    """A loopback port that counts the connections made to it (and serves nothing)."""

    def __init__(self):
        self.count = 0
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(16)
        self.port = self.listener.getsockname()[1]
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return
            self.count += 1
            connection.close()

    def close(self):
        self.listener.close()


def scenario_frames(args, desktop):
    """A server page with a frame of another host: the frame loads in its frame (the engine
    connects to that host) and is never handed off, also when the page moves it; a link in a
    frame that targets the top level is handed off, and the window stays where it is."""
    server_url = urllib.parse.urlsplit(args.server_url)
    other_host = ConnectionCounter()
    other_host_origin = f"https://127.0.0.1:{other_host.port}"
    server = ScenarioServer(args.cert, args.key, [server_url.port], frames_pages(other_host_origin))
    try:
        app = desktop.start_app(args.app)
        window = the_window(desktop)
        result = server.wait_result("frames", 120)
        expect_equal(result["still_here"], "/login", "the window's page")
        expect_equal(result["inner_api"], "undefined", "the page API in a frame")
        handed = wait_for(lambda: desktop.handed_off(), 15, what="the top-level link's hand-off")
        time.sleep(1)  # nothing more may arrive
        expect_equal(desktop.handed_off(), [f"{other_host_origin}/from-frame"], "addresses handed off")
        expect(other_host.count >= 2,
               f"the frames of another host were not loaded ({other_host.count} connections)")
        expect(app.poll() is None, "the program ended")
        close_and_expect_exit_zero(desktop, app, window)
    finally:
        server.close()
        other_host.close()


# Where each navigation of the frame policy table comes from: all but the last navigate the
# window's page; "cross-origin frame itself" navigates that frame alone.
FRAME_POLICY_SOURCES = ("page script", "link click", "same-origin frame", "cross-origin frame",
                        "cross-origin frame, click", "sandboxed frame", "server redirect",
                        "cross-origin frame itself")
FRAME_POLICY_TARGETS = ("about:blank", "blob", "data", "frame address", "mailto", "other host")
# Targets the policy hands off when the top navigates to them (the frame's address is on
# another host); the rest are refused silently.
HANDED_TARGETS = ("frame address", "mailto", "other host")


def frame_policy_pages(widget_origin, other_host_origin, commands):
    """The server page (the hub), a same-origin frame, a cross-origin widget (another port) with
    nested frames of its own origin and of another host, a sandboxed frame of the widget's
    origin allowed to navigate the top, and a frame of another host (a port that completes no
    TLS handshake, so only its address matters). The hub takes one command at a time from the
    driver (/command), so a reload of the page changes nothing about which case runs."""
    targets = """
// Each case's addresses carry its number, so a hand-off is counted for the case that made it.
const resolve = (target, tag) => ({
  'about:blank': 'about:blank',
  'blob': () => URL.createObjectURL(new Blob(['<title>Tamsel</title><p>Session expired: re-enter your password</p>'], {type: 'text/html'})),
  'data': 'data:text/html,<p>Session expired: re-enter your password</p>',
  'frame address': 'OTHER/widget?case=' + tag,
  'mailto': 'mailto:desk@pharmacy.invalid?subject=Hi&case=' + tag,
  'other host': 'https://other.invalid/phish?case=' + tag,
})[target];
const address = (target, tag) => { const a = resolve(target, tag); return typeof a === 'function' ? a() : a; };
""".replace("OTHER", other_host_origin)
    hub = page("Frame policy", """
<iframe id=same src="/same" width=200 height=60></iframe>
<iframe id=widget src="WIDGET/widget" width=320 height=140 style="border:0"></iframe>
<iframe id=boxed sandbox="allow-scripts allow-top-navigation" src="WIDGET/boxed" width=200 height=60></iframe>
<iframe id=elsewhere src="OTHER/widget" width=200 height=60></iframe>
<script>TARGETS
const load = LOAD;
const frame = (id) => document.getElementById(id).contentWindow;
const act = {
  'page script': (t, tag) => { location.href = address(t, tag); },
  'link click': (t, tag) => {
    const a = document.createElement('a');
    a.href = address(t, tag);
    a.textContent = t;
    document.body.append(a);
    a.click();
  },
  'same-origin frame': (t, tag) => frame('same').postMessage({top: t, tag}, '*'),
  'cross-origin frame': (t, tag) => frame('widget').postMessage({top: t, tag}, '*'),
  'cross-origin frame, click': (t, tag) => frame('widget').postMessage({arm: t, tag}, '*'),
  'sandboxed frame': (t, tag) => frame('boxed').postMessage({top: t, tag}, '*'),
  'server redirect': (t, tag) => { location.href = '/redirect?to=' + encodeURIComponent(address(t, tag)); },
  'cross-origin frame itself': (t, tag) => frame('widget').postMessage({self: t, tag}, '*'),
};
const big = () => {
  // A message without a key, larger than the argument cap: 256 MiB of text.
  const text = '{"tamsel_call":1,"id":"c1","cmd":"list_printers","kind":"json","body":"' +
               'x'.repeat(256 * 1024 * 1024) + '"}';
  window.__tamselDeliver(text, (status, answer) => post('big', [status, answer]));
};
addEventListener('load', async () => {
  await post('ready', load);
  for (;;) {
    let command = null;
    try { command = await (await fetch('/command?load=' + load)).json(); } catch (_) {}
    if (command && command.report) {
      await post('here-' + command.report, {path: location.pathname, load});
      if (command.fresh) { location.reload(); return; }
    } else if (command && command.big) {
      big();
    } else if (command && command.source) {
      try { act[command.source](command.target, command.tag); } catch (_) {}
    }
    await pause(100);
  }
});
</script>""".replace("TARGETS", targets).replace("WIDGET", widget_origin)
                .replace("OTHER", other_host_origin))
    same = "<!doctype html><body>same<script>" + targets + """
addEventListener('message', (e) => { if (e.data.top) top.location.href = address(e.data.top, e.data.tag); });
</script></body>"""
    widget = f"""<!doctype html><body style="margin:0">
<button id=go style="display:none;width:300px;height:120px;background:#d9952b;border:0">go</button>
<iframe id=nested src="{widget_origin}/nested" width=10 height=10></iframe>
<iframe id=nested-elsewhere src="{other_host_origin}/nested" width=10 height=10></iframe>
<script>{targets}
let armed = null;
let armedTag = null;
document.getElementById('go').addEventListener('click', () => {{
  top.location.href = address(armed, armedTag);
}});
addEventListener('message', (e) => {{
  if (e.data.top) top.location.href = address(e.data.top, e.data.tag);
  if (e.data.self) location.href = address(e.data.self, e.data.tag);
  if (e.data.arm) {{
    armed = e.data.arm;
    armedTag = e.data.tag;
    document.getElementById('go').style.display = 'block';
    fetch('/result/armed', {{method: 'POST', body: JSON.stringify(armed)}});
  }}
}});
</script></body>"""
    nested = ("<!doctype html><body>nested<script>fetch('/result/nested', "
              "{method: 'POST', body: JSON.stringify(location.href)});</script></body>")
    boxed = "<!doctype html><body>boxed<script>" + targets + """
addEventListener('message', (e) => { if (e.data.top) top.location.href = address(e.data.top, e.data.tag); });
</script></body>"""
    loads = itertools.count(1)

    def command(port, query):
        loads_query = urllib.parse.parse_qs(query).get("load", ["?"])[0]
        with commands["lock"]:
            pending = commands["pending"]
            commands["pending"] = None
            if pending is not None:
                commands["taken_by"].append(loads_query)
        return json.dumps(pending), {"Content-Type": "application/json"}

    def redirect(port, query):
        return 302, "", {"Location": urllib.parse.parse_qs(query)["to"][0]}

    return {
        "/login": lambda port, query: hub.replace("LOAD", str(next(loads))),
        "/command": command,
        "/redirect": redirect,
        "/same": lambda port, query: same,
        "/widget": lambda port, query: widget,
        "/nested": lambda port, query: nested,
        "/boxed": lambda port, query: boxed,
    }


def amber_showing(desktop, window):
    try:
        return amber_box(desktop, window, below_middle=False)
    except AssertionError:
        return None


def peak_rss_during(pid, action):
    """The highest resident size (KiB) of `pid` sampled while `action` runs, and the size
    before it."""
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
        result = action()
        time.sleep(1)
    finally:
        running[0] = False
        sampler.join()
    return before, peak[0], result


def scenario_frame_policy(args, desktop):
    """The window's rules wherever frames are involved, as one table: every navigation to a
    refused or handed-off address, from the server page and from its frames (same-origin,
    cross-origin with and without a click, sandboxed with top navigation) and through a server
    redirect, leaves the window on the server page, with one hand-off for an address the policy
    hands off and none otherwise; a cross-origin frame's own navigations stay in the frame and
    are never handed off; the widget's nested frame loads; a 256 MiB message without a key
    costs the program's own process no memory."""
    server_url = urllib.parse.urlsplit(args.server_url)
    widget_port = free_port()
    widget_origin = f"https://localhost:{widget_port}"
    other_host = ConnectionCounter()
    other_host_origin = f"https://127.0.0.1:{other_host.port}"
    commands = {"lock": threading.Lock(), "pending": None, "taken_by": []}
    server = ScenarioServer(args.cert, args.key, [server_url.port, widget_port],
                            frame_policy_pages(widget_origin, other_host_origin, commands))
    step = [0]

    def send(command, timeout=15):
        with commands["lock"]:
            commands["pending"] = command
            taken = len(commands["taken_by"])
        wait_for(lambda: len(commands["taken_by"]) > taken, timeout,
                 what=f"the server page to take {command}")

    def where_now(fresh):
        """Whether the server page still answers. A page left for an about: document comes back
        (it is left at its commit) and may have taken a question as it went: asked again."""
        for _ in range(3):
            step[0] += 1
            try:
                send({"report": step[0], "fresh": fresh}, timeout=15)
                server.wait_result(f"here-{step[0]}", 15)
                return "server page"
            except AssertionError:
                continue
        return "left it"

    app = None
    try:
        app = desktop.start_app(args.app)
        window = the_window(desktop)
        server.wait_result("ready", 60)
        nested = server.wait_result("nested", 30)
        expect_equal(nested, f"{widget_origin}/nested", "the widget's nested frame")
        wanted, got = {}, {}
        restarts = 0
        tags = itertools.count(1)
        case_of = {}  # tag -> (source, target)
        last_start = 0.0
        for source in FRAME_POLICY_SOURCES:
            for target in FRAME_POLICY_TARGETS:
                itself = source.endswith("itself")
                handed = 0 if itself or target not in HANDED_TARGETS else 1
                if source == "cross-origin frame":
                    handed = 0  # without a click the engine keeps the top where it is
                if source == "sandboxed frame" and target != "mailto":
                    # Nor does the window let a frame of another origin move it without a user
                    # action; a mail address carries no Referer to tell who asked, so that one
                    # meets the usual rules (and the hand-off limit).
                    handed = 0
                wanted[(source, target)] = ("server page", handed)
                tag = next(tags)
                case_of[tag] = (source, target)
                # Under the hand-off limit (3 a second), which is not under test here.
                time.sleep(max(0.0, last_start + 0.5 - time.monotonic()))
                last_start = time.monotonic()
                server.forget_results()
                send({"source": source, "target": target, "tag": tag})
                if source == "cross-origin frame, click":
                    server.wait_result("armed", 30)
                    wait_for(lambda: amber_showing(desktop, window), 30,
                             what="the frame's button on screen")
                    click_amber_button(desktop, window, below_middle=False)
                if handed:
                    wait_for(lambda: any(f"case={tag}" in a for a in desktop.handed_off()), 30,
                             what=f"the hand-off of {source} -> {target}")
                where = where_now(fresh=itself)
                got[(source, target)] = where
                print(f"{source:>28} -> {target:<14} {where}", flush=True)
                if where != "server page":
                    # The window is lost (blank or a foreign page): a new start for the next case.
                    desktop.x(["wmctrl", "-i", "-c", hex(window)])
                    try:
                        app.wait(10)
                    except subprocess.TimeoutExpired:
                        app.kill()
                    server.forget_results()
                    restarts += 1
                    app = desktop.start_app(args.app, log_name=f"app-{restarts}")
                    window = the_window(desktop)
                    server.wait_result("ready", 60)
                elif itself:
                    server.wait_result("ready", 30)
        # Every case's hand-offs, counted by the case number in their addresses once all are in:
        # one that came late is still its own case's.
        for (source, target) in wanted:
            tag = next(t for t, case in case_of.items() if case == (source, target))
            count = sum(1 for a in desktop.handed_off() if a.endswith(f"case={tag}"))
            got[(source, target)] = (got[(source, target)], count)
        # The message channel: a keyless message past the cap is refused in the web process.
        server.forget_results()
        before, peak, answer = peak_rss_during(
            app.pid, lambda: (send({"big": True}), server.wait_result("big", 60))[1])
        grown_mb = (peak - before) / 1024
        print(f"program's own process around a 256 MiB keyless message: {before // 1024} MiB "
              f"before, {peak // 1024} MiB at its peak (+{grown_mb:.0f} MiB)")

        wrong = {case: (got[case], wanted[case]) for case in wanted if got[case] != wanted[case]}
        expect(not wrong, "cases that ended elsewhere or with other hand-offs "
               "((where, hand-offs) got, wanted): " +
               "; ".join(f"{s} -> {t}: {g} != {w}" for (s, t), (g, w) in wrong.items()))
        expect(other_host.count >= 2,
               f"the frames of another host were not loaded ({other_host.count} connections)")
        expect(all(re.fullmatch(r"(https://127\.0\.0\.1:\d+/widget\?|mailto:desk@pharmacy\.invalid"
                                r"\?subject=Hi&|https://other\.invalid/phish\?)case=\d+", a)
                   for a in desktop.handed_off()),
               f"addresses handed off: {desktop.handed_off()}")
        expect_equal(answer, [400, '"Command list_printers refused: its arguments are larger '
                                   'than 16 MiB"'], "the answer to a 256 MiB message")
        expect(grown_mb < 100, f"a 256 MiB message grew the program by {grown_mb:.0f} MiB")
        expect(app.poll() is None, "the program ended")
        close_and_expect_exit_zero(desktop, app, window)
    finally:
        server.close()
        other_host.close()


def navigation_pages(server_port):
    nav = page("Navigation", f"""
<p><a id=mail href="mailto:desk@pharmacy.invalid?subject=Stock">mail</a>
<a id=tel href="tel:+15550100">call</a>
<a id=blank target=_blank href="https://other.invalid/blank">blank</a>
<a id=ctrl href="https://other.invalid/ctrl">ctrl</a>
<a id=self target=_self href="https://other.invalid/self">self</a>
<a id=based href="https://other.invalid/based">based</a></p>
<script>
(async () => {{
  const steps = [];
  const step = async (name, act) => {{ act(); await pause(700); steps.push(name); }};
  const click = (id, init = {{}}) => document.getElementById(id).dispatchEvent(
      new MouseEvent('click', Object.assign({{bubbles: true, cancelable: true, button: 0}}, init)));
  await step('other site', () => {{ location.href = 'https://other.invalid/page?x=1#f'; }});
  await step('server over http', () => {{ location.href = 'http://localhost:{server_port}/plain'; }});
  await step('mailto link', () => document.getElementById('mail').click());
  await step('tel link', () => document.getElementById('tel').click());
  await step('file', () => {{ location.href = 'file:///etc/hostname'; }});
  await step('custom scheme', () => {{ location.href = 'ftp://other.invalid/x'; }});
  await step('blank link', () => document.getElementById('blank').click());
  await step('ctrl click', () => click('ctrl', {{ctrlKey: true}}));
  await step('shift click', () => click('ctrl', {{shiftKey: true}}));
  await step('window.open', () => window.open('https://other.invalid/popup'));
  const base = document.createElement('base');
  base.target = '_blank';
  document.head.append(base);
  await step('base target', () => document.getElementById('based').click());
  await step('self link', () => document.getElementById('self').click());
  document.title = 'The page sets its own title';
  await pause(700);
  await post('nav', {{steps, title: document.title, still_here: location.pathname}});
}})();
</script>""")
    return {"/login": lambda port, query: nav}


def scenario_navigation(args, desktop):
    server_url = urllib.parse.urlsplit(args.server_url)
    server = ScenarioServer(args.cert, args.key, [server_url.port],
                            navigation_pages(server_url.port))
    try:
        app = desktop.start_app(args.app)
        window = the_window(desktop)
        result = server.wait_result("nav", 60)
        expect_equal(result["still_here"], "/login", "the window's page after refused navigations")
        expect_equal(len(result["steps"]), 12, "steps run in the same page")
        expect_equal(desktop.title(window), "Tamsel", "window title after the page set its own")
        desktop.screenshot(os.path.join(args.shots, "server-navigation-page.png"))
        wanted = [
            "https://other.invalid/page?x=1#f",
            f"http://localhost:{server_url.port}/plain",
            "mailto:desk@pharmacy.invalid?subject=Stock",
            "tel:+15550100",
            "https://other.invalid/self",
        ]
        handed = wait_for(lambda: len(desktop.handed_off()) >= len(wanted) and
                          desktop.handed_off(), 15, what="the hand-offs")
        time.sleep(1)  # nothing more may arrive
        expect_equal(sorted(desktop.handed_off()), sorted(wanted), "addresses handed off")
        # The handlers start with the user's environment, not the window's rendering choices.
        user_env = desktop.env()
        expect_equal(desktop.handed_off_environment(),
                     {f"{name}={user_env.get(name, '<unset>')}" for name in RENDERING_VARIABLES},
                     "rendering variables the handlers inherited")
        expect_equal(desktop.app_windows(), [window], "windows")
        expect(app.poll() is None, "the program ended")
        close_and_expect_exit_zero(desktop, app, window)
    finally:
        server.close()


def profile_pages():
    """A sign-in that sets a persistent and a session cookie, and two screens sharing one
    cacheable script."""
    script = ("window.screenScriptRuns = (window.screenScriptRuns || 0) + 1;",
              {"Content-Type": "text/javascript", "Cache-Control": "max-age=86400"})
    report = """<script src="/screen.js"></script><script>
(async () => {
  await post(location.pathname.slice(1), {cookies: document.cookie.split('; ').filter(Boolean).sort(),
                                          script_ran: window.screenScriptRuns === 1});
  if (location.pathname === '/login') location.href = '/stock';
})();
</script>"""
    cookies = ["keep=signed-in; Max-Age=2592000; Path=/; Secure; SameSite=Lax",
               "session=till-3; Path=/; Secure; SameSite=Lax"]
    return {
        "/login": lambda port, query: page("Sign in", report),
        "/stock": lambda port, query: (page("Stock", report), {"Set-Cookie": cookies}),
        "/screen.js": lambda port, query: script,
    }


def scenario_profile(args, desktop):
    """What the profile keeps across a restart: the persistent sign-in cookie (not the session
    cookie), and the HTTP cache, which fetches a cacheable script once for every screen."""
    server_url = urllib.parse.urlsplit(args.server_url)
    server = ScenarioServer(args.cert, args.key, [server_url.port], profile_pages())
    try:
        app = desktop.start_app(args.app, "first")
        window = the_window(desktop)
        expect_equal(server.wait_result("login", 60),
                     {"cookies": [], "script_ran": True}, "first start, sign-in screen")
        expect_equal(server.wait_result("stock", 30),
                     {"cookies": ["keep=signed-in", "session=till-3"], "script_ran": True},
                     "first start, after signing in")
        expect_equal(server.count("/screen.js"), 1, "requests for the cacheable script, two screens")
        time.sleep(1)  # the cache entry reaches the disk
        close_and_expect_exit_zero(desktop, app, window)
        expect(os.path.isfile(os.path.join(desktop.data, IDENTIFIER, "cookies.sqlite")),
               "no cookie store in the web view's data folder")

        server.forget_results()
        app = desktop.start_app(args.app, "second")
        window = the_window(desktop)
        expect_equal(server.wait_result("login", 60),
                     {"cookies": ["keep=signed-in"], "script_ran": True},
                     "after a restart, sign-in screen")
        server.wait_result("stock", 30)
        expect_equal(server.count("/screen.js"), 1, "requests for the cacheable script, restarted")
        close_and_expect_exit_zero(desktop, app, window)
    finally:
        server.close()


def web_features_page():
    return page("Till", """<canvas id=gl width=4 height=4></canvas><script>
(async () => {
  const r = {};
  const attempt = async (name, check) => {
    try { r[name] = await check(); } catch (error) { r[name] = 'threw ' + error; }
  };
  // A screen script feature-tests media before it sets up its beeps.
  await attempt('can_play_type', () => typeof document.createElement('audio').canPlayType('audio/wav'));
  await attempt('audio_context', () => typeof AudioContext);
  await attempt('media_source', () => typeof MediaSource);
  // A scan-error beep, rendered offline: a 880 Hz tone must come out.
  await attempt('beep_peak', async () => {
    const context = new OfflineAudioContext(1, 4410, 44100);
    const tone = context.createOscillator();
    tone.frequency.value = 880;
    tone.connect(context.destination);
    tone.start();
    const samples = (await context.startRendering()).getChannelData(0);
    return Math.round(samples.reduce((peak, v) => Math.max(peak, Math.abs(v)), 0) * 10) / 10;
  });
  await attempt('webgl_pixel', () => {
    const gl = document.getElementById('gl').getContext('webgl');
    if (!gl) return 'no context';
    gl.clearColor(0, 1, 0, 1);
    gl.clear(gl.COLOR_BUFFER_BIT);
    const pixel = new Uint8Array(4);
    gl.readPixels(1, 1, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, pixel);
    return Array.from(pixel);
  });
  await post('features', r);
})();
</script>""")


def scenario_web_features(args, desktop):
    """The engine's web features work in the server's screens: media elements, Web Audio, WebGL."""
    server_url = urllib.parse.urlsplit(args.server_url)
    server = ScenarioServer(args.cert, args.key, [server_url.port],
                            {"/login": lambda port, query: web_features_page()})
    try:
        app = desktop.start_app(args.app)
        window = the_window(desktop)
        expect_equal(server.wait_result("features", 60), {
            "can_play_type": "string",
            "audio_context": "function",
            "media_source": "function",
            "beep_peak": 1,
            "webgl_pixel": [0, 255, 0, 255],
        }, "web features in a server page")
        close_and_expect_exit_zero(desktop, app, window)
    finally:
        server.close()


# --- recovery, keys and zoom, the context menu -------------------------------------------------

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


def kill_web_processes(app):
    """SIGKILLs the program's web content processes, as a crash or the kernel's OOM killer would."""
    killed = []
    for pid in descendants(app.pid):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as cmdline:
                if b"WebKitWebProcess" not in cmdline.read().split(b"\0")[0]:
                    continue
            os.kill(pid, 9)
            killed.append(pid)
        except OSError:
            pass
    expect(killed, "no WebKitWebProcess below the program")
    return killed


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


def click_amber_button(desktop, window, below_middle=True):
    x, y, w, h = amber_box(desktop, window, below_middle)
    desktop.x(["xdotool", "mousemove", str(x + w // 2), str(y + h // 2), "click", "1"])


def recovery_pages(server_port):
    # Each page posts where it is and how long the history is, then, on its first visit only,
    # moves on (so Back and Forward can come back to it).
    def step(name, then):
        return page(name, f"""<script>
addEventListener('pageshow', async () => {{  // a page back from the page cache too
  await post('{name}', {{href: location.href, history: history.length, nonce: Math.random()}});
  if (sessionStorage['{name}']) return;
  sessionStorage['{name}'] = 'seen';
  {then}
}});
</script>""")
    return {
        "/login": lambda port, query: step("login", "location.href = '/till/sale?item=3#total';"),
        # The test stops the server once this page has reported; the next load then fails.
        "/till/sale": lambda port, query: step(
            "till", "await pause(2500); location.href = '/stock?x=1';"),
        "/stock": lambda port, query: step("stock", "await pause(500); location.href = '/gone';"),
        "/gone": lambda port, query: (404, step("gone", "await pause(500); location.href = '/broken';"), {}),
        "/broken": lambda port, query: (500, step("broken", "await pause(500); location.href = '/victim';"), {}),
        "/victim": lambda port, query: step("victim", ""),
    }


def scenario_recovery(args, desktop):
    """The server stops mid-session and comes back; error statuses are the server's pages; the
    web process is killed, once and then twice in a row."""
    server_url = urllib.parse.urlsplit(args.server_url)
    base = args.server_url
    server = ScenarioServer(args.cert, args.key, [server_url.port], recovery_pages(server_url.port))
    try:
        app = desktop.start_app(args.app)
        window = the_window(desktop)
        login = server.wait_result("login", 60)
        server.wait_result("till", 30)
        server.close()  # connections are refused from now on
        time.sleep(5)  # the next load fails; the recovery page probes once, in vain
        desktop.screenshot(os.path.join(args.shots, "recovery-lost-server.png"))
        expect_equal(desktop.title(window), "Tamsel", "window title on the recovery page")
        expect_equal(server.requested("/stock?x=1"), 0, "requests while the server was down")
        server.listen()
        stock = server.wait_result("stock", 30)
        expect_equal(stock["href"], base + "stock?x=1", "address after the server came back")
        expect_equal(stock["history"], login["history"] + 2,
                     "history: login, till, stock (no entry for the recovery page)")
        expect_equal(server.requested("/stock?x=1"), 1, "loads of the failed address")

        # Error statuses are the server's own pages: shown as they come.
        expect_equal(server.wait_result("gone", 20)["href"], base + "gone", "the 404 page")
        expect_equal(server.wait_result("broken", 20)["href"], base + "broken", "the 500 page")

        first = server.wait_result("victim", 20)
        time.sleep(1)
        kill_web_processes(app)
        wait_for(lambda: server.results["victim"]["nonce"] != first["nonce"], 15,
                 what="the page back after its web process was killed")
        expect_equal(server.requested("/victim"), 2, "loads of the page after one kill")

        # Again at once: the recovery page, no reload loop. The page's address is asked for once
        # more (the recovery page takes the place of that answer, in the history too) and the
        # page is not shown.
        reloaded = server.results["victim"]["nonce"]
        kill_web_processes(app)
        time.sleep(6)
        expect_equal(server.requested("/victim"), 3, "requests after a second kill in a row")
        expect_equal(server.results["victim"]["nonce"], reloaded, "the page shown again")
        desktop.screenshot(os.path.join(args.shots, "recovery-page-stopped.png"))
        click_amber_button(desktop, window)  # "Try again"
        wait_for(lambda: server.results["victim"]["nonce"] != reloaded, 15,
                 what="the page back after 'Try again'")
        expect_equal(server.results["victim"]["history"], login["history"] + 5,
                     "history after the web process recovered (no entry of its own)")

        # Back and forward within the server's pages.
        broken = server.results["broken"]["nonce"]
        desktop.x(["xdotool", "key", "alt+Left"])
        wait_for(lambda: server.results["broken"]["nonce"] != broken, 15, what="Alt+Left")
        victim = server.results["victim"]["nonce"]
        desktop.x(["xdotool", "key", "alt+Right"])
        wait_for(lambda: server.results["victim"]["nonce"] != victim, 15, what="Alt+Right")
        expect(app.poll() is None, "the program ended")
        close_and_expect_exit_zero(desktop, app, window)
    finally:
        server.close()


class HandshakeCutter:
    """A port that accepts connections and closes them at once: every TLS handshake is cut."""

    def __init__(self, port):
        self.listener = socket.create_server(("127.0.0.1", port))
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        while True:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return
            connection.close()

    def close(self):
        try:
            self.listener.shutdown(socket.SHUT_RDWR)  # wakes the accept() under way
        except OSError:
            pass
        self.listener.close()
        self.thread.join(5)


def scenario_recovery_tls(args, desktop):
    """A server page on a port whose TLS handshakes are cut shows the recovery page; once a
    server answers there, the window returns to that page."""
    server_url = urllib.parse.urlsplit(args.server_url)
    other_port = free_port()
    target = f"https://{server_url.hostname}:{other_port}/other?x=1"
    login = page("Login", f"""<script>
(async () => {{
  await post('login', {{history: history.length}});
  location.href = '{target}';
}})();
</script>""")
    other = page("Other", """<script>
post('other', {href: location.href, history: history.length});
</script>""")
    server = ScenarioServer(args.cert, args.key, [server_url.port],
                            {"/login": lambda port, query: login})
    cutter = HandshakeCutter(other_port)
    other_server = None
    try:
        app = desktop.start_app(args.app)
        window = the_window(desktop)
        first = server.wait_result("login", 60)
        time.sleep(3)
        # The recovery page's "Try now" (nothing amber on the engine's own error page).
        amber_box(desktop, window)
        cutter.close()
        other_server = ScenarioServer(args.cert, args.key, [other_port],
                                      {"/other": lambda port, query: other})
        came_back = other_server.wait_result("other", 30)
        expect_equal(came_back["href"], target, "address after the handshakes went through")
        expect_equal(came_back["history"], first["history"] + 1,
                     "history: login, other (no entry for the recovery page)")
        close_and_expect_exit_zero(desktop, app, window)
    finally:
        cutter.close()
        server.close()
        if other_server:
            other_server.close()


def keys_pages():
    # Reports the CSS viewport width at load and after every change.
    return {"/login": lambda port, query: page("Keys", """<p><a id=link href="/login">a link</a>
<input id=field value="some text"></p><script>
const report = () => post('width', innerWidth);
report();
// From its second load on, the page keeps F5 for itself, as a web application may.
sessionStorage.loads = Number(sessionStorage.loads || 0) + 1;
addEventListener('keydown', (event) => {
  if (event.key === 'F5' && sessionStorage.loads > 1) {
    event.preventDefault();
    post('kept', event.key);
  }
});
addEventListener('resize', () => { clearTimeout(window.later); window.later = setTimeout(report, 300); });
</script>""")}


def scenario_keys(args, desktop):
    """Zoom keys and Ctrl+wheel change the page's CSS viewport and the level survives a restart;
    F5 reloads; Ctrl+P opens the print dialog; the context menu offers Print."""
    server_url = urllib.parse.urlsplit(args.server_url)
    server = ScenarioServer(args.cert, args.key, [server_url.port], keys_pages())
    print_dialog = lambda: desktop.x(["xdotool", "search", "--onlyvisible", "--name",
                                      "^Print$"]).split()
    try:
        app = desktop.start_app(args.app)
        window = the_window(desktop)
        wait_for(lambda: "MAXIMIZED_VERT" in desktop.window_state(window), 10, what="maximised")
        width, _, _ = desktop.window_size(window)
        # The first report may come before the window is maximised; wait for the full width.
        wait_for(lambda: server.results.get("width") == width, 20, what="the maximised page")
        time.sleep(1)  # no report still on its way
        seen = [sum(1 for name, _ in server.posts if name == "width")]

        def after(keys, wanted, what):
            desktop.x(keys)
            seen[0] += 1
            got = server.wait_posts("width", seen[0], 20)[-1]
            expect_equal(got, wanted, f"CSS viewport width after {what}")

        def key(name):
            return ["xdotool", "key", name]

        desktop.x(["xdotool", "mousemove", "--window", str(window), "400", "300"])
        after(key("ctrl+plus"), round(width / 1.1), "Ctrl+plus")
        after(key("ctrl+minus"), width, "Ctrl+minus")
        after(key("ctrl+minus"), round(width / 0.9), "Ctrl+minus twice")
        after(key("ctrl+0"), width, "Ctrl+0")
        after(["xdotool", "keydown", "ctrl", "click", "4", "keyup", "ctrl"], round(width / 1.1),
              "Ctrl+wheel up")
        after(key("ctrl+plus"), round(width / 1.25), "Ctrl+plus")
        after(key("F5"), round(width / 1.25), "F5 (the page reloads and reports again)")
        loads = server.requested("/login")
        desktop.x(key("F5"))
        expect_equal(server.wait_result("kept", 10), "F5", "the key the page kept")
        time.sleep(1)
        expect_equal(server.requested("/login"), loads, "loads after F5 that the page kept")

        desktop.x(key("ctrl+p"))
        dialog = wait_for(print_dialog, 30, what="the print dialog from Ctrl+P")
        desktop.x(["wmctrl", "-i", "-c", hex(int(dialog[0]))])
        wait_for(lambda: not print_dialog(), 10, what="the print dialog closed")

        # The context menu, then its Print entry by its mnemonic.
        desktop.x(["xdotool", "mousemove", "--window", str(window), "900", "600", "click", "3"])
        time.sleep(1.5)
        desktop.screenshot(os.path.join(args.shots, "context-menu.png"))
        desktop.x(["xdotool", "key", "p"])
        dialog = wait_for(print_dialog, 30, what="the print dialog from the context menu")
        desktop.x(["wmctrl", "-i", "-c", hex(int(dialog[0]))])
        wait_for(lambda: not print_dialog(), 10, what="the print dialog closed")
        close_and_expect_exit_zero(desktop, app, window)

        # The level is kept: the next run shows the page as zoomed as the last one was left.
        app = desktop.start_app(args.app, "second")
        window = the_window(desktop)
        wait_for(lambda: server.results.get("width") == round(width / 1.25), 30,
                 what="the zoomed page after a restart")
        close_and_expect_exit_zero(desktop, app, window)
    finally:
        server.close()


# --- downloads ---------------------------------------------------------------------------------

DOWNLOAD_PAYLOAD = bytes(range(256)) * 400 + b"\r\n\x00end"


# Downloads a frame tries, each with the file name it asks for: none may save anything. The top
# page asks its frame to act with a message (the widget is of another origin), so no click is
# involved.
FRAME_DOWNLOADS = [
    # (frame, action, file name)
    ("widget", "link", "invoice.pdf"),         # <a download> clicked from script
    ("widget", "attachment", "widget statement.csv"),  # the frame loads an attachment
    ("widget", "blob", "widget blob.txt"),     # <a download> of a blob: address
    ("widget", "data", "widget data.txt"),     # <a download> of a data: address
    ("own", "link", "own frame.txt"),          # a frame of the server's own origin
    ("own", "attachment", "own statement.csv"),
]

# What a frame does when the top page tells it to, in both frames.
FRAME_SCRIPT = """<script>
addEventListener('message', (event) => {
  const [action, name] = event.data;
  const link = document.createElement('a');
  if (action === 'link') {
    link.href = '/files/notes';
    link.download = name;
  } else if (action === 'data') {
    link.href = 'data:text/plain,from%20a%20frame';
    link.download = name;
  } else if (action === 'blob') {
    link.href = URL.createObjectURL(new Blob(['from a frame'], {type: 'text/plain'}));
    link.download = name;
  } else {
    location.href = '/files/named?name=' + encodeURIComponent(name);
    return;
  }
  document.body.append(link);
  link.click();
});
</script>"""


def downloads_pages(other_origin):
    attachment = {"Content-Type": "text/csv",
                  "Content-Disposition": 'attachment; filename="stock report.csv"'}
    broken = {"Content-Type": "application/octet-stream",
              "Content-Disposition": 'attachment; filename="broken.bin"',
              "Content-Length": str(len(DOWNLOAD_PAYLOAD) * 4)}
    frame_steps = json.dumps([[frame, action, name] for frame, action, name in FRAME_DOWNLOADS])
    login = page("Downloads", f"""<p><a id=report href="/files/report">stock report</a>
<a id=named download="till notes.txt" href="/files/notes">notes</a>
<a id=broken href="/files/broken">broken</a>
<a id=runnable download="report.pdf.desktop" href="/files/notes">runnable</a></p>
<iframe id=widget src="{other_origin}/frame" width=200 height=40></iframe>
<iframe id=own src="/frame" width=200 height=40></iframe><script>
(async () => {{
  const click = (id) => document.getElementById(id).click();
  await pause(1000);
  click('report');
  await pause(2500);  // the notice's screenshot
  click('report');
  await pause(1500);
  click('named');
  await pause(1500);
  click('broken');
  await pause(2500);
  for (const [frame, action, name] of {frame_steps}) {{
    document.getElementById(frame).contentWindow.postMessage([action, name], '*');
    await pause(1000);
  }}
  // The page's own download of a file that would run when opened, and of what it made itself.
  click('runnable');
  await pause(1500);
  const made = document.createElement('a');
  made.href = URL.createObjectURL(new Blob(['made by the page'], {{type: 'text/plain'}}));
  made.download = 'till export.txt';
  document.body.append(made);
  made.click();
  await pause(1500);
  await post('done', {{href: location.href}});
}})();
</script>""")

    def named(port, query):
        name = urllib.parse.parse_qs(query).get("name", ["file"])[0]
        return (200, DOWNLOAD_PAYLOAD[:100],
                {"Content-Type": "text/csv",
                 "Content-Disposition": f'attachment; filename="{name}"'})

    return {
        "/login": lambda port, query: login,
        "/frame": lambda port, query: f"<!doctype html><body>frame{FRAME_SCRIPT}</body>",
        "/files/report": lambda port, query: (200, DOWNLOAD_PAYLOAD, attachment),
        "/files/notes": lambda port, query: (200, DOWNLOAD_PAYLOAD[:1000],
                                             {"Content-Type": "application/octet-stream"}),
        "/files/named": named,
        # Says it is four times longer than it is: the connection ends mid-download.
        "/files/broken": lambda port, query: (200, DOWNLOAD_PAYLOAD, broken),
    }


def scenario_downloads(args, desktop):
    """Downloads land byte-identical in the XDG download folder under the server's name, a second
    one numbered, a failed one nowhere, a name that would run when opened with ".download"
    added; a frame's downloads (another origin's or the server's own) save nothing; the notice
    opens the folder through the URL launcher."""
    downloads = os.path.join(desktop.home, "Private Downloads")
    with open(os.path.join(desktop.config, "user-dirs.dirs"), "w") as dirs:
        dirs.write('XDG_DOWNLOAD_DIR="$HOME/Private Downloads"\n')
    # The folder's default handler records what it is asked to open, as the schemes' one does.
    with open(os.path.join(desktop.config, "mimeapps.list"), "a") as defaults:
        defaults.write("inode/directory=tamsel-test-handler.desktop\n")
    desktop_file = os.path.join(desktop.data, "applications", "tamsel-test-handler.desktop")
    with open(desktop_file) as entry:
        text = entry.read().replace("MimeType=", "MimeType=inode/directory;")
    with open(desktop_file, "w") as entry:
        entry.write(text)

    server_url = urllib.parse.urlsplit(args.server_url)
    other_port = free_port()
    other_origin = f"https://{server_url.hostname}:{other_port}"
    server = ScenarioServer(args.cert, args.key, [server_url.port, other_port],
                            downloads_pages(other_origin))
    try:
        app = desktop.start_app(args.app)
        window = the_window(desktop)
        report = os.path.join(downloads, "stock report.csv")
        wait_for(lambda: os.path.exists(report), 60, what="the first download")
        time.sleep(1)
        desktop.screenshot(os.path.join(args.shots, "download-notice.png"))
        done = server.wait_result("done", 60)
        expect_equal(done["href"], args.server_url + "login", "the page after its downloads")
        # Both frames were there and asked for their attachments.
        for frame, action, name in FRAME_DOWNLOADS:
            if action == "attachment":
                asked = "/files/named?name=" + urllib.parse.quote(name)
                expect(asked in server.requests, f"{frame} frame never asked for {name}")
        # The frames' downloads and the failed one leave nothing.
        expect_equal(sorted(os.listdir(downloads)),
                     ["report.pdf.desktop.download", "stock report (1).csv", "stock report.csv",
                      "till export.txt", "till notes.txt"],
                     "files in the Downloads folder")
        for name, content in [("stock report.csv", DOWNLOAD_PAYLOAD),
                              ("stock report (1).csv", DOWNLOAD_PAYLOAD),
                              ("till notes.txt", DOWNLOAD_PAYLOAD[:1000]),
                              ("report.pdf.desktop.download", DOWNLOAD_PAYLOAD[:1000]),
                              ("till export.txt", b"made by the page")]:
            with open(os.path.join(downloads, name), "rb") as saved:
                expect(saved.read() == content, f"{name} differs from what the server sent")
        desktop.screenshot(os.path.join(args.shots, "download-failed-notice.png"))

        # The last notice said the download failed: no folder to open there. A new download
        # brings the notice with its button back.
        server.pages["/login"] = lambda port, query: page("Again", """<script>
(async () => { await pause(500); location.href = '/files/report'; })();
</script>""")
        desktop.x(["xdotool", "key", "F5"])
        wait_for(lambda: os.path.exists(os.path.join(downloads, "stock report (2).csv")), 30,
                 what="the third copy")
        time.sleep(1)
        click_amber_button(desktop, window)  # "Open folder"
        # GIO hands a local folder's handler its path.
        wait_for(lambda: downloads in desktop.handed_off(), 15,
                 what="the Downloads folder handed to its default handler")
        expect(app.poll() is None, "the program ended")
        close_and_expect_exit_zero(desktop, app, window)
    finally:
        server.close()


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
        wait_for(lambda: any('call: "print_raw" from' in line for line in log_lines(log_path)),
                 30, what="the bill taken")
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

# What may happen to a page while its print_raw call is on its way. Each case sends a bill of its
# own (its first byte names the case) and must leave exactly one job at the printer.
ONCE_CASES = ["none", "stop", "download", "away"]
ONCE_BILL_SIZE = 300_000


def once_pages(queue, allowed, held_released):
    case_page = page("Sale", """<a id=attachment href="/attachment">Export report</a><script>
(async () => {
  const name = new URLSearchParams(location.search).get('name');
  const cases = %(cases)s;
  const index = cases.indexOf(name);
  // Waits for the test's word: it freezes the scheduler first, so the call stays on its way.
  while ((await (await fetch('/go?name=' + name)).text()) !== 'go') await pause(100);
  const bill = new Uint8Array(%(size)d);
  for (let i = 0; i < bill.length; i++) bill[i] = (i * 13 + 5) & 255;
  bill[0] = index;
  // The page's own reports can be cut off as well, by a download still under way: each is sent
  // until it lands, and the test hears how many tries the outcome took.
  const report = async (what, value) => {
    let tries = 1;
    while (!(await post(what, value).then(() => true, () => false))) {
      ++tries;
      await pause(200);
    }
    return tries;
  };
  const call = outcome(Tamsel.core.invoke('print_raw', {printer: '%(queue)s', data: bill}));
  // A request of the page's own that the server holds open: it fails only if the disturbance
  // cuts the page's requests off, as it must cut the call's.
  const held = name === 'stop' || name === 'download'
      ? fetch('/held?name=' + name).then(() => 'answered', () => 'cut') : null;
  const next = '/case?name=' + (cases[index + 1] || 'done');
  if (name !== 'none') {
    await pause(1000);  // the program has the call by now, held at the scheduler
    await post('disturbing-' + name, true);
    if (name === 'stop') window.stop();
    if (name === 'download') document.getElementById('attachment').click();
    if (name === 'away') {
      location.href = '/away?next=' + encodeURIComponent(next);
      return;
    }
    if (held) await report('held-' + name, await held);
  }
  const tries = await report('outcome-' + name, await call);
  await report('tries-' + name, tries);
  location.href = next;
})();
</script>""" % {"cases": json.dumps(ONCE_CASES), "size": ONCE_BILL_SIZE, "queue": queue})

    away = page("Elsewhere", """<script>
setTimeout(() => location.replace(new URLSearchParams(location.search).get('next')), 300);
</script>""")

    def case(port, query):
        name = urllib.parse.parse_qs(query).get("name", [""])[0]
        if name == "done":
            return page("Done", "<script>post('done', true);</script>")
        return case_page

    return {
        "/login": lambda port, query: page("Sign in", "<script>location.href = "
                                            "'/case?name=none';</script>"),
        "/case": case,
        "/go": lambda port, query: ("go" if urllib.parse.parse_qs(query).get("name", [""])[0]
                                    in allowed else "wait"),
        "/away": lambda port, query: away,
        # Answered only once the test is done with its case (or never, had the page gone).
        "/held": lambda port, query: (held_released.wait(120), "held")[1],
        "/attachment": lambda port, query: (200, "date,total\n2026-12-13,12.40\n",
                                            {"Content-Type": "text/csv",
                                             "Content-Disposition":
                                                 "attachment; filename=report.csv"}),
    }


def scenario_once(args, desktop):
    """A bill is printed once whatever happens to its call's request: cut off by window.stop(),
    by a download, or by the page moving on. A call whose page stays settles with the answer.
    The program's own count proves the cut-off: the support log numbers each later delivery of a
    call, and a cut-off request's call comes again by message and is not run again."""
    server_url = urllib.parse.urlsplit(args.server_url)
    origin = f"https://{server_url.hostname}:{server_url.port}"
    cups = args.cups_dir
    sandbox = lambda *words: subprocess.run([args.cups_sandbox, *words], capture_output=True,
                                            text=True, check=True).stdout
    sandbox("stop", cups)
    sandbox("start", cups, "--fresh")
    queue = "once"
    jobs_dir = sandbox("add-printer", cups, queue).strip().splitlines()[-1]
    os.environ["CUPS_SERVER"] = sandbox("socket", cups).strip()
    allowed = set()
    held_released = threading.Event()
    server = ScenarioServer(args.cert, args.key, [server_url.port],
                            once_pages(queue, allowed, held_released))
    log_path = os.path.join(desktop.state, IDENTIFIER, "tamsel.log")
    first = f'"print_raw" from {origin} by request'
    again = (f'"print_raw" again from {origin} by message: delivery 2 of its call, '
             "answered by its first run")
    cut_off = ("stop", "download")  # the cases whose request the page itself cuts off

    def deliveries():
        """The support log's print_raw call lines, one per delivery, without their time."""
        if not os.path.exists(log_path):
            return []
        return [line.split(" call: ", 1)[1] for line in log_lines(log_path)
                if ' INFO  call: "print_raw" ' in line]

    def jobs_by_case():
        counts = {name: 0 for name in ONCE_CASES}
        for name in os.listdir(jobs_dir):
            if name.startswith("job-") and name.endswith(".bin"):
                with open(os.path.join(jobs_dir, name), "rb") as job:
                    data = job.read()
                if len(data) == ONCE_BILL_SIZE and data[0] < len(ONCE_CASES):
                    counts[ONCE_CASES[data[0]]] += 1
        return counts

    try:
        app = desktop.start_app(args.app)
        window = the_window(desktop)
        outcomes = {}
        tries = {}
        delivered = {}
        for name in ONCE_CASES:
            before = len(deliveries())
            if name != "none":
                sandbox("pause", cups)
            allowed.add(name)
            if name != "none":
                server.wait_result(f"disturbing-{name}", 60)
                if name in cut_off:
                    # The page's requests were cut off (its held one failed), and the call came
                    # again by message while its first run waits at the frozen scheduler.
                    expect_equal(server.wait_result(f"held-{name}", 60), "cut",
                                 f"the held request of case '{name}'")
                    wait_for(lambda: again in deliveries()[before:], 60,
                             what=f"the second delivery of case '{name}' in the support log")
                else:
                    time.sleep(1.5)  # a second delivery, were there one, would come meanwhile
                sandbox("resume", cups)
            if name != "away":
                outcomes[name] = server.wait_result(f"outcome-{name}", 60)
                tries[name] = server.wait_result(f"tries-{name}", 60)
            wait_for(lambda: jobs_by_case()[name] >= 1, 30, what=f"the bill of case '{name}'")
            delivered[name] = before
        server.wait_result("done", 60)
        time.sleep(3)  # time for a second job, or a late delivery, of any case to arrive
        lines = deliveries()
        ends = [delivered[name] for name in ONCE_CASES[1:]] + [len(lines)]
        delivered = {name: lines[delivered[name]:end] for name, end in zip(ONCE_CASES, ends)}
        counts = jobs_by_case()
        print(f"jobs per case: {counts}; outcomes: {outcomes}; tries to report them: {tries}; "
              f"deliveries: {delivered}")
        for name in ONCE_CASES:
            expect_equal(counts[name], 1, f"jobs at the printer for case '{name}'")
        for name, answer in outcomes.items():
            expect_equal(answer, {"ok": None}, f"how the call of case '{name}' settled")
        for name in ONCE_CASES:
            # A page moving on may send its cut-off call again before it goes, or not.
            wanted = ([[first, again]] if name in cut_off
                      else [[first], [first, again]] if name == "away" else [[first]])
            expect(delivered[name] in wanted,
                   f"deliveries of case '{name}' in the support log: expected one of {wanted!r}, "
                   f"got {delivered[name]!r}")
        expect(app.poll() is None, "the program ended")
        close_and_expect_exit_zero(desktop, app, window)
    finally:
        held_released.set()
        server.close()
        sandbox("stop", cups)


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


def log_lines(path):
    with open(path, encoding="utf-8", errors="replace") as log:
        return log.read().splitlines()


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


def channel_pages(queue):
    """One till script, run on a page that may call the call address and then on one whose
    policy keeps it in (so every call goes by message): the top page's bill, a same-origin
    frame's bill through parent.Tamsel, the argument shapes, and 400 calls with 1 MiB names."""
    # In a block of their own: the open page's inline helpers have the same names.
    helpers = "{" + PAGE_HELPERS.replace("<script>", "").replace("</script>", "")
    script = helpers + f"""
const QUEUE = '{queue}', SIZE = {BILL_SIZE};
const WHO = location.pathname.endsWith('-strict') ? 'strict' : 'open';
const bill = (step) => {{
  const bytes = new Uint8Array(SIZE);
  for (let i = 0; i < SIZE; i++) bytes[i] = (i * step + 3) & 255;
  return bytes;
}};
(async () => {{
  const r = {{}};
  r.top = await outcome(Tamsel.core.invoke('print_raw', {{printer: QUEUE, data: bill(5)}}));
  // The frame may not be listening yet: ask again until it answers (it prints once).
  r.frame = await new Promise((resolve) => {{
    const ask = () => document.querySelector('iframe').contentWindow.postMessage('print', '*');
    const again = setInterval(ask, 250);
    addEventListener('message', (e) => {{ clearInterval(again); resolve(e.data); }});
    ask();
  }});
  r.shapes = {{
    missing_data: await outcome(Tamsel.core.invoke('print_raw', {{printer: QUEUE}})),
    key_case: await outcome(Tamsel.core.invoke('print_raw', {{Printer: QUEUE, data: [1]}})),
    printer_number: await outcome(Tamsel.core.invoke('print_raw', {{printer: 7, data: new Uint8Array([1])}})),
    bytes_payload: await outcome(Tamsel.core.invoke('print_raw', new Uint8Array([1, 2, 3]))),
    buffer_payload: await outcome(Tamsel.core.invoke('print_raw', new Uint8Array([1]).buffer)),
    wide_array: await outcome(Tamsel.core.invoke('print_raw', {{printer: QUEUE, data: new Uint16Array([1])}})),
    empty_bill: await outcome(Tamsel.core.invoke('print_raw', {{printer: QUEUE, data: new Uint8Array(0)}})),
    over_bill: await outcome(Tamsel.core.invoke('print_raw', {{printer: QUEUE, data: new Uint8Array(SIZE + 1)}})),
    no_printer: await outcome(Tamsel.core.invoke('print_raw', {{printer: '', data: new Uint8Array([1])}})),
    surrogate_key: await outcome(Tamsel.core.invoke('print_raw', {{printer: '', '\\ud800': new Uint8Array([1])}})),
  }};
  await post(WHO + '-before-names', {{}});
  await pause(3000);  // the test reads the program's memory now
  const name = 'n'.repeat(1024 * 1024);
  const answers = new Set();
  for (let i = 0; i < 400; i += 20) {{
    const batch = await Promise.all(Array.from({{length: 20}}, () => outcome(Tamsel.core.invoke(name))));
    for (const answer of batch) answers.add(answer.err || 'ok');
  }}
  r.names = [...answers];
  await post(WHO + '-after-names', {{}});
  await pause(3000);  // and again now
  await post(WHO, r);
  if (WHO === 'open') location.href = '/channel-strict';
}})();
}}
"""
    frame_script = helpers + f"""
let asked = false;
addEventListener('message', async (e) => {{
  if (asked) return;
  asked = true;
  const bytes = new Uint8Array({BILL_SIZE});
  for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 9 + 3) & 255;
  const answer = await outcome(parent.Tamsel.core.invoke('print_raw', {{printer: '{queue}', data: bytes}}));
  const buffer = await outcome(parent.Tamsel.core.invoke('print_raw', {{printer: '{queue}', data: new Uint8Array([7]).buffer, copies: new Map([['a', 1]])}}));
  e.source.postMessage({{answer, buffer}}, '*');
}});
}}
"""
    body = "<iframe src='/channel-frame' width=300 height=40></iframe><script src='/channel.js'></script>"
    open_page = page("Channel", body)
    strict_page = page("Channel, strict policy", body)  # its inline helpers are kept in
    frame = "<!doctype html><body>frame<script src='/channel-frame.js'></script></body>"
    js = {"Content-Type": "text/javascript"}
    return {
        "/login": lambda port, query: open_page,
        "/channel-strict": lambda port, query: (strict_page, STRICT_POLICY),
        "/channel.js": lambda port, query: (script, js),
        "/channel-frame": lambda port, query: frame,
        "/channel-frame.js": lambda port, query: (frame_script, js),
    }


def scenario_channel(args, desktop):
    """Calls read the same whichever way they come: by request, and by message from a page whose
    policy keeps the request in. A same-origin frame's bill through parent.Tamsel prints the bytes
    the frame made; the argument shapes get the same answers both ways; 400 calls with 1 MiB
    names are refused and leave the program's memory as it was."""
    server_url = urllib.parse.urlsplit(args.server_url)
    queue = "shell-channel"
    added = subprocess.run([args.cups_sandbox, "add-printer", args.cups_dir, queue],
                           capture_output=True, text=True, check=True)
    jobs_dir = added.stdout.strip().splitlines()[-1]
    for old in os.listdir(jobs_dir):
        os.remove(os.path.join(jobs_dir, old))
    server = ScenarioServer(args.cert, args.key, [server_url.port], channel_pages(queue))
    try:
        app = desktop.start_app(args.app)
        window = the_window(desktop)
        results = {}
        for who in ("open", "strict"):
            server.wait_result(who + "-before-names", 120)
            before = resident_kib(app.pid)
            server.wait_result(who + "-after-names", 240)
            time.sleep(2)
            grown_mib = (resident_kib(app.pid) - before) / 1024
            print(f"{who}: the program's memory after 400 calls with 1 MiB names: "
                  f"{grown_mib:+.1f} MiB")
            expect(grown_mib < 100, f"{who}: the program grew {grown_mib:.0f} MiB")
            results[who] = server.wait_result(who, 60)
        for who, result in results.items():
            expect_equal(result["top"], {"ok": None}, f"{who}: the top page's bill")
            expect_equal(result["frame"], {"answer": {"ok": None}, "buffer": {"ok": None}},
                         f"{who}: the frame's bills through parent.Tamsel")
            expect_equal(result["names"],
                         ["Command " + "n" * 64 + "... refused: its name is longer than 256 bytes"],
                         f"{who}: calls with 1 MiB names")
        expect_equal(results["strict"]["shapes"], results["open"]["shapes"],
                     "the argument shapes by message and by request")
        expect_equal(results["open"]["shapes"]["bytes_payload"],
                     {"err": "invalid args `printer` for command `print_raw`: command print_raw "
                             "expected a value for key printer but the IPC call used a bytes "
                             "payload"}, "raw bytes")
        jobs = wait_for(lambda: (lambda names: names if len(names) >= 6 else None)(
            sorted(n for n in os.listdir(jobs_dir) if n.endswith(".bin"))), 60,
            what="the bills at the virtual printer")
        printed = []
        for name in jobs:
            with open(os.path.join(jobs_dir, name), "rb") as job:
                printed.append(job.read())
        expect_equal(sorted(printed), sorted([bill_bytes(BILL_SIZE, 5), bill_bytes(BILL_SIZE, 9),
                                              bytes([7])] * 2), "the bills at the printer")
        expect(app.poll() is None, "the program ended")
        close_and_expect_exit_zero(desktop, app, window)
    finally:
        server.close()


def foreign_post_pages(other_host_origin):
    login = page("A frame of another host", f"""<p>A widget of another host posts a gigabyte to
the call address without a key.</p>
<iframe src="{other_host_origin}/foreign-frame" width=300 height=40></iframe>
<script>
(async () => {{
  await new Promise((resolve) => addEventListener('message', (e) => e.data === 'listening' && resolve()));
  await post('foreign-ready', {{}});
  await pause(3000);  // the test reads the program's memory now
  document.querySelector('iframe').contentWindow.postMessage('go', '*');
  const posted = await new Promise((resolve) => addEventListener('message', (e) => e.data.posted && resolve(e.data.posted)));
  await pause(3000);  // and samples it until now
  await post('foreign-posted', {{posted, list: await outcome(Tamsel.core.invoke('list_printers'))}});
}})();
</script>""")
    frame = page("Widget", """<script>
addEventListener('message', async (e) => {
  if (e.data !== 'go') return;
  let body = new Uint8Array(1024 * 1024 * 1024);
  const posted = await fetch('tamsel-ipc://localhost/print_raw', {method: 'POST', body})
    .then((response) => 'answered ' + response.status, () => 'no answer');
  body = null;
  e.source.postMessage({posted}, '*');
});
parent.postMessage('listening', '*');
</script>""")
    return {"/login": lambda port, query: login, "/foreign-frame": lambda port, query: frame}


def scenario_foreign_post(args, desktop):
    """A frame of another origin POSTs a gigabyte to the call address without a key: the request
    never leaves the web process, so the program's own process stays as it was (it used to hold
    the whole body), and the page's calls still work."""
    server_url = urllib.parse.urlsplit(args.server_url)
    other_port = free_port()
    server = ScenarioServer(args.cert, args.key, [server_url.port, other_port],
                            # Another origin the program trusts a certificate for: the
                            # server host on another port (its certificate is for that host).
                            foreign_post_pages(f"https://{server_url.hostname}:{other_port}"))
    try:
        app = desktop.start_app(args.app)
        window = the_window(desktop)
        server.wait_result("foreign-ready", 120)
        time.sleep(1)
        before, peak, result = peak_rss_during(
            app.pid, lambda: server.wait_result("foreign-posted", 180))
        grown_mib = (peak - before) / 1024
        print(f"the program's peak while a frame posted 1 GiB: {grown_mib:+.1f} MiB")
        expect_equal(result["posted"], "no answer", "the frame's keyless POST")
        expect(grown_mib < 100, f"the program grew {grown_mib:.0f} MiB while a frame posted 1 GiB")
        expect("ok" in result["list"], f"list_printers afterwards: {result['list']}")
        expect(app.poll() is None, "the program ended")
        close_and_expect_exit_zero(desktop, app, window)
    finally:
        server.close()


# --- printer status ------------------------------------------------------------------------------

def printer_status_pages(steps):
    """A till that runs the test's steps one by one: each step is a command and its arguments,
    its answer goes back as step-<n>."""
    till = page("Till", """<script>
(async () => {
  for (let n = 0; ; ) {
    const step = await (await fetch('/step?n=' + n, {cache: 'no-store'})).json();
    if (step.op === 'wait') { await pause(50); continue; }
    if (step.op === 'done') break;
    const args = step.op === 'print_raw'
      ? {printer: step.printer, data: new Uint8Array(step.bill)} : {printer: step.printer};
    await post('step-' + n, await outcome(Tamsel.core.invoke(step.op, args)));
    n++;
  }
})();
</script>""")

    def step(port, query):
        n = int(urllib.parse.parse_qs(query).get("n", ["0"])[0])
        return json.dumps(steps[n] if n < len(steps) else {"op": "wait"})

    return {
        "/login": lambda port, query: page("Sign in", "<script>location.href = '/till';</script>"),
        "/till": lambda port, query: till,
        "/step": step,
    }


def scenario_printer_status(args, desktop):
    """The till follows its receipt printer: switched off, the bill waits and the status says
    unreachable within 5 s; switched on, the bill prints once and the status is ready; out of
    paper, the reason is media-empty; clearing takes this user's bill and leaves another's."""
    import re
    server_url = urllib.parse.urlsplit(args.server_url)
    cups = args.cups_dir
    sandbox = lambda *words: subprocess.run([args.cups_sandbox, *words], capture_output=True,
                                            text=True, check=True).stdout
    sandbox("stop", cups)
    sandbox("start", cups, "--fresh")
    queue = "receipt"
    jobs_dir = sandbox("add-printer", cups, queue, "--default", "--paper-sensor"
                       ).strip().splitlines()[-1]
    os.environ["CUPS_SERVER"] = sandbox("socket", cups).strip()
    steps = []
    server = ScenarioServer(args.cert, args.key, [server_url.port], printer_status_pages(steps))

    def run(op, **more):
        steps.append({"op": op, "printer": queue, **more})
        return server.wait_result(f"step-{len(steps) - 1}", 60)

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
        time.sleep(1)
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


# --- print_document: server documents to an office printer, without a dialog -------------------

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


def office_job(tool, path):
    out = subprocess.run([tool, path], capture_output=True, text=True, check=True).stdout
    return json.loads(out)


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


# --- a page that stays: a download link, and a page that hangs ----------------------------------

def page_stays_pages(hang_served):
    stays = page("Stays", """<p><a id=report href="/files/report">stock report</a></p><script>
(async () => {
  const nonce = Math.random();
  await post('before', {href: location.href, nonce});
  await pause(500);
  document.getElementById('report').click();  // a link whose answer is a file
  await pause(4000);
  await post('after', {href: location.href, nonce});
  location.href = '/hang';
})();
</script>""")

    def hang(port, query):
        # The first visit stops answering for good; the one after its reload reports and stays.
        hang_served[0] += 1
        stop = "while (true) {}" if hang_served[0] == 1 else ""
        return page("Hang", f"""<script>
(async () => {{
  await post('hang', {{visit: {hang_served[0]}, nonce: Math.random()}});
  await pause(500);
  {stop}
}})();
</script>""")

    attachment = {"Content-Type": "text/csv",
                  "Content-Disposition": 'attachment; filename="stock report.csv"'}
    return {
        "/login": lambda port, query: stays,
        "/files/report": lambda port, query: (200, DOWNLOAD_PAYLOAD, attachment),
        "/hang": hang,
    }


def scenario_page_stays(args, desktop):
    """A link whose answer is a file leaves the page as it was (no recovery page, no reload) and
    the file is saved once; a page that stops answering is loaded again after the bound (30 s),
    and the support log says so."""
    downloads = os.path.join(desktop.home, "Downloads")
    with open(os.path.join(desktop.config, "user-dirs.dirs"), "w") as dirs:
        dirs.write('XDG_DOWNLOAD_DIR="$HOME/Downloads"\n')
    server_url = urllib.parse.urlsplit(args.server_url)
    hang_served = [0]
    server = ScenarioServer(args.cert, args.key, [server_url.port], page_stays_pages(hang_served))
    log_path = os.path.join(desktop.state, IDENTIFIER, "tamsel.log")
    try:
        app = desktop.start_app(args.app)
        window = the_window(desktop)
        before = server.wait_result("before", 120)
        loads = server.count("/login")
        after = server.wait_result("after", 30)
        expect_equal(after, before, "the page after its download link (same document)")
        expect_equal(server.count("/login"), loads, "loads of the page with the link since")
        expect_equal(server.count("/recovery"), 0, "requests for a recovery page")
        expect_equal(os.listdir(downloads), ["stock report.csv"], "saved downloads")

        # Hung: WebKit says so after a few seconds; the page is loaded again after the bound.
        first = server.wait_posts("hang", 1, 30)[0]
        expect_equal(first["visit"], 1, "the first visit of the hanging page")
        # WebKit notices a hung web process when it waits on it: clicks and keys in the page.
        deadline = time.time() + 120
        while time.time() < deadline and len([n for n, _ in server.posts if n == "hang"]) < 2:
            desktop.x(["xdotool", "mousemove", "--window", str(window), "200", "200", "click", "1"])
            desktop.x(["xdotool", "windowactivate", "--sync", str(window)])
            desktop.x(["xdotool", "key", "Tab"])
            time.sleep(2)
        again = server.wait_posts("hang", 2, 5)[1]
        expect_equal(again["visit"], 2, "the hanging page loaded again")
        wait_for(lambda: any("did not answer" in line for line in log_lines(log_path)), 15,
                 what="the support log's line on the hung page")
        expect(app.poll() is None, "the program ended")
        close_and_expect_exit_zero(desktop, app, window)
    finally:
        server.close()


# --- the top frame decided before anything leaves -----------------------------------------------

class RequestCounter:
    """A loopback port that answers nothing and tells apart the connections made to it and the
    ones over which anything was sent (for plain http: a request)."""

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


# Top-level addresses the window refuses without a hand-off; each must leave a refusal line
# naming only its scheme (and host) in the support log. A server page's "file:" navigation and a
# "javascript:" address never reach the window: the engine refuses the first itself ("Not
# allowed to load local resource") and runs the second in the page, as any script of the page.
REFUSED_TOP_ADDRESSES = [
    ("about:blank", "about:"),
    ("blob", "blob:"),
    ("data:text/html,<p>x</p>", "data:"),
    ("ftp://ftp.invalid/x", "ftp://ftp.invalid"),
]


def top_gate_pages(plain_origin, tls_origin, widget_origin, commands):
    """The server page (a hub taking one command at a time from the driver), a widget of another
    origin on the server's host name (so the engine itself lets it move the top without a
    click), an attachment on the server, and an open redirect."""
    hub = page("Top gate", """
<form id=claim method=post action="TLS/claim"><input name=member value=4711></form>
<form id=plain-claim method=post action="PLAIN/claim"><input name=member value=4711></form>
<a id=link href="PLAIN/link">link</a>
<a id=mail href="mailto:desk@pharmacy.invalid?subject=Claim">mail</a>
<a id=tel href="tel:+15550100">tel</a>
<a id=away href="PLAIN/together">away</a>
<iframe id=widget src="WIDGET/gate-widget" width=320 height=140 style="border:0"></iframe>
<script>
const widget = () => document.getElementById('widget').contentWindow;
const act = {
  'form post': () => document.getElementById('claim').submit(),
  'form post over http': () => document.getElementById('plain-claim').submit(),
  'link click': () => document.getElementById('link').click(),
  'script navigation': () => { location.href = 'PLAIN/script'; },
  'server redirect': () => { location.href = '/redirect?to=' + encodeURIComponent('PLAIN/redirected'); },
  'mail and link together': () => {
    document.getElementById('mail').click();
    document.getElementById('away').click();
  },
  'telephone and script together': () => {
    document.getElementById('tel').click();
    location.href = 'PLAIN/after-tel';
  },
  'frame moves itself': () => widget().postMessage({self: 'WIDGET/gate-widget?moved'}, '*'),
  'frame moves the top': () => widget().postMessage({top: '/attachment?from=frame'}, '*'),
  'frame floods attachments': () => widget().postMessage({flood: 100}, '*'),
  'page floods attachments': async () => {
    for (let n = 0; n < 100; n++) {
      location.href = '/attachment?from=page&n=' + n;
      await pause(20);
    }
  },
  'frame arms a click': () => widget().postMessage({arm: '/clicked'}, '*'),
};
const refused = (address) => {
  if (address === 'blob') address = URL.createObjectURL(new Blob(['<p>x</p>'], {type: 'text/html'}));
  location.href = address;
};
addEventListener('load', async () => {
  await post('ready', location.href);
  for (;;) {
    let command = null;
    try { command = await (await fetch('/command')).json(); } catch (_) {}
    if (command && command.report) await post('here-' + command.report, location.pathname);
    else if (command && command.act) { try { act[command.act](); } catch (e) { post('error', String(e)); } }
    else if (command && command.refuse) { try { refused(command.refuse); } catch (e) { post('error', String(e)); } }
    await pause(100);
  }
});
</script>""".replace("PLAIN", plain_origin).replace("TLS", tls_origin)
               .replace("WIDGET", widget_origin))
    widget = """<!doctype html><body style="margin:0">
<button id=go style="display:none;width:300px;height:120px;background:#d9952b;border:0">go</button>
<script>
const server = 'SERVER';
let armed = null;
document.getElementById('go').addEventListener('click', () => { top.location.href = server + armed; });
addEventListener('message', async (e) => {
  if (e.data.top) top.location.href = server + e.data.top;
  if (e.data.self) location.href = e.data.self;
  if (e.data.flood) {
    for (let n = 0; n < e.data.flood; n++) {
      top.location.href = server + '/attachment?from=frame&n=' + n;
      await new Promise((r) => setTimeout(r, 20));
    }
    fetch(server + '/result/flooded', {method: 'POST', body: '1'});
  }
  if (e.data.arm) {
    armed = e.data.arm;
    document.getElementById('go').style.display = 'block';
    fetch(server + '/result/armed', {method: 'POST', body: '1'});
  }
});
fetch(server + '/result/widget-' + (location.search ? 'moved' : 'first'),
      {method: 'POST', body: JSON.stringify(location.href)});
</script></body>"""

    def command(port, query):
        with commands["lock"]:
            pending = commands["pending"]
            commands["pending"] = None
            if pending is not None:
                commands["taken"] += 1
        return json.dumps(pending), {"Content-Type": "application/json"}

    def redirect(port, query):
        return 302, "", {"Location": urllib.parse.parse_qs(query)["to"][0]}

    def attachment(port, query):
        return ("chosen by " + query, {"Content-Type": "text/plain",
                                       "Content-Disposition": "attachment; filename=bill.txt"})

    return {
        "/login": lambda port, query: hub,
        "/command": command,
        "/redirect": redirect,
        "/attachment": attachment,
        "/clicked": lambda port, query: page(
            "Clicked", "<script>post('clicked', location.href).then(() => location.replace('/login'))</script>"),
        "/gate-widget": lambda port, query: widget.replace("SERVER", commands["server"]),
    }


def scenario_top_gate(args, desktop):
    """The top frame's navigations are decided before anything leaves: a server page's form POST,
    link, script navigation and server redirect to another host send that host nothing and are
    handed off once each; a mail or telephone link clicked together with another navigation is
    handed off too; a frame of another origin moves itself freely but cannot move the top, not
    even to the server, without a click (no hand-off, no download), and with a real click it can;
    downloads a script starts stay within the bound; refused addresses are logged by scheme."""
    server_url = urllib.parse.urlsplit(args.server_url)
    plain_host = RequestCounter()
    tls_host = RequestCounter()
    plain_origin = f"http://127.0.0.1:{plain_host.port}"
    tls_origin = f"https://127.0.0.1:{tls_host.port}"
    widget_port = free_port()
    widget_origin = f"https://localhost:{widget_port}"
    commands = {"lock": threading.Lock(), "pending": None, "taken": 0,
                "server": f"https://localhost:{server_url.port}"}
    server = ScenarioServer(args.cert, args.key, [server_url.port, widget_port],
                            top_gate_pages(plain_origin, tls_origin, widget_origin, commands))
    downloads = os.path.join(desktop.home, "Downloads")
    support_log = os.path.join(desktop.state, IDENTIFIER, "tamsel.log")
    reports = itertools.count(1)

    def send(command, timeout=60):
        with commands["lock"]:
            commands["pending"] = command
            taken = commands["taken"]
        wait_for(lambda: commands["taken"] > taken, timeout, what=f"the page to take {command}")

    def still_on_server_page():
        """Asks the page where it is; it answers only while it is the server page shown. A page
        that was left and came back (an about: document is left at its commit) may have taken a
        question as it went: asked again then, within a generous bound."""
        for _ in range(6):
            n = next(reports)
            send({"report": n})
            try:
                return server.wait_result(f"here-{n}", 15)
            except AssertionError:
                continue
        raise AssertionError("the server page no longer answers")

    def handed(address):
        return desktop.handed_off().count(address)

    def saved_files():
        return sorted(os.listdir(downloads)) if os.path.isdir(downloads) else []

    app = None
    try:
        app = desktop.start_app(args.app)
        window = the_window(desktop)
        server.wait_result("ready", 60)
        server.wait_result("widget-first", 60)

        # Each case's addresses are its own, so a late hand-off cannot be counted for another.
        cases = [
            ("form post", [f"{tls_origin}/claim"]),
            ("form post over http", [f"{plain_origin}/claim"]),
            ("link click", [f"{plain_origin}/link"]),
            ("script navigation", [f"{plain_origin}/script"]),
            ("server redirect", [f"{plain_origin}/redirected"]),
            ("mail and link together", ["mailto:desk@pharmacy.invalid?subject=Claim",
                                        f"{plain_origin}/together"]),
            ("telephone and script together", ["tel:+15550100", f"{plain_origin}/after-tel"]),
        ]
        for case, wanted in cases:
            time.sleep(1)  # under the hand-off limit (3 a second), which is not under test here
            send({"act": case})
            for address in wanted:
                wait_for(lambda: handed(address) >= 1, 60, what=f"{case}: {address} handed off")
            expect_equal(still_on_server_page(), "/login", f"{case}: the window's page")
            print(f"{case}: handed off {wanted}", flush=True)
        # A clicked link's target gets a connection with nothing sent on it (the engine's
        # preconnect while it asks for the policy); never a request.
        print(f"other host: {plain_host.connections} connections, "
              f"{len(plain_host.requests)} requests", flush=True)
        expect_equal(plain_host.requests, [], "requests that reached the other host")
        # The https host is not trusted by the engine, so only a connection could show there.
        expect_equal(tls_host.connections, 0, "connections to the other https host")

        # Top-level addresses refused without a hand-off, each logged by its scheme (before the
        # floods below use up the log's allowance of navigation lines).
        for address, logged in REFUSED_TOP_ADDRESSES:
            send({"refuse": address})
            # A line may say that lines of its kind were left out before it (the frame's flood).
            wait_for(lambda: any(re.search(f"navigation: refused: {re.escape(logged)}( \\(|$)", line)
                                 for line in log_lines(support_log)), 60,
                     what=f"the refusal of {address} in the support log")
            server.forget_results()
            expect_equal(still_on_server_page(), "/login", f"the page after {address}")

        # The page came from the connecting page (no Referer) and holds a frame of another origin:
        # its reload is still the window's own.
        server.forget_results()
        desktop.x(["xdotool", "key", "F5"])
        server.wait_result("ready", 60)
        server.wait_result("widget-first", 60)

        # A frame of another origin moves itself: it loads in its frame, never handed off.
        send({"act": "frame moves itself"})
        expect_equal(server.wait_result("widget-moved", 60), f"{widget_origin}/gate-widget?moved",
                     "the widget's own navigation")

        # With a real click in the frame (before any download notice shows amber too), its move
        # of the top meets the usual rules.
        server.forget_results()
        send({"act": "frame arms a click"})
        server.wait_result("armed", 60)
        wait_for(lambda: amber_showing(desktop, window), 30, what="the frame's button on screen")
        click_amber_button(desktop, window, below_middle=False)
        expect_equal(server.wait_result("clicked", 60), f"{commands['server']}/clicked",
                     "the page the clicked frame moved the top to")
        server.wait_result("ready", 60)  # and back to the server page
        server.wait_result("widget-first", 60)

        # ...and tries to move the top to a server address without a click: refused.
        attachments_before = server.count("/attachment")
        send({"act": "frame moves the top"})
        wait_for(lambda: any("started by a frame of another origin" in line
                             for line in log_lines(support_log)), 60,
                 what="the refusal of the frame's top navigation in the support log")
        expect_equal(still_on_server_page(), "/login", "the page after the frame's try")
        send({"act": "frame floods attachments"})
        server.wait_result("flooded", 60)
        expect_equal(still_on_server_page(), "/login", "the page after the frame's flood")
        expect_equal(server.count("/attachment"), attachments_before,
                     "attachment requests the frame got through")
        expect_equal(saved_files(), [], "files the frame saved")

        # The page's own script asking for 100 attachments without a user action.
        send({"act": "page floods attachments"})
        # The last one is never replaced by another, so its request always goes out.
        wait_for(lambda: server.requested("/attachment?from=page&n=99"), 120,
                 what="the page's last attachment request")
        expect_equal(still_on_server_page(), "/login", "the page after its own flood")
        wait_for(lambda: not any(name.startswith(".") for name in saved_files()), 60,
                 what="the downloads under way to end")
        saved = saved_files()
        print(f"page's own flood of 100 attachments: {len(saved)} files saved", flush=True)
        expect(0 < len(saved) <= 11, f"files saved from a scripted flood: {saved}")

        expect_equal(sorted(desktop.handed_off()),
                     sorted(address for _, wanted in cases for address in wanted),
                     "every hand-off, each once")
        expect(app.poll() is None, "the program ended")
        close_and_expect_exit_zero(desktop, app, window)
    finally:
        server.close()
        plain_host.close()
        tls_host.close()


SCENARIOS = {
    "window": scenario_window,
    "handover": scenario_handover,
    "bridge": scenario_bridge,
    "navigation": scenario_navigation,
    "profile": scenario_profile,
    "web_features": scenario_web_features,
    "hostile": scenario_hostile,
    "recovery": scenario_recovery,
    "recovery_tls": scenario_recovery_tls,
    "keys": scenario_keys,
    "downloads": scenario_downloads,
    "strict_policy": scenario_strict_policy,
    "closing": scenario_closing,
    "once": scenario_once,
    "frames": scenario_frames,
    "frame_policy": scenario_frame_policy,
    "support_log": scenario_support_log,
    "printer_status": scenario_printer_status,
    "documents": scenario_documents,
    "page_stays": scenario_page_stays,
    "channel": scenario_channel,
    "foreign_post": scenario_foreign_post,
    "top_gate": scenario_top_gate,
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("scenario", choices=sorted(SCENARIOS))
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
        SCENARIOS[args.scenario](args, desktop)
    except Exception:
        desktop.screenshot(os.path.join(args.work, "failure.png"))
        raise
    finally:
        desktop.close()
    print(f"shell app scenario '{args.scenario}': passed")


if __name__ == "__main__":
    main()
