#!/usr/bin/env python3
"""Where the window's page may go: navigations, frames, the frame policy table and the top frame
decided before anything leaves the machine.

One scenario per run, inside `dbus-run-session` (see app_helpers.run for the arguments).
"""

import itertools
import json
import re
import os
import subprocess
import threading
import time
import urllib.parse

from desktop_session import RENDERING_VARIABLES, wait_for
from test_server import ScenarioServer
from app_helpers import (IDENTIFIER, CountingPort, amber_showing, click_amber_button,
                        close_and_expect_exit_zero, expect, expect_equal, free_port, log_lines,
                        page, peak_rss_during, the_window, run)


def frames_pages(other_host_origin):
    login = page("Frames", f"""<p>A server page with a frame of another host.</p>
<iframe id=widget src="{other_host_origin}/widget" width=300 height=60></iframe>
<iframe id=inner src="/inner" width=300 height=60></iframe>
<a id=barrier href="mailto:barrier@pharmacy.invalid">last</a>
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
  // The last hand-off: any other would be handed before it.
  document.getElementById('barrier').click();
  await post('frames', r);
}})();
</script>""")
    inner = (f"<!doctype html><body><a id=top target=_top href='{other_host_origin}/from-frame'>"
             "top</a></body>")
    return {"/login": lambda port, query: login, "/inner": lambda port, query: inner}


def scenario_frames(args, desktop):
    """A server page with a frame of another host: the frame loads in its frame (the engine
    connects to that host) and is never handed off, also when the page moves it; a link in a
    frame that targets the top level is handed off, and the window stays where it is."""
    server_url = urllib.parse.urlsplit(args.server_url)
    other_host = CountingPort()
    other_host_origin = f"https://127.0.0.1:{other_host.port}"
    server = ScenarioServer(args.cert, args.key, [server_url.port], frames_pages(other_host_origin))
    try:
        app = desktop.start_app(args.app)
        window = the_window(desktop)
        result = server.wait_result("frames", 120)
        expect_equal(result["still_here"], "/login", "the window's page")
        expect_equal(result["inner_api"], "undefined", "the page API in a frame")
        barrier = "mailto:barrier@pharmacy.invalid"
        wait_for(lambda: barrier in desktop.handed_off(), 15, what="the page's last hand-off")
        expect_equal(desktop.handed_off(), [f"{other_host_origin}/from-frame", barrier],
                     "addresses handed off")
        expect(other_host.connections >= 2,
               f"the frames of another host were not loaded ({other_host.connections} connections)")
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
    other_host = CountingPort()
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
        expect(other_host.connections >= 2,
               f"the frames of another host were not loaded ({other_host.connections} connections)")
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
<a id=based href="https://other.invalid/based">based</a>
<a id=barrier target=_self href="mailto:barrier@pharmacy.invalid">last</a></p>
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
  // The last hand-off: any other would be handed before it.
  document.getElementById('barrier').click();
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
            "mailto:barrier@pharmacy.invalid",
        ]
        wait_for(lambda: wanted[-1] in desktop.handed_off(), 15, what="the page's last hand-off")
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
    plain_host = CountingPort()
    tls_host = CountingPort()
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


if __name__ == "__main__":
    run({
        "navigation": scenario_navigation,
        "frames": scenario_frames,
        "frame_policy": scenario_frame_policy,
        "top_gate": scenario_top_gate,
    })
