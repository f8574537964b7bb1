// The window's navigation policy on the web view: every top-level navigation is decided before
// it starts (allowed, handed to the default handler and refused, or refused; one a frame of
// another origin started without a user action is refused whatever its address), and a page's
// request for a new window opens nothing. Refusals are logged as on Linux (scheme and host);
// hand-offs are bounded per window.
#pragma once

#include <WebView2.h>

#include <memory>

#include "core/log/support_log.hpp"
#include "core/main/url_launcher.hpp"
#include "core/navigation/hand_off_limiter.hpp"
#include "platform/windows/webview2_com.hpp"
#include "platform/windows/webview2_mailbox.hpp"
#include "platform/windows/webview2_subscription.hpp"

namespace tamsel::windows {

class NavigationGuard {
 public:
  // `web_view`, `launcher` and `events` (told of refusals) must outlive the guard. Hand-offs run
  // from `mailbox`, after the runtime's event has returned.
  NavigationGuard(ComRef<ICoreWebView2> web_view, shell::UrlLauncher& launcher,
                  std::shared_ptr<Mailbox> mailbox, log::SupportLog& events);
  NavigationGuard(const NavigationGuard&) = delete;
  NavigationGuard& operator=(const NavigationGuard&) = delete;
  ~NavigationGuard() = default;

  // The first subscription the runtime refused, if any: without its policy the window must not
  // start.
  const SubscriptionResult& subscribed() const { return subscribed_; }

 private:
  void decide(ICoreWebView2NavigationStartingEventArgs* args);
  // Whether a document of another origin than the one shown asked for the navigation, with no
  // user action (the runtime's IsUserInitiated and the request's Referer).
  bool asked_by_another_origin(ICoreWebView2NavigationStartingEventArgs* args);

  ComRef<ICoreWebView2> web_view_;
  shell::UrlLauncher& launcher_;
  std::shared_ptr<Mailbox> mailbox_;
  log::SupportLog& events_;
  // No page can open browser tabs or mail windows faster than a few a second.
  nav::HandOffLimiter hand_off_limiter_;
  // Expires with the guard: a hand-off still queued then is dropped.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  SubscriptionResult subscribed_;
  Subscription starting_;
  Subscription new_window_;
};

}  // namespace tamsel::windows
