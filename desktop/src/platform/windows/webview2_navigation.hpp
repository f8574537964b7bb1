// The window's navigation policy on the web view: every top-level navigation is decided before
// it starts (allowed, handed to the default handler and refused, or refused), and a page's
// request for a new window opens nothing.
#pragma once

#include <WebView2.h>

#include "core/main/url_launcher.hpp"
#include "platform/windows/webview2_com.hpp"

namespace tamsel::windows {

class NavigationGuard {
 public:
  // `web_view` and `launcher` must outlive the guard.
  NavigationGuard(ComRef<ICoreWebView2> web_view, shell::UrlLauncher& launcher);
  NavigationGuard(const NavigationGuard&) = delete;
  NavigationGuard& operator=(const NavigationGuard&) = delete;
  ~NavigationGuard();

 private:
  void decide(ICoreWebView2NavigationStartingEventArgs* args);

  ComRef<ICoreWebView2> web_view_;
  shell::UrlLauncher& launcher_;
  EventRegistrationToken starting_token_{};
  EventRegistrationToken new_window_token_{};
};

}  // namespace tamsel::windows
