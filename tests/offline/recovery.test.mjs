// The recovery page, which stands in for a server page the window could not show: its texts in
// both reasons, the probe on the connecting page's schedule, the return to the failed address
// without a history entry of its own, and the addresses it refuses to return to.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { describe, test } from 'node:test';
import { RECOVERY_FILE, SKIP_REASON, TOKEN, openSession, settle, state, until } from './harness.mjs';

const SHOTS = process.env.TAMSEL_OFFLINE_SHOTS || path.join(tmpdir(), 'tamsel-offline-shots');
const T0 = 1_000_000;
const FROZEN_AT = T0 + 60_000; // see probe.test.mjs

const recoveryUrl = (s, reason, from) => {
  const query = new URLSearchParams({ reason });
  if (from !== undefined) query.set('from', from);
  return `${s.url}recovery.html?${query}`;
};

// The page with time frozen once it has loaded.
async function openFrozen(s, reason, from) {
  await s.context.clock.install({ time: T0 });
  await s.context.clock.pauseAt(FROZEN_AT);
  await s.page.goto(recoveryUrl(s, reason, from));
}

const texts = (page) => page.evaluate(() => {
  return {
    title: document.title,
    heading: document.querySelector('h1').textContent,
    lines: [...document.querySelectorAll('#down p')].filter((p) => p.checkVisibility()).map((p) => p.textContent),
    button: document.getElementById('retry').textContent,
    wait: document.getElementById('wait').textContent.trim(),
  };
});

test('the file carries the server URL token once, as the SITE constant, and loads nothing', () => {
  const src = readFileSync(RECOVERY_FILE, 'utf8');
  assert.equal(src.split(TOKEN).length - 1, 1);
  assert.ok(src.includes(`const SITE = '${TOKEN}';`));
  // Self-contained: no external script, style sheet, image, font or import (CSS url(), not the
  // script's URL constructor).
  assert.doesNotMatch(src, /\s(src|href)\s*=|@import/i);
  assert.doesNotMatch(src, /url\(/);
});

describe('recovery page', { skip: SKIP_REASON, timeout: 120000 }, () => {
  test('lost server: says so at once, probes 5 s later and every 5 s after a failure', async () => {
    const s = await openSession({ appMode: 'hang' });
    try {
      const from = s.app.base + 'till/sale?item=3#total';
      await openFrozen(s, 'network', from);
      assert.equal(await state(s.page), 'offline');
      assert.deepEqual(await texts(s.page), {
        title: 'Tamsel',
        heading: 'Tamsel',
        lines: ["Can't reach Tamsel.",
          "The connection to the server was lost. We'll keep trying every few seconds and take you back to where you were."],
        button: 'Try now',
        wait: 'Reconnecting',
      });
      mkdirSync(SHOTS, { recursive: true });
      await s.page.screenshot({ path: path.join(SHOTS, 'recovery-network.png') });

      await s.context.clock.runFor(4999);
      await settle();
      assert.equal(s.app.requests.length, 0);
      await s.context.clock.runFor(1);
      await until(() => s.app.probes().length === 1, 5000, 'the first probe');
      assert.equal(await state(s.page), 'waiting');
      await s.context.clock.runFor(8000); // the probe is aborted
      await until(async () => (await state(s.page)) === 'offline', 5000, 'the offline notice');
      await s.context.clock.runFor(5000);
      await until(() => s.app.probes().length === 2, 5000, 'the second probe');
      assert.deepEqual(s.errors, []);
    } finally {
      await s.close();
    }
  });

  for (const status of [200, 500]) {
    test(`the server answering (${status}) takes the window back to the failed address, in place of this page`, async () => {
      const s = await openSession({ appMode: { status } });
      try {
        await s.page.goto(s.url + 'before');
        const entries = await s.page.evaluate(() => history.length);
        const from = s.app.base + 'till/sale?item=3&q=a+b%20c#total';
        await s.page.goto(recoveryUrl(s, 'network', from));
        await s.page.waitForURL(from, { timeout: 15000 });
        assert.equal(await s.page.evaluate(() => history.length), entries + 1);
        assert.deepEqual(s.app.probes().map((r) => r.path), ['/login']);
        assert.deepEqual(s.app.navigations().map((r) => r.path), ['/till/sale?item=3&q=a+b%20c']);
        await s.page.goBack();
        assert.equal(s.page.url(), s.url + 'before');
        assert.deepEqual(s.errors, []);
      } finally {
        await s.close();
      }
    });
  }

  test('page stopped: waits for a click, then probes and returns', async () => {
    const s = await openSession({ appMode: { status: 200 } });
    try {
      const from = s.app.base + 'reports/stock';
      await openFrozen(s, 'stopped', from);
      assert.equal(await state(s.page), 'offline');
      const shown = await texts(s.page);
      assert.deepEqual(shown.lines, ['This screen stopped unexpectedly.',
        "Tamsel reopened it once and it stopped again. Try again when you're ready.",
        "If it keeps happening, support will find what happened in Tamsel's log: " +
          '~/.local/state/com.fennowick.tamsel/tamsel.log']);
      assert.equal(shown.button, 'Try again');
      await s.page.screenshot({ path: path.join(SHOTS, 'recovery-stopped.png') });
      await s.context.clock.runFor(60_000);
      await settle();
      assert.equal(s.app.requests.length, 0, 'no probe without a click');

      await s.page.click('#retry');
      await s.context.clock.resume();
      await s.page.waitForURL(from, { timeout: 10000 });
      assert.deepEqual(s.app.probes().map((r) => r.path), ['/login']);
    } finally {
      await s.close();
    }
  });

  test("page stopped on Windows: names the log's file as Windows does", async () => {
    const s = await openSession({ appMode: { status: 200 } });
    try {
      await s.page.addInitScript(() => Object.defineProperty(navigator, 'userAgent', {
        get: () => 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 Edg/120.0',
      }));
      await s.page.goto(recoveryUrl(s, 'stopped', s.app.base + 'reports/stock'));
      assert.equal(await s.page.textContent('#log-file'),
        '%LOCALAPPDATA%\\com.fennowick.tamsel\\logs\\tamsel.log');
      // The lost-server state has nothing for support to read.
      await s.page.goto(recoveryUrl(s, 'network', s.app.base + 'reports/stock'));
      assert.equal(await s.page.isVisible('#log-file'), false);
      assert.deepEqual(s.errors, []);
    } finally {
      await s.close();
    }
  });

  test('returns only to the server: any other address, or none, leads to the login screen', async () => {
    const s = await openSession({ appMode: { status: 200 } });
    try {
      const site = new URL(s.app.base);
      const otherPort = `${site.protocol}//${site.hostname}:${s.pages.port}/before`;
      const cases = [
        // from, where the page goes
        [s.app.base + 'stock?x=1', s.app.base + 'stock?x=1'],
        [otherPort, otherPort], // the same host on another port is the server too
        ['https://other.invalid/login', s.app.base + 'login'],
        [`${site.protocol === 'http:' ? 'https:' : 'http:'}//${site.host}/x`, s.app.base + 'login'],
        ['javascript:alert(1)', s.app.base + 'login'],
        ['data:text/html,<p>x</p>', s.app.base + 'login'],
        ['not an address', s.app.base + 'login'],
        [undefined, s.app.base + 'login'],
      ];
      for (const [from, goes] of cases) {
        await s.page.goto(recoveryUrl(s, 'stopped', from));
        await s.page.click('#retry');
        await s.page.waitForURL(goes, { timeout: 10000 });
      }
      assert.deepEqual(s.errors, []);
    } finally {
      await s.close();
    }
  });
});
