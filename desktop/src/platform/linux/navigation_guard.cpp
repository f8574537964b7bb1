/*
 * Connects every signal of the web view in the constructor, with the guard as the handler data,
 * and each static handler casts that data back and hands the event to the top-frame policy, page
 * recovery, the hung-page watcher or the download saver. Handler return values decide whether
 * WebKit still runs its own default for the signal. The destructor removes the handlers by that
 * same data through the reference the guard keeps on the view.
 */
#include "platform/linux/navigation_guard.hpp"

#include <malloc.h>

#include <algorithm>

#include "platform/linux/web_extension/navigation_messages.hpp"

namespace tamsel::linux_shell {

// The view is retained so it is still valid when the destructor disconnects from it.
NavigationGuard::NavigationGuard(WebKitWebView* web_view, shell::UrlLauncher& launcher,
                                 const LocalPageScheme& local_pages, log::SupportLog& events,
                                 DownloadSaver& downloads)
    : web_view_(retain(web_view)),
      policy_(launcher, events),
      recovery_(web_view, local_pages, events),
      hung_page_(web_view, events),
      downloads_(downloads) {
  // Passing `this` as data is what lets the destructor find and remove all these handlers at once.
  g_signal_connect(web_view, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(web_view, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(web_view, "load-failed", G_CALLBACK(on_load_failed), this);
  g_signal_connect(web_view, "load-failed-with-tls-errors",
                   G_CALLBACK(on_load_failed_with_tls_errors), this);
  g_signal_connect(web_view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  g_signal_connect(web_view, "user-message-received", G_CALLBACK(on_user_message), this);
  g_signal_connect(web_view, "notify::is-web-process-responsive",
                   G_CALLBACK(on_responsiveness_changed), this);
  g_signal_connect(web_view, "print", G_CALLBACK(on_print), this);
}

// Removes every handler whose data is this guard, so no later signal reaches a freed guard.
NavigationGuard::~NavigationGuard() { g_signal_handlers_disconnect_by_data(web_view_.get(), this); }

gboolean NavigationGuard::on_decide_policy(WebKitWebView* web_view, WebKitPolicyDecision* decision,
                                           WebKitPolicyDecisionType type, gpointer self) {
  auto& guard = *static_cast<NavigationGuard*>(self);
  // Recovery goes first: after a second death it ignores the next response before the policy or
  // downloads can let it through.
  if (guard.recovery_.decide_policy(decision, type)) return TRUE;
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      guard.policy_.decide_action(web_view, decision,
                                  webkit_navigation_policy_decision_get_navigation_action(
                                      WEBKIT_NAVIGATION_POLICY_DECISION(decision)));
      // The decision is handed to decide_action; TRUE keeps WebKit's default handler from deciding
      // it as well.
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      // The window opens no other window.
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      // Only a response the policy did not take reaches downloads, told whether the user started
      // that address; a null address counts as "".
      if (guard.policy_.decide_response(response)) return TRUE;
      const char* address =
          webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
      return guard.downloads_.decide_response(response,
                                              guard.policy_.user_started(address ? address : ""));
    }
    default:
      // Other decision types are left to WebKit's default handling.
      return FALSE;
  }
}

void NavigationGuard::on_load_changed(WebKitWebView* web_view, WebKitLoadEvent event,
                                      gpointer self) {
  auto& guard = *static_cast<NavigationGuard*>(self);
  // The policy sees a commit before recovery and the watcher, as the header's order requires.
  if (event == WEBKIT_LOAD_COMMITTED) guard.policy_.committed(web_view);
  guard.recovery_.load_changed(event);
  guard.hung_page_.load_changed(event);
  // Start-up leaves freed heap behind (assembling the configuration context, the connecting
  // page); once the first server page has loaded, it goes back to the system.
  const char* uri = webkit_web_view_get_uri(web_view);
  if (!guard.heap_trimmed_ && event == WEBKIT_LOAD_FINISHED && uri != nullptr &&
      g_str_has_prefix(uri, "https:")) {
    guard.heap_trimmed_ = true;
    malloc_trim(0);
  }
}

gboolean NavigationGuard::on_load_failed(WebKitWebView* web_view, WebKitLoadEvent event,
                                         const gchar* uri, GError* error, gpointer self) {
  auto& guard = *static_cast<NavigationGuard*>(self);
  // The top frame's request the web-process module stopped before it was sent.
  if (const auto stopped = read_stopped_request(uri ? uri : "")) {
    guard.policy_.top_request_stopped(web_view, stopped->address, stopped->reason);
    return TRUE;
  }
  // TRUE from either part means that part has shown its own page, so WebKit shows none.
  if (guard.policy_.load_failed(web_view, event, uri)) return TRUE;
  return guard.recovery_.load_failed(uri, error) ? TRUE : FALSE;
}

gboolean NavigationGuard::on_load_failed_with_tls_errors(WebKitWebView*, const gchar* uri,
                                                         GTlsCertificate*, GTlsCertificateFlags,
                                                         gpointer self) {
  return static_cast<NavigationGuard*>(self)->recovery_.load_failed_with_tls_errors(uri) ? TRUE
                                                                                         : FALSE;
}

void NavigationGuard::on_web_process_terminated(WebKitWebView*,
                                                WebKitWebProcessTerminationReason reason,
                                                gpointer self) {
  // Every termination is passed on, including the hung-page watcher's own ending of the process;
  // recovery skips endings asked for through the API.
  static_cast<NavigationGuard*>(self)->recovery_.web_process_terminated(reason);
}

gboolean NavigationGuard::on_user_message(WebKitWebView*, WebKitUserMessage* message,
                                          gpointer self) {
  auto& guard = *static_cast<NavigationGuard*>(self);
  const char* name = webkit_user_message_get_name(message);
  GVariant* parameters = webkit_user_message_get_parameters(message);
  // A top-link message is claimed even when its parameters have the wrong type, and then dropped;
  // other names return FALSE so the call handler can take them.
  if (g_strcmp0(name, kTopLinkMessage) == 0) {
    if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE(kTopLinkSignature))) {
      const char* address = nullptr;
      // "&s" borrows the string from the message's variant, so the address is not freed here.
      g_variant_get(parameters, "(&s)", &address);
      guard.policy_.top_link_clicked(address);
    }
    return TRUE;
  }
  return FALSE;
}

void NavigationGuard::on_responsiveness_changed(GObject*, GParamSpec*, gpointer self) {
  static_cast<NavigationGuard*>(self)->hung_page_.responsiveness_changed();
}

gboolean NavigationGuard::on_print(WebKitWebView*, WebKitPrintOperation* operation, gpointer self) {
  static_cast<NavigationGuard*>(self)->hung_page_.print_started(operation);
  return FALSE;  // the default dialog goes on
}

}  // namespace tamsel::linux_shell
