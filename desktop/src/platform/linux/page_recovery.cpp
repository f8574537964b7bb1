#include "platform/linux/page_recovery.hpp"

#include <string>

#include "core/url/url.hpp"
#include "platform/linux/local_origin.hpp"

namespace tamsel::linux_shell {

namespace {

// A dead web process's page is reloaded after this pause, so a process that dies on loading
// cannot spin.
constexpr guint kReloadDelayMs = 1000;
// A second death within this time of the first shows the recovery page instead of reloading.
constexpr gint64 kRepeatedDeathUs = gint64{20} * G_USEC_PER_SEC;

bool is_server_uri(const char* uri) {
  const auto address = url::Url::parse(uri ? uri : "");
  return address && nav::is_server_address(*address, kNavigationConstants);
}

}  // namespace

bool is_lost_connection(const GError* error) {
  if (error == nullptr) return false;
  if (error->domain == G_RESOLVER_ERROR || error->domain == G_TLS_ERROR) return true;
  if (error->domain == G_IO_ERROR) {
    switch (error->code) {
      case G_IO_ERROR_CONNECTION_REFUSED:
      case G_IO_ERROR_HOST_UNREACHABLE:
      case G_IO_ERROR_NETWORK_UNREACHABLE:
      case G_IO_ERROR_HOST_NOT_FOUND:
      case G_IO_ERROR_TIMED_OUT:
      case G_IO_ERROR_CONNECTION_CLOSED:  // also G_IO_ERROR_BROKEN_PIPE
      case G_IO_ERROR_NOT_CONNECTED:
      case G_IO_ERROR_PARTIAL_INPUT:
      case G_IO_ERROR_PROXY_FAILED:
        return true;
      default:
        return false;
    }
  }
  return error->domain == WEBKIT_NETWORK_ERROR && error->code == WEBKIT_NETWORK_ERROR_TRANSPORT;
}

PageRecovery::PageRecovery(WebKitWebView* web_view, const LocalPageScheme& local_pages,
                           log::SupportLog& events)
    : web_view_(retain(web_view)), local_pages_(local_pages), events_(events) {
  g_signal_connect(web_view, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(web_view, "load-failed", G_CALLBACK(on_load_failed), this);
  g_signal_connect(web_view, "load-failed-with-tls-errors",
                   G_CALLBACK(on_load_failed_with_tls_errors), this);
  g_signal_connect(web_view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  // Ahead of the host's navigation policy, which answers every decision it is asked.
  g_signal_connect(web_view, "decide-policy", G_CALLBACK(on_decide_policy), this);
}

PageRecovery::~PageRecovery() {
  if (reload_source_ != 0) g_source_remove(reload_source_);
  g_signal_handlers_disconnect_by_data(web_view_.get(), this);
}

void PageRecovery::show_recovery_page(const char* failed_uri, nav::RecoveryReason reason) {
  events_.warning("page", std::string(reason == nav::RecoveryReason::kPageStopped
                                          ? "the page stopped again: recovery page shown for "
                                          : "server out of reach: recovery page shown for ") +
                              log::address_for_log(failed_uri ? failed_uri : ""));
  recovery_shown_ = true;
  recovery_commit_due_ = true;
  const auto failed = url::Url::parse(failed_uri ? failed_uri : "");
  const std::string page_uri = local_page_url(
      nav::recovery_page_path(failed ? &*failed : nullptr, reason, kNavigationConstants));
  const auto page = local_pages_.serve(std::string("/") + std::string(nav::kRecoveryPage));
  if (!page || failed_uri == nullptr) {
    webkit_web_view_load_uri(web_view_.get(), page_uri.c_str());
    return;
  }
  // The document lives on the local origin (its address is the recovery page's), while the
  // history entry stays the failed address: nothing is added to the history.
  webkit_web_view_load_alternate_html(web_view_.get(), page->body.c_str(), failed_uri,
                                      page_uri.c_str());
}

gboolean PageRecovery::on_load_failed(WebKitWebView*, WebKitLoadEvent, const gchar* uri,
                                      GError* error, gpointer self) {
  auto& recovery = *static_cast<PageRecovery*>(self);
  if (recovery.stop_next_page_) {
    recovery.stop_next_page_ = false;
    recovery.show_recovery_page(uri, nav::RecoveryReason::kPageStopped);
    return TRUE;
  }
  // Only the server's own pages, and only a lost connection: an error status is the server's
  // page and was shown as it came.
  if (!is_lost_connection(error) || !is_server_uri(uri)) return FALSE;
  recovery.show_recovery_page(uri, nav::RecoveryReason::kServerUnreachable);
  return TRUE;
}

gboolean PageRecovery::on_load_failed_with_tls_errors(WebKitWebView*, const gchar* uri,
                                                      GTlsCertificate*, GTlsCertificateFlags,
                                                      gpointer self) {
  // The certificate stays refused; the page keeps trying until the server is reached safely.
  if (!is_server_uri(uri)) return FALSE;
  static_cast<PageRecovery*>(self)->show_recovery_page(uri,
                                                       nav::RecoveryReason::kServerUnreachable);
  return TRUE;
}

void PageRecovery::on_web_process_terminated(WebKitWebView*,
                                             WebKitWebProcessTerminationReason reason,
                                             gpointer self) {
  auto& recovery = *static_cast<PageRecovery*>(self);
  // An ending the program asked for is not a failure.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  recovery.events_.error("page", reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                                     ? "the web process passed its memory limit and was ended"
                                     : "the web process crashed");
  const gint64 now = g_get_monotonic_time();
  const bool again_at_once =
      recovery.last_termination_us_ >= 0 && now - recovery.last_termination_us_ < kRepeatedDeathUs;
  recovery.last_termination_us_ = now;
  if (recovery.reload_source_ != 0) {
    g_source_remove(recovery.reload_source_);
    recovery.reload_source_ = 0;
  }
  // Either way through a reload: a recovery page put in place of a failing load keeps the
  // history as it was, where a load of its own would add an entry.
  recovery.stop_next_page_ = again_at_once;
  recovery.reload_source_ = g_timeout_add(again_at_once ? 0 : kReloadDelayMs, on_reload_due, self);
}

gboolean PageRecovery::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                        WebKitPolicyDecisionType type, gpointer self) {
  auto& recovery = *static_cast<PageRecovery*>(self);
  if (!recovery.stop_next_page_ || type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  // The page is not shown again: its load fails here, and load-failed puts the recovery page in.
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

gboolean PageRecovery::on_reload_due(gpointer self) {
  auto& recovery = *static_cast<PageRecovery*>(self);
  recovery.reload_source_ = 0;
  webkit_web_view_reload(recovery.web_view_.get());
  return G_SOURCE_REMOVE;
}

void PageRecovery::on_load_changed(WebKitWebView* web_view, WebKitLoadEvent event, gpointer self) {
  auto& recovery = *static_cast<PageRecovery*>(self);
  if (event != WEBKIT_LOAD_COMMITTED) return;
  // The recovery page's document bears the failed server address: it is not the server's.
  if (recovery.recovery_commit_due_) {
    recovery.recovery_commit_due_ = false;
    return;
  }
  const char* uri = webkit_web_view_get_uri(web_view);
  if (!is_server_uri(uri)) return;
  if (!recovery.server_reached_) {
    recovery.server_reached_ = true;
    recovery.events_.info("page", "reached the server: " + log::address_for_log(uri));
  } else if (recovery.recovery_shown_) {
    recovery.events_.info("page", "the server's page is back: " + log::address_for_log(uri));
  }
  recovery.recovery_shown_ = false;
}

}  // namespace tamsel::linux_shell
