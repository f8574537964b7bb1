#include "platform/linux/web_extension/top_frame_gate.hpp"

#include <jsc/jsc.h>

#include <algorithm>
#include <string>

#include "platform/linux/web_extension/navigation_messages.hpp"
#include "tamsel/build_config.hpp"

namespace tamsel::linux_shell::page_module {
namespace {

constexpr const char* kNavigationWorldName = "tamsel-navigation";
constexpr std::size_t kUserStartedKept = 16;

// Says whether the top document holds a frame of another origin (at any depth below frames of
// its own origin), whether the user has just activated the page, and whether `referrer` (the
// Referer the engine set on the top frame's request: the document that asked) is the top
// document's own. Run in a script world of the module's own, which page script cannot reach.
constexpr const char* kInitiatorCheck = R"js((referrer) => {
  if (navigator.userActivation && navigator.userActivation.isActive) return 'activated';
  // A web process the engine started for this navigation: the page that asked is elsewhere.
  if (location.href === 'about:blank') return 'own';
  const holdsForeign = (w) => {
    for (let i = 0; i < w.frames.length; i++) {
      let own = false;
      try { own = w.frames[i].origin === self.origin; } catch (_) {}
      if (!own || holdsForeign(w.frames[i])) return true;
    }
    return false;
  };
  if (!holdsForeign(window)) return 'own';
  try { return new URL(referrer).origin === self.origin ? 'own' : 'foreign'; } catch (_) {}
  return 'foreign';
})js";

// The top document's links, told to the window as they are clicked, so that the window decides
// their navigation at its action: a mail or telephone link is handed off even when the page
// starts another navigation in the same turn (the engine then drops the first one's load), and
// the engine does not open a connection for a link the window will not follow.
constexpr const char* kTopLinkWatch = R"js((report) => {
  addEventListener('click', (event) => {
    if (event.button !== 0 || event.ctrlKey || event.shiftKey || event.metaKey || event.altKey) return;
    const link = event.composedPath().find((node) => node.nodeName && node.nodeName.toUpperCase() === 'A');
    if (!link || typeof link.href !== 'string' || !link.href || link.hasAttribute('download')) return;
    // Only a link that navigates the top document itself: not one aimed at a frame or a window.
    const base = link.ownerDocument.querySelector('base[target]');
    const target = (link.getAttribute('target') || (base ? base.getAttribute('target') : '') || '').toLowerCase();
    if (target && target !== '_self' && target !== '_top' && target !== '_parent') return;
    report(link.href);
  }, true);
})js";

struct TopLinkReporter {
  WebKitWebProcessExtension* extension;
  guint64 page_id;
};

bool is_top_document_request(WebKitWebPage* page, WebKitURIRequest* request,
                             WebKitURIResponse* redirected) {
  const char* top = webkit_web_page_get_uri(page);
  if (top == nullptr) return false;
  if (g_strcmp0(webkit_uri_request_get_uri(request), top) == 0) return true;
  return redirected != nullptr && g_strcmp0(webkit_uri_response_get_uri(redirected), top) == 0;
}

bool may_leave_for_top(const char* address) {
  GUri* parsed = g_uri_parse(address, G_URI_FLAGS_NONE, nullptr);
  if (parsed == nullptr) return false;
  const char* scheme = g_uri_get_scheme(parsed);
  const char* host = g_uri_get_host(parsed);
  std::string written_host = host ? host : "";
  // The engine writes an IPv6 host in brackets; GUri takes them off.
  if (written_host.find(':') != std::string::npos) written_host = "[" + written_host + "]";
  const bool leaves =
      top_request_may_leave(scheme ? scheme : "", written_host, build::kServerHost, "tamsel");
  g_uri_unref(parsed);
  return leaves;
}

void report_top_link(const char* address, gpointer data) {
  const auto& reporter = *static_cast<TopLinkReporter*>(data);
  WebKitWebPage* page = webkit_web_process_extension_get_page(reporter.extension, reporter.page_id);
  if (page == nullptr || address == nullptr) return;
  webkit_web_page_send_message_to_view(
      page, webkit_user_message_new(kTopLinkMessage, g_variant_new("(s)", address)), nullptr,
      nullptr, nullptr);
}

}  // namespace

