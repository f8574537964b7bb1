// A page that stops answering: WebKit says so through the web view's is-web-process-responsive
// property. A page that stays unresponsive past a bound (and is not waiting on a print dialog)
// has its web process ended and is loaded again, as after a crash; the support log says so. A
// page that answers again before the bound is left alone.
#pragma once

#include <webkit/webkit.h>

#include <chrono>
#include <vector>

#include "core/log/support_log.hpp"
#include "platform/linux/gobject_ptr.hpp"

namespace tamsel::linux_shell {

inline constexpr std::chrono::milliseconds kHungPageBound = std::chrono::seconds(30);

// Hears of the web view's events from the window's NavigationGuard (navigation_guard.hpp), which
// alone connects to the web view's signals; it connects only to the print operations it is told of.
class HungPageWatcher {
 public:
  // `events` must outlive the watcher, which must not outlive `web_view`.
  HungPageWatcher(WebKitWebView* web_view, log::SupportLog& events,
                  std::chrono::milliseconds bound = kHungPageBound);
  HungPageWatcher(const HungPageWatcher&) = delete;
  HungPageWatcher& operator=(const HungPageWatcher&) = delete;
  ~HungPageWatcher();

  // The web view's is-web-process-responsive property changed.
  void responsiveness_changed();
  // The page opened its print dialog: it waits on the cashier, not hung, until the dialog closes.
  void print_started(WebKitPrintOperation* operation);
  void load_changed(WebKitLoadEvent event);

 private:
  static gboolean on_bound(gpointer self);
  static void on_print_finished(WebKitPrintOperation* operation, gpointer self);
  void stop_waiting();
  void forget_print_dialogs();

  WebKitWebView* web_view_;
  log::SupportLog& events_;
  std::chrono::milliseconds bound_;
  guint timeout_ = 0;
  std::vector<GObjectPtr<WebKitPrintOperation>> print_dialogs_;  // open ones, as far as known
};

}  // namespace tamsel::linux_shell
