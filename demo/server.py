#!/usr/bin/env python3
"""The demo application server: a sign-in page and a small till that uses the desktop commands.

Serves https on loopback with the certificate the demo build of the app trusts, and shows what
the virtual receipt printer received: the picture of the paper (the printer's job-<n>.png, or
drawn here by the same renderer when the printer did not draw it) next to the bytes decoded to
readable ESC/POS.
"""

from __future__ import annotations

import argparse
import html
import importlib.machinery
import importlib.util
import io
import json
import re
import ssl
import sys
import subprocess
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parent / "tools" / "virtual-printer"))
import escpos  # noqa: E402

# The virtual printer's panel file, read and written as the printer itself does.
PANEL = importlib.util.module_from_spec(importlib.util.spec_from_loader(
    "virtual_printer", importlib.machinery.SourceFileLoader(
        "virtual_printer", str(HERE.parent / "tools" / "virtual-printer" / "virtual-printer"))))
PANEL.__spec__.loader.exec_module(PANEL)

TEXT_SHOWN = 64 * 1024  # bytes of a job decoded as text for the page
JOB_PICTURE = re.compile(r"/received/(job-[0-9]{1,9})\.png")
OFFICE_PAGE = re.compile(r"/office/(job-[0-9]{1,9}-[0-9]{1,4}\.png)")

PAGE_STYLE = """
  body { margin: 0; font: 15px/1.5 system-ui, -apple-system, "Segoe UI", Roboto, sans-serif;
         background: #f4f5fa; color: #1b2559; }
  header { background: #1b2559; color: #fff; padding: 12px 24px; display: flex; gap: 16px;
           align-items: baseline; }
  header h1 { font-size: 20px; margin: 0; }
  main { display: grid; grid-template-columns: minmax(300px, 360px) 1fr; gap: 24px;
         padding: 24px; align-items: start; }
  section { background: #fff; border-radius: 10px; padding: 18px 22px;
            box-shadow: 0 1px 3px rgba(27,37,89,.15); }
  h2 { font-size: 17px; margin: 0 0 12px; }
  button { font: inherit; font-weight: 600; padding: 8px 16px; border-radius: 8px; border: 0;
           background: #d9952b; color: #1b2559; cursor: pointer; margin: 4px 8px 4px 0; }
  select, input { font: inherit; padding: 6px 8px; border-radius: 6px; border: 1px solid #c9cee6; }
  pre { background: #10173a; color: #e6e9f7; padding: 12px; border-radius: 8px; overflow: auto;
        max-height: 420px; white-space: pre-wrap; }
  .status { min-height: 1.5em; margin-top: 8px; }
  .job { display: flex; flex-wrap: wrap; gap: 16px; align-items: flex-start; margin: 6px 0 18px; }
  .job img { max-width: none; image-rendering: pixelated; }
  .job pre { flex: 1 1 320px; margin: 0; max-height: none; }
  /* The paper is shown dot for dot (about 1050 px wide): below that, one column. */
  @media (max-width: 1500px) { main { grid-template-columns: 1fr; } }
  .error { color: #b3261e; }
  .printer-state { font-weight: 600; padding: 8px 12px; border-radius: 8px; background: #e7f4ea;
                   color: #1d6b35; }
  .printer-state[data-state="printing"] { background: #e6ecfb; color: #1b2559; }
  .printer-state[data-state="stopped"], .printer-state[data-state="unreachable"] {
    background: #fbe9e7; color: #b3261e; }
  .panel { margin-top: 10px; font-size: 13px; }
  .panel button { background: #c9cee6; font-size: 13px; padding: 4px 10px; }
  @media print { header, button, .noprint { display: none; } }
"""

