// The page bridge and the global page API, window.Tamsel. Added to the top frame of every page
// before the page's own scripts; the host writes this run's call key in place of
// __TAMSEL_INVOKE_KEY__ and its call address in place of __TAMSEL_IPC_ENDPOINT__.
//
// The call key must never reach page script. Everything the key passes through is built here
// without a prototype, and every function used on it is taken before the page's scripts run, so
// no getter or method a page defines later is ever called with it.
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
  const plainPrototype = Object.prototype;
  const sliceText = String.prototype.slice;
  const arrayFrom = Array.from;
  const createObject = Object.create;
  const defineProperty = Object.defineProperty;
  const freeze = Object.freeze;
  const encodeName = encodeURIComponent;
  const lowerCase = String.prototype.toLowerCase;
  const then = Promise.prototype.then;
  const responseStatus = Object.getOwnPropertyDescriptor(Response.prototype, 'status').get;
  const responseText = Response.prototype.text;
  const Bytes = Uint8Array;
  const Buffer = ArrayBuffer;
  const MapType = Map;
  const PromiseType = Promise;
  const HeadersType = Headers;
  const randomBytes = window.crypto.getRandomValues;
  const randomSource = window.crypto;
  const setTimer = window.setTimeout;
  const clearTimer = window.clearTimeout;
  const hexDigits = '0123456789abcdef';

  // A call that has waited this long for its request's answer is sent by message as well (the
  // program runs it once whichever way it arrives), and one that no way has answered in the
  // longest time the program's commands can take is given up.
  const resendAfterMs = 10000;
  const giveUpAfterMs = 300000;

  // The host's message channel, used only when a request to the call address fails (a page
  // whose Content-Security-Policy does not allow it, say). WebView2 offers chrome.webview; the
  // Linux host puts a delivery function of its own on the window, which it stamps with the
  // calling frame's origin itself.
  const webview = window.chrome && window.chrome.webview;
  const postToHost = webview && webview.postMessage;
  const listenToHost = webview && webview.addEventListener;
  // WebView2's message channel is documented to carry every top document's messages, with the
  // sender's address from the engine; a request to the program's local address depends on what
  // the runtime shows of it (preflights, Origin) and may be seen by a service worker. There the
  // bridge sends by message only, so no request ever carries the key.
  const messagesOnly = !!(postToHost && listenToHost);
  const linuxDeliveryName = '__tamselDeliver';

  // Inside the arguments: byte buffers become arrays of byte values, Maps plain objects.
  function replacer(key, value) {
    if (value instanceof Bytes) return arrayFrom(value);
    if (value instanceof Buffer) return arrayFrom(new Bytes(value));
    if (value instanceof MapType) return fromEntries(value);
    return value;
  }

  // The arguments, taken once: a plain object holding a byte buffer sends the buffer's bytes as
  // the request's body and its other members as JSON beside them, so a bill's bytes are never
  // turned into numbers on the way. A copy, so a page that reuses its buffer after the call
  // cannot change what is printed. Anything else is sent as JSON whole.
  function withAttachedBytes(args) {
    if (args === null || typeof args !== 'object' || isArray(args) || isView(args) ||
        args instanceof Buffer || args instanceof MapType) {
      return null;
    }
    const prototype = prototypeOf(args);
    if (prototype !== plainPrototype && prototype !== null) return null;
    if (typeof args.toJSON === 'function') return null;
    const rest = createObject(null);
    let key = null;
    let bytes = null;
    const keys = ownKeys(args);
    for (let i = 0; i < keys.length; ++i) {
      const value = args[keys[i]];
      if (key === null && (value instanceof Bytes || value instanceof Buffer)) {
        key = keys[i];
        bytes = new Bytes(value instanceof Bytes ? value : new Bytes(value));
      } else {
        rest[keys[i]] = value;
      }
    }
    if (key === null) return null;
    const restJson = stringify(rest, replacer);
    // The other arguments travel in a header: keep them short, else the JSON way is taken.
    if (restJson.length > 8192) return null;
    return { key, bytes, restJson };
  }

  // The JSON text of arguments split by withAttachedBytes, as the message channel carries it.
  function wholeJson(split) {
    const member = stringify(split.key) + ':' + stringify(arrayFrom(split.bytes));
    return split.restJson === '{}' ? '{' + member + '}'
                                   : apply(sliceText, split.restJson, [0, -1]) + ',' + member + '}';
  }

  // A buffer, a buffer view or an array given as the whole arguments travels as raw bytes.
  function rawBytes(args) {
    if (args instanceof Buffer) return new Bytes(args);
    if (isView(args)) return new Bytes(args.buffer, args.byteOffset, args.byteLength);
    if (isArray(args)) return new Bytes(args);
    return null;
  }

  function undelivered(cmd) {
    return 'Command ' + cmd + ' could not be delivered';
  }

  // Every call carries an identity of its own, unguessable and never reused, by which the
  // program runs it once however many ways it is delivered.
  function newCallId() {
    const bytes = new Bytes(16);
    apply(randomBytes, randomSource, [bytes]);
    let id = '';
    for (let i = 0; i < 16; ++i) id += hexDigits[bytes[i] >> 4] + hexDigits[bytes[i] & 15];
    return id;
  }

  // A call settles once: the first answer, from whichever channel, wins.
  function finish(call, settleWith, value) {
    if (call.settled) return;
    call.settled = true;
    apply(clearTimer, window, [call.resendTimer]);
    apply(clearTimer, window, [call.giveUpTimer]);
    if (call.messageId) delete waiting[call.messageId];
    settleWith(value);
  }

  // Settles a call from the answer's status and JSON text: 200 resolves, 400 rejects. Any other
  // status is no answer.
  function settle(call, status, text) {
    if (status !== 200 && status !== 400) return false;
    let value;
    try {
      value = parse(text);
    } catch (_) {
      return false;
    }
    if (status === 200) finish(call, call.resolve, value);
    else finish(call, call.reject, value);
    return true;
  }

  function giveUp(call, text) {
    finish(call, call.reject, text);
  }

  // --- the message channel ---------------------------------------------------------------
  let lastId = 0;
  const waiting = createObject(null);  // id -> call, for WebView2's answers

  if (postToHost && listenToHost) {
    apply(listenToHost, webview, ['message', (event) => {
      const data = event.data;
      if (!data || typeof data !== 'object' || data.tamsel_answer !== 1) return;
      const id = data.id;
      const call = waiting[id];
      if (!call) return;
      delete waiting[id];
      if (!settle(call, data.status, data.body)) call.noAnswer();
    }]);
  }

  // The message text both hosts read. Built from strings only: nothing in it passes through an
  // object a page could reach.
  function messageText(id, call, bytes, json) {
    const body = bytes ? stringify(arrayFrom(bytes)) : stringify(json);
    return '{"tamsel_call":1,"id":' + id + ',"call":"' + call.id + '","key":' +
        stringify(invokeKey) + ',"cmd":' + stringify(call.cmd) + ',"kind":"' +
        (bytes ? 'bytes' : 'json') + '","body":' + body + '}';
  }

  // Sends the call by message, once per call. A message the host does not take answers
  // nothing: the call then settles from its request, or is given up.
  function sendByMessage(call, bytes, json) {
    if (call.settled || call.sentByMessage) return;
    call.sentByMessage = true;
    const id = ++lastId;
    const text = messageText(id, call, bytes, typeof json === 'function' ? json() : json);
    if (postToHost && listenToHost) {
      call.messageId = id;
      waiting[id] = call;
      try {
        apply(postToHost, webview, [text]);
      } catch (_) {
        delete waiting[id];
        call.noAnswer();
      }
      return;
    }
    // The Linux host's function is defined on the window before any script of the page runs,
    // and cannot be replaced.
    const deliver = window[linuxDeliveryName];
    if (typeof deliver !== 'function') {
      call.noAnswer();
      return;
    }
    try {
      apply(deliver, window, [text, (status, answer) => {
        if (!settle(call, status, answer)) call.noAnswer();
      }]);
    } catch (_) {
      call.noAnswer();
    }
  }

  // --- invoke ------------------------------------------------------------------------------
  function invoke(cmd, args = {}, options) {
    // Extra headers from the options, then ours, which replace any of the same name.
    const headers = createObject(null);
    const extra = options && options.headers;
    if (extra) {
      for (const [name, value] of new HeadersType(extra)) {
        const lower = apply(lowerCase, '' + name, []);
        if (lower !== 'content-type' && lower !== 'tamsel-invoke-key') headers[name] = value;
      }
    }
    const bytes = rawBytes(args);
    const split = bytes ? null : withAttachedBytes(args);
    // The message channel's text for split arguments is made only if it is needed.
    const json = bytes || split ? null : stringify(args, replacer);
    const messageJson = split ? () => wholeJson(split) : json;
    const callId = newCallId();
    headers['Content-Type'] = bytes || split ? 'application/octet-stream' : 'application/json';
    headers['Tamsel-Invoke-Key'] = invokeKey;
    headers['Tamsel-Call-Id'] = callId;
    if (split) {
      headers['Tamsel-Bytes-Key'] = encodeName(split.key);
      headers['Tamsel-Arguments'] = encodeName(split.restJson);
    }

    const init = createObject(null);
    init.method = 'POST';
    init.body = bytes ? bytes : split ? split.bytes : json;
    init.headers = headers;
    // The program reads the calling page's address from the Referer.
    init.referrerPolicy = 'no-referrer-when-downgrade';

    return new PromiseType((resolve, reject) => {
      const call = createObject(null);
      call.id = callId;
      call.cmd = '' + cmd;
      call.resolve = resolve;
      call.reject = reject;
      call.settled = false;
      call.messageId = 0;
      call.sentByMessage = false;
      call.requestFailed = false;
      call.messageRefused = false;
      // The host took no message: once the request has failed too, the call was not delivered.
      call.noAnswer = () => {
        call.messageRefused = true;
        if (call.requestFailed) giveUp(call, undelivered(call.cmd));
      };
      // The request failed, perhaps after the program had read it (the page's fetches were
      // cancelled, a download began): the same call goes by message, and the program answers
      // it with the first delivery's answer rather than running it again.
      const requestFailed = () => {
        call.requestFailed = true;
        if (call.messageRefused) giveUp(call, undelivered(call.cmd));
        else sendByMessage(call, bytes, messageJson);
      };
      call.giveUpTimer = apply(setTimer, window, [
        () => giveUp(call, 'Command ' + call.cmd + ' got no answer'), giveUpAfterMs]);
      if (messagesOnly) {
        call.requestFailed = true;  // none is made
        sendByMessage(call, bytes, messageJson);
        return;
      }
      call.resendTimer =
          apply(setTimer, window, [() => sendByMessage(call, bytes, messageJson), resendAfterMs]);
      let request;
      try {
        request = apply(fetch, window, [endpoint + encodeName(cmd), init]);
      } catch (_) {
        requestFailed();
        return;
      }
      apply(then, request, [
        (response) => {
          // 200: the success value; 400: the message text. Nothing else is an answer.
          let status = 0;
          let text;
          try {
            status = apply(responseStatus, response, []);
            if (status === 200 || status === 400) text = apply(responseText, response, []);
          } catch (_) {
            status = 0;
          }
          if (!text) {
            requestFailed();
            return;
          }
          apply(then, text, [
            (body) => {
              if (!settle(call, status, body)) requestFailed();
            },
            requestFailed,
          ]);
        },
        // The page's policy kept the request from leaving, or the program took no request
        // from this page, or it was cut off on its way.
        requestFailed,
      ]);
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
