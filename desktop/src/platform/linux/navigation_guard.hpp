// The one object that hears a window's web view about its navigations and its page (the
// counterpart of the Windows host's NavigationGuard). It owns the three parts that answer them -
// the top-frame policy, page recovery and the hung-page watcher - connects each of the engine's
// signals once and hands every event on in a fixed order, so no part's answer depends on which
// was connected first:
//
// - decide-policy: page recovery (a page that died twice is stopped at its response), then by
//   kind: a navigation action to the top-frame policy; a new window refused; a response to the
//   top-frame policy (a document the window does not show) and then to downloads (attachments).
// - load-changed: the top-frame policy (a committed document the window does not show is left),
//   page recovery (the first server page, the server's page back), the hung-page watcher (a new
//   document has no print dialog open), then the heap given back once the first server page has
//   loaded.
// - load-failed: the top-frame policy (an address the window does not show: no error page), then
//   page recovery (a server page out of reach, or a page that died twice).
// - load-failed-with-tls-errors, web-process-terminated: page recovery.
// - notify::is-web-process-responsive, print: the hung-page watcher.
// - user-message-received: the web-process module's reports on the top frame's navigations
//   (web_extension/navigation_messages.hpp) to the top-frame policy; other messages (page calls)
//   are left to their own handler (call_messages.cpp).
//
// None of the three parts connects to the web view's signals itself.
#pragma once

#include <webkit/webkit.h>

#include <deque>
#include <string>
#include <utility>

#include "core/log/support_log.hpp"
#include "core/main/url_launcher.hpp"
#include "platform/linux/download_saver.hpp"
#include "platform/linux/gobject_ptr.hpp"
#include "platform/linux/hung_page_watcher.hpp"
#include "platform/linux/local_page_scheme.hpp"
#include "platform/linux/page_recovery.hpp"
#include "platform/linux/top_frame_policy.hpp"

namespace tamsel::linux_shell {

class NavigationGuard {
 public:
  // `launcher`, `local_pages`, `events` and `downloads` must outlive the guard, which must not
  // outlive the web view.
  NavigationGuard(WebKitWebView* web_view, shell::UrlLauncher& launcher,
                  const LocalPageScheme& local_pages, log::SupportLog& events,
                  DownloadSaver& downloads);
  NavigationGuard(const NavigationGuard&) = delete;
  NavigationGuard& operator=(const NavigationGuard&) = delete;
  ~NavigationGuard();

 private:
  static gboolean on_decide_policy(WebKitWebView* web_view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static void on_load_changed(WebKitWebView* web_view, WebKitLoadEvent event, gpointer self);
  static gboolean on_load_failed(WebKitWebView* web_view, WebKitLoadEvent event, const gchar* uri,
                                 GError* error, gpointer self);
  static gboolean on_load_failed_with_tls_errors(WebKitWebView* web_view, const gchar* uri,
                                                 GTlsCertificate* certificate,
                                                 GTlsCertificateFlags errors, gpointer self);
  static void on_web_process_terminated(WebKitWebView* web_view,
                                        WebKitWebProcessTerminationReason reason, gpointer self);
  static gboolean on_user_message(WebKitWebView* web_view, WebKitUserMessage* message,
                                  gpointer self);
  static void on_responsiveness_changed(GObject* web_view, GParamSpec* property, gpointer self);
  static gboolean on_print(WebKitWebView* web_view, WebKitPrintOperation* operation, gpointer self);

  GObjectPtr<WebKitWebView> web_view_;
  TopFramePolicy policy_;
  PageRecovery recovery_;
  HungPageWatcher hung_page_;
  DownloadSaver& downloads_;
  bool heap_trimmed_ = false;
};

}  // namespace tamsel::linux_shell
