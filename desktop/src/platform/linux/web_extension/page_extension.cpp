// The program's module inside WebKit's web process, and the one place that connects the engine's
// signals for it. Its concerns live in files of their own:
// - call_delivery: window.__tamselDeliver, the page bridge's message channel to the window;
// - call_request_gate: window.__tamselExpect, and no unannounced request to the call scheme
//   leaves the web process;
// - top_frame_gate: the top frame's navigations, decided before their request leaves.
#include <webkit/webkit-web-process-extension.h>

#include <string>

#include "platform/linux/web_extension/call_delivery.hpp"
#include "platform/linux/web_extension/call_request_gate.hpp"
#include "platform/linux/web_extension/page_messages.hpp"
#include "platform/linux/web_extension/top_frame_gate.hpp"

namespace {

using tamsel::linux_shell::page_module::CallDelivery;
using tamsel::linux_shell::page_module::CallRequestGate;
using tamsel::linux_shell::page_module::TopFrameGate;

struct Module {
  CallDelivery delivery;
  CallRequestGate call_requests;
  TopFrameGate top_frame;
};

// The page API is the top frame's only: frames get neither function.
void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer data) {
  auto& module = *static_cast<Module*>(data);
  module.call_requests.remember_frame(page, frame);
  if (!webkit_frame_is_main_frame(frame)) return;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  module.delivery.define_in(context, page, frame);
  module.call_requests.define_in(context);
  g_object_unref(context);
}

// A request to the call scheme that the bridge did not announce stops here; every other request
// is the top-frame gate's to check.
gboolean on_send_request(WebKitWebPage* page, WebKitURIRequest* request,
                         WebKitURIResponse* redirected, gpointer data) {
  auto& module = *static_cast<Module*>(data);
  if (module.call_requests.stops(page, request)) return TRUE;
  module.top_frame.check(page, request, redirected);
  return FALSE;
}

gboolean on_page_message(WebKitWebPage*, WebKitUserMessage* message, gpointer data) {
  return static_cast<Module*>(data)->top_frame.take_message(message) ? TRUE : FALSE;
}

void on_page_created(WebKitWebProcessExtension*, WebKitWebPage* page, gpointer module) {
  g_signal_connect(page, "send-request", G_CALLBACK(on_send_request), module);
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_page_message), module);
}

std::string call_key_of(const GVariant* user_data) {
  auto* data = const_cast<GVariant*>(user_data);
  if (!data || !g_variant_is_of_type(data, G_VARIANT_TYPE_VARDICT)) return {};
  const char* key = nullptr;
  if (!g_variant_lookup(data, tamsel::linux_shell::kCallKeyMember, "&s", &key) || !key) return {};
  return key;
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_process_extension_initialize_with_user_data(
    WebKitWebProcessExtension* web_extension, const GVariant* user_data) {
  // Lives as long as the web process.
  auto* module = new Module{CallDelivery(web_extension), CallRequestGate(call_key_of(user_data)),
                            TopFrameGate(web_extension)};
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(on_window_object_cleared), module);
  g_signal_connect(web_extension, "page-created", G_CALLBACK(on_page_created), module);
}