TopFrameGate::TopFrameGate(WebKitWebProcessExtension* extension)
    : extension_(extension), world_(webkit_script_world_new_with_name(kNavigationWorldName)) {
  g_signal_connect(world_, "window-object-cleared", G_CALLBACK(on_world_cleared), this);
}

bool TopFrameGate::take_message(WebKitUserMessage* message) {
  if (g_strcmp0(webkit_user_message_get_name(message), kUserStartedMessage) != 0) return false;
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE(kUserStartedSignature))) {
    const char* address = nullptr;
    g_variant_get(parameters, "(&s)", &address);
    if (user_started_.size() == kUserStartedKept) user_started_.pop_front();
    user_started_.emplace_back(address);
  }
  return true;
}

// True once for an address the window said a user action asked for.
bool TopFrameGate::take_user_started(std::string_view address) {
  const auto found = std::find(user_started_.begin(), user_started_.end(), address);
  if (found == user_started_.end()) return false;
  user_started_.erase(found);
  return true;
}

// True when the top document holds a frame of another origin, the user has not activated the
// page, and the request does not come from the top document itself (its Referer names another
// origin, or none).
bool TopFrameGate::started_by_foreign_frame(WebKitWebPage* page, WebKitURIRequest* request) const {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  WebKitFrame* frame = webkit_web_page_get_main_frame(page);
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (frame == nullptr) return false;
  SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
  const char* referrer = headers ? soup_message_headers_get_one(headers, "Referer") : nullptr;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world_);
  JSCValue* check = jsc_context_evaluate(context, kInitiatorCheck, -1);
  JSCValue* verdict =
      check && jsc_value_is_function(check)
          ? jsc_value_function_call(check, G_TYPE_STRING, referrer ? referrer : "", G_TYPE_NONE)
          : nullptr;
  char* text = verdict && jsc_value_is_string(verdict) ? jsc_value_to_string(verdict) : nullptr;
  const bool foreign = g_strcmp0(text, "foreign") == 0;
  g_free(text);
  if (verdict) g_object_unref(verdict);
  if (check) g_object_unref(check);
  g_object_unref(context);
  return foreign;
}

void TopFrameGate::check(WebKitWebPage* page, WebKitURIRequest* request,
                         WebKitURIResponse* redirected) {
  const char* address = webkit_uri_request_get_uri(request);
  if (!is_top_document_request(page, request, redirected)) return;
  std::string_view reason;
  if (!may_leave_for_top(address)) {
    reason = kStoppedNotShown;
  } else if (!take_user_started(address) && started_by_foreign_frame(page, request)) {
    reason = kStoppedForeignFrame;
  } else {
    return;
  }
  // Cancelling the request outright would commit an empty document in its place when the engine
  // moved the navigation to a new web process (another site), and a message from that process
  // would not reach the window. An address of a scheme no one serves fails at once instead,
  // without a commit, and the window reads what was stopped, and why, from its failure.
  const std::string stopped = stopped_request_address(address, reason);
  webkit_uri_request_set_uri(request, stopped.c_str());
}

void TopFrameGate::on_world_cleared(WebKitScriptWorld* world, WebKitWebPage* page,
                                    WebKitFrame* frame, gpointer self) {
  if (!webkit_frame_is_main_frame(frame)) return;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  auto* reporter = new TopLinkReporter{static_cast<TopFrameGate*>(self)->extension_,
                                       webkit_web_page_get_id(page)};
  JSCValue* report = jsc_value_new_function(
      context, nullptr, G_CALLBACK(report_top_link), reporter,
      [](gpointer data) { delete static_cast<TopLinkReporter*>(data); }, G_TYPE_NONE, 1,
      G_TYPE_STRING);
  JSCValue* watch = jsc_context_evaluate(context, kTopLinkWatch, -1);
  if (watch && jsc_value_is_function(watch)) {
    JSCValue* done = jsc_value_function_call(watch, JSC_TYPE_VALUE, report, G_TYPE_NONE);
    if (done) g_object_unref(done);
  }
  if (watch) g_object_unref(watch);
  g_object_unref(report);
  g_object_unref(context);
}

}  // namespace tamsel::linux_shell::page_module
