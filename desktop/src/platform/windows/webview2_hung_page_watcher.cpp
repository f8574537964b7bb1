/*
 * Turns repeated unresponsive reports into a verdict, true only once they have continued for the
 * whole bound.
 */
#include "platform/windows/webview2_hung_page_watcher.hpp"

#include "platform/windows/webview2_com.hpp"

namespace tamsel::windows {

bool HungPageWatcher::unresponsive() {
  const ULONGLONG now = GetTickCount64();
  const auto bound = static_cast<ULONGLONG>(bound_.count());
  if (printing_ && printing_()) {
    since_.reset();
    return false;
  }
  // A gap longer than the bound starts a new run: with 30 s, reports at 0, 20, 55 s restart it at
  // 55.
  if (!since_ || now - last_ > bound) {
    since_ = now;
    last_ = now;
    events_.warning("page", "the page's renderer stopped answering");
    return false;
  }
  last_ = now;
  if (now - *since_ < bound) return false;
  since_.reset();
  events_.error("page", "the page did not answer for " + bound_text(bound_) +
                            ": it is opened again in a new web view");
  return true;
}

}  // namespace tamsel::windows
