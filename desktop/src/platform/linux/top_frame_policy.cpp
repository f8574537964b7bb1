#include "platform/linux/top_frame_policy.hpp"

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>

#include "core/navigation/navigation_policy.hpp"
#include "core/navigation/recovery_page.hpp"
#include "platform/linux/local_origin.hpp"
#include "platform/linux/web_extension/navigation_messages.hpp"

namespace tamsel::linux_shell {

void HandOffs::hand_off(const url::Url& target) {
  const auto report = [this](std::string_view line) {
    std::fprintf(stderr, "Tamsel: %.*s\n", static_cast<int>(line.size()), line.data());
    events_.warning("navigation", line);
  };
  if (limiter_.admit_or_report(nav::HandOffLimiter::Clock::now(), report)) {
    launcher_.open(target.href());
  }
}

namespace {

nav::NavigationVerdict top_verdict(std::string_view address) {
  return nav::decide_top_navigation(address, kNavigationConstants);
}

constexpr std::size_t kRecentActions = 16;

// A navigation no frame can have asked for: one a user gesture started, or the window's own
// reload, back and forward (a frame of another origin can reach none of them on the top).
bool no_frame_asked(WebKitNavigationAction* action) {
  switch (webkit_navigation_action_get_navigation_type(action)) {
    case WEBKIT_NAVIGATION_TYPE_RELOAD:
    case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD:
    case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED:
      return true;
    default:
      return webkit_navigation_action_is_user_gesture(action) != FALSE;
  }
}

// Sent before the decision is answered, so it reaches the web-process module before the request.
void tell_if_user_started(WebKitWebView* web_view, WebKitNavigationAction* action,
                          const char* address) {
  if (!no_frame_asked(action) || address == nullptr) return;
  webkit_web_view_send_message_to_page(
      web_view, webkit_user_message_new(kUserStartedMessage, g_variant_new("(s)", address)),
      nullptr, nullptr, nullptr);
}

bool is_mail_or_telephone(const url::Url& target) {
  return target.scheme() == "mailto" || target.scheme() == "tel";
}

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

}  // namespace

// Whether a document of another origin than the window's page asked for the navigation, with no
// user action: the engine's Referer on the navigation action names it (a frame that sends none
// cannot be told from the page here; the web process judges those when the address is the
// server's).
bool TopFramePolicy::asked_by_another_origin(WebKitWebView* web_view, const Action* action) {
  if (action == nullptr || action->no_frame_asked) return false;
  const char* shown = webkit_web_view_get_uri(web_view);
  return nav::asked_by_another_origin(action->referrer, shown ? shown : "");
}

TopFramePolicy::TopFramePolicy(shell::UrlLauncher& launcher, log::SupportLog& events)
    : hand_offs_(launcher, events), events_(events) {}

void TopFramePolicy::refused(std::string_view address, std::string_view how) {
  // The same words as the Windows host's: scheme and host only.
  std::string line = "refused: " + log::address_for_log(address);
  if (!how.empty()) line.append(" (").append(how).append(")");
  events_.warning("navigation", line);
}

const TopFramePolicy::Action* TopFramePolicy::last_action_for(std::string_view address) const {
  const auto found =
      std::find_if(recent_actions_.rbegin(), recent_actions_.rend(),
                   [address](const Action& action) { return action.address == address; });
  return found == recent_actions_.rend() ? nullptr : &*found;
}

bool TopFramePolicy::user_started(std::string_view address) const {
  const Action* action = last_action_for(address);
  return action != nullptr && action->user_gesture;
}

void TopFramePolicy::decide_action(WebKitWebView* web_view, WebKitPolicyDecision* decision,
                                   WebKitNavigationAction* action) {
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* address = webkit_uri_request_get_uri(request);
  SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
  const char* referrer = headers ? soup_message_headers_get_one(headers, "Referer") : nullptr;
  if (recent_actions_.size() == kRecentActions) recent_actions_.pop_front();
  recent_actions_.push_back({address ? address : "", referrer ? referrer : "",
                             webkit_navigation_action_is_user_gesture(action) != FALSE,
                             no_frame_asked(action)});
  const std::string reported_link = std::exchange(reported_top_link_, {});
  const auto target = url::Url::parse(address ? address : "");
  if (target && !reported_link.empty() && reported_link == address) {
    // The top document's own link: decided now, before the engine does anything for it.
    const auto verdict = nav::decide_top_navigation(*target, kNavigationConstants);
    if (verdict == nav::NavigationVerdict::kAllow) {
      tell_if_user_started(web_view, action, address);
      webkit_policy_decision_use(decision);
      return;
    }
    webkit_policy_decision_ignore(decision);
    if (verdict == nav::NavigationVerdict::kHandOff) {
      hand_offs_.hand_off(*target);
    } else {
      refused(address, "");
    }
    return;
  }
  // A frame's mail or telephone address fails in its frame; the top frame's is stopped in the
  // web process before it is loaded, and handed off from there.
  const bool goes_on =
      target &&
      (nav::frame_may_navigate(*target) || is_mail_or_telephone(*target) ||
       nav::decide_top_navigation(*target, kNavigationConstants) == nav::NavigationVerdict::kAllow);
  if (goes_on) {
    tell_if_user_started(web_view, action, address);
    webkit_policy_decision_use(decision);
    return;
  }
  webkit_policy_decision_ignore(decision);
  refused(address ? address : "", "");
}

bool TopFramePolicy::decide_response(WebKitResponsePolicyDecision* decision) {
  if (!webkit_response_policy_decision_is_main_frame_main_resource(decision)) return false;
  const char* address =
      webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(decision));
  const auto target = url::Url::parse(address ? address : "");
  const auto verdict = target ? nav::decide_top_navigation(*target, kNavigationConstants)
                              : nav::NavigationVerdict::kRefuse;
  if (verdict == nav::NavigationVerdict::kAllow) return false;
  webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
  if (verdict == nav::NavigationVerdict::kHandOff) {
    hand_offs_.hand_off(*target);
  } else {
    refused(address ? address : "", "");
  }
  return true;
}

