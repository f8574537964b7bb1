// What the support log tells of a window's pages: the first server page, the recovery page
// taking a page's place, the server's page back, and dead runtime processes. It only watches;
// page recovery acts.
#pragma once

#include <WebView2.h>

#include "core/log/support_log.hpp"
#include "platform/windows/webview2_com.hpp"

namespace tamsel::windows {

class PageEvents {
 public:
  // `web_view` and `events` must outlive this object.
  PageEvents(ComRef<ICoreWebView2> web_view, log::SupportLog& events);
  PageEvents(const PageEvents&) = delete;
  PageEvents& operator=(const PageEvents&) = delete;
  ~PageEvents();

 private:
  void on_completed(ICoreWebView2NavigationCompletedEventArgs* args);
  void on_process_failed(ICoreWebView2ProcessFailedEventArgs* args);

  ComRef<ICoreWebView2> web_view_;
  log::SupportLog& events_;
  bool server_reached_ = false;
  bool recovery_shown_ = false;  // since the server's last page
  EventRegistrationToken completed_token_{};
  EventRegistrationToken process_token_{};
};

}  // namespace tamsel::windows
