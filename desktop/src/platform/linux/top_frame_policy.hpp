// The window's navigation policy on the Linux web view: what the top frame may show. The engine's
// "decide-policy" names no frame, so the top frame's navigations are decided where the engine
// does name it, each before anything leaves the machine:
//
// - in the web process (web_extension/page_extension.cpp), at "send-request", when the request
//   for the top frame's document is about to be sent: one for an address the window does not
//   show, or one a frame of another origin started without the user's activation, is cancelled
//   there and reported here (top_request_stopped), where it is handed off or logged;
// - at the navigation action, for the top document's own mail and telephone links (reported by
//   the module as they are clicked): handed off there, so a navigation the page starts in the same
//   turn cannot drop them;
// - at the response (webkit_response_policy_decision_is_main_frame_main_resource) and at the
//   commit ("load-changed", top frame only), for what sends no request: "about:", "blob:" and
//   "data:" documents, which are refused in the top frame. A refused document that was committed
//   is left: back to the page before it, or to the recovery page when none is left.
//
// A frame's navigation loads (or fails) in its frame and is never handed off.
#pragma once

#include <webkit/webkit.h>

#include <deque>
#include <string>
#include <string_view>

#include "core/log/support_log.hpp"
#include "core/main/url_launcher.hpp"
#include "core/navigation/hand_off_limiter.hpp"
#include "core/url/url.hpp"

namespace tamsel::linux_shell {

// Hand-offs to the default handler from one window, a few a second at most
// (nav::HandOffLimiter); the ones above it are dropped and counted on stderr.
class HandOffs {
 public:
  // Dropped hand-offs are reported on stderr and in `events`; both must outlive this.
  HandOffs(shell::UrlLauncher& launcher, log::SupportLog& events)
      : launcher_(launcher), events_(events) {}
  void hand_off(const url::Url& target);

 private:
  shell::UrlLauncher& launcher_;
  log::SupportLog& events_;
  nav::HandOffLimiter limiter_;
};

class TopFramePolicy {
 public:
  // `launcher` and `events` (told of every refusal) must outlive the policy.
  TopFramePolicy(shell::UrlLauncher& launcher, log::SupportLog& events);

  // A navigation action of any frame: web content a frame may load (http, https, about, data,
  // blob) goes on, to be decided for the top frame before its request leaves; a mail or
  // telephone link the top document reported is handed off here; anything else is refused.
  // One a user action started is told to the web-process module first (for its test of who
  // asked for the top frame's request).
  void decide_action(WebKitWebView* web_view, WebKitPolicyDecision* decision,
                     WebKitNavigationAction* action);

  // A response: the top frame's document at an address the window does not show is refused
  // (handed off when the policy says so). False, deciding nothing, for every other response.
  bool decide_response(WebKitResponsePolicyDecision* decision);

  // The web-process module stopped the top frame's request for `address`, for `reason`
  // (web_extension/navigation_messages.hpp), before it was sent. An address the window does not
  // show is handed off when the policy says so, unless a frame of another origin asked for it
  // without a user action (its navigation action's Referer names another origin than the
  // window's page, and no user gesture): refused then, whatever the address.
  void top_request_stopped(WebKitWebView* web_view, std::string_view address,
                           std::string_view reason);

  // Whether a user action started the last navigation to `address` (from its navigation action).
  bool user_started(std::string_view address) const;

  // The top document's mail or telephone link to `address` was clicked; its action comes next.
  void top_link_clicked(std::string_view address);

  // The top frame committed a document: one the window does not show is left.
  void committed(WebKitWebView* web_view);

  // The top frame's load failed: true (no error page) when its address is not one the window
  // shows. Nothing is handed off here: that was done before the request would have left.
  bool load_failed(WebKitWebView* web_view, WebKitLoadEvent failed_at, const char* address);

 private:
  void refused(std::string_view address, std::string_view how);

  HandOffs hand_offs_;
  log::SupportLog& events_;
  struct Action {
    std::string address;
    std::string referrer;  // the Referer the engine set: the document that asked
    bool user_gesture = false;
    bool no_frame_asked = false;  // a user gesture, or the window's reload, back or forward
  };
  const Action* last_action_for(std::string_view address) const;
  static bool asked_by_another_origin(WebKitWebView* web_view, const Action* action);

  std::string reported_top_link_;  // until the next navigation action
  std::deque<Action> recent_actions_;
};

}  // namespace tamsel::linux_shell
