#include "platform/linux/web_extension/call_delivery.hpp"

#include <jsc/jsc.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "core/ipc/arguments.hpp"
#include "platform/linux/web_extension/page_messages.hpp"

namespace tamsel::linux_shell::page_module {
namespace {

constexpr const char* kDeliveryName = "__tamselDeliver";
constexpr guint kStatusRefused =
    400;  // the call is settled with the refusal, as over the call address

// What a delivery function knows: the page and the frame it was put into.
struct DeliveryTarget {
  WebKitWebProcessExtension* extension;
  WebKitScriptWorld* stamp_world;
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
  if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE(kAnswerSignature))) {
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
  return units > static_cast<double>(ipc::kMaxArgumentBodyBytes);
}

// The refusal for a text over the cap: only its first characters are copied out.
std::string oversize_refusal_of(JSCValue* text) {
  JSCValue* head = jsc_value_object_invoke_method(
      text, "slice", G_TYPE_INT, 0, G_TYPE_INT, static_cast<int>(kOversizeHeadBytes), G_TYPE_NONE);
  char* raw = head && jsc_value_is_string(head) ? jsc_value_to_string(head) : nullptr;
  std::string refusal = oversize_refusal(raw ? raw : "");
  g_free(raw);
  if (head) g_object_unref(head);
  return refusal;
}

// The bytes of a Uint8Array, where and how many, read in place; nullopt for anything else.
std::optional<std::span<const std::uint8_t>> bytes_of(JSCValue* value) {
  if (!jsc_value_is_typed_array(value) ||
      jsc_value_typed_array_get_type(value) != JSC_TYPED_ARRAY_UINT8) {
    return std::nullopt;
  }
  gsize length = 0;
  const auto* data =
      static_cast<const std::uint8_t*>(jsc_value_typed_array_get_data(value, &length));
  return std::span<const std::uint8_t>(data, data ? length : 0);
}

// window.__tamselDeliver(text, answer[, bytes]). Anything the page passes is only text and bytes
// to the window; the origin comes from here. `bytes`, a Uint8Array, travels unencoded beside the
// text, which then holds "" in their place: no base64 is made, copied or read for them.
void deliver(GPtrArray* arguments, gpointer data) {
  const auto& target = *static_cast<DeliveryTarget*>(data);
  if (arguments->len != 2 && arguments->len != 3) return;
  auto* text_value = static_cast<JSCValue*>(g_ptr_array_index(arguments, 0));
  auto* answer = static_cast<JSCValue*>(g_ptr_array_index(arguments, 1));
  if (!jsc_value_is_string(text_value) || !jsc_value_is_function(answer)) return;
  std::optional<std::span<const std::uint8_t>> bytes;
  if (arguments->len == 3) {
    bytes = bytes_of(static_cast<JSCValue*>(g_ptr_array_index(arguments, 2)));
    if (!bytes) {
      answer_page(answer, 0, "");
      return;
    }
  }

  WebKitWebPage* page = webkit_web_process_extension_get_page(target.extension, target.page_id);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  WebKitFrame* frame = page ? webkit_web_page_get_main_frame(page) : nullptr;
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (!frame || webkit_frame_get_id(frame) != target.frame_id) {
    answer_page(answer, 0, "");
    return;
  }
  JSCContext* stamp = webkit_frame_get_js_context_for_script_world(frame, target.stamp_world);
  const std::string origin = evaluate_text(stamp, "self.origin");
  const std::string address = evaluate_text(stamp, "location.href");
  g_object_unref(stamp);

  // The size cap before the text is copied out of the page's heap: its length is read, not the
  // text. The window checks again, so this is the early answer, not the only one.
  if (text_too_long(text_value) || (bytes && bytes->size() > ipc::kMaxArgumentBodyBytes)) {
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
  GVariant* parameters =
      bytes ? g_variant_new(
                  "(sss@ay)", origin.c_str(), address.c_str(), text,
                  g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bytes->data(), bytes->size(), 1))
            : g_variant_new(kCallSignature, origin.c_str(), address.c_str(), text);
  g_free(text);
  WebKitUserMessage* message = webkit_user_message_new(kCallMessageName, parameters);
  auto* pending = new PendingReply{static_cast<JSCValue*>(g_object_ref(answer))};
  webkit_web_page_send_message_to_view(page, message, nullptr, on_reply, pending);
}

}  // namespace

CallDelivery::CallDelivery(WebKitWebProcessExtension* extension)
    : extension_(extension), stamp_world_(webkit_script_world_new_with_name("tamsel-call-stamp")) {}

void CallDelivery::define_in(JSCContext* context, WebKitWebPage* page, WebKitFrame* frame) {
  auto* target = new DeliveryTarget{extension_, stamp_world_, webkit_web_page_get_id(page),
                                    webkit_frame_get_id(frame)};
  JSCValue* function = jsc_value_new_function_variadic(
      context, kDeliveryName, G_CALLBACK(deliver), target,
      [](gpointer data) { delete static_cast<DeliveryTarget*>(data); }, G_TYPE_NONE);
  JSCValue* window = jsc_context_get_global_object(context);
  // Neither writable nor configurable: the page can neither replace nor wrap it.
  jsc_value_object_define_property_data(window, kDeliveryName, JSCValuePropertyFlags(0), function);
  g_object_unref(window);
  g_object_unref(function);
}

}  // namespace tamsel::linux_shell::page_module
