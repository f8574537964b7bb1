// The connecting page as a document: its texts, ids, structure, logo and computed styles, that it
// loads nothing but its probe, and screenshots of both states.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { PAGE_FILE, SKIP_REASON, TOKEN, openSession, state, until } from './harness.mjs';

const SHOTS = process.env.TAMSEL_OFFLINE_SHOTS || path.join(tmpdir(), 'tamsel-offline-shots');

test('the file carries the server URL token once, as the SITE constant', () => {
  const src = readFileSync(PAGE_FILE, 'utf8');
  assert.equal(src.split(TOKEN).length - 1, 1);
  assert.ok(src.includes(`const SITE = '${TOKEN}';`));
  // Self-contained: no external script, style sheet, image, font or import.
  assert.doesNotMatch(src, /\s(src|href)\s*=|url\(|@import/i);
});

describe('in chromium, with a server that never answers', { skip: SKIP_REASON, timeout: 120000 }, () => {
  let s;
  before(async () => {
    s = await openSession({ appMode: 'hang' });
    // Frozen time: the page stays in its first state until a test moves the clock. Installing
    // the clock lets it run a little (more on a busy machine), so it is paused a safe distance
    // ahead of the install time; no page is open yet, so the jump fires nothing.
    await s.context.clock.install({ time: 1_000_000 });
    await s.context.clock.pauseAt(1_060_000);
    await s.page.goto(s.url);
    await until(() => s.app.probes().length === 1, 5000, 'the first probe');
  });
  after(() => s?.close());

  test('texts, ids and structure', async () => {
    const doc = await s.page.evaluate(() => {
      const $ = (q) => document.querySelector(q);
      const box = $('.box');
      return {
        title: document.title,
        lang: document.documentElement.lang,
        charset: document.characterSet,
        viewport: $('meta[name=viewport]')?.content,
        order: [...box.children].map((e) => e.id || e.tagName.toLowerCase()),
        heading: $('h1').textContent,
        wait: $('#wait').textContent.trim(),
        dots: document.querySelectorAll('#wait .dot').length,
        allDots: document.querySelectorAll('.dot').length,
        downHidden: $('#down').hidden,
        downLines: [...document.querySelectorAll('#down p')].map((p) => p.textContent),
        boldLine: $('#down b, #down strong')?.textContent,
        boldWeight: getComputedStyle($('#down b, #down strong')).fontWeight,
        retry: [$('#retry').tagName, $('#retry').textContent, $('#retry').parentElement.id],
      };
    });
    assert.deepEqual(doc, {
      title: 'Tamsel',
      lang: 'en',
      charset: 'UTF-8',
      viewport: 'width=device-width, initial-scale=1',
      order: ['svg', 'h1', 'wait', 'down'],
      heading: 'Tamsel',
      wait: 'Connecting',
      dots: 3,
      allDots: 3,
      downHidden: true,
      downLines: ["Can't reach Tamsel.",
        "Check that this computer is connected to the internet. We'll keep trying every few seconds."],
      boldLine: "Can't reach Tamsel.",
      boldWeight: '700',
      retry: ['BUTTON', 'Try now', 'down'],
    });
  });

  test('logo: white rounded square, one navy quill path, amber shaft stroke', async () => {
    const logo = await s.page.evaluate(() => {
      const svg = document.querySelector('.box > svg');
      const rect = svg.querySelector('rect');
      const paths = [...svg.querySelectorAll('path')];
      return {
        viewBox: svg.getAttribute('viewBox'),
        rect: ['width', 'height', 'rx', 'fill'].map((a) => rect.getAttribute(a)),
        fills: paths.map((p) => p.getAttribute('fill')),
        stroke: paths.filter((p) => p.getAttribute('stroke'))
          .map((p) => ['stroke', 'stroke-width', 'stroke-linecap'].map((a) => p.getAttribute(a))),
      };
    });
    assert.deepEqual(logo, {
      viewBox: '0 0 28 28',
      rect: ['28', '28', '6.5', '#fff'],
      fills: ['#1b2559', null],
      stroke: [['#d9952b', '1.8', 'round']],
    });
  });

  test('computed styles match the appearance table', async () => {
    const cases = [
      // selector, property, expected
      ['html', 'height', '860px'],
      ['body', 'height', '860px'],
      ['body', 'margin-top', '0px'],
      ['body', 'display', 'grid'],
      ['body', 'place-items', 'center'],
      ['body', 'background-color', 'rgb(27, 37, 89)'],
      ['body', 'color', 'rgb(255, 255, 255)'],
      ['body', 'font-size', '15px'],
      ['body', 'line-height', '22.5px'],
      ['body', 'font-family', 'system-ui, -apple-system, "Segoe UI", Roboto, sans-serif'],
      ['.box', 'text-align', 'center'],
      ['.box', 'max-width', '420px'],
      ['.box', 'padding', '24px'],
      ['svg', 'width', '72px'],
      ['svg', 'height', '72px'],
      ['h1', 'font-size', '22px'],
      ['h1', 'margin', '14px 0px 4px'],
      ['h1', 'letter-spacing', '-0.3px'],
      ['p', 'margin', '6px 0px'],
      ['p', 'color', 'rgb(201, 206, 230)'],
      ['button', 'margin-top', '14px'],
      ['button', 'font-family', 'system-ui, -apple-system, "Segoe UI", Roboto, sans-serif'],
      ['button', 'font-size', '15px'],
      ['button', 'line-height', '22.5px'],
      ['button', 'font-weight', '600'],
      ['button', 'padding', '9px 20px'],
      ['button', 'border-radius', '8px'],
      ['button', 'border-top-style', 'none'],
      ['button', 'background-color', 'rgb(217, 149, 43)'],
      ['button', 'color', 'rgb(27, 37, 89)'],
      ['button', 'cursor', 'pointer'],
      ['.dot', 'display', 'inline-block'],
      ['.dot', 'width', '8px'],
      ['.dot', 'height', '8px'],
      ['.dot', 'border-radius', '50%'],
      ['.dot', 'background-color', 'rgb(217, 149, 43)'],
      ['.dot', 'margin', '0px 3px'],
      ['.dot', 'animation-duration', '1s'],
      ['.dot', 'animation-iteration-count', 'infinite'],
      ['.dot', 'animation-direction', 'alternate'],
      ['.dot:nth-of-type(1)', 'animation-delay', '0s'],
      ['.dot:nth-of-type(2)', 'animation-delay', '0.2s'],
      ['.dot:nth-of-type(3)', 'animation-delay', '0.4s'],
    ];
    const got = await s.page.evaluate((cases) => cases.map(([sel, prop]) => {
      const el = document.querySelector(sel);
      // The offline block is hidden now; measure its children as they will be shown.
      const down = document.getElementById('down');
      const wasHidden = down.hidden;
      down.hidden = false;
      const v = getComputedStyle(el).getPropertyValue(prop);
      down.hidden = wasHidden;
      return v;
    }), cases);
    assert.deepEqual(cases.map((c, i) => [c[0], c[1], got[i]]), cases);

    // The dots fade to .2 opacity: read the keyframes the animation uses.
    const to = await s.page.evaluate(() => {
      const dot = document.querySelector('.dot');
      return dot.getAnimations()[0].effect.getKeyframes().at(-1).opacity;
    });
    assert.equal(to, '0.2');
  });

  test('the hidden rule wins over any display the element asks for', async () => {
    const display = await s.page.evaluate(() => {
      const down = document.getElementById('down');
      down.style.display = 'block';
      const d = getComputedStyle(down).display;
      down.style.display = '';
      return d;
    });
    assert.equal(display, 'none');
  });

  test('the page requests nothing but itself and its probe', async () => {
    // The browser itself asks for /favicon.ico; the page asks for nothing.
    assert.deepEqual(s.pages.requests.filter((u) => u !== '/favicon.ico'), ['/']);
    assert.deepEqual(s.app.requests.map((r) => r.path), ['/login']);
  });

  test('screenshots of the waiting and offline states', async () => {
    mkdirSync(SHOTS, { recursive: true });
    assert.equal(await state(s.page), 'waiting');
    await s.page.screenshot({ path: path.join(SHOTS, 'waiting.png') });
    await s.context.clock.runFor(8000); // the probe is aborted: offline, retry pending
    await until(async () => (await state(s.page)) === 'offline', 5000, 'the offline notice');
    await s.page.screenshot({ path: path.join(SHOTS, 'offline.png') });
    assert.deepEqual(s.errors, []);
  });
});
