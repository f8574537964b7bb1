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
    : web_view_(retain(web_view)), local_pages_(local_pages), events_(events) {}

PageRecovery::~PageRecovery() {
  if (reload_source_ != 0) g_source_remove(reload_source_);
}

void PageRecovery::show_recovery_page(const char* failed_uri, nav::RecoveryReason reason) {
  events_.warning("page", std::string(reason == nav::RecoveryReason::kPageStopped
                                          ? "the page stopped again: recovery page shown for "
                                          : "server out of reach: recovery page shown for ") +
                              log::address_for_log(failed_uri ? failed_uri : ""));
  recovery_shown_ = true;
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

bool PageRecovery::load_failed(const gchar* uri, GError* error) {
  if (stop_next_page_) {
    stop_next_page_ = false;
    show_recovery_page(uri, nav::RecoveryReason::kPageStopped);
    return true;
  }
  // Only the server's own pages, and only a lost connection: an error status is the server's
  // page and was shown as it came.
  if (!is_lost_connection(error) || !is_server_uri(uri)) return false;
  show_recovery_page(uri, nav::RecoveryReason::kServerUnreachable);
  return true;
}

bool PageRecovery::load_failed_with_tls_errors(const gchar* uri) {
  // The certificate stays refused; the page keeps trying until the server is reached safely.
  if (!is_server_uri(uri)) return false;
  show_recovery_page(uri, nav::RecoveryReason::kServerUnreachable);
  return true;
}

void PageRecovery::web_process_terminated(WebKitWebProcessTerminationReason reason) {
  auto& recovery = *this;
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
  recovery.reload_source_ = g_timeout_add(again_at_once ? 0 : kReloadDelayMs, on_reload_due, this);
}

bool PageRecovery::decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  if (!stop_next_page_ || type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return false;
  // The page is not shown again: its load fails here, and load-failed puts the recovery page in.
  webkit_policy_decision_ignore(decision);
  return true;
}

gboolean PageRecovery::on_reload_due(gpointer self) {
  auto& recovery = *static_cast<PageRecovery*>(self);
  recovery.reload_source_ = 0;
  webkit_web_view_reload(recovery.web_view_.get());
  return G_SOURCE_REMOVE;
}

void PageRecovery::load_changed(WebKitLoadEvent event) {
  auto& recovery = *this;
  if (event != WEBKIT_LOAD_COMMITTED) return;
  const char* uri = webkit_web_view_get_uri(recovery.web_view_.get());
  if (!is_server_uri(uri)) return;
  // The recovery page's document bears the failed server address, but it is the program's, not
  // the server's: no certificate came with it. Told by the document itself, so a recovery page
  // whose load another load replaced hides no real return.
  GTlsCertificate* certificate = nullptr;
  GTlsCertificateFlags errors{};
  if (!webkit_web_view_get_tls_info(recovery.web_view_.get(), &certificate, &errors)) return;
  if (!recovery.server_reached_) {
    recovery.server_reached_ = true;
    recovery.events_.info("page", "reached the server: " + log::address_for_log(uri));
  } else if (recovery.recovery_shown_) {
    recovery.events_.info("page", "the server's page is back: " + log::address_for_log(uri));
  }
  recovery.recovery_shown_ = false;
}

}  // namespace tamsel::linux_shell
