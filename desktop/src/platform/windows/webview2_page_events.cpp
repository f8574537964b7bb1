/*
 * Writes the support log's account of a window's pages from two web view events, and takes no
 * action on the page. Each successful navigation is checked against the recovery page and the
 * server's pages, with two flags that remember what was shown before. Each dead runtime process is
 * logged by its kind.
 */
#include "platform/windows/webview2_page_events.hpp"

#include <string>

#include "core/navigation/navigation_policy.hpp"
#include "core/navigation/recovery_page.hpp"
#include "core/url/url.hpp"
#include "platform/windows/webview2_origin.hpp"

namespace tamsel::windows {

PageEvents::PageEvents(ComRef<ICoreWebView2> web_view, log::SupportLog& events)
    : web_view_(std::move(web_view)), events_(events) {
  // The handlers capture `this`. Removing them in the destructor by their tokens is what stops the
  // web view calling into a destroyed object.
  auto completed = make_handler<ICoreWebView2NavigationCompletedEventHandler, ICoreWebView2*,
                                ICoreWebView2NavigationCompletedEventArgs*>(
      IID_ICoreWebView2NavigationCompletedEventHandler,
      [this](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) {
        on_completed(args);
        return S_OK;
      });
  web_view_->add_NavigationCompleted(completed.get(), &completed_token_);
  auto failed = make_handler<ICoreWebView2ProcessFailedEventHandler, ICoreWebView2*,
                             ICoreWebView2ProcessFailedEventArgs*>(
      IID_ICoreWebView2ProcessFailedEventHandler,
      [this](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
        on_process_failed(args);
        return S_OK;
      });
  web_view_->add_ProcessFailed(failed.get(), &process_token_);
}

PageEvents::~PageEvents() {
  web_view_->remove_NavigationCompleted(completed_token_);
  web_view_->remove_ProcessFailed(process_token_);
}

void PageEvents::on_completed(ICoreWebView2NavigationCompletedEventArgs* args) {
  BOOL success = FALSE;
  // A failed navigation or an unreadable status leaves both flags as they were.
  if (FAILED(args->get_IsSuccess(&success)) || !success) return;
  CoTaskText source;
  if (FAILED(web_view_->get_Source(source.put()))) return;
  const auto shown = url::Url::parse(source.utf8());
  if (!shown) return;
  // Any address under the local recovery page counts, whatever query follows it. "reason=stopped"
  // in the query tells a page that kept dying apart from a server that could not be reached.
  if (shown->href().starts_with(local_page_url(nav::kRecoveryPage))) {
    const bool stopped = shown->search().find("reason=stopped") != std::string::npos;
    events_.warning("page", stopped ? "the page stopped again: recovery page shown"
                                    : "server out of reach: recovery page shown");
    recovery_shown_ = true;
    return;
  }
  // Pages other than the server's, such as other local pages or outside hosts, change neither
  // flag.
  if (!nav::is_server_address(*shown, kNavigationConstants)) return;
  // Worked sequence: the first server page logs "reached the server". The recovery page then sets
  // recovery_shown_. The next server page logs "back" and clears the flag. A further server page
  // logs nothing.
  if (!server_reached_) {
    server_reached_ = true;
    events_.info("page", "reached the server: " + log::address_for_log(shown->href()));
  } else if (recovery_shown_) {
    events_.info("page", "the server's page is back: " + log::address_for_log(shown->href()));
  }
  recovery_shown_ = false;
}

void PageEvents::on_process_failed(ICoreWebView2ProcessFailedEventArgs* args) {
  COREWEBVIEW2_PROCESS_FAILED_KIND kind = COREWEBVIEW2_PROCESS_FAILED_KIND_UNKNOWN_PROCESS_EXITED;
  if (FAILED(args->get_ProcessFailedKind(&kind))) return;
  // The kind read from the runtime only picks the severity and wording of the log entry.
  switch (kind) {
    case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
      events_.error("page", "the runtime's browser process ended: a new web view is made");
      break;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
      events_.error("page", "the page's renderer process ended");
      break;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
      events_.warning("page", "the page's renderer stopped answering");
      break;
    default:
      events_.warning("page", "a helper process of the runtime ended");
      break;
  }
}

}  // namespace tamsel::windows
