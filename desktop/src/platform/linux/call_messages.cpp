// The second way in for page calls: user messages from the program's web-process module, which
// carry the calls the bridge could not send to the call address (a page whose
// Content-Security-Policy keeps the request in). Each becomes the same CallRequest as a request
// would, with the origin and address the module read from the calling frame, and passes the
// same pipeline; the reply to the message carries the answer.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/ipc/arguments.hpp"
#include "core/ipc/message_call.hpp"
#include "core/json/json_writer.hpp"
#include "core/url/url.hpp"
#include "platform/linux/bridge_request.hpp"
#include "platform/linux/call_scheme.hpp"
#include "platform/linux/web_extension/page_messages.hpp"
#include "platform/linux/window_thread.hpp"

namespace tamsel::linux_shell {

namespace {

constexpr guint kStatusAnswered = 200;
constexpr guint kStatusRefused = 400;
constexpr guint kStatusNotTaken = 0;

struct Reply {
  WebKitUserMessage* message;         // one reference, dropped on the window's thread
  std::optional<ipc::Answer> answer;  // nullopt: the call gets no answer
};

gboolean reply_on_window_thread(gpointer data) {
  auto& reply = *static_cast<Reply*>(data);
  guint status = kStatusNotTaken;
  std::string text;
  if (reply.answer && reply.answer->has_value()) {
    status = kStatusAnswered;
    text = std::move(reply.answer->value());
  } else if (reply.answer) {
    status = kStatusRefused;
    text = json::string_literal(reply.answer->error());
  }
  webkit_user_message_send_reply(
      reply.message, webkit_user_message_new(
                         kCallMessageName, g_variant_new(kAnswerSignature, status, text.c_str())));
  return G_SOURCE_REMOVE;
}

void free_reply(gpointer data) {
  auto* reply = static_cast<Reply*>(data);
  g_object_unref(reply->message);
  delete reply;
}

// Holds the message until the pipeline answers, like the call scheme's pending request: the
// answer may come from a worker thread, or never (a wrong key), and is sent from the window's
// thread either way.
class PendingReply {
 public:
  explicit PendingReply(WebKitUserMessage* message)
      : message_(WEBKIT_USER_MESSAGE(g_object_ref(message))) {}
  PendingReply(PendingReply&& other) noexcept : message_(std::exchange(other.message_, nullptr)) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  PendingReply& operator=(PendingReply&&) = delete;
  ~PendingReply() {
    if (message_) post(std::nullopt);
  }

  void deliver(ipc::Answer answer) {
    if (message_) post(std::move(answer));
  }

 private:
  void post(std::optional<ipc::Answer> answer) {
    auto* reply = new Reply{std::exchange(message_, nullptr), std::move(answer)};
    // Never once the loop has ended: see run_on_window_thread.
    run_on_window_thread(reply_on_window_thread, reply, free_reply);
  }

  WebKitUserMessage* message_;
};

// The address without its fragment, as a Referer would carry it.
std::string_view without_fragment(std::string_view address) {
  return address.substr(0, address.find('#'));
}

}  // namespace

void CallScheme::take_messages_from(WebKitWebView* web_view) {
  g_signal_connect(web_view, "user-message-received", G_CALLBACK(on_message), this);
}

gboolean CallScheme::on_message(WebKitWebView* web_view, WebKitUserMessage* message,
                                gpointer self) {
  const char* name = webkit_user_message_get_name(message);
  if (g_strcmp0(name, kStoppedRequestMessageName) == 0) {
    static_cast<CallScheme*>(self)->handle_stopped_request(web_view, message);
    return TRUE;
  }
  if (g_strcmp0(name, kCallMessageName) != 0) return FALSE;
  static_cast<CallScheme*>(self)->handle_message(web_view, message);
  return TRUE;
}

// A request the bridge did not make, stopped by the module before its body left the web process
// (its key could not be read there): the pipeline drops it and logs it as a call without this
// run's key, from the document the module put it down to (a frame of another host, often).
void CallScheme::handle_stopped_request(WebKitWebView* web_view, WebKitUserMessage* message) {
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(kStoppedRequestSignature))) {
    return;
  }
  const char* address = nullptr;
  const char* sender = nullptr;
  g_variant_get(parameters, "(&s&s)", &address, &sender);
  const auto window = find_window_(web_view);
  const auto url = url::Url::parse(address);
  if (!window || !url || !is_call_address(address)) return;
  auto command = command_from_path(url->pathname());
  if (!command) return;
  ipc::CallRequest call;
  call.command = std::move(*command);
  call.window_label = std::string(window->label);
  call.webview_label = std::string(window->label);
  call.origin = stopped_request_caller(without_fragment(sender));
  sink_(std::move(call), window->web_view, [](ipc::Answer) {});
}

void CallScheme::handle_message(WebKitWebView* web_view, WebKitUserMessage* message) {
  PendingReply pending(message);
  GVariant* parameters = webkit_user_message_get_parameters(message);
  const bool with_bytes =
      parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE(kCallWithBytesSignature));
  if (!parameters ||
      (!with_bytes && !g_variant_is_of_type(parameters, G_VARIANT_TYPE(kCallSignature)))) {
    return;
  }
  const char* origin = nullptr;
  const char* address = nullptr;
  const char* text = nullptr;
  g_variant_get_child(parameters, 0, "&s", &origin);
  g_variant_get_child(parameters, 1, "&s", &address);
  g_variant_get_child(parameters, 2, "&s", &text);
  // The call's bytes, read where the message holds them.
  std::optional<std::string_view> bytes;
  const std::unique_ptr<GVariant, decltype(&g_variant_unref)> bytes_value(
      with_bytes ? g_variant_get_child_value(parameters, 3) : nullptr, &g_variant_unref);
  if (bytes_value) {
    gsize length = 0;
    const void* data = g_variant_get_fixed_array(bytes_value.get(), &length, 1);
    bytes = std::string_view(static_cast<const char*>(data), data ? length : 0);
  }
  // The size cap before the text is parsed (the module refuses longer ones before sending).
  if (const std::string_view whole(text); whole.size() > ipc::kMaxArgumentBodyBytes ||
                                          (bytes && bytes->size() > ipc::kMaxArgumentBodyBytes)) {
    pending.deliver(std::unexpected(oversize_refusal(whole.substr(0, kOversizeHeadBytes))));
    return;
  }

  const auto window = find_window_(web_view);
  if (!window) return;
  auto envelope = ipc::parse_message_call(text, bytes);
  if (!envelope) return;

  sink_(ipc::call_from_message(std::move(*envelope),
                               caller_origin(origin, without_fragment(address)), window->label),
        window->web_view, [pending = std::move(pending)](ipc::Answer answer) mutable {
          pending.deliver(std::move(answer));
        });
}

}  // namespace tamsel::linux_shell
