// The page bridge (core/scripts/global-api.js) on its own, in a bare script context: how it
// falls back to a host's message channel when its request fails, the message text both hosts
// read, and what a call that no channel delivers gets.
import assert from 'node:assert';
import fs from 'node:fs';
import test from 'node:test';
import vm from 'node:vm';

const KEY = '0f1e2d3c4b5a69788796a5b4c3d2e1f0';
// Assembled from its files as the build does (core/config/assemble_script.cmake).
const SCRIPTS = new URL('../../desktop/src/core/scripts/', import.meta.url);
const script = fs
  .readFileSync(new URL('global-api.js', SCRIPTS), 'utf8')
  .replace(/^ *\/\/ @include (.+)\n/gm, (line, path) => fs.readFileSync(new URL(path, SCRIPTS), 'utf8'))
  .replaceAll('__TAMSEL_INVOKE_KEY__', KEY);
const LINUX_ENDPOINT = 'https://tamsel.example/ipc/';
const WEBVIEW2_ENDPOINT = 'http://tamsel.localhost/tamsel-ipc/';

const blocked = () => Promise.reject(new TypeError('Load failed'));

// Timers that run only when the test says so: `fire(ms)` runs the live ones set for `ms`.
function manualTimers() {
  const timers = [];
  return {
    setTimeout: (callback, ms) => timers.push({ callback, ms, live: true }),
    clearTimeout: (handle) => { if (timers[handle - 1]) timers[handle - 1].live = false; },
    fire: (ms) => timers.filter((t) => t.live && t.ms === ms).forEach((t) => {
      t.live = false;
      t.callback();
    }),
  };
}

// A window with only what the bridge uses; its timers run only when the test fires them.
function bridge({ fetch = blocked, webview, deliver, endpoint = LINUX_ENDPOINT } = {}) {
  const timers = manualTimers();
  const window = {
    fetch, Response, Headers, encodeURIComponent, crypto: globalThis.crypto,
    setTimeout: timers.setTimeout, clearTimeout: timers.clearTimeout,
  };
  if (webview) window.chrome = { webview };
  if (deliver) window.__tamselDeliver = deliver;
  window.window = window;
  vm.createContext(window);
  vm.runInContext(script.replaceAll('__TAMSEL_IPC_ENDPOINT__', endpoint), window);
  const invoke = window.Tamsel.core.invoke;
  // Values made in the page's own realm, as a page would pass them.
  invoke.make = (code) => vm.runInContext(code, window);
  invoke.fire = timers.fire;
  return invoke;
}

const RESEND_MS = 10000;
const GIVE_UP_MS = 300000;  // app::kBridgeGivesUpAfter in core/main/work_bounds.hpp
test('the bridge gives up when the program expects it to', () => {
  const header = fs.readFileSync(
    new URL('../../desktop/src/core/main/work_bounds.hpp', import.meta.url), 'utf8');
  assert.match(header, /kBridgeGivesUpAfter\{5\}/);
  assert.match(script, new RegExp('giveUpAfterMs = ' + GIVE_UP_MS + ';'));
});

// A fetch that records each request and leaves it to the test to answer or fail.
function heldFetch() {
  const requests = [];
  const fetch = (url, init) => new Promise((resolve, reject) => {
    requests.push({ url, init, resolve, reject });
  });
  return { fetch, requests };
}

const callIdOf = (request) => request.init.headers['Tamsel-Call-Id'];

