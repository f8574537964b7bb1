// The page bridge and the global page API, window.Tamsel. Added to the top frame of every page
// before the page's own scripts; the host writes this run's call key in place of
// __TAMSEL_INVOKE_KEY__ and its call address in place of __TAMSEL_IPC_ENDPOINT__.
//
// The call key must never reach page script. Everything the key passes through is built here
// without a prototype, and every function used on it is taken before the page's scripts run, so
// no getter or method a page defines later is ever called with it.
//
// How a call travels, and when it settles, is written once, in ARCHITECTURE.md ("A command
// call"); the table `delivery` (bridge/delivery.js) is that text as code.
//
// Written in several files, installed as one script: each "// @include" line below is replaced
// by its file at build time (core/config/assemble_script.cmake), inside this one function, so
// every part sees the built-ins taken here before the page's scripts ran.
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

  // @include bridge/arguments.js

  // @include bridge/base64.js

  // @include bridge/delivery.js

  // @include bridge/message_channel.js

  // @include bridge/request_channel.js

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
