// Brings a window's web view back by itself: a server page that fails to load for network
// reasons gives way to the local recovery page (which returns to it once the server answers),
// and a page whose renderer process dies is reloaded, or the recovery page shown if it dies
// again at once. When the runtime's browser process dies, the web view is dead: the window
// makes a new one, for the same address or, again at once, the recovery page.
//
// A navigation that fails on the server's certificate is reported (NavigationCompleted) before
// the certificate is judged (ServerCertificateErrorDetected): while a verdict is to come, the
// failure waits for it. A certificate the build trusts lets the runtime go on with the load; any
// other shows the recovery page.
#pragma once

#include <WebView2.h>

#include <optional>
#include <string>
#include <utility>

#include "platform/windows/webview2_com.hpp"

namespace tamsel::windows {

// True for failures of the connection to the server (refused, unreachable, reset, name not
// resolved, timed out, any certificate error), false for everything else (a cancelled or refused
// navigation, an error the server answered with).
bool is_lost_connection(COREWEBVIEW2_WEB_ERROR_STATUS status);

// True for the statuses of a server certificate the runtime did not accept.
bool is_certificate_error(COREWEBVIEW2_WEB_ERROR_STATUS status);

// When the window's page last died. The window keeps it across its web views, so that a page
// that dies again soon after a new web view was made counts as dying again at once.
struct PageFailures {
  bool any = false;
  ULONGLONG last_ms = 0;
};

class PageRecovery {
 public:
  // The timer of the reload runs on `window` (WM_TIMER with kTimerId, see on_timer).
  static constexpr UINT_PTR kTimerId = 0x7A51;
  // The wait for a certificate verdict runs on `window` too (see on_certificate_timer).
  static constexpr UINT_PTR kCertificateTimerId = 0x7A52;

  // `certificate_verdicts`: every certificate error is judged and the verdict passed to
  // certificate_verdict (ServerTrust::gives_verdicts).
  PageRecovery(ComRef<ICoreWebView2> web_view, HWND window, PageFailures& failures,
               bool certificate_verdicts);
  PageRecovery(const PageRecovery&) = delete;
  PageRecovery& operator=(const PageRecovery&) = delete;
  ~PageRecovery();

  // The window's WM_TIMER for kTimerId. After the browser process died: the address a new web
  // view is to show (the window makes it; this object goes with the dead one).
  std::optional<std::string> on_timer();

  // The verdict on a certificate error of a request for `request_uri` (ServerTrust's).
  void certificate_verdict(const std::string& request_uri, bool trusted);
  // The window's WM_TIMER for kCertificateTimerId: no verdict came for the failed navigation,
  // so nothing let its certificate through.
  void on_certificate_timer();

 private:
  // True when the page died before, within a short time.
  bool failed_again();
  void await_verdict(const std::string& failed);
  void show_recovery_page(const std::string& failed, bool stopped);
  void on_completed(ICoreWebView2NavigationCompletedEventArgs* args);
  void on_process_failed(ICoreWebView2ProcessFailedEventArgs* args);

  ComRef<ICoreWebView2> web_view_;
  HWND window_;
  PageFailures& failures_;
  // What the window shows, kept as it changes: a dead web view answers no questions.
  std::string shown_uri_;
  std::optional<std::string> remake_with_;
  // The address of the navigation in progress (the last one started, after its redirects).
  UINT64 navigation_id_ = 0;
  std::string navigation_uri_;
  bool certificate_verdicts_;
  // The server address whose navigation failed on its certificate, waiting for the verdict.
  std::optional<std::string> awaiting_verdict_;
  // A verdict given for the navigation in progress before its failure was reported: the origin
  // judged and whether it was trusted.
  std::optional<std::pair<std::string, bool>> early_verdict_;
  EventRegistrationToken starting_token_{};
  EventRegistrationToken source_token_{};
  EventRegistrationToken completed_token_{};
  EventRegistrationToken process_token_{};
};

}  // namespace tamsel::windows
