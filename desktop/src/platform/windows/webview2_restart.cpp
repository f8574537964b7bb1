// Restart: a window's web view made again after its browser process died or its page hung.
#include "platform/windows/webview2_window.hpp"

namespace tamsel::windows {

void WebView2Host::remake_web_view(Window& window, const std::string& address, bool browser_gone) {
  // The browser process took the environment with it; other windows of it make theirs in the
  // new one. A hung page's web view goes alone, and its renderer with it.
  if (browser_gone && environment_.get() == window.environment.get()) environment_.reset();
  window.release();
  window.making_web_view = true;
  Result<void> made = ensure_environment();
  if (made) made = attach_web_view(window, address.empty() ? window.first_address : address);
  window.making_web_view = false;
  if (made) {
    window.fit_web_view();
  } else {
    window.release();
    events_.error("page", "the window's web view could not be started again: " + made.error());
  }
  if (window.close_asked) DestroyWindow(window.hwnd);  // `window` is gone from here on
}

}  // namespace tamsel::windows
