// The program's module inside WebKit's web process. It gives the top frame of each page one
// function, window.__tamselDeliver(text, answer), through which the page bridge hands over a call
// when its request to the call address fails. The module stamps each call with the origin and
// address of the frame it came from, read in a script world of its own where page script cannot
// change them, and passes it to the window as a user message "tamsel-call"; the window's reply
// settles the call.
//
// It also keeps requests to the call scheme that the bridge did not make from leaving the web
// process: the bridge announces each of its requests through window.__tamselExpect(key,
// address) (the address carries the call's identity), and any other request to the scheme is
// stopped before the engine copies its body to the window.
#include <jsc/jsc.h>
#include <webkit/webkit-web-process-extension.h>

#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "core/ipc/arguments.hpp"
#include "platform/linux/web_extension/page_messages.hpp"

namespace {

constexpr const char* kDeliveryName = "__tamselDeliver";
constexpr const char* kExpectName = "__tamselExpect";
// Announced requests not yet seen; the oldest are forgotten past this many.
constexpr std::size_t kMostExpected = 256;
constexpr guint kStatusRefused =
    400;  // the call is settled with the refusal, as over the call address

struct Extension {
  WebKitWebProcessExtension* extension;
  WebKitScriptWorld* stamp_world;    // never given to page script
  std::string call_key;              // this run's, from the window; empty: no request leaves
  std::deque<std::string> expected;  // the bridge's announced request addresses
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

// The bridge's text is {"tamsel_call":1,"id":..,"key":"..","cmd":"<name>",...}: longer than the
// argument cap, it is refused without being read as a whole.
bool text_too_long(JSCValue* text) {
  JSCValue* length = jsc_value_object_get_property(text, "length");
  const double units = length && jsc_value_is_number(length) ? jsc_value_to_double(length) : 0;
  if (length) g_object_unref(length);
  return units > static_cast<double>(tamsel::ipc::kMaxArgumentBodyBytes);
}

// The refusal for a text over the cap: only its first characters are copied out.
std::string oversize_refusal_of(JSCValue* text) {
  JSCValue* head = jsc_value_object_invoke_method(
      text, "slice", G_TYPE_INT, 0, G_TYPE_INT,
      static_cast<int>(tamsel::linux_shell::kOversizeHeadBytes), G_TYPE_NONE);
  char* raw = head && jsc_value_is_string(head) ? jsc_value_to_string(head) : nullptr;
  std::string refusal = tamsel::linux_shell::oversize_refusal(raw ? raw : "");
  g_free(raw);
  if (head) g_object_unref(head);
  return refusal;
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

  // The size cap before the text is copied out of the page's heap: its length is read, not the
  // text. The window checks again, so this is the early answer, not the only one.
  if (text_too_long(text_value)) {
    // Appended, not added: GCC 12 warns falsely on "\"" + std::string at -O2.
    std::string refusal = "\"";
    refusal += oversize_refusal_of(text_value);
    refusal += '"';
    answer_page(answer, kStatusRefused, refusal.c_str());
    return;
  }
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

// window.__tamselExpect(key, address): the bridge is about to send a request to `address`.
// Only a caller with this run's key is heard.
void expect_request(GPtrArray* arguments, gpointer data) {
  auto& extension = *static_cast<DeliveryTarget*>(data)->extension;
  if (arguments->len != 2) return;
  auto* key = static_cast<JSCValue*>(g_ptr_array_index(arguments, 0));
  auto* address = static_cast<JSCValue*>(g_ptr_array_index(arguments, 1));
  if (!jsc_value_is_string(key) || !jsc_value_is_string(address)) return;
  char* key_text = jsc_value_to_string(key);
  const bool ours = tamsel::linux_shell::same_key(key_text, extension.call_key);
  g_free(key_text);
  if (!ours) return;
  char* address_text = jsc_value_to_string(address);
  extension.expected.emplace_back(address_text);
  g_free(address_text);
  if (extension.expected.size() > kMostExpected) extension.expected.pop_front();
}

// Any frame may send requests to the call scheme, with any body, and the engine would copy the
// whole body to the window before the window could screen it. Only the requests the bridge
// announced leave this process; any other is stopped here and reported without its body.
gboolean on_send_request(WebKitWebPage* page, WebKitURIRequest* request, WebKitURIResponse*,
                         gpointer data) {
  const char* address = webkit_uri_request_get_uri(request);
  if (!address || !g_str_has_prefix(address, tamsel::linux_shell::kCallSchemePrefix)) return FALSE;
  auto& extension = *static_cast<Extension*>(data);
  for (auto it = extension.expected.begin(); it != extension.expected.end(); ++it) {
    if (*it == address) {
      extension.expected.erase(it);
      return FALSE;
    }
  }
  const auto field = [](const char* text) {
    return std::string(text ? text : "").substr(0, tamsel::linux_shell::kStoppedRequestFieldBytes);
  };
  webkit_web_page_send_message_to_view(
      page,
      webkit_user_message_new(
          tamsel::linux_shell::kStoppedRequestMessageName,
          g_variant_new(tamsel::linux_shell::kStoppedRequestSignature, field(address).c_str(),
                        field(webkit_web_page_get_uri(page)).c_str())),
      nullptr, nullptr, nullptr);
  return TRUE;
}

void on_page_created(WebKitWebProcessExtension*, WebKitWebPage* page, gpointer data) {
  g_signal_connect(page, "send-request", G_CALLBACK(on_send_request), data);
}

std::string call_key_of(const GVariant* user_data) {
  auto* data = const_cast<GVariant*>(user_data);
  if (!data || !g_variant_is_of_type(data, G_VARIANT_TYPE_VARDICT)) return {};
  const char* key = nullptr;
  if (!g_variant_lookup(data, tamsel::linux_shell::kCallKeyMember, "&s", &key) || !key) return {};
  return key;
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
  auto* expect_target =
      new DeliveryTarget{extension, webkit_web_page_get_id(page), webkit_frame_get_id(frame)};
  JSCValue* expect = jsc_value_new_function_variadic(
      context, kExpectName, G_CALLBACK(expect_request), expect_target,
      [](gpointer data) { delete static_cast<DeliveryTarget*>(data); }, G_TYPE_NONE);
  JSCValue* window = jsc_context_get_global_object(context);
  // Neither writable nor configurable: the page can neither replace nor wrap them.
  jsc_value_object_define_property_data(window, kDeliveryName, JSCValuePropertyFlags(0), function);
  jsc_value_object_define_property_data(window, kExpectName, JSCValuePropertyFlags(0), expect);
  g_object_unref(window);
  g_object_unref(expect);
  g_object_unref(function);
  g_object_unref(context);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_process_extension_initialize_with_user_data(
    WebKitWebProcessExtension* web_extension, const GVariant* user_data) {
  // Lives as long as the web process.
  auto* extension = new Extension{web_extension,
                                  webkit_script_world_new_with_name("tamsel-call-stamp"),
                                  call_key_of(user_data),
                                  {}};
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(on_window_object_cleared), extension);
  g_signal_connect(web_extension, "page-created", G_CALLBACK(on_page_created), extension);
}