LOGIN_PAGE = f"""<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Sign in - Tamsel demo</title>
<style>{PAGE_STYLE}
  .card {{ max-width: 360px; margin: 12vh auto; }}
  label {{ display: block; margin: 10px 0 4px; }}
</style></head>
<body>
<section class="card">
  <h2>Tamsel demo pharmacy</h2>
  <p>This is the demo server's sign-in screen. Any name signs in.</p>
  <form action="/till" method="get">
    <label for="user">Name</label><input id="user" name="user" value="demo" autocomplete="off"
                                          autofocus>
    <div><button type="submit">Sign in</button></div>
  </form>
  <p id="api"></p>
</section>
<script>
  document.getElementById('api').textContent = window.Tamsel
    ? 'Desktop commands are available.' : 'Open this page in the Tamsel app to print.';
  // Tells the server once the name field has the keyboard (the demo's tests type only then).
  const user = document.getElementById('user');
  let told = false;
  const tell = () => {{
    if (told || !document.hasFocus() || document.activeElement !== user) return;
    told = true;
    fetch('/api/focus?on=user', {{ cache: 'no-store' }}).catch(() => {{}});
  }};
  user.addEventListener('focus', tell);
  addEventListener('focus', tell);
  tell();
</script>
</body></html>
"""

TILL_PAGE = """<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Till - Tamsel demo</title>
<style>STYLE</style></head>
<body>
<header><h1>Till</h1><span>signed in as USER</span></header>
<main>
  <section>
    <h2>Printers</h2>
    <button id="list">List printers</button>
    <select id="printers"></select>
    <div class="status" id="list-status"></div>
    <h2>Receipt printer</h2>
    <div id="printer-state" class="printer-state">Not asked yet.</div>
    <div class="status" id="printer-warning"></div>
    <button id="clear-jobs">Clear waiting bills</button>
    <div class="status" id="clear-status"></div>
    <div class="noprint panel">The virtual printer's switches:
      <button id="power">Switch off</button><button id="paper">Run out of paper</button>
    </div>
    <h2>Bill</h2>
    <pre id="bill-preview"></pre>
    <button id="print-raw" autofocus>Print sample bill</button>
    <button id="print-page">Print this page</button>
    <div class="status" id="print-status"></div>
  </section>
  <section class="noprint">
    <h2>What the receipt printer printed</h2>
    <div id="received">Nothing yet.</div>
  </section>
  <section class="noprint" style="grid-column: 1 / -1">
    <h2>Invoice</h2>
    <p>Prints invoice 10234 (the server page /invoice?n=10234) on A4 to the office
    printer, without a dialog; this page stays as it is.</p>
    <button id="print-invoice">Print invoice (A4)</button>
    <div class="status" id="invoice-status"></div>
    <div id="office-received"></div>
  </section>
</main>
<script>
const SAMPLE_BILL = new Uint8Array(BILL_BYTES);
const invoke = (cmd, args) => window.Tamsel.core.invoke(cmd, args);
const $ = (id) => document.getElementById(id);
$('bill-preview').textContent = BILL_TEXT;

function show(id, text, isError) {
  $(id).textContent = text;
  $(id).className = 'status' + (isError ? ' error' : '');
}

async function listPrinters() {
  try {
    const printers = await invoke('list_printers');
    $('printers').replaceChildren(...printers.map((p) => {
      const option = new Option(p.name + (p.is_default ? ' (default)' : ''), p.name);
      option.selected = p.is_default;
      return option;
    }));
    show('list-status', printers.length + ' printer(s) found.');
  } catch (message) {
    show('list-status', message, true);
  }
}

$('list').onclick = listPrinters;
$('print-raw').onclick = async () => {
  show('print-status', 'Printing...');
  try {
    await invoke('print_raw', { printer: $('printers').value, data: SAMPLE_BILL });
    show('print-status', 'The bill went to ' + $('printers').value + '.');
  } catch (message) {
    show('print-status', message, true);
  }
};
$('print-page').onclick = async () => {
  try {
    await invoke('print_page');
    show('print-status', 'Print dialog opened.');
  } catch (message) {
    show('print-status', message, true);
  }
};

// The receipt printer's state, asked every second: a bill that waits means no receipt came out.
const STATE_TEXT = { ready: 'Ready', printing: 'Printing', stopped: 'Stopped',
                     unreachable: 'Out of reach (switched off or unplugged)' };
let asking = false;
async function pollPrinter() {
  const printer = $('printers').value;
  if (!window.Tamsel || !printer || asking) return;
  asking = true;
  try {
    const status = await invoke('printer_status', { printer });
    const waiting = status.jobs_waiting;
    $('printer-state').dataset.state = status.state;
    $('printer-state').textContent = STATE_TEXT[status.state] +
      (status.reasons.length ? ' (' + status.reasons.join(', ') + ')' : '') + ': ' +
      waiting + (waiting === 1 ? ' bill' : ' bills') + ' waiting';
    const stuck = waiting > 0 && (status.state === 'stopped' || status.state === 'unreachable');
    show('printer-warning', stuck ? 'The bill has not come out' +
      (status.message ? ': ' + status.message : '') +
      ' Do not hand over goods without a receipt; clear the waiting bills before printing ' +
      'on another printer.' : '', stuck);
  } catch (message) {
    $('printer-state').dataset.state = 'stopped';
    $('printer-state').textContent = message;
  } finally {
    asking = false;
  }
}
setInterval(pollPrinter, 1000);

$('clear-jobs').onclick = async () => {
  try {
    const removed = await invoke('clear_print_jobs', { printer: $('printers').value });
    show('clear-status', removed + (removed === 1 ? ' bill' : ' bills') + ' taken off the queue.');
  } catch (message) {
    show('clear-status', message, true);
  }
  pollPrinter();
};

// The virtual printer's panel, through the demo server.
let panel = { power: 'on', paper: 'in' };
function showPanel(next) {
  panel = next;
  $('power').textContent = panel.power === 'on' ? 'Switch off' : 'Switch on';
  $('paper').textContent = panel.paper === 'in' ? 'Run out of paper' : 'Load paper';
}
async function setPanel(change) {
  try {
    const answer = await fetch('/api/printer', { method: 'POST', body: JSON.stringify(change) });
    if (answer.ok) showPanel(await answer.json());
  } catch (e) { /* the demo server went away */ }
}
$('power').onclick = () => setPanel({ power: panel.power === 'on' ? 'off' : 'on' });
$('paper').onclick = () => setPanel({ paper: panel.paper === 'in' ? 'out' : 'in' });
// The switches may also be moved from the command line (cups-sandbox power|paper).
const readPanel = () => fetch('/api/printer', { cache: 'no-store' })
  .then((r) => r.ok && r.json()).then((state) => state && showPanel(state), () => {});
readPanel();
setInterval(readPanel, 2000);

// The newest jobs first: the picture of the paper, and beside it the bytes as text.
let shown = '';
async function refreshReceived() {
  try {
    const jobs = (await (await fetch('/api/received', { cache: 'no-store' })).json()).slice(-3);
    const seen = jobs.map((job) => job.image).join(' ');
    if (!jobs.length || seen === shown) return;
    shown = seen;
    $('received').replaceChildren(...jobs.reverse().map((job) => {
      const block = document.createElement('div');
      const title = document.createElement('p');
      title.textContent = job.name + ' (' + job.size + ' bytes)';
      const row = document.createElement('div');
      row.className = 'job';
      const picture = document.createElement('img');
      picture.src = job.image;
      picture.alt = 'The paper of ' + job.name;
      picture.dataset.job = job.name;
      const pre = document.createElement('pre');
      pre.textContent = job.text;
      row.append(picture, pre);
      block.append(title, row);
      return block;
    }));
  } catch (e) { /* the demo server went away */ }
}
refreshReceived();
setInterval(refreshReceived, 1000);

// The invoice: printed silently to the office printer, then shown as the printer drew it.
$('print-invoice').onclick = async () => {
  show('invoice-status', 'Printing the invoice...');
  const started = performance.now();
  try {
    await invoke('print_document', { url: location.origin + '/invoice?n=10234', printer: 'office',
                                     paper: 'A4', margins_mm: 15 });
    show('invoice-status', 'The invoice went to office in ' +
         Math.round(performance.now() - started) + ' ms.');
    setTimeout(refreshOffice, 500);
  } catch (message) {
    show('invoice-status', message, true);
  }
};
let officeShown = '';
async function refreshOffice() {
  try {
    const job = await (await fetch('/api/office-received', { cache: 'no-store' })).json();
    if (!job || job.name === officeShown) return;
    officeShown = job.name;
    const title = document.createElement('p');
    title.textContent = job.name + ': ' + job.pages.length + ' page(s) as printed';
    $('office-received').replaceChildren(title, ...job.pages.map((src, index) => {
      const picture = document.createElement('img');
      // Brought into view once the first page is there to show.
      if (index === 0) picture.onload = () => title.scrollIntoView({ block: 'start' });
      picture.src = src;
      picture.alt = 'A page of ' + job.name;
      picture.style = 'display:inline-block;border:1px solid #c9cee6;margin:8px 8px 0 0';
      return picture;
    }));
  } catch (e) { /* the demo server went away */ }
}
refreshOffice();
setInterval(refreshOffice, 2000);
// Tells the server once the printers are listed and the bill's button has the keyboard (the
// demo's tests press keys only then).
const listed = window.Tamsel ? listPrinters() : Promise.resolve();
let toldReady = false;
const tellReady = () => listed.then(() => {
  if (toldReady || !document.hasFocus() || document.activeElement !== $('print-raw')) return;
  toldReady = true;
  fetch('/api/focus?on=print-raw', { cache: 'no-store' }).catch(() => {});
});
$('print-raw').addEventListener('focus', tellReady);
addEventListener('focus', tellReady);
tellReady();
</script>
</body></html>
"""


