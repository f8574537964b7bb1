#include "platform/windows/webview2_page_recovery.hpp"

#include "core/navigation/recovery_page.hpp"
#include "core/url/url.hpp"
#include "platform/windows/webview2_origin.hpp"

namespace tamsel::windows {

namespace {

// A dead renderer's page is reloaded after this pause, so a page that kills it cannot spin.
constexpr UINT kReloadDelayMs = 1000;
// A second death within this time of the first shows the recovery page instead of reloading.
constexpr ULONGLONG kRepeatedFailureMs = 20'000;
// The runtime raises ServerCertificateErrorDetected right after the failed navigation; a verdict
// that has not come by then never will.
constexpr UINT kVerdictWaitMs = 3000;

}  // namespace

bool is_lost_connection(COREWEBVIEW2_WEB_ERROR_STATUS status) {
  switch (status) {
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_COMMON_NAME_IS_INCORRECT:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_EXPIRED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CLIENT_CERTIFICATE_CONTAINS_ERRORS:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_REVOKED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID:
    case COREWEBVIEW2_WEB_ERROR_STATUS_SERVER_UNREACHABLE:
    case COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT:
    case COREWEBVIEW2_WEB_ERROR_STATUS_ERROR_HTTP_INVALID_SERVER_RESPONSE:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_RESET:
    case COREWEBVIEW2_WEB_ERROR_STATUS_DISCONNECTED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT:
    case COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED:
      return true;
    default:
      return false;
  }
}

bool is_certificate_error(COREWEBVIEW2_WEB_ERROR_STATUS status) {
  switch (status) {
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_COMMON_NAME_IS_INCORRECT:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_EXPIRED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_REVOKED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID:
      return true;
    default:
      return false;
  }
}

PageRecovery::PageRecovery(ComRef<ICoreWebView2> web_view, HWND window, PageFailures& failures,
                           bool certificate_verdicts)
    : web_view_(std::move(web_view)),
      window_(window),
      failures_(failures),
      certificate_verdicts_(certificate_verdicts) {
  auto on_starting = make_handler<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
                                  ICoreWebView2NavigationStartingEventArgs*>(
      IID_ICoreWebView2NavigationStartingEventHandler,
      [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
        CoTaskText uri;
        args->get_NavigationId(&navigation_id_);
        navigation_uri_ = SUCCEEDED(args->get_Uri(uri.put())) ? uri.utf8() : std::string();
        awaiting_verdict_.reset();
        early_verdict_.reset();
        KillTimer(window_, kCertificateTimerId);
        return S_OK;
      });
  web_view_->add_NavigationStarting(on_starting.get(), &starting_token_);

  auto on_source = make_handler<ICoreWebView2SourceChangedEventHandler, ICoreWebView2*,
                                ICoreWebView2SourceChangedEventArgs*>(
      IID_ICoreWebView2SourceChangedEventHandler,
      [this](ICoreWebView2*, ICoreWebView2SourceChangedEventArgs*) {
        CoTaskText uri;
        if (SUCCEEDED(web_view_->get_Source(uri.put()))) shown_uri_ = uri.utf8();
        return S_OK;
      });
  web_view_->add_SourceChanged(on_source.get(), &source_token_);

  auto completed = make_handler<ICoreWebView2NavigationCompletedEventHandler, ICoreWebView2*,
                                ICoreWebView2NavigationCompletedEventArgs*>(
      IID_ICoreWebView2NavigationCompletedEventHandler,
      [this](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) {
        on_completed(args);
        return S_OK;
      });
  web_view_->add_NavigationCompleted(completed.get(), &completed_token_);

  auto failed = make_handler<ICoreWebView2ProcessFailedEventHandler, ICoreWebView2*,
                             ICoreWebView2ProcessFailedEventArgs*>(
      IID_ICoreWebView2ProcessFailedEventHandler,
      [this](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
        on_process_failed(args);
        return S_OK;
      });
  web_view_->add_ProcessFailed(failed.get(), &process_token_);
}

PageRecovery::~PageRecovery() {
  KillTimer(window_, kTimerId);
  KillTimer(window_, kCertificateTimerId);
  web_view_->remove_NavigationStarting(starting_token_);
  web_view_->remove_SourceChanged(source_token_);
  web_view_->remove_NavigationCompleted(completed_token_);
  web_view_->remove_ProcessFailed(process_token_);
}

namespace {

// "https://host:port" of an address; empty when it is none.
std::string origin_of(std::string_view address) {
  const auto parsed = url::Url::parse(address);
  return parsed ? parsed->origin() : std::string();
}

std::string recovery_page(const std::string& failed, bool stopped) {
  const auto address = url::Url::parse(failed);
  return local_page_url(nav::recovery_page_path(
      address ? &*address : nullptr,
      stopped ? nav::RecoveryReason::kPageStopped : nav::RecoveryReason::kServerUnreachable,
      kNavigationConstants));
}

}  // namespace

void PageRecovery::show_recovery_page(const std::string& failed, bool stopped) {
  web_view_->Navigate(to_wide(recovery_page(failed, stopped)).c_str());
}

bool PageRecovery::failed_again() {
  const ULONGLONG now = GetTickCount64();
  const bool again = failures_.any && now - failures_.last_ms < kRepeatedFailureMs;
  failures_ = PageFailures{.any = true, .last_ms = now};
  return again;
}

void PageRecovery::on_completed(ICoreWebView2NavigationCompletedEventArgs* args) {
  BOOL success = TRUE;
  UINT64 id = 0;
  COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
  if (FAILED(args->get_IsSuccess(&success)) || success) return;
  if (FAILED(args->get_WebErrorStatus(&status)) || !is_lost_connection(status)) return;
  args->get_NavigationId(&id);
  if (id != navigation_id_) return;
  // Only the server's own pages: an error status is the server's page, shown as it came.
  const auto failed = url::Url::parse(navigation_uri_);
  if (!failed || !nav::is_server_address(*failed, kNavigationConstants)) return;
  if (is_certificate_error(status) && certificate_verdicts_) {
    if (early_verdict_ && early_verdict_->first == failed->origin()) {
      // Trusted: the runtime goes on with the load.
      if (!early_verdict_->second) show_recovery_page(navigation_uri_, false);
      return;
    }
    await_verdict(navigation_uri_);
    return;
  }
  show_recovery_page(navigation_uri_, false);
}

void PageRecovery::await_verdict(const std::string& failed) {
  awaiting_verdict_ = failed;
  SetTimer(window_, kCertificateTimerId, kVerdictWaitMs, nullptr);
}

void PageRecovery::on_certificate_timer() {
  KillTimer(window_, kCertificateTimerId);
  if (!awaiting_verdict_) return;
  const std::string failed = std::move(*awaiting_verdict_);
  awaiting_verdict_.reset();
  show_recovery_page(failed, false);
}

void PageRecovery::certificate_verdict(const std::string& request_uri, bool trusted) {
  const std::string origin = origin_of(request_uri);
  if (origin.empty()) return;
  if (!awaiting_verdict_) {
    early_verdict_ = std::pair{origin, trusted};
    return;
  }
  if (origin_of(*awaiting_verdict_) != origin) return;
  const std::string failed = std::move(*awaiting_verdict_);
  awaiting_verdict_.reset();
  KillTimer(window_, kCertificateTimerId);
  // Trusted: the runtime goes on with the load; the page is the server's, no recovery.
  if (!trusted) show_recovery_page(failed, false);
}

void PageRecovery::on_process_failed(ICoreWebView2ProcessFailedEventArgs* args) {
  COREWEBVIEW2_PROCESS_FAILED_KIND kind = COREWEBVIEW2_PROCESS_FAILED_KIND_UNKNOWN_PROCESS_EXITED;
  if (remake_with_ || FAILED(args->get_ProcessFailedKind(&kind))) return;
  if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
    // The controller and the web view are closed for good. The window makes new ones after the
    // same pause as a reload, so a runtime that keeps dying cannot spin.
    const bool again_at_once = failed_again();
    remake_with_ = again_at_once ? recovery_page(shown_uri_, true) : shown_uri_;
    KillTimer(window_, kTimerId);
    SetTimer(window_, kTimerId, kReloadDelayMs, nullptr);
    return;
  }
  // Only the top document's renderer takes the page with it. A frame's renderer, the GPU and the
  // utility processes are restarted by the runtime while the page stays; a reload would only
  // lose what staff typed. An unresponsive renderer may still come back.
  if (kind != COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED) return;
  const bool again_at_once = failed_again();
  KillTimer(window_, kTimerId);
  if (!again_at_once) {
    SetTimer(window_, kTimerId, kReloadDelayMs, nullptr);
    return;
  }
  // The page waits for a click rather than loop.
  CoTaskText source;
  web_view_->get_Source(source.put());
  show_recovery_page(source.utf8(), true);
}

std::optional<std::string> PageRecovery::on_timer() {
  KillTimer(window_, kTimerId);
  if (remake_with_) return remake_with_;
  web_view_->Reload();
  return std::nullopt;
}

}  // namespace tamsel::windows
