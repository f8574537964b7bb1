// The connecting page's probe against a controllable application server: any answer moves the
// window to the login address without a history entry; silence and refusal show the offline
// notice and keep probing; "Try now" probes at once and replaces the pending retry.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { SKIP_REASON, openSession, settle, state, until } from './harness.mjs';

const T0 = 1_000_000;
// Where the frozen clock stops. Installing the clock lets it run a little (more on a busy
// machine), so it is paused a safe distance ahead of T0 rather than at T0 itself; no page is
// open yet, so the jump fires nothing.
const FROZEN_AT = T0 + 60_000;

// Opens the page with time frozen: the first probe starts at FROZEN_AT and nothing more happens
// until the test moves the clock.
async function openFrozen(appMode) {
  const s = await openSession({ appMode });
  try {
    await s.context.clock.install({ time: T0 });
    await s.context.clock.pauseAt(FROZEN_AT);
    await s.page.goto(s.url);
    await until(() => s.app.probes().length === 1, 5000, 'the first probe');
    return s;
  } catch (err) {
    await s.close();
    throw err;
  }
}

async function expectState(page, want, what) {
  await until(async () => (await state(page)) === want, 5000, `${what} (${want})`);
}

describe('connecting page probe', { skip: SKIP_REASON, timeout: 120000 }, () => {
  for (const status of [404, 500]) {
    test(`an answer with status ${status} still moves to the login address`, async () => {
      const s = await openSession({ appMode: { status } });
      try {
        await s.page.goto(s.url);
        await s.page.waitForURL(s.app.base + 'login', { timeout: 10000 });
        const [probe] = s.app.probes();
        assert.equal(probe.method, 'GET');
        assert.equal(probe.headers['cache-control'], 'no-cache'); // cache: 'no-store'
        assert.equal(s.app.probes().length, 1);
        assert.deepEqual(s.app.navigations().map((r) => r.path), ['/login']);
        assert.match(await s.page.textContent('body'), new RegExp(`status ${status}`));
        assert.deepEqual(s.errors, []);
      } finally {
        await s.close();
      }
    });
  }

  test('after the move the history holds no entry for the connecting page', async () => {
    const s = await openSession({ appMode: { status: 200 } });
    try {
      await s.page.goto(s.url + 'before');
      const entries = await s.page.evaluate(() => history.length);
      await s.page.goto(s.url);
      await s.page.waitForURL(s.app.base + 'login', { timeout: 10000 });
      // One entry more than before: the login screen took the connecting page's place.
      assert.equal(await s.page.evaluate(() => history.length), entries + 1);
      await s.page.goBack();
      assert.equal(s.page.url(), s.url + 'before');
      assert.equal(s.pages.requests.filter((u) => u === '/').length, 1);
    } finally {
      await s.close();
    }
  });

  test('a server that never answers: offline after 8 s, next probe 5 s later', async () => {
    const s = await openFrozen('hang');
    try {
      await s.context.clock.runFor(7999);
      await settle();
      assert.equal(await state(s.page), 'waiting');

      await s.context.clock.runFor(1); // 8000 ms: the probe is aborted
      await expectState(s.page, 'offline', 'after the abort');
      assert.equal(s.app.probes().length, 1);

      await s.context.clock.runFor(4999);
      await settle();
      assert.equal(s.app.probes().length, 1);
      assert.equal(await state(s.page), 'offline');

      await s.context.clock.runFor(1); // 5000 ms after the failure: probe again
      await until(() => s.app.probes().length === 2, 5000, 'the second probe');
      assert.equal(await state(s.page), 'waiting');

      // And so on, without end.
      await s.context.clock.runFor(8000);
      await expectState(s.page, 'offline', 'after the second abort');
      await s.context.clock.runFor(5000);
      await until(() => s.app.probes().length === 3, 5000, 'the third probe');
      assert.deepEqual(s.errors, []);
    } finally {
      await s.close();
    }
  });

  test('"Try now" shows Connecting at once, probes once and cancels the pending retry', async () => {
    const s = await openFrozen('hang');
    try {
      await s.context.clock.runFor(8000);
      await expectState(s.page, 'offline', 'after the abort');
      await s.context.clock.runFor(3000); // the retry is due in 2000 ms

      await s.page.click('#retry');
      assert.equal(await state(s.page), 'waiting'); // no wait for the network
      await until(() => s.app.probes().length === 2, 5000, 'the probe of the click');

      // Past the time the old retry was due, and up to the new probe's abort: no other probe.
      await s.context.clock.runFor(7999);
      await settle();
      assert.equal(s.app.probes().length, 2);
      assert.equal(await state(s.page), 'waiting');

      await s.context.clock.runFor(1);
      await expectState(s.page, 'offline', 'after the abort of the click probe');
      await s.context.clock.runFor(5000);
      await until(() => s.app.probes().length === 3, 5000, 'the retry after the click probe');
      await settle();
      assert.equal(s.app.probes().length, 3);
      assert.deepEqual(s.errors, []);
    } finally {
      await s.close();
    }
  });

  test('a refused connection shows the offline notice; the server coming back is reached without a click', async () => {
    // Real time here, no fake clock: refusal fails at once, the retry comes after 5 s.
    const s = await openSession();
    try {
      await s.app.goDown();
      const start = Date.now();
      await s.page.goto(s.url);
      await expectState(s.page, 'offline', 'after the refusal');
      assert.equal(s.app.requests.length, 0);

      await s.app.comeBack({ status: 200 });
      await s.page.waitForURL(s.app.base + 'login', { timeout: 10000 });
      const took = Date.now() - start;
      assert.ok(took >= 4500, `moved after ${took} ms, before the 5 s retry`);
      assert.equal(s.app.probes().length, 1);
      assert.deepEqual(s.errors, []);
    } finally {
      await s.close();
    }
  });
});
