// The page bridge's reading of a call's arguments, once, into what both transports send: a
// bill's bytes beside the other members' JSON, raw bytes, or JSON whole. Part of global-api.js
// (included there).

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

  function unreadable(cmd, error) {
    const reason = error && typeof error.message === 'string' ? error.message : 'unreadable';
    return 'Command ' + cmd + ' could not be sent: its arguments could not be read (' + reason + ')';
  }
