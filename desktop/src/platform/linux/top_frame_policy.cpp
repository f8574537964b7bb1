#include "platform/linux/top_frame_policy.hpp"

#include <cstdio>
#include <string>

#include "core/navigation/navigation_policy.hpp"
#include "core/navigation/recovery_page.hpp"
#include "platform/linux/local_origin.hpp"

namespace tamsel::linux_shell {

void HandOffs::hand_off(const url::Url& target) {
  const auto to_stderr = [](std::string_view line) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
  };
  if (limiter_.admit_or_report(nav::HandOffLimiter::Clock::now(), to_stderr)) {
    launcher_.open(target.href());
  }
}

namespace {

// Leaves a top-frame document the policy does not allow: back to the page before it, or to the
// recovery page when none is left.
void leave_refused_document(WebKitWebView* web_view) {
  webkit_web_view_stop_loading(web_view);
  if (webkit_web_view_can_go_back(web_view)) {
    webkit_web_view_go_back(web_view);
    return;
  }
  const std::string recovery = local_page_url(nav::recovery_page_path(
      nullptr, nav::RecoveryReason::kServerUnreachable, kNavigationConstants));
  webkit_web_view_load_uri(web_view, recovery.c_str());
}

// The engine raises load-changed for the top frame only.
void on_load_changed(WebKitWebView* web_view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  const char* address = webkit_web_view_get_uri(web_view);
  if (nav::decide_top_navigation(address ? address : "", kNavigationConstants) ==
      nav::NavigationVerdict::kAllow) {
    return;
  }
  leave_refused_document(web_view);
}

// A top-frame document the policy does not allow that failed before its response was decided:
// its host does not answer, or the engine cannot load it at all (mail and telephone addresses,
// a redirect to "about:" or "data:"). Handed off when the policy says so, and the window stays
// where it is, without the engine's error page. One refused at its response was handed off there.
gboolean on_load_failed(WebKitWebView* web_view, WebKitLoadEvent failed_at, const char* address,
                        GError* error, gpointer hand_offs) {
  const auto target = url::Url::parse(address ? address : "");
  const auto verdict = target ? nav::decide_top_navigation(*target, kNavigationConstants)
                              : nav::NavigationVerdict::kRefuse;
  if (verdict == nav::NavigationVerdict::kAllow) return FALSE;
  if (verdict == nav::NavigationVerdict::kHandOff &&
      !g_error_matches(error, WEBKIT_POLICY_ERROR,
                       WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)) {
    static_cast<HandOffs*>(hand_offs)->hand_off(*target);
  }
  // A server redirect to "about:" or "data:" fails after the engine committed the redirect's
  // own empty answer in the page's place.
  if (failed_at == WEBKIT_LOAD_COMMITTED) leave_refused_document(web_view);
  return TRUE;
}

}  // namespace

bool decide_navigation_action(WebKitPolicyDecision* decision, const char* address) {
  const auto target = url::Url::parse(address ? address : "");
  // A mail or telephone address goes on too: the engine cannot load it, and only the top
  // frame's failure is raised (load-failed), where it is handed off. A frame's fails in its
  // frame.
  const bool goes_on = target && (nav::frame_may_navigate(*target) ||
                                  nav::decide_top_navigation(*target, kNavigationConstants) !=
                                      nav::NavigationVerdict::kRefuse);
  if (goes_on) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return goes_on;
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
