#include "platform/windows/webview2_top_frame_policy.hpp"

#include <cstdio>

#include "core/navigation/navigation_policy.hpp"
#include "core/url/url.hpp"
#include "platform/windows/webview2_origin.hpp"

namespace tamsel::windows {

TopFramePolicy::TopFramePolicy(ComRef<ICoreWebView2> web_view, shell::UrlLauncher& launcher,
                               std::shared_ptr<Mailbox> mailbox, log::SupportLog& events)
    : web_view_(std::move(web_view)),
      launcher_(launcher),
      mailbox_(std::move(mailbox)),
      events_(events) {}

TopFramePolicy::Asker TopFramePolicy::asker(ICoreWebView2NavigationStartingEventArgs* args) {
  BOOL user = FALSE;
  if (FAILED(args->get_IsUserInitiated(&user)) || user) return Asker::kUserOrShown;
  // The Referer the runtime puts on the request names the document that asked. A frame with
  // referrerpolicy="no-referrer" names none, and neither does a server page with that policy.
  ComRef<ICoreWebView2HttpRequestHeaders> headers;
  CoTaskText referrer;
  if (FAILED(args->get_RequestHeaders(headers.put())) || !headers ||
      FAILED(headers->GetHeader(L"Referer", referrer.put())) || referrer.empty()) {
    return Asker::kUnnamed;
  }
  CoTaskText shown;
  if (FAILED(web_view_->get_Source(shown.put()))) return Asker::kUserOrShown;
  return nav::asked_by_another_origin(referrer.utf8(), shown.utf8()) ? Asker::kAnotherOrigin
                                                                     : Asker::kUserOrShown;
}

void TopFramePolicy::decide(ICoreWebView2NavigationStartingEventArgs* args) {
  CoTaskText uri;
  if (FAILED(args->get_Uri(uri.put()))) {
    args->put_Cancel(TRUE);
    return;
  }
  // A frame of another origin that moves the top without a user action is refused, whatever the
  // address (the server's own too); with a user's click it meets the usual rules.
  const Asker asked_by = asker(args);
  if (asked_by == Asker::kAnotherOrigin) {
    args->put_Cancel(TRUE);
    events_.warning("navigation", "refused: " + log::address_for_log(uri.utf8()) +
                                      " (started by a frame of another origin without a user "
                                      "action)");
    return;
  }
  // An empty or unparsable address is refused, never handed off; so are documents a page makes
  // itself (about:, blob:, data:), which only frames may show.
  const auto target = url::Url::parse(uri.utf8());
  const auto verdict = target ? nav::decide_top_navigation(*target, kNavigationConstants)
                              : nav::NavigationVerdict::kRefuse;
  if (verdict == nav::NavigationVerdict::kAllow) return;
  args->put_Cancel(TRUE);
  // A document that names none may be a foreign frame: it opens no program of the desktop
  // without a user's action. A server address goes on as the server page's own would.
  if (verdict == nav::NavigationVerdict::kHandOff && asked_by == Asker::kUnnamed) {
    events_.warning("navigation", "refused: " + log::address_for_log(uri.utf8()) +
                                      " (a hand-off without a user action, asked by a document "
                                      "that names none)");
    return;
  }
  if (verdict == nav::NavigationVerdict::kRefuse) {
    events_.warning("navigation", "refused: " + log::address_for_log(uri.utf8()));
  }
  if (verdict != nav::NavigationVerdict::kHandOff) return;
  // A windowed program has no stderr anyone reads: the drop report goes to the support log too.
  const auto report = [this](std::string_view line) {
    std::fprintf(stderr, "Tamsel: %.*s\n", static_cast<int>(line.size()), line.data());
    events_.warning("navigation", line);
  };
  if (!hand_off_limiter_.admit_or_report(nav::HandOffLimiter::Clock::now(), report)) return;
  // The launcher may pump messages (or wait on a dialog): run inside the event, a close could
  // free the window under it. Queued, hand-offs keep their order.
  mailbox_->post(
      [alive = std::weak_ptr<bool>(alive_), &launcher = launcher_, address = target->href()] {
        if (!alive.expired()) launcher.open(address);
      });
}

}  // namespace tamsel::windows
