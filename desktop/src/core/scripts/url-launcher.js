// The URL launcher's part of the global page API: window.Tamsel.opener, and the link-click
// interceptor that cancels new-window clicks on web, mail and telephone links and hands them to
// the launcher's open-URL command instead.
(function () {
  'use strict';
  if (!window.Tamsel) return;
  const invoke = window.Tamsel.core.invoke;

  const opener = Object.freeze({
    openUrl: (url, openWith) => invoke('plugin:opener|open_url', { url, with: openWith }),
    openPath: (path, openWith) => invoke('plugin:opener|open_path', { path, with: openWith }),
    revealItemInDir: (paths) => invoke('plugin:opener|reveal_item_in_dir', { paths }),
  });
  Object.defineProperty(window.Tamsel, 'opener', {
    value: opener,
    enumerable: true,
    writable: false,
    configurable: false,
  });

  function linkTarget(anchor) {
    if (anchor.hasAttribute('target')) return anchor.getAttribute('target');
    const base = anchor.ownerDocument.querySelector('base[target]');
    return base ? base.getAttribute('target') : null;
  }

  function linkAddress(anchor) {
    const href = anchor.href;
    if (typeof href === 'string') return href;
    // SVG links carry an animated string relative to the document.
    if (href && typeof href.baseVal === 'string' && href.baseVal !== '') {
      try {
        return new URL(href.baseVal, anchor.ownerDocument.baseURI).href;
      } catch (_) {
        return '';
      }
    }
    return '';
  }

  const handedSchemes = ['http:', 'https:', 'mailto:', 'tel:'];

  window.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const anchor = event
      .composedPath()
      .find((node) => typeof node.nodeName === 'string' && node.nodeName.toUpperCase() === 'A');
    if (!anchor) return;
    const address = linkAddress(anchor);
    if (address === '') return;
    if (linkTarget(anchor) !== '_blank' && !event.ctrlKey && !event.shiftKey) return;
    let url;
    try {
      url = new URL(address);
    } catch (_) {
      return;
    }
    if (!handedSchemes.includes(url.protocol)) return;
    event.preventDefault();
    // Not awaited; the program refuses the command, and that refusal is not looked at.
    invoke('plugin:opener|open_url', { url: address });
  });
})();
