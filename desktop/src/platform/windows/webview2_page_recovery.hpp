// Brings a window's web view back by itself: a server page that fails to load for network
// reasons gives way to the local recovery page (which returns to it once the server answers),
// and a page whose renderer process dies is reloaded, or the recovery page shown if it dies
// again at once.
#pragma once

#include <WebView2.h>

#include <string>

#include "platform/windows/webview2_com.hpp"

namespace tamsel::windows {

// True for failures of the connection to the server (refused, unreachable, reset, name not
// resolved, timed out, any certificate error), false for everything else (a cancelled or refused
// navigation, an error the server answered with).
bool is_lost_connection(COREWEBVIEW2_WEB_ERROR_STATUS status);

class PageRecovery {
 public:
  // The timer of the reload runs on `window` (WM_TIMER with kTimerId, see on_timer).
  static constexpr UINT_PTR kTimerId = 0x7A51;

  PageRecovery(ComRef<ICoreWebView2> web_view, HWND window);
  PageRecovery(const PageRecovery&) = delete;
  PageRecovery& operator=(const PageRecovery&) = delete;
  ~PageRecovery();

  // The window's WM_TIMER for kTimerId.
  void on_timer();

 private:
  void show_recovery_page(const std::string& failed, bool stopped);
  void on_completed(ICoreWebView2NavigationCompletedEventArgs* args);
  void on_process_failed(ICoreWebView2ProcessFailedEventArgs* args);

  ComRef<ICoreWebView2> web_view_;
  HWND window_;
  // The address of the navigation in progress (the last one started, after its redirects).
  UINT64 navigation_id_ = 0;
  std::string navigation_uri_;
  ULONGLONG last_failure_ms_ = 0;
  bool failed_before_ = false;
  EventRegistrationToken starting_token_{};
  EventRegistrationToken completed_token_{};
  EventRegistrationToken process_token_{};
};

}  // namespace tamsel::windows
