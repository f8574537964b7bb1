#!/usr/bin/env python3
"""Downloads: attachments saved with a notice, floods of them, and frames that ask for them.

One scenario per run, inside `dbus-run-session` (see app_helpers.run for the arguments).
"""

import json
import os
import urllib.parse

from desktop_session import wait_for
from test_server import ScenarioServer
from app_helpers import (DOWNLOAD_PAYLOAD, amber_showing, click_amber_button,
                        close_and_expect_exit_zero, expect, expect_equal, free_port, page,
                        the_window, run)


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
        wait_for(lambda: amber_showing(desktop, window, below_middle=True), 15,
                 what="the download notice")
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
        wait_for(lambda: amber_showing(desktop, window, below_middle=True), 15,
                 what="the notice's button back")
        click_amber_button(desktop, window)  # "Open folder"
        # GIO hands a local folder's handler its path.
        wait_for(lambda: downloads in desktop.handed_off(), 15,
                 what="the Downloads folder handed to its default handler")
        expect(app.poll() is None, "the program ended")
        close_and_expect_exit_zero(desktop, app, window)
    finally:
        server.close()


if __name__ == "__main__":
    run({
        "downloads": scenario_downloads,
    })
