#!/usr/bin/env python3
"""The page's calls into the program: delivery by request and by message, hostile and fuzzed
calls, a strict page policy, calls cut off on their way, and a foreign frame's large POST.

One scenario per run, inside `dbus-run-session` (see app_helpers.run for the arguments).
"""

import base64
import json
import os
import subprocess
import threading
import time
import urllib.parse

from desktop_session import wait_for
from test_server import ScenarioServer
from app_helpers import (IDENTIFIER, PAGE_HELPERS, bill_bytes, close_and_expect_exit_zero,
                        empty_printer, expect, expect_equal, free_port, log_lines, page,
                        peak_rss_during, resident_kib, the_window, run)


BILL_SIZE = 1_000_000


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
    jobs_dir = empty_printer(args, queue)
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
  await proceed('raw');  // the test has read the program's memory
  r.raw_too_large = await outcome(Tamsel.core.invoke('print_raw', new Uint8Array(20 * 1000 * 1000)));
  await post('after-raw', {{}});
  await proceed('raw-measured');  // and again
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
        server.proceed("raw")
        server.wait_result("after-raw", 60)
        # The refused body's buffer is given back once its answer is out.
        kept_mib = lambda: (resident_kib(app.pid) - before) / 1024
        wait_for(lambda: kept_mib() < 8, 30, what="the memory of a refused 20 MB raw body back")
        after_raw = resident_kib(app.pid)
        server.proceed("raw-measured")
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
    jobs_dir = empty_printer(args, queue)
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


# What may happen to a page while its print_raw call is on its way. Each case sends a bill of its
# own (its first byte names the case) and must leave exactly one job at the printer.
ONCE_CASES = ["none", "stop", "download", "away"]


ONCE_BILL_SIZE = 300_000
ONCE_LAST_BILL = b"LAST-BILL-AFTER-THE-CASES"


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
            # A last bill: any second job or late delivery of the cases comes before it.
            return page("Done", "<script>(async () => { await post('done', await outcome("
                        f"Tamsel.core.invoke('print_raw', {{printer: '{queue}', data: "
                        f"new TextEncoder().encode('{ONCE_LAST_BILL.decode()}')}}))); }})();</script>")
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
                    # The page has gone on to the next one: a second delivery, were there one,
                    # was sent before it left.
                    following = (ONCE_CASES[ONCE_CASES.index(name) + 1:] or ["done"])[0]
                    wait_for(lambda: server.requested(f"/case?name={following}"), 60,
                             what=f"the page after case '{name}'")
                sandbox("resume", cups)
            if name != "away":
                outcomes[name] = server.wait_result(f"outcome-{name}", 60)
                tries[name] = server.wait_result(f"tries-{name}", 60)
            wait_for(lambda: jobs_by_case()[name] >= 1, 30, what=f"the bill of case '{name}'")
            delivered[name] = before
        expect_equal(server.wait_result("done", 60), {"ok": None}, "the last bill")
        wait_for(lambda: any(open(os.path.join(jobs_dir, name), "rb").read() == ONCE_LAST_BILL
                             for name in os.listdir(jobs_dir) if name.endswith(".bin")), 30,
                 what="the last bill at the printer")
        lines = deliveries()
        expect_equal(lines[-1:], [first], "the last bill's delivery, after all the cases' ones")
        lines = lines[:-1]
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
  await proceed(WHO + '-names');  // the test has read the program's memory
  const name = 'n'.repeat(1024 * 1024);
  const answers = new Set();
  for (let i = 0; i < 400; i += 20) {{
    const batch = await Promise.all(Array.from({{length: 20}}, () => outcome(Tamsel.core.invoke(name))));
    for (const answer of batch) answers.add(answer.err || 'ok');
    await post(WHO + '-names-batch', i / 20 + 1);
  }}
  r.names = [...answers];
  await post(WHO + '-after-names', {{}});
  await proceed(WHO + '-measured');  // and again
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
    jobs_dir = empty_printer(args, queue)
    server = ScenarioServer(args.cert, args.key, [server_url.port], channel_pages(queue))
    try:
        app = desktop.start_app(args.app)
        window = the_window(desktop)
        results = {}
        for who in ("open", "strict"):
            started = time.monotonic()
            server.wait_result(who + "-before-names", 120)
            before = resident_kib(app.pid)
            print(f"{who}: bills and argument shapes in {time.monotonic() - started:.1f} s",
                  flush=True)
            started = time.monotonic()
            server.proceed(who + "-names")
            # The calls take the program's time (each 1 MiB address is parsed and screened):
            # waited for as long as batches keep coming.
            for batch in range(1, 21):
                server.wait_posts(who + "-names-batch", batch, 120)
            server.wait_result(who + "-after-names", 60)
            print(f"{who}: 400 calls with 1 MiB names in {time.monotonic() - started:.1f} s",
                  flush=True)
            # The refused names' buffers are given back once their answers are out.
            grown_mib = lambda: (resident_kib(app.pid) - before) / 1024
            wait_for(lambda: grown_mib() < 100, 30,
                     what=f"{who}: the program's memory back within 100 MiB of before")
            print(f"{who}: the program's memory after 400 calls with 1 MiB names: "
                  f"{grown_mib():+.1f} MiB", flush=True)
            server.proceed(who + "-measured")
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
  await proceed('foreign-go');  // the test samples the program's memory from now on
  document.querySelector('iframe').contentWindow.postMessage('go', '*');
  const posted = await new Promise((resolve) => addEventListener('message', (e) => e.data.posted && resolve(e.data.posted)));
  // A call through the program after the POST: the sampling ends once it is answered.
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
        before, peak, result = peak_rss_during(
            app.pid, lambda: (server.proceed("foreign-go"),
                              server.wait_result("foreign-posted", 180))[1])
        grown_mib = (peak - before) / 1024
        print(f"the program's peak while a frame posted 1 GiB: {grown_mib:+.1f} MiB")
        expect_equal(result["posted"], "no answer", "the frame's keyless POST")
        expect(grown_mib < 100, f"the program grew {grown_mib:.0f} MiB while a frame posted 1 GiB")
        expect("ok" in result["list"], f"list_printers afterwards: {result['list']}")
        expect(app.poll() is None, "the program ended")
        close_and_expect_exit_zero(desktop, app, window)
    finally:
        server.close()


if __name__ == "__main__":
    run({
        "bridge": scenario_bridge,
        "hostile": scenario_hostile,
        "strict_policy": scenario_strict_policy,
        "channel": scenario_channel,
        "foreign_post": scenario_foreign_post,
        "once": scenario_once,
    })
