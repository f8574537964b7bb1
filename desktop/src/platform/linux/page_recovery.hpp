// Brings a window's web view back by itself: a server page that fails to load for network
// reasons gives way to the local recovery page (which returns to it once the server answers),
// and a web process that dies has its page reloaded, or the recovery page shown if it dies
// again at once.
#pragma once

#include <webkit/webkit.h>

#include <string>

#include "core/log/support_log.hpp"
#include "core/navigation/recovery_page.hpp"
#include "platform/linux/gobject_ptr.hpp"
#include "platform/linux/local_page_scheme.hpp"

namespace tamsel::linux_shell {

// True for failures of the connection to the server (refused, unreachable, name not resolved,
// timed out, cut, TLS), false for everything else (a cancelled or refused navigation, a
// download taking over the load, an unknown scheme).
bool is_lost_connection(const GError* error);

// Hears of the web view's events from the window's NavigationGuard (navigation_guard.hpp), which
// alone connects to the engine's signals.
class PageRecovery {
 public:
  // `local_pages` serves the recovery page's document; it and `events` (where the first server
  // page, outages, returns and dead web processes are told) must outlive this object.
  PageRecovery(WebKitWebView* web_view, const LocalPageScheme& local_pages,
               log::SupportLog& events);
  PageRecovery(const PageRecovery&) = delete;
  PageRecovery& operator=(const PageRecovery&) = delete;
  ~PageRecovery();

  // A decision: the response of a page that died twice in a row is refused (true), so that its
  // load fails and the recovery page takes its place; false, deciding nothing, otherwise.
  bool decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
  void load_changed(WebKitLoadEvent event);
  // True when the recovery page took the failed load's place (no error page).
  bool load_failed(const gchar* uri, GError* error);
  bool load_failed_with_tls_errors(const gchar* uri);
  void web_process_terminated(WebKitWebProcessTerminationReason reason);

 private:
  // The recovery page in place of `failed_uri`: it takes that address's place in the history,
  // and Reload loads the failed address again.
  void show_recovery_page(const char* failed_uri, nav::RecoveryReason reason);
  static gboolean on_reload_due(gpointer self);

  GObjectPtr<WebKitWebView> web_view_;
  const LocalPageScheme& local_pages_;
  guint reload_source_ = 0;
  gint64 last_termination_us_ = -1;  // monotonic clock
  // The page died twice in a row: its reload is stopped at the response, and the recovery page
  // takes its place there, as for a failed load.
  bool stop_next_page_ = false;

  log::SupportLog& events_;
  bool server_reached_ = false;
  bool recovery_shown_ = false;  // since the server's last page
};

}  // namespace tamsel::linux_shell
