#include "platform/linux/call_scheme.hpp"

#include <libsoup/soup.h>
#include <malloc.h>

#include <optional>
#include <string>
#include <utility>

#include "core/ipc/arguments.hpp"
#include "core/json/json_writer.hpp"
#include "platform/linux/bridge_request.hpp"
#include "platform/linux/gobject_ptr.hpp"
#include "platform/linux/local_origin.hpp"
#include "platform/linux/web_extension/page_messages.hpp"
#include "platform/linux/window_thread.hpp"

namespace tamsel::linux_shell {

namespace {

// Status codes the page bridge reads: 200 resolves the promise with the JSON value, 400
// rejects it with the JSON string. A request finished with an error settles nothing.
constexpr guint kStatusAnswered = 200;
constexpr guint kStatusRefused = 400;

std::optional<std::string_view> header(SoupMessageHeaders* headers, const char* name) {
  if (!headers) return std::nullopt;
  const char* value = soup_message_headers_get_one(headers, name);
  if (!value) return std::nullopt;
  return std::string_view(value);
}

void finish_with_error(WebKitURISchemeRequest* request, const char* message) {
  GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, message));
  webkit_uri_scheme_request_finish_error(request, error.get());
}

void finish_with_body(WebKitURISchemeRequest* request, guint status, std::string body,
                      const std::string& origin,
                      std::initializer_list<std::pair<const char*, const char*>> extra_headers) {
  const auto length = static_cast<gint64>(body.size());
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), length));
  webkit_uri_scheme_response_set_status(response.get(), status, nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), "application/json");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", origin.c_str());
  for (const auto& [name, value] : extra_headers) soup_message_headers_append(headers, name, value);
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// The answer, or its absence, on its way to the window's thread.
struct Delivery {
  WebKitURISchemeRequest* request;  // one reference, dropped on the window's thread
  std::string origin;
  std::optional<ipc::Answer> answer;  // nullopt: the call gets no answer
};

gboolean finish_on_window_thread(gpointer data) {
  auto& delivery = *static_cast<Delivery*>(data);
  if (!delivery.answer) {
    finish_with_error(delivery.request, "no answer");
  } else if (delivery.answer->has_value()) {
    finish_with_body(delivery.request, kStatusAnswered, std::move(delivery.answer->value()),
                     delivery.origin, {});
  } else {
    finish_with_body(delivery.request, kStatusRefused,
                     json::string_literal(delivery.answer->error()), delivery.origin, {});
  }
  return G_SOURCE_REMOVE;
}

void free_delivery(gpointer data) {
  auto* delivery = static_cast<Delivery*>(data);
  g_object_unref(delivery->request);
  delete delivery;
}

// Holds the request until the pipeline answers. The pipeline may answer from a worker thread,
// or drop the responder unanswered (a call with a wrong key): either way the request is
// finished on the window's thread, where WebKit objects live.
class PendingAnswer {
 public:
  PendingAnswer(WebKitURISchemeRequest* request, std::string origin)
      : request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))), origin_(std::move(origin)) {}
  PendingAnswer(PendingAnswer&& other) noexcept
      : request_(std::exchange(other.request_, nullptr)), origin_(std::move(other.origin_)) {}
  PendingAnswer(const PendingAnswer&) = delete;
  PendingAnswer& operator=(const PendingAnswer&) = delete;
  PendingAnswer& operator=(PendingAnswer&&) = delete;
  ~PendingAnswer() {
    if (request_) post(std::nullopt);
  }

  void deliver(ipc::Answer answer) {
    if (request_) post(std::move(answer));
  }

 private:
  void post(std::optional<ipc::Answer> answer) {
    auto* delivery =
        new Delivery{std::exchange(request_, nullptr), std::move(origin_), std::move(answer)};
    // Runs at once when already on the window's thread, else from its loop; never once the
    // loop has ended (the window closed while a bill was still on its way).
    run_on_window_thread(finish_on_window_thread, delivery, free_delivery);
  }

  WebKitURISchemeRequest* request_;
  std::string origin_;
};

