#!/usr/bin/env python3
"""The page that goes wrong: outages and crashes with the recovery page, a server whose TLS
handshake is cut, and a page that stops answering.

One scenario per run, inside `dbus-run-session` (see app_helpers.run for the arguments).
"""

import os
import socket
import threading
import time
import urllib.parse

from desktop_session import wait_for
from test_server import ScenarioServer
from app_helpers import (amber_showing, click_amber_button, close_and_expect_exit_zero,
                        descendants, DOWNLOAD_PAYLOAD, expect, expect_equal, free_port, IDENTIFIER,
                        log_lines, page, the_window, run)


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
    log_path = os.path.join(desktop.state, IDENTIFIER, "tamsel.log")
    logged = lambda text: any(text in line for line in log_lines(log_path))
    try:
        app = desktop.start_app(args.app)
        window = the_window(desktop)
        login = server.wait_result("login", 60)
        server.wait_result("till", 30)
        server.close()  # connections are refused from now on
        # The next load fails and the recovery page takes its place.
        wait_for(lambda: logged("server out of reach: recovery page shown for "), 30,
                 what="the recovery page in the support log")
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
        wait_for(lambda: logged("the page stopped again: recovery page shown for "), 30,
                 what="the recovery page after a second kill in the support log")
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
        log_path = os.path.join(desktop.state, IDENTIFIER, "tamsel.log")
        wait_for(lambda: any("server out of reach: recovery page shown for " in line
                             for line in log_lines(log_path)), 30,
                 what="the recovery page in the support log")
        # The recovery page's "Try now" (nothing amber on the engine's own error page).
        wait_for(lambda: amber_showing(desktop, window, below_middle=True), 30,
                 what="the recovery page's button on screen")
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


if __name__ == "__main__":
    run({
        "recovery": scenario_recovery,
        "recovery_tls": scenario_recovery_tls,
        "page_stays": scenario_page_stays,
    })
