#include "platform/windows/webview2_page_recovery.hpp"

#include "core/navigation/navigation_policy.hpp"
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
// The runtime offers the download right after it reported the navigation aborted; an aborted
// navigation without one by then was a lost connection.
constexpr UINT kDownloadWaitMs = 3000;
// Whether the page has the message channel: the bridge needs it on this runtime.
constexpr wchar_t kMessageChannelQuestion[] = L"!!(window.chrome && window.chrome.webview)";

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
                           log::SupportLog& events, bool certificate_verdicts)
    : web_view_(std::move(web_view)),
      window_(window),
      failures_(failures),
      events_(events),
      certificate_verdicts_(certificate_verdicts) {}

void PageRecovery::navigation_starting(ICoreWebView2NavigationStartingEventArgs* args) {
  CoTaskText uri;
  args->get_NavigationId(&navigation_id_);
  navigation_uri_ = SUCCEEDED(args->get_Uri(uri.put())) ? uri.utf8() : std::string();
  navigating_ = true;
  download_offered_ = false;
  awaiting_verdict_.reset();
  early_verdict_.reset();
  KillTimer(window_, kCertificateTimerId);
}

bool PageRecovery::source_changed() {
  CoTaskText uri;
  if (FAILED(web_view_->get_Source(uri.put()))) return false;
  shown_uri_ = uri.utf8();
  return true;
}

void PageRecovery::navigation_completed(ICoreWebView2NavigationCompletedEventArgs* args) {
  navigating_ = false;
  log_completed(args);
  on_completed(args);
}

PageRecovery::~PageRecovery() {
  *alive_ = false;
  KillTimer(window_, kTimerId);
  KillTimer(window_, kCertificateTimerId);
  KillTimer(window_, kDownloadTimerId);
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

void PageRecovery::log_completed(ICoreWebView2NavigationCompletedEventArgs* args) {
  BOOL success = FALSE;
  if (FAILED(args->get_IsSuccess(&success))) return;
  if (!success) {
    log_error_status(args);
    return;
  }
  CoTaskText source;
  if (FAILED(web_view_->get_Source(source.put()))) return;
  const auto shown = url::Url::parse(source.utf8());
  if (!shown) return;
  if (shown->href().starts_with(local_page_url(nav::kRecoveryPage))) {
    const bool stopped = shown->search().find("reason=stopped") != std::string::npos;
    events_.warning("page", stopped ? "the page stopped again: recovery page shown"
                                    : "server out of reach: recovery page shown");
    recovery_shown_ = true;
    return;
  }
  if (!nav::is_server_address(*shown, kNavigationConstants)) return;
  if (!server_reached_) {
    server_reached_ = true;
    events_.info("page", "reached the server: " + log::address_for_log(shown->href()));
  } else if (recovery_shown_) {
    events_.info("page", "the server's page is back: " + log::address_for_log(shown->href()));
  }
  recovery_shown_ = false;
  ask_for_message_channel();
}

// A server page answered with an HTTP error is no success (and no network error): the server's
// own error page stays, and the support log says what the server answered.
void PageRecovery::log_error_status(ICoreWebView2NavigationCompletedEventArgs* args) {
  const auto with_status = ComRef<ICoreWebView2NavigationCompletedEventArgs>::retain(args)
                               .query<ICoreWebView2NavigationCompletedEventArgs2>(
                                   IID_ICoreWebView2NavigationCompletedEventArgs2);
  int status = 0;
  if (!with_status || FAILED(with_status->get_HttpStatusCode(&status)) || status < 400) return;
  const auto failed = url::Url::parse(navigation_uri_);
  if (!failed || !nav::is_server_address(*failed, kNavigationConstants)) return;
  if (!server_reached_) {
    server_reached_ = true;
    events_.info("page", "reached the server: " + log::address_for_log(failed->href()));
  }
  events_.warning("page", "the server answered HTTP status " + std::to_string(status) + ": " +
                              log::address_for_log(failed->href()));
}

// The page bridge sends its calls on the message channel when its request fails; a runtime
// whose pages lack window.chrome.webview leaves it no way. IT can act on this only when the
// log says so in words they know.
void PageRecovery::ask_for_message_channel() {
  if (channel_asked_) return;
  channel_asked_ = true;
  auto answered = make_handler<ICoreWebView2ExecuteScriptCompletedHandler, HRESULT, LPCWSTR>(
      IID_ICoreWebView2ExecuteScriptCompletedHandler,
      [this, alive = alive_](HRESULT result, LPCWSTR json) {
        if (!*alive || FAILED(result) || json == nullptr) return S_OK;
        if (std::wstring_view(json) == L"false") {
          events_.error("page",
                        "the server's page has no window.chrome.webview: calls that need the "
                        "message channel fail. Check the Edge policy DeveloperToolsAvailability "
                        "(2 removes it) and the WebView2 runtime's version");
        }
        return S_OK;
      });
  web_view_->ExecuteScript(kMessageChannelQuestion, answered.get());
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
  if (status == COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED && download_offered_) {
    log_download(navigation_uri_);
    return;
  }
  if (status == COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED) {
    // Perhaps a link whose answer is a file: the download is usually offered next.
    awaiting_download_ = navigation_uri_;
    SetTimer(window_, kDownloadTimerId, kDownloadWaitMs, nullptr);
    return;
  }
  show_recovery_page(navigation_uri_, false);
}

void PageRecovery::download_offered(const std::string& uri) {
  if (!awaiting_download_) {
    // Offered before the navigation is reported aborted: the abort is explained already.
    download_offered_ = true;
    return;
  }
  KillTimer(window_, kDownloadTimerId);
  awaiting_download_.reset();
  log_download(uri);
}

void PageRecovery::log_download(const std::string& uri) {
  events_.info("page", "a link's answer was a download: the page stays as it was (" +
                           log::address_for_log(uri) + ")");
}

void PageRecovery::on_download_timer() {
  KillTimer(window_, kDownloadTimerId);
  if (!awaiting_download_) return;
  const std::string failed = std::move(*awaiting_download_);
  awaiting_download_.reset();
  show_recovery_page(failed, false);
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

void PageRecovery::schedule_remake(bool browser_gone) {
  const bool again_at_once = failed_again();
  remake_with_ = Remake{again_at_once ? recovery_page(shown_uri_, true) : shown_uri_, browser_gone};
  KillTimer(window_, kTimerId);
  SetTimer(window_, kTimerId, kReloadDelayMs, nullptr);
}

void PageRecovery::process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  switch (kind) {
    case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
      events_.error("page", "the runtime's browser process ended: a new web view is made");
      break;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
      events_.error("page", "the page's renderer process ended");
      break;
    default:
      events_.warning("page", "a helper process of the runtime ended");
      break;
  }
  if (remake_with_) {
    if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
      remake_with_->browser_gone = true;
    }
    return;
  }
  if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
    // The controller and the web view are closed for good. The window makes new ones after the
    // same pause as a reload, so a runtime that keeps dying cannot spin.
    schedule_remake(true);
    return;
  }
  // Only the top document's renderer takes the page with it. A frame's renderer, the GPU and the
  // utility processes are restarted by the runtime while the page stays; a reload would only
  // lose what staff typed.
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

std::optional<PageRecovery::Remake> PageRecovery::on_timer() {
  KillTimer(window_, kTimerId);
  if (remake_with_) return remake_with_;
  web_view_->Reload();
  return std::nullopt;
}

}  // namespace tamsel::windows
