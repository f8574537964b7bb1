// The page bridge and the global page API, window.Tamsel. Added to the top frame of every page
// before the page's own scripts; the host writes this run's call key in place of
// __TAMSEL_INVOKE_KEY__ and its call address in place of __TAMSEL_IPC_ENDPOINT__.
//
// The call key must never reach page script. Everything the key passes through is built here
// without a prototype, and every function used on it is taken before the page's scripts run, so
// no getter or method a page defines later is ever called with it.
//
// How a call travels, and when it settles, is written once, in ARCHITECTURE.md ("A command
// call"); the table `delivery` below is that text as code.
(function () {
  'use strict';
  if (window.Tamsel) return;

  const invokeKey = '__TAMSEL_INVOKE_KEY__';
  const endpoint = '__TAMSEL_IPC_ENDPOINT__';
  const apply = Reflect.apply;
  const fetch = window.fetch;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const isView = ArrayBuffer.isView;
  const isArray = Array.isArray;
  const fromEntries = Object.fromEntries;
  const ownKeys = Object.keys;
  const prototypeOf = Object.getPrototypeOf;
  const describe = Object.getOwnPropertyDescriptor;
  const objectTag = Object.prototype.toString;
  const sliceText = String.prototype.slice;
  const textIndexOf = String.prototype.indexOf;
  const startsWith = String.prototype.startsWith;
  const fromCharCode = String.fromCharCode;
  const arrayFrom = Array.from;
  const createObject = Object.create;
  const defineProperty = Object.defineProperty;
  const freeze = Object.freeze;
  const encodeName = encodeURIComponent;
  const lowerCase = String.prototype.toLowerCase;
  const then = Promise.prototype.then;
  const responseStatus = describe(Response.prototype, 'status').get;
  const responseText = Response.prototype.text;
  const Bytes = Uint8Array;
  const PromiseType = Promise;
  const HeadersType = Headers;
  // Getters that read an internal slot: they tell a buffer, a typed array or a Map from any
  // same-origin realm (a frame's) apart from everything else, which `instanceof` cannot.
  const typedArrayName = describe(prototypeOf(Uint8Array.prototype), Symbol.toStringTag).get;
  const bufferLength = describe(ArrayBuffer.prototype, 'byteLength').get;
  const mapSize = describe(Map.prototype, 'size').get;
  const randomBytes = window.crypto.getRandomValues;
  const randomSource = window.crypto;
  const setTimer = window.setTimeout;
  const clearTimer = window.clearTimeout;
  const BlobType = window.Blob;
  const Reader = window.FileReader;
  const readAsDataUrl = Reader && Reader.prototype.readAsDataURL;
  const readerResult = Reader && describe(Reader.prototype, 'result').get;
  const listen = window.EventTarget && EventTarget.prototype.addEventListener;
  const toBase64 = Bytes.prototype.toBase64;
  const binaryToBase64 = window.btoa;
  const hexDigits = '0123456789abcdef';

  // A call that has waited this long for its request's answer is sent by message as well (the
  // program runs it once whichever way it arrives), and one that no way has answered in the
  // longest time the program's commands can take is given up. The program answers every bill
  // well within it: a bill that cannot start in time is refused as not printed.
  const resendAfterMs = 10000;
  const giveUpAfterMs = 300000;
  // The program's cap on a call's arguments. Larger ones never go by request: the program
  // would hold their body before refusing it; the message channel refuses them uncopied.
  const maxArgumentBytes = 16 * 1024 * 1024;

  // The host's message channel. WebView2 offers chrome.webview; the Linux host puts a delivery
  // function of its own on the window, which it stamps with the calling frame's origin itself.
  const webview = window.chrome && window.chrome.webview;
  const postToHost = webview && webview.postMessage;
  const listenToHost = webview && webview.addEventListener;
  // WebView2's message channel is documented to carry every top document's messages, with the
  // sender's address from the engine; a request to the program's local address depends on what
  // the runtime shows of it (preflights, Origin) and may be seen by a service worker. There the
  // bridge sends by message only, so no request ever carries the key.
  const messagesOnly = !!(postToHost && listenToHost);
  // The WebView2 host's call address: without chrome.webview the page cannot reach the program
  // there (the runtime's policy or a fault removed it), and no request is tried.
  const onWebView2 = apply(startsWith, endpoint, ['http://tamsel.localhost/']);
  // The Linux host's module defines these on the window before any script of the page runs, and
  // they cannot be replaced; taken now, so that no function a page defines later (where the
  // module is missing) is ever handed the key. __tamselExpect announces each request the bridge
  // makes: the module lets no other request to the call address leave the page's process.
  const linuxDeliver = typeof window.__tamselDeliver === 'function' ? window.__tamselDeliver : null;
  const linuxExpect = typeof window.__tamselExpect === 'function' ? window.__tamselExpect : null;

  const tryRead = (getter, value) => {
    try {
      return apply(getter, value, []);
    } catch (_) {
      return undefined;
    }
  };
  const isBuffer = (value) => typeof tryRead(bufferLength, value) === 'number';
  const isBytes = (value) => tryRead(typedArrayName, value) === 'Uint8Array';
  const isMap = (value) => typeof tryRead(mapSize, value) === 'number';

  // Once the engine reports that this page's policy kept a request to the call address in, later
  // calls go by message at once rather than try a request that cannot leave. Only the engine's
  // own events count: a page's made-up ones are not trusted.
  let requestsBlocked = false;
  const ViolationEvent = window.SecurityPolicyViolationEvent;
  const blockedAddress = ViolationEvent && describe(ViolationEvent.prototype, 'blockedURI').get;
  if (blockedAddress && listen) {
    apply(listen, window, ['securitypolicyviolation', (event) => {
      if (event.isTrusted !== true) return;
      const address = tryRead(blockedAddress, event);
      if (typeof address === 'string' && apply(startsWith, address, [endpoint])) {
        requestsBlocked = true;
      }
    }, true]);
  }

  // A copy of a Uint8Array's or ArrayBuffer's bytes, made now, so a page that reuses its buffer
  // after the call cannot change what is sent. Throws on a detached buffer.
  function copyBytes(value) {
    if (isBytes(value)) return new Bytes(value);
    return new Bytes(new Bytes(value));
  }

  // Inside the arguments: byte buffers become arrays of byte values, Maps plain objects.
  function replacer(key, value) {
    if (value !== null && typeof value === 'object') {
      if (isBytes(value) || isBuffer(value)) return arrayFrom(copyBytes(value));
      if (isMap(value)) return fromEntries(value);
    }
    return value;
  }

  // A plain object: made by an object literal in this or another same-origin realm.
  function isPlainObject(value) {
    if (value === null || typeof value !== 'object' || isArray(value) || isView(value) ||
        isBuffer(value) || isMap(value) || apply(objectTag, value, []) !== '[object Object]') {
      return false;
    }
    const prototype = prototypeOf(value);
    return prototype === null || prototypeOf(prototype) === null;
  }

  // The arguments, taken once: a plain object holding a byte buffer sends the buffer's bytes
  // beside its other members' JSON, so a bill's bytes are never turned into numbers on the way.
  // Anything else is sent as JSON whole.
  function withAttachedBytes(args) {
    if (!isPlainObject(args) || typeof args.toJSON === 'function') return null;
    const rest = createObject(null);
    let key = null;
    let bytes = null;
    const keys = ownKeys(args);
    for (let i = 0; i < keys.length; ++i) {
      const value = args[keys[i]];
      if (key === null && (isBytes(value) || isBuffer(value))) {
        key = keys[i];
        bytes = copyBytes(value);
      } else {
        rest[keys[i]] = value;
      }
    }
    if (key === null) return null;
    const restJson = stringify(rest, replacer);
    // The other arguments travel in a header, percent-encoded, counted as the host counts it:
    // long ones, and names the header cannot carry (a lone surrogate), take the JSON way.
    let keyHeader;
    let restHeader;
    try {
      keyHeader = encodeName(key);
      restHeader = encodeName(restJson);
    } catch (_) {
      return null;
    }
    if (restHeader.length > 8192 || keyHeader.length > 1024) return null;
    return { key, bytes, restJson, keyHeader, restHeader };
  }

  // A buffer, a buffer view or an array given as the whole arguments travels as raw bytes.
  function rawBytes(args) {
    if (isBuffer(args)) return new Bytes(new Bytes(args));
    if (isView(args)) {
      return new Bytes(new Bytes(args.buffer, args.byteOffset, args.byteLength));
    }
    if (isArray(args)) return new Bytes(args);
    return null;
  }

  // --- bytes as text, for the message channel -----------------------------------------------
  // The message channel carries text only: a bill's bytes travel as base64. The engine makes it
  // off the page's thread where it can (a Blob read as a data: address), else natively.
  const base64Digits = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';

  function base64Now(bytes) {
    if (toBase64) return apply(toBase64, bytes, []);
    if (binaryToBase64) {
      let binary = '';
      for (let i = 0; i < bytes.length; i += 8192) {
        binary += apply(fromCharCode, null, arrayFrom(new Bytes(bytes.buffer, i,
                                                                 bytes.length - i < 8192 ? bytes.length - i : 8192)));
      }
      return apply(binaryToBase64, window, [binary]);
    }
    let text = '';
    let i = 0;
    for (; i + 2 < bytes.length; i += 3) {
      const n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
      text += base64Digits[n >> 18] + base64Digits[(n >> 12) & 63] + base64Digits[(n >> 6) & 63] +
              base64Digits[n & 63];
    }
    if (i < bytes.length) {
      const n = (bytes[i] << 16) | (i + 1 < bytes.length ? bytes[i + 1] << 8 : 0);
      text += base64Digits[n >> 18] + base64Digits[(n >> 12) & 63] +
              (i + 1 < bytes.length ? base64Digits[(n >> 6) & 63] : '=') + '=';
    }
    return text;
  }

  // Calls `done(text)` with the bytes' base64 text, or `done(null)` when it cannot be made. The
  // engine's own encoder is one native pass over the bytes (about a millisecond for a 1 MB bill
  // here); a FileReader's data: address, where that is missing, is made by the engine too, after
  // the bytes' round trip through its blob store.
  function base64Of(bytes, done) {
    if (BlobType && Reader && readAsDataUrl && readerResult && listen && bytes.length >= 65536 && !toBase64) {
      try {
        const reader = new Reader();
        const finished = () => {
          const url = tryRead(readerResult, reader);
          const comma = typeof url === 'string' ? apply(textIndexOf, url, [',']) : -1;
          done(comma < 0 ? null : apply(sliceText, url, [comma + 1]));
        };
        apply(listen, reader, ['loadend', finished]);
        apply(readAsDataUrl, reader, [new BlobType([bytes])]);
        return;
      } catch (_) {
        // made below instead
      }
    }
    let text = null;
    try {
      text = base64Now(bytes);
    } catch (_) {
      text = null;
    }
    done(text);
  }

  // The message text both hosts read (see core/ipc/message_call.hpp), handed to `done`. Built
  // from strings only: nothing in it passes through an object a page could reach.
  function makeMessage(call, done) {
    const head = '{"tamsel_call":1,"call":"' + call.id + '","key":' + stringify(invokeKey) +
                 ',"cmd":' + stringify(call.cmd);
    const payload = call.payload;
    if (payload.raw) {
      base64Of(payload.raw, (text) => done(text === null ? null
                                                          : head + ',"kind":"bytes","body":"' + text + '"}'));
    } else if (payload.split) {
      const split = payload.split;
      base64Of(split.bytes, (text) => done(text === null ? null
                                                          : head + ',"kind":"json","body":' + stringify(split.restJson) +
                                                            ',"bytes_key":' + stringify(split.key) + ',"bytes":"' + text + '"}'));
    } else {
      const json = payload.json === undefined ? '' : payload.json;
      done(head + ',"kind":"json","body":' + stringify(json) + '}');
    }
  }

  // --- one call's delivery --------------------------------------------------------------------
  // One call's delivery: its state, and the events that move it (the transports report them;
  // nothing else changes a call's state), as ARCHITECTURE.md's delivery rules give them. An
  // answer (200 or 400) and the give-up timer settle a call in every state; an event a state
  // does not list changes nothing. `send` starts the message; `undelivered` settles the call as
  // not delivered.
  const delivery = {
    requesting: { requestFailed: ['messaging', 'send'], resendDue: ['both', 'send'] },
    both: { requestFailed: ['messaging'], messageRefused: ['requestOnly'] },
    messaging: { messageRefused: ['settled', 'undelivered'] },
    requestOnly: { requestFailed: ['settled', 'undelivered'] },
    settled: {},
  };

  const waiting = createObject(null);  // call identity -> call, for WebView2's answers

  function undelivered(cmd) {
    return 'Command ' + cmd + ' could not be delivered';
  }

  function settleCall(call, settleWith, value) {
    call.state = 'settled';
    apply(clearTimer, window, [call.resendTimer]);
    apply(clearTimer, window, [call.giveUpTimer]);
    delete waiting[call.id];
    settleWith(value);
  }

  function report(call, event) {
    const step = delivery[call.state][event];
    if (!step) return;
    call.state = step[0];
    if (step[1] === 'send') sendByMessage(call);
    else if (step[1] === 'undelivered') settleCall(call, call.reject, undelivered(call.cmd));
  }

  // An answer from either transport: 200 resolves, 400 rejects, both with the JSON text's value.
  // Anything else is the transport's failure, reported as `otherwise`.
  function answered(call, status, text, otherwise) {
    if (call.state === 'settled') return;
    if (status === 200 || status === 400) {
      let value;
      try {
        value = parse(text);
      } catch (_) {
        report(call, otherwise);
        return;
      }
      settleCall(call, status === 200 ? call.resolve : call.reject, value);
      return;
    }
    report(call, otherwise);
  }

  // --- the message channel -------------------------------------------------------------------
  if (messagesOnly) {
    apply(listenToHost, webview, ['message', (event) => {
      const data = event.data;
      if (!data || typeof data !== 'object' || data.tamsel_answer !== 1) return;
      const call = typeof data.call === 'string' ? waiting[data.call] : undefined;
      if (!call) return;
      answered(call, data.status, data.body, 'messageRefused');
    }]);
  }

  // Sends the call by message, once. The text may be made asynchronously; a call settled by then
  // sends nothing.
  function sendByMessage(call) {
    makeMessage(call, (text) => {
      if (call.state === 'settled') return;
      if (text === null) return report(call, 'messageRefused');
      if (messagesOnly) {
        waiting[call.id] = call;
        try {
          apply(postToHost, webview, [text]);
        } catch (_) {
          report(call, 'messageRefused');
        }
        return;
      }
      if (!linuxDeliver) return report(call, 'messageRefused');
      try {
        apply(linuxDeliver, window, [text, (status, answer) => answered(call, status, answer, 'messageRefused')]);
      } catch (_) {
        report(call, 'messageRefused');
      }
    });
  }

  // Every call carries an identity of its own, unguessable and never reused, by which the
  // program runs it once however many ways it is delivered, and by which its answer finds it.
  function newCallId() {
    const bytes = new Bytes(16);
    apply(randomBytes, randomSource, [bytes]);
    let id = '';
    for (let i = 0; i < 16; ++i) id += hexDigits[bytes[i] >> 4] + hexDigits[bytes[i] & 15];
    return id;
  }

  // The arguments read once, into what both transports send. Throws on what cannot be read.
  function payloadOf(args) {
    const payload = createObject(null);
    payload.raw = rawBytes(args);
    payload.split = payload.raw ? null : withAttachedBytes(args);
    payload.json = payload.raw || payload.split ? null : stringify(args, replacer);
    const size = payload.raw ? payload.raw.length
               : payload.split ? payload.split.bytes.length + payload.split.restJson.length
               : typeof payload.json === 'string' ? payload.json.length : 0;
    payload.overCap = size > maxArgumentBytes;
    return payload;
  }

  function requestOf(call, options) {
    // Extra headers from the options, then ours, which replace any of the same name.
    const headers = createObject(null);
    const extra = options && options.headers;
    if (extra) {
      for (const [name, value] of new HeadersType(extra)) {
        const lower = apply(lowerCase, '' + name, []);
        if (lower !== 'content-type' && lower !== 'tamsel-invoke-key') headers[name] = value;
      }
    }
    const payload = call.payload;
    headers['Content-Type'] = payload.json === null ? 'application/octet-stream' : 'application/json';
    headers['Tamsel-Invoke-Key'] = invokeKey;
    headers['Tamsel-Call-Id'] = call.id;
    if (payload.split) {
      headers['Tamsel-Bytes-Key'] = payload.split.keyHeader;
      headers['Tamsel-Arguments'] = payload.split.restHeader;
    }
    const init = createObject(null);
    init.method = 'POST';
    init.body = payload.raw || (payload.split && payload.split.bytes) || payload.json;
    init.headers = headers;
    // The program reads the calling page's address from the Referer.
    init.referrerPolicy = 'no-referrer-when-downgrade';
    return init;
  }

  // The request transport: reports an answer, or requestFailed (the page's policy kept it from
  // leaving, the program took no request from this page, or it was cut off on its way).
  function sendByRequest(call, init) {
    const failed = () => report(call, 'requestFailed');
    let request;
    try {
      // The identity makes the address the call's own, for the module's announcement.
      const address = endpoint + encodeName(call.cmd) + '?call=' + call.id;
      if (linuxExpect) apply(linuxExpect, window, [invokeKey, address]);
      request = apply(fetch, window, [address, init]);
    } catch (_) {
      return failed();
    }
    apply(then, request, [
      (response) => {
        let status = 0;
        let text;
        try {
          status = apply(responseStatus, response, []);
          if (status === 200 || status === 400) text = apply(responseText, response, []);
        } catch (_) {
          status = 0;
        }
        if (!text) return failed();
        apply(then, text, [(body) => answered(call, status, body, 'requestFailed'), failed]);
      },
      failed,
    ]);
  }

  function unreadable(cmd, error) {
    const reason = error && typeof error.message === 'string' ? error.message : 'unreadable';
    return 'Command ' + cmd + ' could not be sent: its arguments could not be read (' + reason + ')';
  }

  // --- invoke --------------------------------------------------------------------------------
  // Never throws: whatever the page passes, the promise settles.
  function invoke(cmd, args = {}, options) {
    return new PromiseType((resolve, reject) => {
      const call = createObject(null);
      call.cmd = '';
      try {
        call.cmd = '' + cmd;
      } catch (_) {
        return reject('Command could not be sent: its name is not text');
      }
      call.id = newCallId();
      call.resolve = resolve;
      call.reject = reject;
      call.state = 'requesting';
      let init = null;
      try {
        call.payload = payloadOf(args);
        if (!messagesOnly && !onWebView2) init = requestOf(call, options);
      } catch (error) {
        return reject(unreadable(call.cmd, error));
      }
      if (onWebView2 && !messagesOnly) {
        return reject(undelivered(call.cmd) +
                      ': this window cannot reach Tamsel (window.chrome.webview is missing)');
      }
      call.giveUpTimer = apply(setTimer, window, [() => {
        if (call.state !== 'settled') {
          settleCall(call, call.reject, 'Command ' + call.cmd + ' got no answer');
        }
      }, giveUpAfterMs]);
      if (messagesOnly || requestsBlocked || call.payload.overCap) {
        call.state = 'messaging';
        sendByMessage(call);
        return;
      }
      call.resendTimer = apply(setTimer, window, [() => report(call, 'resendDue'), resendAfterMs]);
      sendByRequest(call, init);
    });
  }

  // Read-only members; the object stays open for the URL launcher's addition.
  const api = {};
  const readOnly = (value) => {
    const descriptor = createObject(null);
    descriptor.value = value;
    descriptor.enumerable = true;
    descriptor.writable = false;
    descriptor.configurable = false;
    return descriptor;
  };
  defineProperty(api, 'core', readOnly(freeze({ invoke })));
  defineProperty(window, 'Tamsel', readOnly(api));
})();
