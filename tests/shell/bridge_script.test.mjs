// The page bridge (core/scripts/global-api.js) on its own, in a bare script context: how it
// falls back to a host's message channel when its request fails, the message text both hosts
// read, and what a call that no channel delivers gets.
import assert from 'node:assert';
import fs from 'node:fs';
import test from 'node:test';
import vm from 'node:vm';

const KEY = '0f1e2d3c4b5a69788796a5b4c3d2e1f0';
const source = fs
  .readFileSync(new URL('../../desktop/src/core/scripts/global-api.js', import.meta.url), 'utf8')
  .replaceAll('__TAMSEL_INVOKE_KEY__', KEY)
  .replaceAll('__TAMSEL_IPC_ENDPOINT__', 'https://tamsel.example/ipc/');

const blocked = () => Promise.reject(new TypeError('Load failed'));

// A window with only what the bridge uses; no timers, so nothing can cut a call short.
function bridge({ fetch = blocked, webview, deliver } = {}) {
  const window = { fetch, Response, Headers, encodeURIComponent };
  if (webview) window.chrome = { webview };
  if (deliver) window.__tamselDeliver = deliver;
  window.window = window;
  vm.createContext(window);
  vm.runInContext(source, window);
  const invoke = window.Tamsel.core.invoke;
  // Values made in the page's own realm, as a page would pass them.
  invoke.make = (code) => vm.runInContext(code, window);
  return invoke;
}

// A stand-in for WebView2's chrome.webview.
function fakeWebView() {
  const listeners = [];
  const posted = [];
  return {
    posted,
    webview: {
      postMessage: (text) => posted.push(text),
      addEventListener: (type, listener) => type === 'message' && listeners.push(listener),
    },
    answer: (data) => listeners.forEach((listener) => listener({ data })),
  };
}

const state = (promise) => Promise.race([
  promise.then((value) => ({ ok: value }), (error) => ({ err: error })),
  new Promise((resolve) => setImmediate(() => resolve('pending'))),
]);

test('a failed request goes to WebView2 as one message text, and its answer settles the call', async () => {
  const host = fakeWebView();
  const invoke = bridge({ webview: host.webview });
  const printed = invoke('print_raw', invoke.make("({printer: 'receipt', data: new Uint8Array([27, 64])})"));
  const raw = invoke('print_raw', invoke.make('new Uint8Array([1, 2, 255])'));
  await state(printed);
  assert.strictEqual(host.posted.length, 2);
  assert.strictEqual(typeof host.posted[0], 'string');
  assert.deepEqual(JSON.parse(host.posted[0]), {
    tamsel_call: 1, id: 1, key: KEY, cmd: 'print_raw', kind: 'json',
    body: '{"printer":"receipt","data":[27,64]}',
  });
  assert.deepEqual(JSON.parse(host.posted[1]), {
    tamsel_call: 1, id: 2, key: KEY, cmd: 'print_raw', kind: 'bytes', body: [1, 2, 255],
  });

  // A delivered call waits for its answer, however long the command runs.
  assert.strictEqual(await state(printed), 'pending');
  host.answer({ tamsel_answer: 1, id: 7, status: 200, body: 'null' });  // another call's
  host.answer('{"tamsel_answer":1,"id":1,"status":200,"body":"null"}');  // not an object
  assert.strictEqual(await state(printed), 'pending');
  host.answer({ tamsel_answer: 1, id: 1, status: 200, body: 'null' });
  assert.deepEqual(await state(printed), { ok: null });
  host.answer({ tamsel_answer: 1, id: 2, status: 400, body: '"Printing stopped part way (Windows error 6)"' });
  assert.deepEqual(await state(raw), { err: 'Printing stopped part way (Windows error 6)' });
});

test('a request that is answered never goes to the message channel', async () => {
  const host = fakeWebView();
  const invoke = bridge({
    webview: host.webview,
    fetch: async () => new Response('[{"name":"receipt","is_default":true}]', { status: 200 }),
  });
  assert.deepEqual(await invoke('list_printers'), [{ name: 'receipt', is_default: true }]);
  assert.strictEqual(host.posted.length, 0);
});

test('the Linux module delivers with its own function and answers with (status, text)', async () => {
  const texts = [];
  const answers = [[200, '[]'], [400, '"Command x not allowed by ACL"'], [0, '']];
  const invoke = bridge({
    deliver: (text, answer) => { texts.push(JSON.parse(text)); answer(...answers.shift()); },
  });
  assert.deepEqual(await state(invoke('list_printers')), { ok: [] });
  assert.deepEqual(await state(invoke('x', invoke.make("({a: new Map([['b', 1]])})"))),
                   { err: 'Command x not allowed by ACL' });
  assert.deepEqual(await state(invoke('list_printers')), { err: 'Command list_printers could not be delivered' });
  assert.strictEqual(texts[1].body, '{"a":{"b":1}}');
  assert.strictEqual(texts[1].key, KEY);
});

test('a call that no channel delivers rejects at once with a plain text', async () => {
  assert.deepEqual(await state(bridge()('list_printers')),
                   { err: 'Command list_printers could not be delivered' });
  const refusing = fakeWebView();
  refusing.webview.postMessage = () => { throw new Error('no host'); };
  assert.deepEqual(await state(bridge({ webview: refusing.webview })('print_page')),
                   { err: 'Command print_page could not be delivered' });
  const throwing = bridge({ fetch: () => { throw new TypeError('refused'); } });
  assert.deepEqual(await state(throwing('print_page')),
                   { err: 'Command print_page could not be delivered' });
});
