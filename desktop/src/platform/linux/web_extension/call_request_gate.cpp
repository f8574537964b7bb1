#include "platform/linux/web_extension/call_request_gate.hpp"

#include <jsc/jsc.h>

#include <memory>
#include <string>
#include <utility>

#include "platform/linux/web_extension/page_messages.hpp"

namespace tamsel::linux_shell::page_module {
namespace {

constexpr const char* kExpectName = "__tamselExpect";
// Announced requests not yet seen; the oldest are forgotten past this many.
constexpr std::size_t kMostExpected = 256;

// Frames of one page kept at most; the oldest are forgotten.
constexpr std::size_t kMostFrames = 64;

// "scheme://host:port" of an address; "" for one without a host (about:blank, srcdoc), whose
// origin its address does not tell.
std::string origin_key(const char* address) {
  GUri* uri = address ? g_uri_parse(address, G_URI_FLAGS_SCHEME_NORMALIZE, nullptr) : nullptr;
  if (uri == nullptr) return {};
  const char* host = g_uri_get_host(uri);
  std::string key;
  if (host != nullptr && *host != '\0') {
    key = std::string(g_uri_get_scheme(uri)) + "://" + host + ":" +
          std::to_string(g_uri_get_port(uri));
  }
  g_uri_unref(uri);
  return key;
}

}  // namespace

// A frame held without keeping it: the reference empties once the engine lets the frame go.
class CallRequestGate::FrameRef {
 public:
  explicit FrameRef(WebKitFrame* frame) { g_weak_ref_init(&ref_, frame); }
  FrameRef(const FrameRef&) = delete;
  FrameRef& operator=(const FrameRef&) = delete;
  ~FrameRef() { g_weak_ref_clear(&ref_); }
  // A reference to the frame, or null once it has gone.
  WebKitFrame* get() { return static_cast<WebKitFrame*>(g_weak_ref_get(&ref_)); }

 private:
  GWeakRef ref_;
};

CallRequestGate::CallRequestGate(std::string call_key) : call_key_(std::move(call_key)) {}

CallRequestGate::~CallRequestGate() = default;

void CallRequestGate::remember_frame(WebKitWebPage* page, WebKitFrame* frame) {
  auto& frames = frames_[webkit_web_page_get_id(page)];
  // A new top document: its frames are cleared after it.
  if (webkit_frame_is_main_frame(frame)) frames.clear();
  std::erase_if(frames, [frame](const std::unique_ptr<FrameRef>& known) {
    WebKitFrame* held = known->get();
    if (held == nullptr) return true;
    g_object_unref(held);
    return held == frame;  // kept once, as the newest
  });
  if (webkit_frame_is_main_frame(frame)) return;
  if (frames.size() == kMostFrames) frames.erase(frames.begin());
  frames.push_back(std::make_unique<FrameRef>(frame));
}

// The address of the document that sent a request the bridge did not announce, as far as the
// engine tells: the top document's own calls come from the bridge, which announces them, so a
// page that holds frames of one other origin has its stopped requests put down to that frame,
// and one that holds none to itself. With frames of several other origins it cannot be told:
// "" (the window logs an origin it cannot name).
std::string CallRequestGate::stopped_request_sender(WebKitWebPage* page) {
  const char* top = webkit_web_page_get_uri(page);
  const std::string top_origin = origin_key(top);
  std::string sender;
  std::string sender_origin;
  for (const auto& known : frames_[webkit_web_page_get_id(page)]) {
    WebKitFrame* frame = known->get();
    if (frame == nullptr) continue;
    const char* address = webkit_frame_get_uri(frame);
    const std::string origin = origin_key(address);
    if (!origin.empty() && origin != top_origin && origin != sender_origin) {
      if (!sender_origin.empty()) {
        g_object_unref(frame);
        return {};  // a second other origin
      }
      sender_origin = origin;
      sender = address;
    }
    g_object_unref(frame);
  }
  return sender_origin.empty() ? std::string(top ? top : "") : sender;
}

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
  const std::string sender = stopped_request_sender(page);
  webkit_web_page_send_message_to_view(
      page,
      webkit_user_message_new(kStoppedRequestMessageName,
                              g_variant_new(kStoppedRequestSignature, field(address).c_str(),
                                            field(sender.c_str()).c_str())),
      nullptr, nullptr, nullptr);
  return true;
}

}  // namespace tamsel::linux_shell::page_module
