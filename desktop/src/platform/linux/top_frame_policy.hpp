// The window's navigation policy decides the navigations of its top frame; a frame inside the
// page loads web content in its own frame and never hands anything off. The engine asks
// "decide-policy" about every frame's navigation alike and does not say which frame navigates,
// so web content a frame may load (http, https, about, data, blob) is let through there, and
// the top frame's is decided where the engine does name the top frame:
//
// - at the response: webkit_response_policy_decision_is_main_frame_main_resource. A top-frame
//   document the policy does not allow is refused there (and handed off when the policy says so);
// - at a failure: "load-failed", which the engine raises for the top frame only (its host does
//   not answer; a mail or telephone address, which the engine cannot load; a server redirect to
//   "about:" or "data:"); handed off likewise, and no error page is shown;
// - at the commit: "load-changed", top frame only. An about: page has neither response nor
//   failure; a top-frame document the policy does not allow is left at once, back to the page
//   before it, or to the recovery page when none is left (also after a failure that came once
//   the engine had committed an empty document in the page's place).
//
// No address is compared with a frame's: which frame navigates is the engine's word alone.
#pragma once

#include <webkit/webkit.h>

#include "core/main/url_launcher.hpp"
#include "core/navigation/hand_off_limiter.hpp"
#include "core/url/url.hpp"

namespace tamsel::linux_shell {

// Hand-offs to the default handler, a few a second at most (nav::HandOffLimiter); the ones
// above it are dropped and counted on stderr.
class HandOffs {
 public:
  explicit HandOffs(shell::UrlLauncher& launcher) : launcher_(launcher) {}
  void hand_off(const url::Url& target);

 private:
  shell::UrlLauncher& launcher_;
  nav::HandOffLimiter limiter_;
};

// Answers a navigation action: what the top frame may show, web content a frame may load, and
// the addresses the policy hands off go on, to be decided at their response, failure or commit
// (a mail or telephone address fails: the top frame's is handed off at its failure); anything
// else is refused (false).
bool decide_navigation_action(WebKitPolicyDecision* decision, const char* target);

// The last word on a response for the top frame's document: an address the policy does not
// allow is refused, and handed off when the policy says so. False when the response is not the
// top frame's document or is allowed.
bool refuse_foreign_top_document(WebKitResponsePolicyDecision* decision, HandOffs& hand_offs);

// Decides the top frame's documents at their failure and commit (above). `hand_offs` must
// outlive the web view.
void guard_top_frame(WebKitWebView* web_view, HandOffs& hand_offs);

}  // namespace tamsel::linux_shell
