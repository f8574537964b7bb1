// The one object that hears a window's web view about its navigations (the counterpart of the
// Linux host's NavigationGuard). It subscribes to each of the runtime's navigation events once
// and hands every event on in a fixed order, so no part's answer depends on which subscribed
// first:
//
// - NavigationStarting: page recovery (the navigation in progress), then the top-frame policy
//   (allowed, handed off or cancelled).
// - NewWindowRequested: the top-frame policy (nothing opens).
// - SourceChanged: page recovery (the address shown), then the window's address listeners.
// - ContentLoading: the hung-page watcher (the page answers), page recovery (no navigation in
//   progress), then the window's new-document listeners.
// - NavigationCompleted: the hung-page watcher when it succeeded, then page recovery (the
//   support log's account, a server out of reach, a download or a certificate verdict awaited).
// - ProcessFailed: an unresponsive renderer to the hung-page watcher (page recovery makes the
//   new web view when it gives up); every other kind to page recovery, then, when the browser
//   process went, the window's browser-gone listeners.
//
// Nothing else in the program subscribes to these events of the window's web view.
#pragma once

#include <WebView2.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/log/support_log.hpp"
#include "core/main/url_launcher.hpp"
#include "platform/windows/webview2_com.hpp"
#include "platform/windows/webview2_hung_page_watcher.hpp"
#include "platform/windows/webview2_mailbox.hpp"
#include "platform/windows/webview2_page_recovery.hpp"
#include "platform/windows/webview2_subscription.hpp"
#include "platform/windows/webview2_top_frame_policy.hpp"

namespace tamsel::windows {

class NavigationGuard {
 public:
  struct Options {
    // Certificate errors get verdicts (ServerTrust::gives_verdicts).
    bool certificate_verdicts = false;
    std::chrono::milliseconds hung_page_bound = kHungPageBound;
    // True while the page shows a print dialog: a page that waits on it is not hung.
    std::function<bool()> printing;
  };

  // `web_view`, `launcher` and `events` must outlive the guard; `window` gets page recovery's
  // timers. Check subscribed() before relying on it.
  NavigationGuard(ComRef<ICoreWebView2> web_view, HWND window, PageFailures& failures,
                  shell::UrlLauncher& launcher, std::shared_ptr<Mailbox> mailbox,
                  log::SupportLog& events, Options options);
  NavigationGuard(const NavigationGuard&) = delete;
  NavigationGuard& operator=(const NavigationGuard&) = delete;
  ~NavigationGuard();

  // The first subscription the runtime refused, if any: without its policy the window must not
  // start.
  const SubscriptionResult& subscribed() const { return events_.result(); }

  PageRecovery& recovery() { return recovery_; }
  const PageRecovery& recovery() const { return recovery_; }

  // Passed on: a new document of the top frame committed (ContentLoading), the browser process
  // went (the web view is dead from then on), and every address the web view shows
  // (SourceChanged: a new document's, or the same document's after history.pushState).
  void on_new_document(std::function<void()> listener);
  void on_browser_gone(std::function<void()> listener);
  void on_address_shown(std::function<void(const std::string&)> listener);

 private:
  void process_failed(ICoreWebView2ProcessFailedEventArgs* args);
  // Calls each listener while this guard lives (a listener may end it).
  template <typename Listeners, typename... Args>
  void tell(const Listeners& listeners, const Args&... args);

  TopFramePolicy policy_;
  PageRecovery recovery_;
  HungPageWatcher hung_page_;
  std::vector<std::function<void()>> new_document_listeners_;
  std::vector<std::function<void()>> browser_gone_listeners_;
  std::vector<std::function<void(const std::string&)>> address_listeners_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  Subscriptions events_;  // last: removed before anything its handlers use
};

}  // namespace tamsel::windows