// A body of at most kMaxArgumentBodyBytes. Past that the reading stops and what was read is
// given back to the system at once: a refused body must not stay in the program.
struct RequestBody {
  std::string bytes;
  bool too_large = false;
};

RequestBody read_body(WebKitURISchemeRequest* request) {
  RequestBody body;
  GObjectPtr<GInputStream> stream(webkit_uri_scheme_request_get_http_body(request));
  if (!stream) return body;
  char buffer[64 * 1024];
  for (;;) {
    const gssize got = g_input_stream_read(stream.get(), buffer, sizeof buffer, nullptr, nullptr);
    if (got <= 0) break;
    if (body.bytes.size() + static_cast<std::size_t>(got) > ipc::kMaxArgumentBodyBytes) {
      body = RequestBody{.bytes = {}, .too_large = true};
      malloc_trim(0);
      break;
    }
    body.bytes.append(buffer, static_cast<std::size_t>(got));
  }
  return body;
}

}  // namespace

void CallScheme::register_on(WebKitWebContext* context) {
  const std::string scheme(kCallScheme);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_request, this, nullptr);
  // The web-process module hears the bridge's announcements only with this key.
  GVariantBuilder module_data;
  g_variant_builder_init(&module_data, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&module_data, "{sv}", kCallKeyMember,
                        g_variant_new_string(run_key_.c_str()));
  webkit_web_context_set_web_process_extensions_initialization_user_data(
      context, g_variant_builder_end(&module_data));
}

void CallScheme::on_request(WebKitURISchemeRequest* request, gpointer self) {
  static_cast<CallScheme*>(self)->handle(request);
}

// Every engine call made on a request before it is known to come from the bridge reads only the
// request line, the headers and the calling web view; none of them can fail on what a page put
// in the body. The body is read for calls with this run's key only (see screen_request).
void CallScheme::handle(WebKitURISchemeRequest* request) {
  const char* address = webkit_uri_scheme_request_get_uri(request);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const auto origin = header(headers, "Origin");

  const BridgeRequest bridge{
      .headers =
          {
              .address = address ? address : "",
              .method = method ? method : "",
              .origin = origin,
              .referer = header(headers, "Referer"),
              .content_type = header(headers, "Content-Type"),
              .invoke_key = header(headers, std::string(ipc::kInvokeKeyHeader).c_str()),
              .call_id = header(headers, std::string(ipc::kCallIdHeader).c_str()),
              .bytes_key = header(headers, std::string(ipc::kBytesKeyHeader).c_str()),
              .arguments = header(headers, std::string(ipc::kArgumentsHeader).c_str()),
          },
      .path = path ? path : "",
  };

  const ipc::Screening screening = screen_request(bridge, run_key_);
  if (screening == ipc::Screening::kNotACall) return finish_with_error(request, "no answer");
  if (screening == ipc::Screening::kPreflight) {
    // CORS preflight for the bridge's POST with its own headers.
    const auto asked = header(headers, "Access-Control-Request-Headers");
    const std::string allowed_headers(asked.value_or("Content-Type"));
    finish_with_body(request, 204, {}, std::string(*origin),
                     {{"Access-Control-Allow-Methods", "POST"},
                      {"Access-Control-Allow-Headers", allowed_headers.c_str()}});
    return;
  }

  WebKitWebView* web_view = webkit_uri_scheme_request_get_web_view(request);
  const auto window = web_view ? find_window_(web_view) : std::nullopt;
  if (!window) return finish_with_error(request, "call from a web view that is no window's own");

  // A foreign key goes on without its body: the pipeline drops the call and logs it.
  RequestBody body = screening == ipc::Screening::kCall ? read_body(request) : RequestBody{};
  auto call = call_request_from(bridge, std::move(body.bytes), window->label);
  if (!call) return finish_with_error(request, call.error().c_str());
  call->body_too_large = body.too_large;

  PendingAnswer pending(request, std::string(*origin));
  sink_(std::move(*call), window->web_view,
        [pending = std::move(pending)](ipc::Answer answer) mutable {
          pending.deliver(std::move(answer));
        });
}

}  // namespace tamsel::linux_shell
