#include "platform/linux/web_extension/call_request_gate.hpp"

#include <jsc/jsc.h>

#include <string>
#include <utility>

#include "platform/linux/web_extension/page_messages.hpp"

namespace tamsel::linux_shell::page_module {
namespace {

constexpr const char* kExpectName = "__tamselExpect";
// Announced requests not yet seen; the oldest are forgotten past this many.
constexpr std::size_t kMostExpected = 256;

}  // namespace

CallRequestGate::CallRequestGate(std::string call_key) : call_key_(std::move(call_key)) {}

void CallRequestGate::define_in(JSCContext* context) {
  JSCValue* function = jsc_value_new_function_variadic(context, kExpectName, G_CALLBACK(expect),
                                                       this, nullptr, G_TYPE_NONE);
  JSCValue* window = jsc_context_get_global_object(context);
  // Neither writable nor configurable: the page can neither replace nor wrap it.
  jsc_value_object_define_property_data(window, kExpectName, JSCValuePropertyFlags(0), function);
  g_object_unref(window);
  g_object_unref(function);
}

// window.__tamselExpect(key, address): the bridge is about to send a request to `address`.
// Only a caller with this run's key is heard.
void CallRequestGate::expect(GPtrArray* arguments, gpointer self) {
  auto& gate = *static_cast<CallRequestGate*>(self);
  if (arguments->len != 2) return;
  auto* key = static_cast<JSCValue*>(g_ptr_array_index(arguments, 0));
  auto* address = static_cast<JSCValue*>(g_ptr_array_index(arguments, 1));
  if (!jsc_value_is_string(key) || !jsc_value_is_string(address)) return;
  char* key_text = jsc_value_to_string(key);
  const bool ours = same_key(key_text, gate.call_key_);
  g_free(key_text);
  if (!ours) return;
  char* address_text = jsc_value_to_string(address);
  gate.expected_.emplace_back(address_text);
  g_free(address_text);
  if (gate.expected_.size() > kMostExpected) gate.expected_.pop_front();
}

// Any frame may send requests to the call scheme, with any body, and the engine would copy the
// whole body to the window before the window could screen it. Only the requests the bridge
// announced leave this process; any other is stopped here and reported without its body.
bool CallRequestGate::stops(WebKitWebPage* page, WebKitURIRequest* request) {
  const char* address = webkit_uri_request_get_uri(request);
  if (!address || !g_str_has_prefix(address, kCallSchemePrefix)) return false;
  for (auto it = expected_.begin(); it != expected_.end(); ++it) {
    if (*it == address) {
      expected_.erase(it);
      return false;
    }
  }
  const auto field = [](const char* text) {
    return std::string(text ? text : "").substr(0, kStoppedRequestFieldBytes);
  };
  webkit_web_page_send_message_to_view(
      page,
      webkit_user_message_new(kStoppedRequestMessageName,
                              g_variant_new(kStoppedRequestSignature, field(address).c_str(),
                                            field(webkit_web_page_get_uri(page)).c_str())),
      nullptr, nullptr, nullptr);
  return true;
}

}  // namespace tamsel::linux_shell::page_module
