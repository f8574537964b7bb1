#!/usr/bin/env python3
"""The window itself: its size and title, a later start handing over to the first, the web
view's profile and web features, and the keys the window keeps from the page.

One scenario per run, inside `dbus-run-session` (see app_helpers.run for the arguments).
"""

import os
import subprocess
import time
import urllib.parse

from desktop_session import wait_for
from test_server import ScenarioServer
from app_helpers import (IDENTIFIER, close_and_expect_exit_zero, expect, expect_equal, page,
                        the_window, run)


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
    wait_for(lambda: desktop.window_size(window)[:2] != (1360, 860), 10,
             what="the window resized")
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

    def cached(path):
        """Whether a file of the web view's disk cache names `path` (a record's key)."""
        for folder, _, names in os.walk(os.path.join(desktop.cache, IDENTIFIER)):
            for name in names:
                try:
                    with open(os.path.join(folder, name), "rb") as entry:
                        if path.encode() in entry.read():
                            return True
                except OSError:
                    pass
        return False
    try:
        app = desktop.start_app(args.app, "first")
        window = the_window(desktop)
        expect_equal(server.wait_result("login", 60),
                     {"cookies": [], "script_ran": True}, "first start, sign-in screen")
        expect_equal(server.wait_result("stock", 30),
                     {"cookies": ["keep=signed-in", "session=till-3"], "script_ran": True},
                     "first start, after signing in")
        expect_equal(server.count("/screen.js"), 1, "requests for the cacheable script, two screens")
        wait_for(lambda: cached("/screen.js"), 30, what="the script's entry in the disk cache")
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


def keys_pages():
    # Reports the CSS viewport width at load and after every change.
    return {"/login": lambda port, query: page("Keys", """<p><a id=link href="/login">a link</a>
<input id=field value="some text"></p><script>
// Posted one after another, so they arrive in the order they were made.
let posted = Promise.resolve();
const send = (name, value) => { posted = posted.then(() => post(name, value)); };
const report = () => send('width', innerWidth);
report();
// From its second load on, the page keeps F5 for itself, as a web application may.
sessionStorage.loads = Number(sessionStorage.loads || 0) + 1;
addEventListener('keydown', (event) => {
  if (event.key === 'F5' && sessionStorage.loads > 1) {
    event.preventDefault();
    send('kept', event.key);
  }
  // F2: a mark after any report still on its way (a resize's report is as late as this).
  if (event.key === 'F2') setTimeout(() => send('mark', sessionStorage.loads), 300);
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
        marks = [0]

        def mark():
            """The page's mark: every report made before it has come."""
            marks[0] += 1
            desktop.x(["xdotool", "key", "F2"])
            return server.wait_posts("mark", marks[0], 20)[-1]

        # Keys go to the page once it has the focus (an empty spot of it clicked).
        desktop.x(["xdotool", "mousemove", "--window", str(window), "400", "300", "click", "1"])
        mark()
        seen = [sum(1 for name, _ in server.posts if name == "width")]

        def after(keys, wanted, what):
            desktop.x(keys)
            seen[0] += 1
            got = server.wait_posts("width", seen[0], 20)[-1]
            expect_equal(got, wanted, f"CSS viewport width after {what}")

        def key(name):
            return ["xdotool", "key", name]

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
        loads_seen = int(mark())  # a reload, had there been one, came before the mark
        expect_equal(server.requested("/login"), loads, "loads after F5 that the page kept")
        expect_equal(loads_seen, 2, "the page's loads when it kept F5")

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


if __name__ == "__main__":
    run({
        "window": scenario_window,
        "handover": scenario_handover,
        "profile": scenario_profile,
        "web_features": scenario_web_features,
        "keys": scenario_keys,
    })
