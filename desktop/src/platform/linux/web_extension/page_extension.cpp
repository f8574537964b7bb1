// The program's module inside WebKit's web process. Two jobs, both about knowing which frame
// does something, which the window cannot see:
//
// - It gives the top frame of each page one function, window.__tamselDeliver(text, answer),
//   through which the page bridge hands over a call when its request to the call address fails.
//   The module stamps each call with the origin and address of the frame it came from, read in a
//   script world of its own where page script cannot change them, and passes it to the window as
//   a user message "tamsel-call"; the window's reply settles the call.
// - The engine asks the window's navigation policy about frames' navigations as well, without
//   saying which frame navigates. The window asks here ("tamsel-frame-source") whether a web
//   address it would hand off is the address of a frame element of the top document; such a
//   frame loads in its frame. Should a top-frame document the policy does not allow still be
//   requested, it is stopped here before anything is sent, and the window is asked
//   ("tamsel-hand-off") to give it to the default browser.
#include <jsc/jsc.h>
#include <webkit/webkit-web-process-extension.h>

#include <memory>
#include <string>

#include "core/navigation/navigation_policy.hpp"
#include "platform/linux/local_origin.hpp"
#include "platform/linux/web_extension/page_messages.hpp"

namespace {

constexpr const char* kDeliveryName = "__tamselDeliver";

struct Extension {
  WebKitWebProcessExtension* extension;
  WebKitScriptWorld* stamp_world;  // never given to page script
};

// What a delivery function knows: the page and the frame it was put into.
struct DeliveryTarget {
  Extension* extension;
  guint64 page_id;
  guint64 frame_id;
};

struct PendingReply {
  JSCValue* answer;  // the bridge's function, called once with (status, text)
};

void answer_page(JSCValue* answer, guint status, const char* text) {
  JSCValue* result =
      jsc_value_function_call(answer, G_TYPE_UINT, status, G_TYPE_STRING, text, G_TYPE_NONE);
  if (result) g_object_unref(result);
}

std::string evaluate_text(JSCContext* context, const char* code) {
  std::string text;
  JSCValue* value = jsc_context_evaluate(context, code, -1);
  if (value && jsc_value_is_string(value)) {
    char* raw = jsc_value_to_string(value);
    text = raw;
    g_free(raw);
  }
  if (value) g_object_unref(value);
  return text;
}

void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingReply> pending(static_cast<PendingReply*>(data));
  GError* error = nullptr;
  WebKitUserMessage* reply =
      webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
  guint status = 0;
  const char* text = "";
  GVariant* parameters = reply ? webkit_user_message_get_parameters(reply) : nullptr;
  if (parameters &&
      g_variant_is_of_type(parameters, G_VARIANT_TYPE(tamsel::linux_shell::kAnswerSignature))) {
    g_variant_get(parameters, "(u&s)", &status, &text);
  }
  answer_page(pending->answer, status, text);
  if (reply) g_object_unref(reply);
  if (error) g_error_free(error);
  g_object_unref(pending->answer);
}

// window.__tamselDeliver(text, answer). Anything the page passes is only text to the window;
// the origin comes from here.
void deliver(GPtrArray* arguments, gpointer data) {
  const auto& target = *static_cast<DeliveryTarget*>(data);
  if (arguments->len != 2) return;
  auto* text_value = static_cast<JSCValue*>(g_ptr_array_index(arguments, 0));
  auto* answer = static_cast<JSCValue*>(g_ptr_array_index(arguments, 1));
  if (!jsc_value_is_string(text_value) || !jsc_value_is_function(answer)) return;

  WebKitWebPage* page =
      webkit_web_process_extension_get_page(target.extension->extension, target.page_id);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  WebKitFrame* frame = page ? webkit_web_page_get_main_frame(page) : nullptr;
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (!frame || webkit_frame_get_id(frame) != target.frame_id) {
    answer_page(answer, 0, "");
    return;
  }
  JSCContext* stamp =
      webkit_frame_get_js_context_for_script_world(frame, target.extension->stamp_world);
  const std::string origin = evaluate_text(stamp, "self.origin");
  const std::string address = evaluate_text(stamp, "location.href");
  g_object_unref(stamp);

  char* text = jsc_value_to_string(text_value);
  if (!g_utf8_validate(text, -1, nullptr) || origin.empty()) {
    g_free(text);
    answer_page(answer, 0, "");
    return;
  }
  GVariant* parameters = g_variant_new("(sss)", origin.c_str(), address.c_str(), text);
  g_free(text);
  WebKitUserMessage* message =
      webkit_user_message_new(tamsel::linux_shell::kCallMessageName, parameters);
  auto* pending = new PendingReply{static_cast<JSCValue*>(g_object_ref(answer))};
  webkit_web_page_send_message_to_view(page, message, nullptr, on_reply, pending);
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer data) {
  // The page API is the top frame's only: frames get no delivery function either.
  if (!webkit_frame_is_main_frame(frame)) return;
  auto* extension = static_cast<Extension*>(data);
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  auto* target =
      new DeliveryTarget{extension, webkit_web_page_get_id(page), webkit_frame_get_id(frame)};
  JSCValue* function = jsc_value_new_function_variadic(
      context, kDeliveryName, G_CALLBACK(deliver), target,
      [](gpointer data) { delete static_cast<DeliveryTarget*>(data); }, G_TYPE_NONE);
  JSCValue* window = jsc_context_get_global_object(context);
  // Neither writable nor configurable: the page can neither replace nor wrap it.
  jsc_value_object_define_property_data(window, kDeliveryName, JSCValuePropertyFlags(0), function);
  g_object_unref(window);
  g_object_unref(function);
  g_object_unref(context);
}

