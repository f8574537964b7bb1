// The request transport: a POST to the program's call address. Part of global-api.js (included
// there).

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
