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

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/ipc/arguments.hpp"
#include "platform/linux/web_extension/navigation_messages.hpp"
#include "platform/linux/web_extension/page_messages.hpp"
#include "tamsel/build_config.hpp"

namespace {

constexpr const char* kDeliveryName = "__tamselDeliver";
constexpr const char* kExpectName = "__tamselExpect";
// Announced requests not yet seen; the oldest are forgotten past this many.
constexpr std::size_t kMostExpected = 256;
constexpr guint kStatusRefused =
    400;  // the call is settled with the refusal, as over the call address

// A frame held without keeping it: the reference empties once the engine lets the frame go.
class FrameRef {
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

// Frames of one page kept at most; the oldest are forgotten.
constexpr std::size_t kMostFrames = 64;

struct Extension {
  WebKitWebProcessExtension* extension;
  WebKitScriptWorld* stamp_world;    // never given to page script
  std::string call_key;              // this run's, from the window; empty: no request leaves
  std::deque<std::string> expected;  // the bridge's announced request addresses
  // Each page's frames below its top document, as their window objects are cleared: the
  // "send-request" signal names no frame, so a stopped request is put down to them.
  std::map<guint64, std::vector<std::unique_ptr<FrameRef>>> frames;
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

void remember_frame(Extension& extension, WebKitWebPage* page, WebKitFrame* frame) {
  auto& frames = extension.frames[webkit_web_page_get_id(page)];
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
std::string stopped_request_sender(Extension& extension, WebKitWebPage* page) {
  const char* top = webkit_web_page_get_uri(page);
  const std::string top_origin = origin_key(top);
  std::string sender;
  std::string sender_origin;
  for (const auto& known : extension.frames[webkit_web_page_get_id(page)]) {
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
  const std::string sender = stopped_request_sender(extension, page);
  webkit_web_page_send_message_to_view(
      page,
      webkit_user_message_new(tamsel::linux_shell::kStoppedRequestMessageName,
                              g_variant_new(tamsel::linux_shell::kStoppedRequestSignature,
                                            field(address).c_str(), field(sender.c_str()).c_str())),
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
  auto* extension = static_cast<Extension*>(data);
  remember_frame(*extension, page, frame);
  // The page API is the top frame's only: frames get no delivery function either.
  if (!webkit_frame_is_main_frame(frame)) return;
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

// --- The top frame's navigations, decided before anything leaves ------------------------------
//
// The window's "decide-policy" names no frame; here, in the page's own process, the engine does:
// the page's address (webkit_web_page_get_uri) becomes the top frame's provisional address when
// its load starts (and follows its redirects), before "send-request" is raised for its main
// resource. A request for exactly that address is the top frame's document, and one the window
// would not show is cancelled here, before it is sent; the window hears of it and hands the
// address off or logs the refusal. Frames' requests (and every subresource) go on untouched.

constexpr const char* kNavigationWorldName = "tamsel-navigation";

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

struct NavigationWatch {
  WebKitScriptWorld* world;  // never given to page script
  // Addresses of navigations the window says a user action started, until their request.
  std::deque<std::string> user_started;
};

constexpr std::size_t kUserStartedKept = 16;

gboolean on_page_message(WebKitWebPage*, WebKitUserMessage* message, gpointer data) {
  if (g_strcmp0(webkit_user_message_get_name(message), tamsel::linux_shell::kUserStartedMessage) !=
      0) {
    return FALSE;
  }
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (parameters && g_variant_is_of_type(
                        parameters, G_VARIANT_TYPE(tamsel::linux_shell::kUserStartedSignature))) {
    auto& watch = *static_cast<NavigationWatch*>(data);
    const char* address = nullptr;
    g_variant_get(parameters, "(&s)", &address);
    if (watch.user_started.size() == kUserStartedKept) watch.user_started.pop_front();
    watch.user_started.emplace_back(address);
  }
  return TRUE;
}

// True once for an address the window said a user action asked for.
bool take_user_started(NavigationWatch& watch, std::string_view address) {
  const auto found = std::find(watch.user_started.begin(), watch.user_started.end(), address);
  if (found == watch.user_started.end()) return false;
  watch.user_started.erase(found);
  return true;
}

struct TopLinkReporter {
  WebKitWebProcessExtension* extension;
  guint64 page_id;
};

void tell_window(WebKitWebPage* page, const char* name, GVariant* parameters) {
  webkit_web_page_send_message_to_view(page, webkit_user_message_new(name, parameters), nullptr,
                                       nullptr, nullptr);
}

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
  const bool leaves = tamsel::linux_shell::top_request_may_leave(
      scheme ? scheme : "", written_host, tamsel::build::kServerHost, "tamsel");
  g_uri_unref(parsed);
  return leaves;
}

// True when the top document holds a frame of another origin, the user has not activated the
// page, and the request does not come from the top document itself (its Referer names another
// origin, or none).
bool started_by_foreign_frame(WebKitWebPage* page, WebKitURIRequest* request,
                              const NavigationWatch& watch) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  WebKitFrame* frame = webkit_web_page_get_main_frame(page);
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (frame == nullptr) return false;
  SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
  const char* referrer = headers ? soup_message_headers_get_one(headers, "Referer") : nullptr;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, watch.world);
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

gboolean on_top_document_request(WebKitWebPage* page, WebKitURIRequest* request,
                                 WebKitURIResponse* redirected, gpointer data) {
  const char* address = webkit_uri_request_get_uri(request);
  if (!is_top_document_request(page, request, redirected)) return FALSE;
  std::string_view reason;
  if (!may_leave_for_top(address)) {
    reason = tamsel::linux_shell::kStoppedNotShown;
  } else if (!take_user_started(*static_cast<NavigationWatch*>(data), address) &&
             started_by_foreign_frame(page, request, *static_cast<NavigationWatch*>(data))) {
    reason = tamsel::linux_shell::kStoppedForeignFrame;
  } else {
    return FALSE;
  }
  // Cancelling the request outright would commit an empty document in its place when the engine
  // moved the navigation to a new web process (another site), and a message from that process
  // would not reach the window. An address of a scheme no one serves fails at once instead,
  // without a commit, and the window reads what was stopped, and why, from its failure.
  const std::string stopped = tamsel::linux_shell::stopped_request_address(address, reason);
  webkit_uri_request_set_uri(request, stopped.c_str());
  return FALSE;
}

void report_top_link(const char* address, gpointer data) {
  const auto& reporter = *static_cast<TopLinkReporter*>(data);
  WebKitWebPage* page = webkit_web_process_extension_get_page(reporter.extension, reporter.page_id);
  if (page == nullptr || address == nullptr) return;
  tell_window(page, tamsel::linux_shell::kTopLinkMessage, g_variant_new("(s)", address));
}

void on_navigation_world_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                                 gpointer extension) {
  if (!webkit_frame_is_main_frame(frame)) return;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  auto* reporter = new TopLinkReporter{static_cast<WebKitWebProcessExtension*>(extension),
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

void on_page_created_for_navigation(WebKitWebProcessExtension*, WebKitWebPage* page,
                                    gpointer watch) {
  g_signal_connect(page, "send-request", G_CALLBACK(on_top_document_request), watch);
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_page_message), watch);
}

void watch_top_navigations(WebKitWebProcessExtension* extension) {
  // Lives as long as the web process.
  auto* watch = new NavigationWatch{webkit_script_world_new_with_name(kNavigationWorldName), {}};
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created_for_navigation), watch);
  g_signal_connect(watch->world, "window-object-cleared", G_CALLBACK(on_navigation_world_cleared),
                   extension);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_process_extension_initialize_with_user_data(
    WebKitWebProcessExtension* web_extension, const GVariant* user_data) {
  // Lives as long as the web process.
  auto* extension = new Extension{web_extension,
                                  webkit_script_world_new_with_name("tamsel-call-stamp"),
                                  call_key_of(user_data),
                                  {},
                                  {}};
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(on_window_object_cleared), extension);
  g_signal_connect(web_extension, "page-created", G_CALLBACK(on_page_created), extension);
  watch_top_navigations(web_extension);
}
