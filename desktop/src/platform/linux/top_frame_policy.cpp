#include "platform/linux/top_frame_policy.hpp"

#include <memory>
#include <string>

#include "platform/linux/gobject_ptr.hpp"
#include "platform/linux/local_origin.hpp"
#include "platform/linux/web_extension/page_messages.hpp"

namespace tamsel::linux_shell {

namespace {

gboolean on_message(WebKitWebView*, WebKitUserMessage* message, gpointer launcher) {
  if (g_strcmp0(webkit_user_message_get_name(message), kHandOffMessageName) != 0) return FALSE;
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(kHandOffSignature))) {
    return TRUE;
  }
  const char* address = nullptr;
  g_variant_get(parameters, "(&s)", &address);
  // The web process only asks; what leaves the program is the policy's to say.
  const auto target = url::Url::parse(address);
  if (target &&
      nav::decide_navigation(*target, kNavigationConstants) == nav::NavigationVerdict::kHandOff) {
    static_cast<shell::UrlLauncher*>(launcher)->open(target->href());
  }
  return TRUE;
}

// A navigation waiting for the module's word on which frame it belongs to.
struct FrameQuestion {
  WebKitPolicyDecision* decision;  // one reference
  shell::UrlLauncher* launcher;
  std::string address;
};

void on_frame_answer(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<FrameQuestion> question(static_cast<FrameQuestion*>(data));
  GError* raw_error = nullptr;
  WebKitUserMessage* reply =
      webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), result, &raw_error);
  GErrorPtr error(raw_error);
  GVariant* parameters = reply ? webkit_user_message_get_parameters(reply) : nullptr;
  gboolean is_frame = FALSE;
  if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE(kFrameAnswerSignature))) {
    g_variant_get(parameters, "(b)", &is_frame);
  }
  if (is_frame) {
    webkit_policy_decision_use(question->decision);
  } else {
    // The top frame's, or no answer (the page is gone): refused, and handed off only when the
    // page could still ask for it.
    if (reply) question->launcher->open(question->address);
    webkit_policy_decision_ignore(question->decision);
  }
  if (reply) g_object_unref(reply);
  g_object_unref(question->decision);
}

}  // namespace

bool ask_page_module(WebKitWebView* web_view, WebKitPolicyDecision* decision, const char* target,
                     nav::NavigationVerdict verdict, bool module_loaded,
                     shell::UrlLauncher& launcher) {
  const auto parsed = url::Url::parse(target ? target : "");
  if (!module_loaded || verdict != nav::NavigationVerdict::kHandOff || !parsed ||
      (parsed->scheme() != "https" && parsed->scheme() != "http")) {
    return false;
  }
  auto* question =
      new FrameQuestion{WEBKIT_POLICY_DECISION(g_object_ref(decision)), &launcher, parsed->href()};
  webkit_web_view_send_message_to_page(
      web_view,
      webkit_user_message_new(kFrameQuestionName, g_variant_new(kFrameQuestionSignature, target)),
      nullptr, on_frame_answer, question);
  return true;
}

bool refuse_foreign_top_document(WebKitResponsePolicyDecision* decision,
                                 shell::UrlLauncher& launcher) {
  if (!webkit_response_policy_decision_is_main_frame_main_resource(decision)) return false;
  const char* address =
      webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(decision));
  const auto target = url::Url::parse(address ? address : "");
  const auto verdict = target ? nav::decide_navigation(*target, kNavigationConstants)
                              : nav::NavigationVerdict::kRefuse;
  if (verdict == nav::NavigationVerdict::kAllow) return false;
  if (verdict == nav::NavigationVerdict::kHandOff) launcher.open(target->href());
  webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
  return true;
}

void take_hand_offs_from(WebKitWebView* web_view, shell::UrlLauncher& launcher) {
  g_signal_connect(web_view, "user-message-received", G_CALLBACK(on_message), &launcher);
}

}  // namespace tamsel::linux_shell
