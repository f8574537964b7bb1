#include "platform/linux/top_frame_policy.hpp"

#include <cstdio>
#include <string>

#include "core/navigation/navigation_policy.hpp"
#include "core/navigation/recovery_page.hpp"
#include "platform/linux/local_origin.hpp"

namespace tamsel::linux_shell {

void HandOffs::hand_off(const url::Url& target) {
  switch (limiter_.admit(nav::HandOffLimiter::Clock::now())) {
    case nav::HandOffLimiter::Outcome::kSend:
      launcher_.open(target.href());
      return;
    case nav::HandOffLimiter::Outcome::kDropAndReport:
      std::fprintf(stderr,
                   "Tamsel: more than %d hand-offs a second to the default handler; "
                   "%llu dropped so far\n",
                   nav::HandOffLimiter::kPerSecond,
                   static_cast<unsigned long long>(limiter_.dropped()));
      return;
    case nav::HandOffLimiter::Outcome::kDrop:
      return;
  }
}

namespace {

nav::NavigationVerdict top_verdict(const char* address) {
  return nav::decide_top_navigation(address ? address : "", kNavigationConstants);
}

// The engine raises load-changed for the top frame only.
void on_load_changed(WebKitWebView* web_view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  if (top_verdict(webkit_web_view_get_uri(web_view)) == nav::NavigationVerdict::kAllow) return;
  webkit_web_view_stop_loading(web_view);
  if (webkit_web_view_can_go_back(web_view)) {
    webkit_web_view_go_back(web_view);
    return;
  }
  const std::string recovery = local_page_url(nav::recovery_page_path(
      nullptr, nav::RecoveryReason::kServerUnreachable, kNavigationConstants));
  webkit_web_view_load_uri(web_view, recovery.c_str());
}

// A top-frame document the policy does not allow that failed before its response was decided
// (its host does not answer): handed off when the policy says so, and the window stays where it
// is, without the engine's error page. One refused at its response was handed off there.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, const char* address, GError* error,
                        gpointer hand_offs) {
  const auto target = url::Url::parse(address ? address : "");
  const auto verdict = target ? nav::decide_top_navigation(*target, kNavigationConstants)
                              : nav::NavigationVerdict::kRefuse;
  if (verdict == nav::NavigationVerdict::kAllow) return FALSE;
  if (verdict == nav::NavigationVerdict::kHandOff &&
      !g_error_matches(error, WEBKIT_POLICY_ERROR,
                       WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)) {
    static_cast<HandOffs*>(hand_offs)->hand_off(*target);
  }
  return TRUE;
}

}  // namespace

void decide_navigation_action(WebKitPolicyDecision* decision, const char* address,
                              HandOffs& hand_offs) {
  const auto target = url::Url::parse(address ? address : "");
  if (!target) {
    webkit_policy_decision_ignore(decision);
    return;
  }
  const auto verdict = nav::decide_top_navigation(*target, kNavigationConstants);
  if (verdict == nav::NavigationVerdict::kAllow) {
    webkit_policy_decision_use(decision);
    return;
  }
  if (nav::frame_may_navigate(*target)) {
    // Its response, its failure or its commit tells whether it is the top frame's.
    webkit_policy_decision_use(decision);
    return;
  }
  if (verdict == nav::NavigationVerdict::kHandOff) hand_offs.hand_off(*target);
  webkit_policy_decision_ignore(decision);
}

bool refuse_foreign_top_document(WebKitResponsePolicyDecision* decision, HandOffs& hand_offs) {
  if (!webkit_response_policy_decision_is_main_frame_main_resource(decision)) return false;
  const char* address =
      webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(decision));
  const auto target = url::Url::parse(address ? address : "");
  const auto verdict = target ? nav::decide_top_navigation(*target, kNavigationConstants)
                              : nav::NavigationVerdict::kRefuse;
  if (verdict == nav::NavigationVerdict::kAllow) return false;
  if (verdict == nav::NavigationVerdict::kHandOff) hand_offs.hand_off(*target);
  webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
  return true;
}

void guard_top_frame(WebKitWebView* web_view, HandOffs& hand_offs) {
  g_signal_connect(web_view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(web_view, "load-failed", G_CALLBACK(on_load_failed), &hand_offs);
}

}  // namespace tamsel::linux_shell
