// Bytes as text, for WebView2's message channel. Part of global-api.js (included there).

  // WebView2's message channel carries text only: a bill's bytes travel there as base64 (the
  // Linux module takes them as they are). The engine makes it natively where it can, else off the
  // page's thread (a Blob read as a data: address).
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