// A top-frame document request: what the engine says of its destination where it says so
// (Sec-Fetch-Dest, on secure requests), else the page's own address, which the engine sets to
// the top frame's new address before that document is requested.
bool is_top_frame_document(WebKitWebPage* page, WebKitURIRequest* request,
                           WebKitURIResponse* redirected) {
  SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
  const char* destination =
      headers ? soup_message_headers_get_one(headers, "Sec-Fetch-Dest") : nullptr;
  if (destination) return g_str_equal(destination, "document");
  const char* page_uri = webkit_web_page_get_uri(page);
  if (!page_uri) return false;
  if (g_strcmp0(webkit_uri_request_get_uri(request), page_uri) == 0) return true;
  return redirected && g_strcmp0(webkit_uri_response_get_uri(redirected), page_uri) == 0;
}

gboolean on_send_request(WebKitWebPage* page, WebKitURIRequest* request,
                         WebKitURIResponse* redirected, gpointer) {
  if (!is_top_frame_document(page, request, redirected)) return FALSE;
  const char* uri = webkit_uri_request_get_uri(request);
  const auto verdict =
      tamsel::nav::decide_navigation(uri ? uri : "", tamsel::linux_shell::kNavigationConstants);
  if (verdict == tamsel::nav::NavigationVerdict::kAllow) return FALSE;
  if (verdict == tamsel::nav::NavigationVerdict::kHandOff) {
    webkit_web_page_send_message_to_view(
        page,
        webkit_user_message_new(tamsel::linux_shell::kHandOffMessageName,
                                g_variant_new(tamsel::linux_shell::kHandOffSignature, uri)),
        nullptr, nullptr, nullptr);
  }
  return TRUE;  // the request is dropped before it is sent
}

// Looks through the frame elements of the top document and of the documents of its own origin
// inside it, in the module's own script world: page script cannot change what it sees.
constexpr const char* kFrameSourceCheck = R"((address) => {
  const search = (doc) => {
    for (const element of doc.querySelectorAll('iframe, frame')) {
      if (element.src === address) return true;
      let inner = null;
      try { inner = element.contentDocument; } catch (_) {}
      if (inner && search(inner)) return true;
    }
    return false;
  };
  return search(document);
})";

gboolean on_page_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer data) {
  if (g_strcmp0(webkit_user_message_get_name(message), tamsel::linux_shell::kFrameQuestionName) !=
      0) {
    return FALSE;
  }
  const auto* extension = static_cast<Extension*>(data);
  gboolean is_frame = FALSE;
  GVariant* parameters = webkit_user_message_get_parameters(message);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  WebKitFrame* top = webkit_web_page_get_main_frame(page);
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (top && parameters &&
      g_variant_is_of_type(parameters,
                           G_VARIANT_TYPE(tamsel::linux_shell::kFrameQuestionSignature))) {
    const char* address = nullptr;
    g_variant_get(parameters, "(&s)", &address);
    JSCContext* context = webkit_frame_get_js_context_for_script_world(top, extension->stamp_world);
    JSCValue* check = jsc_context_evaluate(context, kFrameSourceCheck, -1);
    JSCValue* found = check && jsc_value_is_function(check)
                          ? jsc_value_function_call(check, G_TYPE_STRING, address, G_TYPE_NONE)
                          : nullptr;
    is_frame = found && jsc_value_is_boolean(found) && jsc_value_to_boolean(found);
    if (found) g_object_unref(found);
    if (check) g_object_unref(check);
    g_object_unref(context);
  }
  webkit_user_message_send_reply(
      message,
      webkit_user_message_new(tamsel::linux_shell::kFrameQuestionName,
                              g_variant_new(tamsel::linux_shell::kFrameAnswerSignature, is_frame)));
  return TRUE;
}

void on_page_created(WebKitWebProcessExtension*, WebKitWebPage* page, gpointer data) {
  g_signal_connect(page, "send-request", G_CALLBACK(on_send_request), nullptr);
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_page_message), data);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_process_extension_initialize(
    WebKitWebProcessExtension* web_extension) {
  // Lives as long as the web process.
  auto* extension =
      new Extension{web_extension, webkit_script_world_new_with_name("tamsel-call-stamp")};
  g_signal_connect(web_extension, "page-created", G_CALLBACK(on_page_created), extension);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(on_window_object_cleared), extension);
}
