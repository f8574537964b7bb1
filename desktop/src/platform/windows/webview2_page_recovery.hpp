// Brings a window's web view back by itself: a server page that fails to load for network
// reasons gives way to the local recovery page (which returns to it once the server answers),
// and a page whose renderer process dies is reloaded, or the recovery page shown if it dies
// again at once. When the runtime's browser process dies, the web view is dead: the window
// makes a new one, for the same address or, again at once, the recovery page. A page the
// hung-page watcher gives up on gets a new web view too.
//
// The navigation guard hands it the page events (navigation, commit, process failures). It tells
// the support log of the pages: the first server page, the recovery page, the server's page back,
// dead processes.
//
// A link whose answer is a file is reported as a failed navigation (CONNECTION_ABORTED, HTTP
// status 0), mostly before the download is offered (DownloadStarting), sometimes after: that
// failure waits a moment for the download, and the page stays as it was when one comes or came.
//
// A navigation that fails on the server's certificate is reported (NavigationCompleted) before
// the certificate is judged (ServerCertificateErrorDetected): while a verdict is to come, the
// failure waits for it. A certificate the build trusts lets the runtime go on with the load; any
// other shows the recovery page.
#pragma once

#include <WebView2.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/log/support_log.hpp"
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
  // And the wait for a download after an aborted navigation (see on_download_timer).
  static constexpr UINT_PTR kDownloadTimerId = 0x7A53;

  // What the window is to do when on_timer says so: a new web view showing `address`, in a new
  // environment when the browser process went.
  struct Remake {
    std::string address;
    bool browser_gone = true;
  };

  // `web_view` and `events` must outlive this object. `certificate_verdicts`: every certificate
  // error is judged and the verdict passed to certificate_verdict (ServerTrust::gives_verdicts).
  PageRecovery(ComRef<ICoreWebView2> web_view, HWND window, PageFailures& failures,
               log::SupportLog& events, bool certificate_verdicts);
  PageRecovery(const PageRecovery&) = delete;
  PageRecovery& operator=(const PageRecovery&) = delete;
  ~PageRecovery();

  // True from a top-level navigation's start until its document commits or it ends without
  // one: a script run meanwhile may run in the next document, not in the one shown.
  bool navigating() const { return navigating_; }
  // The address shown, as SourceChanged last told it.
  const std::string& shown() const { return shown_uri_; }
  // True once the web view is to be made again: nothing more to recover in this one.
  bool remaking() const { return remake_with_.has_value(); }

  // The page events, from the navigation guard.
  void navigation_starting(ICoreWebView2NavigationStartingEventArgs* args);
  // False when the web view does not say what it shows.
  bool source_changed();
  void new_document() { navigating_ = false; }
  void navigation_completed(ICoreWebView2NavigationCompletedEventArgs* args);
  // Any kind but RENDER_PROCESS_UNRESPONSIVE (the hung-page watcher's).
  void process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind);
  // The hung-page watcher gave up on the page: a new web view, in the same environment.
  void page_hung() { schedule_remake(false); }

  // The window's WM_TIMER for kTimerId. When the web view is to be made again: for what.
  std::optional<Remake> on_timer();

  // The verdict on a certificate error of a request for `request_uri` (ServerTrust's).
  void certificate_verdict(const std::string& request_uri, bool trusted);
  // The window's WM_TIMER for kCertificateTimerId: no verdict came for the failed navigation,
  // so nothing let its certificate through.
  void on_certificate_timer();

  // The runtime offered a download for `uri` (saved or not, the page stays as it was).
  void download_offered(const std::string& uri);
  // The window's WM_TIMER for kDownloadTimerId: the aborted navigation became no download.
  void on_download_timer();

 private:
  // True when the page died before, within a short time.
  bool failed_again();
  void await_verdict(const std::string& failed);
  void show_recovery_page(const std::string& failed, bool stopped);
  void schedule_remake(bool browser_gone);
  void on_completed(ICoreWebView2NavigationCompletedEventArgs* args);
  void log_completed(ICoreWebView2NavigationCompletedEventArgs* args);
  void log_error_status(ICoreWebView2NavigationCompletedEventArgs* args);
  void log_download(const std::string& uri);
  void ask_for_message_channel();

  ComRef<ICoreWebView2> web_view_;
  HWND window_;
  PageFailures& failures_;
  log::SupportLog& events_;
  bool certificate_verdicts_;
  // What the window shows, kept as it changes: a dead web view answers no questions.
  std::string shown_uri_;
  std::optional<Remake> remake_with_;
  // The address of the navigation in progress (the last one started, after its redirects).
  UINT64 navigation_id_ = 0;
  std::string navigation_uri_;
  bool navigating_ = false;
  // The server address whose navigation failed on its certificate, waiting for the verdict.
  std::optional<std::string> awaiting_verdict_;
  // A verdict given for the navigation in progress before its failure was reported: the origin
  // judged and whether it was trusted.
  std::optional<std::pair<std::string, bool>> early_verdict_;
  // The server address whose navigation was aborted, waiting for a download to explain it.
  std::optional<std::string> awaiting_download_;
  // A download was offered since the navigation in progress started (the runtime may offer it
  // before it reports the navigation aborted).
  bool download_offered_ = false;
  // The support log's account of the pages.
  bool server_reached_ = false;
  bool recovery_shown_ = false;  // since the server's last page
  bool channel_asked_ = false;   // whether the page has window.chrome.webview, asked once
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tamsel::windows