// The Linux module's delivery function, holding each message until the test answers it.
function heldDelivery() {
  const posted = [];
  const answers = [];
  const bytes = [];
  return {
    posted,
    bytes,
    deliver: (text, answer, beside) => { posted.push(text); answers.push(answer); bytes.push(beside); },
    answer: (index, status, text) => answers[index](status, text),
  };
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

test('WebView2 gets every call as one message text, and its answer settles the call', async () => {
  const host = fakeWebView();
  const held = heldFetch();
  const invoke = bridge({ webview: host.webview, fetch: held.fetch });
  const printed = invoke('print_raw', invoke.make("({printer: 'receipt', data: new Uint8Array([27, 64])})"));
  const raw = invoke('print_raw', invoke.make('new Uint8Array([1, 2, 255])'));
  await state(printed);
  assert.strictEqual(host.posted.length, 2);
  assert.strictEqual(typeof host.posted[0], 'string');
  const [first, second] = host.posted.map((text) => JSON.parse(text));
  assert.match(first.call, /^[0-9a-f]{32}$/);
  assert.deepEqual(first, {
    tamsel_call: 1, call: first.call, key: KEY, cmd: 'print_raw', kind: 'json',
    body: '{"printer":"receipt"}', bytes_key: 'data', bytes: 'G0A=',
  });
  assert.deepEqual(second, {
    tamsel_call: 1, call: second.call, key: KEY, cmd: 'print_raw', kind: 'bytes', body: 'AQL/',
  });
  assert.notStrictEqual(first.call, second.call);
  // No request to the local address, so none can carry the key past the program.
  assert.strictEqual(held.requests.length, 0);

  // A delivered call waits for its answer, however long the command runs; answers find their
  // call by its identity only.
  assert.strictEqual(await state(printed), 'pending');
  host.answer({ tamsel_answer: 1, call: 'ffffffffffffffffffffffffffffffff', status: 200, body: 'null' });
  host.answer({ tamsel_answer: 1, id: 1, status: 200, body: 'null' });  // a message number
  host.answer(`{"tamsel_answer":1,"call":"${first.call}","status":200,"body":"null"}`);  // text
  assert.strictEqual(await state(printed), 'pending');
  host.answer({ tamsel_answer: 1, call: first.call, status: 200, body: 'null' });
  assert.deepEqual(await state(printed), { ok: null });
  host.answer({ tamsel_answer: 1, call: second.call, status: 400, body: '"Printing stopped part way (Windows error 6)"' });
  assert.deepEqual(await state(raw), { err: 'Printing stopped part way (Windows error 6)' });
});

test('a request that is answered never goes to the message channel', async () => {
  const delivered = [];
  const invoke = bridge({
    deliver: (text) => delivered.push(text),
    fetch: async () => new Response('[{"name":"receipt","is_default":true}]', { status: 200 }),
  });
  assert.deepEqual(await invoke('list_printers'), [{ name: 'receipt', is_default: true }]);
  assert.strictEqual(delivered.length, 0);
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

// The program runs a call once per identity: whatever way the request fails, the message that
// follows carries the identity the request carried, and the call settles once.
test('a request cut off after it left goes again by message under the same identity', async () => {
  const ways = {
    'rejected (window.stop(), a download)': (r) => r.reject(new TypeError('Load failed')),
    'answered with another status': (r) => r.resolve(new Response('', { status: 403 })),
    'body cut off while read': (r) => r.resolve(new Response(
      new ReadableStream({ start: (c) => c.error(new TypeError('aborted')) }), { status: 200 })),
  };
  for (const [way, cut] of Object.entries(ways)) {
    const held = heldFetch();
    const host = heldDelivery();
    const invoke = bridge({ fetch: held.fetch, deliver: host.deliver });
    const bill = invoke('print_raw', invoke.make("({printer: 'receipt', data: [27, 64]})"));
    await state(bill);
    assert.strictEqual(held.requests.length, 1, way);
    const identity = callIdOf(held.requests[0]);
    assert.match(identity, /^[0-9a-f]{32}$/, way);
    cut(held.requests[0]);
    await state(bill);
    await state(bill);
    assert.strictEqual(host.posted.length, 1, way);
    const message = JSON.parse(host.posted[0]);
    assert.strictEqual(message.call, identity, way);
    host.answer(0, 200, 'null');
    assert.deepEqual(await state(bill), { ok: null }, way);
    host.answer(0, 400, '"late"');
    assert.deepEqual(await state(bill), { ok: null }, way);
  }
});

test('a request left pending is joined by a message, and the first answer settles the call', async () => {
  const held = heldFetch();
  const host = heldDelivery();
  const invoke = bridge({ fetch: held.fetch, deliver: host.deliver });
  const listing = invoke('list_printers');
  await state(listing);
  invoke.fire(RESEND_MS);
  assert.strictEqual(host.posted.length, 1);
  const message = JSON.parse(host.posted[0]);
  assert.strictEqual(message.call, callIdOf(held.requests[0]));
  host.answer(0, 200, '[]');
  assert.deepEqual(await state(listing), { ok: [] });
  // The request's own answer, arriving later, changes nothing; nor does a failure.
  held.requests[0].resolve(new Response('"Could not list printers"', { status: 400 }));
  assert.deepEqual(await state(listing), { ok: [] });
  invoke.fire(GIVE_UP_MS);
  assert.deepEqual(await state(listing), { ok: [] });
});

// The request failing while the message that joined it is still on its way: the message may
// yet deliver the call, so the call waits for it. Settling it as not delivered here would have
// the cashier send the bill again while the first one prints.
test('a request that fails after the message joined it leaves the call to the message', async () => {
  const held = heldFetch();
  const host = heldDelivery();
  const invoke = bridge({ fetch: held.fetch, deliver: host.deliver });
  const bill = invoke('print_raw', invoke.make("({printer: 'receipt', data: [27, 64]})"));
  invoke.fire(RESEND_MS);
  assert.strictEqual(host.posted.length, 1);
  held.requests[0].reject(new TypeError('Load failed'));
  assert.strictEqual(await state(bill), 'pending');
  assert.strictEqual(host.posted.length, 1);  // not sent a second time
  host.answer(0, 200, 'null');
  assert.deepEqual(await state(bill), { ok: null });
});

test('every call settles: one that no channel answers is given up with a plain text', async () => {
  const host = fakeWebView();  // takes messages and never answers
  const invoke = bridge({ webview: host.webview });
  const bill = invoke('print_raw', invoke.make("({printer: 'receipt', data: [1]})"));
  invoke.fire(RESEND_MS);
  assert.strictEqual(await state(bill), 'pending');
  invoke.fire(GIVE_UP_MS);
  assert.deepEqual(await state(bill), { err: 'Command print_raw got no answer' });

  // The Linux module refusing the message while the request is still on its way: the request
  // may still answer; once it fails too, the call was not delivered.
  const held2 = heldFetch();
  const refused = bridge({ fetch: held2.fetch, deliver: (text, answer) => answer(0, '') });
  const listing = refused('list_printers');
  refused.fire(RESEND_MS);
  assert.strictEqual(await state(listing), 'pending');
  held2.requests[0].reject(new TypeError('Load failed'));
  assert.deepEqual(await state(listing), { err: 'Command list_printers could not be delivered' });
});

test('identities are fresh for every call', async () => {
  const held = heldFetch();
  const invoke = bridge({ fetch: held.fetch });
  for (let i = 0; i < 200; ++i) invoke('list_printers');
  const identities = new Set(held.requests.map(callIdOf));
  assert.strictEqual(identities.size, 200);
  for (const identity of identities) assert.match(identity, /^[0-9a-f]{32}$/);
});

// A bill's bytes travel as the request's body, the other arguments as JSON beside them; the
// message channel, when needed, still carries the whole arguments as JSON.
test('a byte buffer among the arguments is sent as bytes, not as numbers', async () => {
  const held = heldFetch();
  const host = heldDelivery();
  const invoke = bridge({ fetch: held.fetch, deliver: host.deliver });
  invoke.make('globalThis.bill = new Uint8Array([27, 64, 0, 255])');
  const call = invoke('print_raw', invoke.make('({printer: "receipt", data: globalThis.bill})'));
  invoke('print_raw', invoke.make('({data: new Uint8Array([9, 8]).buffer, printer: "label", copies: 2})'));
  invoke('print_raw', invoke.make('({printer: "r", data: new Uint16Array([1])})'));
  invoke('print_raw', invoke.make('({printer: "r", data: [1, 2], toJSON() { return {printer: "x"}; }})'));
  const [first, second, wide, custom] = held.requests;
  assert.strictEqual(first.init.headers['Content-Type'], 'application/octet-stream');
  assert.strictEqual(first.init.headers['Tamsel-Bytes-Key'], 'data');
  assert.strictEqual(decodeURIComponent(first.init.headers['Tamsel-Arguments']), '{"printer":"receipt"}');
  assert.deepEqual([...first.init.body], [27, 64, 0, 255]);
  assert.strictEqual(decodeURIComponent(second.init.headers['Tamsel-Arguments']),
                     '{"printer":"label","copies":2}');
  assert.deepEqual([...second.init.body], [9, 8]);
  // Wider views and objects with their own JSON form go as JSON, as before.
  assert.strictEqual(wide.init.headers['Tamsel-Bytes-Key'], undefined);
  assert.strictEqual(wide.init.body, '{"printer":"r","data":{"0":1}}');
  assert.strictEqual(custom.init.body, '{"printer":"x"}');

  // The page changing its buffer after the call changes nothing that is sent.
  invoke.make('globalThis.bill[0] = 99');
  assert.strictEqual(first.init.body[0], 27);
  first.reject(new TypeError('Load failed'));
  await state(call);
  // The Linux module takes the bytes as they are, beside the text, which keeps their place empty.
  const message = JSON.parse(host.posted[0]);
  assert.strictEqual(message.body, '{"printer":"receipt"}');
  assert.strictEqual(message.bytes_key, 'data');
  assert.strictEqual(message.bytes, '');
  assert.deepEqual([...host.bytes[0]], [27, 64, 0, 255]);
  assert.strictEqual(message.call, first.init.headers['Tamsel-Call-Id']);

  const raw = invoke('print_raw', invoke.make('new Uint8Array([5, 6, 7])'));
  held.requests[4].reject(new TypeError('Load failed'));
  await state(raw);
  assert.deepEqual(JSON.parse(host.posted[1]), {
    tamsel_call: 1, call: callIdOf(held.requests[4]), key: KEY, cmd: 'print_raw', kind: 'bytes', body: '',
  });
  assert.deepEqual([...host.bytes[1]], [5, 6, 7]);
});

// Whatever a page passes, invoke returns a promise that settles with a text a cashier can read.
test('invoke never throws: unreadable arguments reject with a readable text', async () => {
  const held = heldFetch();
  const invoke = bridge({ fetch: held.fetch, deliver: (text, answer) => answer(0, '') });
  // Transferred away (postMessage to a worker, say): the page's buffer is detached.
  const detach = (buffer) => { structuredClone(buffer, { transfer: [buffer] }); };
  const view = invoke.make('new Uint8Array(4)');
  const buffer = invoke.make('new ArrayBuffer(4)');
  detach(view.buffer);
  detach(buffer);
  const detached = { 'view in args': { printer: 'r', data: view }, 'view whole': view,
                     'buffer in args': { printer: 'r', data: buffer }, 'buffer whole': buffer };
  for (const [name, args] of Object.entries(detached)) {
    let promise;
    assert.doesNotThrow(() => { promise = invoke('print_raw', args); }, name);
    const settled = await state(promise);
    assert.match(settled.err, /^Command print_raw could not be sent: its arguments could not be read \(.+\)$/, name);
  }
  assert.strictEqual(held.requests.length, 0);

  // A name the argument header cannot carry sends the arguments as JSON, which can.
  const surrogate = invoke('print_raw', invoke.make('({printer: "r", "\\ud800": new Uint8Array([1])})'));
  assert.strictEqual(held.requests.length, 1);
  assert.strictEqual(held.requests[0].init.headers['Content-Type'], 'application/json');
  assert.strictEqual(held.requests[0].init.body, '{"printer":"r","\\ud800":[1]}');
  held.requests[0].resolve(new Response('null', { status: 200 }));
  assert.deepEqual(await state(surrogate), { ok: null });

  // A command name no request address can carry still settles, by the message channel.
  let named;
  assert.doesNotThrow(() => { named = invoke('\ud800', {}); });
  assert.deepEqual(await state(named), { err: 'Command \ud800 could not be delivered' });
  const symbol = await state(invoke(Symbol('x')));
  assert.strictEqual(typeof symbol.err, 'string');
});

// A frame of the same origin calls through parent.Tamsel with buffers made in its own realm.
test('byte buffers and Maps from another realm are read as this realm\'s', async () => {
  const held = heldFetch();
  const invoke = bridge({ fetch: held.fetch });
  const frame = vm.createContext({});
  invoke('print_raw', vm.runInContext('({printer: "r", data: new Uint8Array([27, 64])})', frame));
  invoke('print_raw', vm.runInContext('({printer: "r", data: new Uint8Array([5, 6]).buffer})', frame));
  invoke('print_raw', vm.runInContext('new Uint8Array([7])', frame));
  invoke('x', vm.runInContext('({m: new Map([["a", new Uint8Array([1])]])})', frame));
  invoke('x', vm.runInContext('({t: {[Symbol.toStringTag]: "Uint8Array", 0: 1}})', frame));
  const [bill, buffer, raw, map, fake] = held.requests;
  assert.strictEqual(bill.init.headers['Tamsel-Bytes-Key'], 'data');
  assert.strictEqual(decodeURIComponent(bill.init.headers['Tamsel-Arguments']), '{"printer":"r"}');
  assert.deepEqual([...bill.init.body], [27, 64]);
  assert.deepEqual([...buffer.init.body], [5, 6]);
  assert.strictEqual(raw.init.headers['Content-Type'], 'application/octet-stream');
  assert.deepEqual([...raw.init.body], [7]);
  assert.strictEqual(map.init.body, '{"m":{"a":[1]}}');
  // A look-alike is no buffer: it is sent as the object it is.
  assert.strictEqual(fake.init.body, '{"t":{"0":1}}');
});

// The program counts the argument header in its percent-encoded bytes: so does the bridge.
test('the argument header is bounded in the bytes the host counts', async () => {
  const held = heldFetch();
  const invoke = bridge({ fetch: held.fetch });
  invoke('print_raw', { printer: '\u20ac'.repeat(3000), data: new Uint8Array([1]) });
  invoke('print_raw', { printer: 'a'.repeat(8000), data: new Uint8Array([1]) });
  const [wide, narrow] = held.requests;
  assert.strictEqual(wide.init.headers['Tamsel-Arguments'], undefined);
  assert.strictEqual(wide.init.headers['Content-Type'], 'application/json');
  assert.ok(narrow.init.headers['Tamsel-Arguments'].length <= 8192);
  assert.strictEqual(narrow.init.headers['Tamsel-Bytes-Key'], 'data');
});

test('on WebView2, a host that did not take a message and a missing chrome.webview settle at once', async () => {
  const host = fakeWebView();
  const invoke = bridge({ webview: host.webview, endpoint: WEBVIEW2_ENDPOINT });
  const bill = invoke('print_raw', { printer: 'r', data: new Uint8Array([1]) });
  const { call } = JSON.parse(host.posted[0]);
  host.answer({ tamsel_answer: 1, call, status: 0, body: '' });
  assert.deepEqual(await state(bill), { err: 'Command print_raw could not be delivered' });

  const held = heldFetch();
  const without = bridge({ fetch: held.fetch, endpoint: WEBVIEW2_ENDPOINT });
  assert.deepEqual(await state(without('list_printers')), {
    err: 'Command list_printers could not be delivered: this window cannot reach Tamsel ' +
         '(window.chrome.webview is missing)',
  });
  assert.strictEqual(held.requests.length, 0);
});

// Calls of the page before a navigation cannot be settled by answers meant for another page:
// each page's identities are its own.
test('an answer for another page\'s call settles nothing', async () => {
  const before = fakeWebView();
  bridge({ webview: before.webview, endpoint: WEBVIEW2_ENDPOINT })('print_page');
  const former = JSON.parse(before.posted[0]);
  const after = fakeWebView();
  const invoke = bridge({ webview: after.webview, endpoint: WEBVIEW2_ENDPOINT });
  const call = invoke('print_page');
  after.answer({ tamsel_answer: 1, call: former.call, status: 200, body: 'null' });
  after.answer({ tamsel_answer: 1, id: 1, status: 400, body: '"stray"' });
  assert.strictEqual(await state(call), 'pending');
  after.answer({ tamsel_answer: 1, call: JSON.parse(after.posted[0]).call, status: 200, body: 'null' });
  assert.deepEqual(await state(call), { ok: null });
});
