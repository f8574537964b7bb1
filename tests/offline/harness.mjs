// Test harness for the local pages: two loopback HTTP servers and Debian's headless chromium.
//
// The page server plays the local-asset origin: it serves offline/index.html (the connecting page)
// and offline/recovery.html with the server URL token replaced, plus a plain "before" page for
// history checks. The application server is a
// second origin whose behaviour each test sets: answer with a status, hang (accept and never
// answer), or be closed so that connections are refused.
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import http from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const CHROMIUM = '/usr/bin/chromium';
export const HAVE_CHROMIUM = existsSync(CHROMIUM);
export const SKIP_REASON = HAVE_CHROMIUM ? false : `${CHROMIUM} is missing (scripts/install-deps installs it)`;

const here = path.dirname(fileURLToPath(import.meta.url));
// TAMSEL_OFFLINE_PAGE points the tests at another copy of the page (to try a changed one).
export const PAGE_FILE = process.env.TAMSEL_OFFLINE_PAGE || path.resolve(here, '../../offline/index.html');
export const RECOVERY_FILE = path.resolve(here, '../../offline/recovery.html');
export const TOKEN = '@TAMSEL_SERVER_URL@';
export const VIEWPORT = { width: 1360, height: 860 };

const LAUNCH_ARGS = [
  '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];

function listen(server, port = 0) {
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => {
      server.off('error', reject);
      resolve(server.address().port);
    });
  });
}

function closeServer(server) {
  return new Promise((resolve) => {
    if (!server.listening) return resolve();
    server.close(() => resolve());
    server.closeAllConnections();
  });
}

// The application server. `mode` is { status: N } | 'hang' | 'down'. Every request is recorded
// with its method, path, headers and the mode in force when it arrived.
export class AppServer {
  constructor() {
    this.mode = { status: 200 };
    this.requests = [];
    this.server = http.createServer((req, res) => this.#handle(req, res));
  }

  async start() {
    this.port = await listen(this.server);
    this.base = `http://127.0.0.1:${this.port}/`;
    return this;
  }

  probes() {
    return this.requests.filter((r) => r.path === '/login' && r.headers['sec-fetch-mode'] === 'no-cors');
  }

  navigations() {
    return this.requests.filter((r) => r.headers['sec-fetch-mode'] === 'navigate');
  }

  // Refuse connections: stop listening on the port but keep it to listen again later.
  async goDown() {
    this.mode = 'down';
    await closeServer(this.server);
  }

  async comeBack(mode = { status: 200 }) {
    this.mode = mode;
    await listen(this.server, this.port);
  }

  #handle(req, res) {
    this.requests.push({ method: req.method, path: req.url, headers: req.headers, mode: this.mode });
    if (this.mode === 'hang') return; // accepted, never answered
    const status = this.mode.status ?? 200;
    res.writeHead(status, { 'content-type': 'text/html; charset=utf-8' });
    const title = req.url === '/login' ? 'Login' : 'Server page';
    res.end(`<!doctype html><title>${title}</title><p>server ${req.url}, status ${status}</p>`);
  }

  stop() {
    return closeServer(this.server);
  }
}

// The page server: "/" is the connecting page with SITE pointing at `site`, "/recovery.html" (any
// query) the recovery page; "/before" is a plain page to navigate from, so the history has an
// entry before the local page.
export class PageServer {
  constructor(site) {
    this.site = site;
    this.requests = [];
    this.server = http.createServer((req, res) => {
      this.requests.push(req.url);
      const pathname = req.url.split('?')[0];
      if (req.url === '/' || req.url === '/index.html') {
        res.writeHead(200, { 'content-type': 'text/html' });
        res.end(readFileSync(PAGE_FILE, 'utf8').replace(TOKEN, this.site));
      } else if (pathname === '/recovery.html') {
        res.writeHead(200, { 'content-type': 'text/html' });
        res.end(readFileSync(RECOVERY_FILE, 'utf8').replace(TOKEN, this.site));
      } else if (req.url === '/before') {
        res.writeHead(200, { 'content-type': 'text/html' });
        res.end('<!doctype html><title>Before</title><p>before');
      } else {
        res.writeHead(404).end();
      }
    });
  }

  async start() {
    this.port = await listen(this.server);
    this.base = `http://127.0.0.1:${this.port}/`;
    return this;
  }

  stop() {
    return closeServer(this.server);
  }
}

// A fresh chromium profile per session; `close()` ends the browser, both servers and the profile.
export async function openSession({ appMode = { status: 200 } } = {}) {
  const { chromium } = await import('playwright-core').catch((err) => {
    throw new Error(`playwright-core is not installed (scripts/install-deps runs npm ci): ${err.message}`);
  });
  const app = await new AppServer().start();
  app.mode = appMode;
  const pages = await new PageServer(app.base).start();
  const profile = mkdtempSync(path.join(tmpdir(), 'tamsel-offline-'));
  let context;
  try {
    context = await chromium.launchPersistentContext(profile, {
      executablePath: CHROMIUM,
      headless: true,
      args: LAUNCH_ARGS,
      viewport: VIEWPORT,
    });
  } catch (err) {
    await Promise.all([app.stop(), pages.stop()]);
    rmSync(profile, { recursive: true, force: true });
    throw err;
  }
  const page = context.pages()[0] ?? (await context.newPage());
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  return {
    app, pages, context, page, errors,
    url: pages.base,
    async close() {
      await context.close().catch(() => {});
      await Promise.all([app.stop(), pages.stop()]);
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// Polls `fn` until it returns a truthy value or `ms` pass.
export async function until(fn, ms = 5000, what = 'condition') {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out after ${ms} ms waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 25));
  }
}

export const settle = (ms = 300) => new Promise((r) => setTimeout(r, ms));

// Which notice is showing: 'waiting', 'offline', or something unexpected.
export async function state(page) {
  return page.evaluate(() => {
    const w = document.getElementById('wait');
    const d = document.getElementById('down');
    if (!w || !d) return 'gone';
    const shown = (el) => getComputedStyle(el).display !== 'none';
    if (shown(w) && !shown(d)) return 'waiting';
    if (!shown(w) && shown(d)) return 'offline';
    return `wait:${shown(w)} down:${shown(d)}`;
  }).catch(() => 'gone');
}