INVOICE_PAGE = """<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Invoice NUMBER</title>
<style>
  body { font: 11pt/1.4 "DejaVu Serif", serif; color: #111; margin: 24px; }
  h1 { font-size: 20pt; margin: 0 0 4mm; } table { width: 100%; border-collapse: collapse; }
  th, td { text-align: left; padding: 2mm; border-bottom: 1px solid #999; }
  td.amount, th.amount { text-align: right; } .total { font-weight: bold; }
  .screen-only { color: #b3261e; }
  @page { margin: 15mm; }
  @media print { body { margin: 0; } .screen-only { display: none; } }
</style></head><body>
<p class="screen-only">This is the invoice as a page; the till prints it without opening it.</p>
<h1>Tamsel demo pharmacy &mdash; invoice NUMBER</h1>
<p>Customer: Counter sale, till 2<br>Date: 13 December 2026</p>
<table><thead><tr><th>Item</th><th>Qty</th><th class="amount">Amount</th></tr></thead><tbody>
ROWS
<tr class="total"><td>Total</td><td></td><td class="amount">TOTAL</td></tr>
</tbody></table>
<p>Thank you for your visit.</p>
</body></html>
"""

INVOICE_ITEMS = [("Paracetamol 500 mg, 20 tablets", 2, 2.40), ("Ibuprofen 400 mg, 24 tablets", 1, 3.95),
                 ("Cetirizine 10 mg, 7 tablets", 1, 4.50), ("Saline nasal spray 20 ml", 1, 5.20),
                 ("Plasters, assorted, 40", 1, 3.10)]


