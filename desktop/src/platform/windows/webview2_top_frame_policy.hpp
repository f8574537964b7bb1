// The window's top-frame policy: every top-level navigation is decided before it starts
// (allowed, handed to the default handler and refused, or refused; one a frame of another
// origin started without a user action is refused whatever its address, and one whose asker
// names no document is never handed off without a user action), and a page's request for a new
// window opens nothing. Refusals are logged as on Linux (scheme and host); hand-offs are bounded
// per window. The navigation guard hands it the events.
#pragma once

#include <WebView2.h>

#include <memory>

#include "core/log/support_log.hpp"
#include "core/main/url_launcher.hpp"
#include "core/navigation/hand_off_limiter.hpp"
#include "platform/windows/webview2_com.hpp"
#include "platform/windows/webview2_mailbox.hpp"

namespace tamsel::windows {

class TopFramePolicy {
 public:
  // `web_view`, `launcher` and `events` (told of refusals) must outlive the policy. Hand-offs run
  // from `mailbox`, after the runtime's event has returned.
  TopFramePolicy(ComRef<ICoreWebView2> web_view, shell::UrlLauncher& launcher,
                 std::shared_ptr<Mailbox> mailbox, log::SupportLog& events);
  TopFramePolicy(const TopFramePolicy&) = delete;
  TopFramePolicy& operator=(const TopFramePolicy&) = delete;
  ~TopFramePolicy() = default;

  // NavigationStarting: the runtime raises it for the top-level document only (redirects
  // included); frames load in their frames.
  void decide(ICoreWebView2NavigationStartingEventArgs* args);
  // NewWindowRequested: the link-click interceptor already cancels clicks that ask for a new
  // window; what else asks (a script's window.open, a link the interceptor leaves alone) opens
  // nothing either.
  static void refuse_new_window(ICoreWebView2NewWindowRequestedEventArgs* args) {
    args->put_Handled(TRUE);
  }

 private:
  // Who asked for a navigation no user action started, by the request's Referer: the document
  // shown (or a user), a document of another origin, or a document that names none.
  enum class Asker { kUserOrShown, kAnotherOrigin, kUnnamed };
  Asker asker(ICoreWebView2NavigationStartingEventArgs* args);

  ComRef<ICoreWebView2> web_view_;
  shell::UrlLauncher& launcher_;
  std::shared_ptr<Mailbox> mailbox_;
  log::SupportLog& events_;
  // No page can open browser tabs or mail windows faster than a few a second.
  nav::HandOffLimiter hand_off_limiter_;
  // Expires with the policy: a hand-off still queued then is dropped.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tamsel::windows
