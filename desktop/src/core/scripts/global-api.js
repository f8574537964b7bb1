// The page bridge and the global page API, window.Tamsel. Added to the top frame of every page
// before the page's own scripts; the platform writes this run's call key in place of
// __TAMSEL_INVOKE_KEY__.
(function () {
  'use strict';
  if (window.Tamsel) return;

  // Taken now, so a page that later replaces these globals cannot see or change the calls.
  const invokeKey = '__TAMSEL_INVOKE_KEY__';
  const fetch = window.fetch.bind(window);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const isView = ArrayBuffer.isView;
  const isArray = Array.isArray;
  const fromEntries = Object.fromEntries;
  const arrayFrom = Array.from;
  const Bytes = Uint8Array;
  const Buffer = ArrayBuffer;
  const MapType = Map;
  const PromiseType = Promise;
  const HeadersType = Headers;
  const createObject = Object.create;
  const endpoint = 'tamsel-ipc://localhost/';

  // Inside the arguments: byte buffers become arrays of byte values, Maps plain objects.
  function replacer(key, value) {
    if (value instanceof Bytes) return arrayFrom(value);
    if (value instanceof Buffer) return arrayFrom(new Bytes(value));
    if (value instanceof MapType) return fromEntries(value);
    return value;
  }

  // A buffer, a buffer view or an array given as the whole arguments travels as raw bytes.
  function rawBytes(args) {
    if (args instanceof Buffer) return new Bytes(args);
    if (isView(args)) return new Bytes(args.buffer, args.byteOffset, args.byteLength);
    if (isArray(args)) return new Bytes(args);
    return null;
  }

  function invoke(cmd, args = {}, options) {
    // Extra headers from the options, then ours, which replace any of the same name. A plain
    // record: no method a page could have replaced ever sees the call key.
    const headers = createObject(null);
    const extra = options && options.headers;
    if (extra) {
      for (const [name, value] of new HeadersType(extra)) {
        const lower = ('' + name).toLowerCase();
        if (lower !== 'content-type' && lower !== 'tamsel-invoke-key') headers[name] = value;
      }
    }
    const bytes = rawBytes(args);
    headers['Content-Type'] = bytes ? 'application/octet-stream' : 'application/json';
    headers['Tamsel-Invoke-Key'] = invokeKey;
    const body = bytes ? bytes : stringify(args, replacer);

    return new PromiseType((resolve, reject) => {
      fetch(endpoint + encodeURIComponent(cmd), {
        method: 'POST',
        body,
        headers,
        // The program reads the calling page's address from the Referer.
        referrerPolicy: 'no-referrer-when-downgrade',
      }).then(
        (response) => {
          // 200: the success value; 400: the message text. Nothing else is an answer.
          if (response.status !== 200 && response.status !== 400) return;
          response.text().then((text) => {
            const value = parse(text);
            if (response.status === 200) resolve(value);
            else reject(value);
          });
        },
        // The request was not answered (a call the program does not take): the promise stays
        // pending, as the call gets no answer.
        () => {});
    });
  }

  // Read-only members; the object stays open for the URL launcher's addition.
  const api = {};
  const readOnly = (value) => ({ value, enumerable: true, writable: false, configurable: false });
  Object.defineProperty(api, 'core', readOnly(Object.freeze({ invoke })));
  Object.defineProperty(window, 'Tamsel', readOnly(api));
})();