def invoice_page(number: str) -> str:
    rows = "".join(f"<tr><td>{html.escape(name)}</td><td>{qty}</td>"
                   f"<td class='amount'>{qty * price:.2f}</td></tr>"
                   for name, qty, price in INVOICE_ITEMS)
    total = sum(qty * price for _, qty, price in INVOICE_ITEMS)
    return (INVOICE_PAGE.replace("NUMBER", html.escape(number)).replace("ROWS", rows)
            .replace("TOTAL", f"{total:.2f}"))


class OfficePages:
    """The office printer's newest job, drawn page by page (tools/virtual-printer/office-job)."""

    def __init__(self, jobs_dir: Path | None):
        self.jobs_dir = jobs_dir
        self._lock = threading.Lock()

    def newest(self) -> dict | None:
        if self.jobs_dir is None or not self.jobs_dir.is_dir():
            return None
        jobs = sorted(self.jobs_dir.glob("job-*.bin"), key=lambda p: p.stat().st_mtime)
        if not jobs:
            return None
        job = jobs[-1]
        stem = job.name[: -len(".bin")]
        pages_dir = self.jobs_dir / "pages"
        with self._lock:
            drawn = sorted(pages_dir.glob(f"{stem}-*.png"))
            if not drawn:
                pages_dir.mkdir(exist_ok=True)
                tool = HERE.parent / "tools" / "virtual-printer" / "office-job"
                subprocess.run([str(tool), str(job), "--png", str(pages_dir / stem), "--dpi", "60"],
                               capture_output=True, check=False)
                drawn = sorted(pages_dir.glob(f"{stem}-*.png"))
        return {"name": job.name, "pages": [f"/office/{page.name}" for page in drawn]}

    def png(self, name: str) -> bytes | None:
        if self.jobs_dir is None:
            return None
        try:
            return (self.jobs_dir / "pages" / name).read_bytes()
        except FileNotFoundError:
            return None