void TopFramePolicy::top_request_stopped(WebKitWebView* web_view, std::string_view address,
                                         std::string_view reason) {
  if (reason == kStoppedForeignFrame ||
      asked_by_another_origin(web_view, last_action_for(address))) {
    refused(address, "started by a frame of another origin without a user action");
    return;
  }
  const auto target = url::Url::parse(address);
  const auto verdict = target ? nav::decide_top_navigation(*target, kNavigationConstants)
                              : nav::NavigationVerdict::kRefuse;
  if (verdict == nav::NavigationVerdict::kHandOff) {
    hand_offs_.hand_off(*target);
  } else if (verdict == nav::NavigationVerdict::kRefuse) {
    refused(address, "");
  }
}

void TopFramePolicy::top_link_clicked(std::string_view address) {
  reported_top_link_ = std::string(address);
}

void TopFramePolicy::committed(WebKitWebView* web_view) {
  const char* address = webkit_web_view_get_uri(web_view);
  if (top_verdict(address ? address : "") == nav::NavigationVerdict::kAllow) return;
  refused(address ? address : "", "");
  leave_refused_document(web_view);
}

bool TopFramePolicy::load_failed(WebKitWebView* web_view, WebKitLoadEvent failed_at,
                                 const char* address) {
  if (top_verdict(address ? address : "") == nav::NavigationVerdict::kAllow) return false;
  // A server redirect to "about:" or "data:" fails after the engine committed the redirect's
  // own empty answer in the page's place.
  if (failed_at == WEBKIT_LOAD_COMMITTED) leave_refused_document(web_view);
  return true;
}

}  // namespace tamsel::linux_shell
