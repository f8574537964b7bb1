// The message transport: the host's message channel (WebView2's chrome.webview, or the Linux
// module's delivery function). Part of global-api.js (included there).

  // The Linux module takes a call's bytes as they are, beside the text; WebView2's channel carries
  // text only, and there they travel in it as base64.
  const bytesBeside = !messagesOnly && !!linuxDeliver;

  // The message text both hosts read (see core/ipc/message_call.hpp), handed to `done` with the
  // bytes that go beside it (or null). Built from strings only: nothing in it passes through an
  // object a page could reach.
  function makeMessage(call, done) {
    const head = '{"tamsel_call":1,"call":"' + call.id + '","key":' + stringify(invokeKey) +
                 ',"cmd":' + stringify(call.cmd);
    const payload = call.payload;
    const bytes = payload.raw || (payload.split && payload.split.bytes);
    const withBytes = (text) => {
      if (payload.raw) return head + ',"kind":"bytes","body":"' + text + '"}';
      const split = payload.split;
      return head + ',"kind":"json","body":' + stringify(split.restJson) +
             ',"bytes_key":' + stringify(split.key) + ',"bytes":"' + text + '"}';
    };
    if (bytes && bytesBeside) {
      done(withBytes(''), bytes);
    } else if (bytes) {
      base64Of(bytes, (text) => done(text === null ? null : withBytes(text), null));
    } else {
      const json = payload.json === undefined ? '' : payload.json;
      done(head + ',"kind":"json","body":' + stringify(json) + '}', null);
    }
  }

  // WebView2's answers, each finding its call by the call's identity.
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
    makeMessage(call, (text, bytes) => {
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
        const answer = (status, body) => answered(call, status, body, 'messageRefused');
        apply(linuxDeliver, window, bytes ? [text, answer, bytes] : [text, answer]);
      } catch (_) {
        report(call, 'messageRefused');
      }
    });
  }