class JobPictures:
    """The picture of each job: the printer's own job-<n>.png when it drew one, else drawn here
    (and kept for as long as the job file is unchanged)."""

    def __init__(self, jobs_dir: Path | None):
        self.jobs_dir = jobs_dir
        self._drawn: dict[str, tuple[tuple[int, int], bytes]] = {}
        self._lock = threading.Lock()

    def version(self, job: Path) -> str:
        picture = job.with_suffix(".png")
        source = picture if picture.exists() else job
        return str(source.stat().st_mtime_ns)

    def png(self, stem: str) -> bytes | None:
        if self.jobs_dir is None:
            return None
        job = self.jobs_dir / f"{stem}.bin"
        picture = self.jobs_dir / f"{stem}.png"
        try:
            return picture.read_bytes()
        except FileNotFoundError:
            pass
        try:
            stat = job.stat()
            data = job.read_bytes()
        except FileNotFoundError:
            return None
        key = (stat.st_mtime_ns, stat.st_size)
        with self._lock:
            cached = self._drawn.get(stem)
            if cached and cached[0] == key:
                return cached[1]
        from thermal import compose, render  # Pillow: Debian's python3

        out = io.BytesIO()
        compose(render(data)).save(out, format="PNG")
        with self._lock:
            self._drawn[stem] = (key, out.getvalue())
        return out.getvalue()


class DemoHandler(BaseHTTPRequestHandler):
    server_version = "TamselDemo/1"
    jobs_dir: Path | None = None
    pictures: JobPictures | None = None
    panel_file: Path | None = None
    office: OfficePages | None = None

    def log_message(self, fmt: str, *args) -> None:  # quieter than the default
        sys.stderr.write("demo-server: " + (fmt % args) + "\n")

    def _send(self, status: int, body: bytes, content_type: str) -> None:
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self) -> None:  # noqa: N802 (http.server's naming)
        path, _, query = self.path.partition("?")
        if path in ("/", "/login"):
            self._send(200, LOGIN_PAGE.encode(), "text/html; charset=utf-8")
        elif path == "/till":
            user = "demo"
            for pair in query.split("&"):
                key, _, value = pair.partition("=")
                if key == "user" and value:
                    user = value
            bill = escpos.sample_bill()
            page = (
                TILL_PAGE.replace("STYLE", PAGE_STYLE)
                .replace("USER", html.escape(user))
                .replace("BILL_BYTES", json.dumps(list(bill)))
                .replace("BILL_TEXT", json.dumps(escpos.decode(bill)))
            )
            self._send(200, page.encode(), "text/html; charset=utf-8")
        elif path == "/api/focus":  # the sign-in page's note that it may be typed into
            self._send(204, b"", "text/plain")
        elif path == "/api/printer" and self.panel_file is not None:
            self._send(200, json.dumps(PANEL.read_panel(str(self.panel_file))).encode(),
                       "application/json")
        elif path == "/invoice":
            number = "10234"
            for pair in query.split("&"):
                key, _, value = pair.partition("=")
                if key == "n" and value.isdigit():
                    number = value
            self._send(200, invoice_page(number).encode(), "text/html; charset=utf-8")
        elif path == "/api/office-received":
            newest = self.office.newest() if self.office is not None else None
            self._send(200, json.dumps(newest).encode(), "application/json")
        elif (match := OFFICE_PAGE.fullmatch(path)) and self.office is not None:
            picture = self.office.png(match.group(1))
            if picture is None:
                self._send(404, b"no such page", "text/plain")
            else:
                self._send(200, picture, "image/png")
        elif path == "/api/received":
            self._send(200, json.dumps(self._received_jobs()).encode(), "application/json")
        elif (match := JOB_PICTURE.fullmatch(path)) and self.pictures is not None:
            picture = self.pictures.png(match.group(1))
            if picture is None:
                self._send(404, b"no such job", "text/plain")
            else:
                self._send(200, picture, "image/png")
        else:
            self._send(404, b"not found", "text/plain")

    def do_POST(self) -> None:  # noqa: N802 (http.server's naming)
        """The virtual printer's switches: {"power": "on"|"off"} and/or {"paper": "in"|"out"}."""
        if self.path != "/api/printer" or self.panel_file is None:
            self._send(404, b"not found", "text/plain")
            return
        length = min(int(self.headers.get("Content-Length") or 0), 4096)
        try:
            change = json.loads(self.rfile.read(length) or b"{}")
        except ValueError:
            change = None
        if not isinstance(change, dict) or not change or any(
                value not in PANEL.PANEL_CHOICES.get(key, ()) for key, value in change.items()):
            self._send(400, b"expected {\"power\": \"on\"|\"off\", \"paper\": \"in\"|\"out\"}",
                       "text/plain")
            return
        PANEL.write_panel(str(self.panel_file), change)
        self._send(200, json.dumps(PANEL.read_panel(str(self.panel_file))).encode(),
                   "application/json")

    def _received_jobs(self) -> list[dict]:
        if self.jobs_dir is None or not self.jobs_dir.is_dir():
            return []
        jobs = sorted(self.jobs_dir.glob("job-*.bin"), key=lambda p: p.stat().st_mtime)
        result = []
        for job in jobs[-10:]:
            size = job.stat().st_size
            with job.open("rb") as source:  # the page polls: decode the start of a long job
                data = source.read(TEXT_SHOWN)
            text = escpos.decode(data)
            if size > len(data):
                text += f"\n... and {size - len(data)} more bytes"
            stem = job.name[: -len(".bin")]
            image = f"/received/{stem}.png?v={self.pictures.version(job)}"
            result.append({"name": job.name, "size": size, "text": text, "image": image})
        return result


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--port", type=int, default=8443)
    parser.add_argument("--cert", required=True, help="PEM certificate")
    parser.add_argument("--key", required=True, help="PEM private key")
    parser.add_argument("--jobs-dir", help="folder where the virtual printer stores jobs")
    parser.add_argument("--panel", help="the virtual printer's panel file (default: `panel` "
                        "beside the jobs folder, where cups-sandbox keeps it)")
    parser.add_argument("--office-jobs-dir", help="folder where the virtual office printer stores jobs")
    args = parser.parse_args()
    DemoHandler.office = OfficePages(Path(args.office_jobs_dir) if args.office_jobs_dir else None)

    DemoHandler.jobs_dir = Path(args.jobs_dir) if args.jobs_dir else None
    if args.panel:
        DemoHandler.panel_file = Path(args.panel)
    elif args.jobs_dir:
        DemoHandler.panel_file = Path(args.jobs_dir).parent / "panel"
    DemoHandler.pictures = JobPictures(DemoHandler.jobs_dir)
    httpd = ThreadingHTTPServer(("127.0.0.1", args.port), DemoHandler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    httpd.socket = context.wrap_socket(httpd.socket, server_side=True)
    print(f"demo-server: https://localhost:{args.port}/login", flush=True)
    try:
        httpd.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
