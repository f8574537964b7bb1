#include "platform/windows/webview2_call_channel.hpp"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "core/ipc/arguments.hpp"
#include "core/ipc/message_call.hpp"
#include "core/json/json_writer.hpp"
#include "platform/windows/webview2_call_request.hpp"
#include "platform/windows/webview2_origin.hpp"
#include "platform/windows/webview2_response.hpp"

namespace tamsel::windows {

namespace {

// Status codes the page bridge reads: 200 resolves the promise with the JSON value, 400 rejects
// it with the JSON string. Anything else settles nothing.
constexpr int kStatusAnswered = 200;
constexpr int kStatusRefused = 400;
// A request the host does not take. Without the CORS header a page of another origin sees its
// request fail, and the bridge tries the message channel.
constexpr int kStatusNotTaken = 403;

std::optional<std::string> header(ICoreWebView2HttpRequestHeaders* headers, std::string_view name) {
  if (headers == nullptr) return std::nullopt;
  const std::wstring wide = to_wide(name);
  BOOL present = FALSE;
  if (FAILED(headers->Contains(wide.c_str(), &present)) || !present) return std::nullopt;
  CoTaskText value;
  if (FAILED(headers->GetHeader(wide.c_str(), value.put()))) return std::nullopt;
  return value.utf8();
}

struct RequestBody {
  std::string bytes;
  bool too_large = false;
  bool broken_off = false;  // reading failed: what was read is not the whole body
};

// At most kMaxArgumentBodyBytes; past that the reading stops and what was read is freed.
RequestBody read_body(ICoreWebView2WebResourceRequest* request) {
  RequestBody body;
  ComRef<IStream> stream;
  // No stream is an empty body; a stream that cannot be had is a body not read.
  if (FAILED(request->get_Content(stream.put()))) {
    body.broken_off = true;
    return body;
  }
  if (!stream) return body;
  // From its start, wherever an earlier reader left it.
  stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    ULONG got = 0;
    const HRESULT read = stream->Read(buffer.data(), static_cast<ULONG>(buffer.size()), &got);
    if (FAILED(read)) {
      body = RequestBody{.bytes = {}, .too_large = false, .broken_off = true};
      break;
    }
    if (got == 0) break;
    if (body.bytes.size() + got > ipc::kMaxArgumentBodyBytes) {
      body = RequestBody{.bytes = {}, .too_large = true};
      break;
    }
    body.bytes.append(buffer.data(), got);
    if (read == S_FALSE) break;
  }
  return body;
}

// What a request waits with until its answer: the references it is completed through.
struct RequestDelivery {
  ComRef<ICoreWebView2Environment> environment;
  ComRef<ICoreWebView2WebResourceRequestedEventArgs> args;
  ComRef<ICoreWebView2Deferral> deferral;
  std::string origin;
  std::weak_ptr<bool> channel;

  void finish(const std::optional<ipc::Answer>& answer) {
    // The web view it came from is gone or dead: the answer goes nowhere.
    if (channel.expired()) return;
    ComRef<ICoreWebView2WebResourceResponse> response;
    const std::string cors =
        "Content-Type: application/json\r\nAccess-Control-Allow-Origin: " + origin;
    if (!answer) {
      response = make_response(environment.get(), kStatusNotTaken, L"Forbidden", {}, {});
    } else if (answer->has_value()) {
      response = make_response(environment.get(), kStatusAnswered, L"OK", cors, answer->value());
    } else {
      response = make_response(environment.get(), kStatusRefused, L"Bad Request", cors,
                               json::string_literal(answer->error()));
    }
    // One that cannot be made leaves the refusal the request was given first.
    if (response) args->put_Response(response.get());
    deferral->Complete();
  }
};

// An answer to a message, for the document that sent it while that document is still shown.
struct MessageDelivery {
  ComRef<ICoreWebView2> web_view;
  std::weak_ptr<unsigned long long> current;
  unsigned long long document = 0;
  std::string call_id;  // the call's identity, which answers are keyed by

  void finish(const std::optional<ipc::Answer>& answer) {
    const auto now = current.lock();
    // A call the pipeline dropped gets no answer; a document that has gone gets none.
    if (!answer || !now || *now != document) return;
    const std::wstring json = to_wide(ipc::message_answer_json(call_id, *answer));
    web_view->PostWebMessageAsJson(json.c_str());
  }
};

// Holds a delivery until the pipeline answers, from a worker or at once, or drops the responder
// unanswered (a wrong key): either way the delivery is finished and freed on the window's thread,
// so its references are released there only. One the closed mailbox drops at the end of the run
// is left to the process's end.
template <typename Delivery>
class Pending {
 public:
  Pending(std::unique_ptr<Delivery> delivery, std::shared_ptr<Mailbox> mailbox)
      : delivery_(delivery.release()), mailbox_(std::move(mailbox)) {}
  Pending(Pending&& other) noexcept
      : delivery_(std::exchange(other.delivery_, nullptr)), mailbox_(std::move(other.mailbox_)) {}
  Pending(const Pending&) = delete;
  Pending& operator=(const Pending&) = delete;
  Pending& operator=(Pending&&) = delete;
  ~Pending() {
    if (delivery_ != nullptr) post(std::nullopt);
  }

  void deliver(ipc::Answer answer) {
    if (delivery_ != nullptr) post(std::move(answer));
  }

 private:
  void post(std::optional<ipc::Answer> answer) {
    Delivery* delivery = std::exchange(delivery_, nullptr);
    mailbox_->post([delivery, answer = std::move(answer)] {
      delivery->finish(answer);
      delete delivery;
    });
  }

  Delivery* delivery_;
  std::shared_ptr<Mailbox> mailbox_;
};

// The pipeline's responder for a delivery.
template <typename Delivery>
ipc::Responder responder(std::unique_ptr<Delivery> delivery, std::shared_ptr<Mailbox> mailbox) {
  return [pending = Pending<Delivery>(std::move(delivery), std::move(mailbox))](
             ipc::Answer answer) mutable { pending.deliver(std::move(answer)); };
}

// The address of a document as its messages name it: without a fragment.
std::string_view without_fragment(std::string_view address) {
  return address.substr(0, address.find('#'));
}

bool is_hex_digit(wchar_t c) {
  return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F');
}

}  // namespace

std::string readable_call_identity(std::wstring_view text) {
  // The bridge writes the identity before the arguments: a short look suffices.
  constexpr std::size_t kLook = 4096;
  constexpr std::wstring_view kMember = L"\"call\":\"";
  constexpr std::size_t kDigits = 32;
  const std::wstring_view head = text.substr(0, kLook);
  const auto at = head.find(kMember);
  if (at == std::wstring_view::npos) return {};
  const std::wstring_view digits = head.substr(at + kMember.size());
  if (digits.size() <= kDigits || digits[kDigits] != L'"') return {};
  std::string identity;
  for (std::size_t i = 0; i < kDigits; ++i) {
    if (!is_hex_digit(digits[i])) return {};
    identity += static_cast<char>(digits[i]);
  }
  return identity;
}

std::string undelivered_answer_json(std::string_view call_id) {
  return "{\"tamsel_answer\":1,\"call\":" + json::string_literal(call_id) +
         ",\"status\":0,\"body\":\"\"}";
}

CallChannel::CallChannel(std::string run_key, CallSink sink, std::string window_label,
                         ipc::CallingWebView& calling, ComRef<ICoreWebView2Environment> environment,
                         ComRef<ICoreWebView2> web_view, std::shared_ptr<Mailbox> mailbox,
                         log::SupportLog& events)
    : run_key_(std::move(run_key)),
      sink_(std::move(sink)),
      window_label_(std::move(window_label)),
      calling_(calling),
      environment_(std::move(environment)),
      web_view_(std::move(web_view)),
      mailbox_(std::move(mailbox)),
      document_(std::make_shared<unsigned long long>(0)),
      events_(events) {
  events_subscribed_.add(web_view_, &ICoreWebView2::add_WebMessageReceived,
                         &ICoreWebView2::remove_WebMessageReceived, "WebMessageReceived",
                         [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
                           take_message(args);
                           return S_OK;
                         });
}

CallChannel::~CallChannel() {
  // Answers still on their way find no document to go to.
  ++*document_;
}

void CallChannel::new_document() {
  ++*document_;
  document_addresses_.clear();
  CoTaskText shown;
  if (SUCCEEDED(web_view_->get_Source(shown.put())) && !shown.empty()) address_shown(shown.utf8());
}

void CallChannel::address_shown(const std::string& address) {
  // A page that changes its address all the time keeps the latest ones.
  constexpr std::size_t kKept = 64;
  std::string kept(without_fragment(address));
  if (std::find(document_addresses_.begin(), document_addresses_.end(), kept) !=
      document_addresses_.end()) {
    return;
  }
  if (document_addresses_.size() == kKept) document_addresses_.erase(document_addresses_.begin());
  document_addresses_.push_back(std::move(kept));
}

// With its browser process the web view is dead at once: answers on their way from then on go
// nowhere, not even until the window drops it.
void CallChannel::browser_gone() {
  ++*document_;
  open_.reset();
}

// Everything read from a request before it is known to come from the bridge is its request
// line and headers; the body is read for calls with this run's key only (see screen_request).
void CallChannel::answer(ICoreWebView2WebResourceRequestedEventArgs* args,
                         ICoreWebView2WebResourceRequest* request, std::string_view address,
                         std::string_view method) {
  ComRef<ICoreWebView2HttpRequestHeaders> headers;
  request->get_Headers(headers.put());
  const auto origin = header(headers.get(), "Origin");
  const auto referer = header(headers.get(), "Referer");
  const auto content_type = header(headers.get(), "Content-Type");
  const auto invoke_key = header(headers.get(), ipc::kInvokeKeyHeader);
  const auto call_id = header(headers.get(), ipc::kCallIdHeader);
  const auto bytes_key = header(headers.get(), ipc::kBytesKeyHeader);
  const auto arguments = header(headers.get(), ipc::kArgumentsHeader);
  const CallHeaders call_headers{
      .address = address,
      .method = method,
      .origin = origin,
      .referer = referer,
      .content_type = content_type,
      .invoke_key = invoke_key,
      .call_id = call_id,
      .bytes_key = bytes_key,
      .arguments = arguments,
  };

  const Screening screening = screen_request(call_headers, run_key_);
  if (screening == Screening::kNotACall) return;  // refused
  if (screening == Screening::kPreflight) {
    // The bridge's POST carries headers of its own: the engine asks first.
    const auto asked = header(headers.get(), "Access-Control-Request-Headers");
    std::string allowed = "Access-Control-Allow-Origin: " + *origin +
                          "\r\nAccess-Control-Allow-Methods: POST\r\n"
                          "Access-Control-Allow-Headers: " +
                          asked.value_or("Content-Type");
    // A server page on the local network asks before it may reach a loopback name.
    if (header(headers.get(), "Access-Control-Request-Private-Network")) {
      allowed += "\r\nAccess-Control-Allow-Private-Network: true";
    }
    auto preflight = make_response(environment_.get(), 204, L"No Content", allowed, {});
    if (preflight) args->put_Response(preflight.get());
    return;
  }

  // A foreign key goes on without its body: the pipeline drops the call and logs it.
  RequestBody body = screening == Screening::kCall ? read_body(request) : RequestBody{};
  auto call = call_request_from(call_headers, std::move(body.bytes), window_label_);
  // A part of the arguments is never taken for them (print_raw would print it); refused, the
  // request fails and the bridge sends the call again as a message.
  if (!call || body.broken_off) return;  // refused
  call->body_too_large = body.too_large;

  auto delivery = std::make_unique<RequestDelivery>();
  delivery->environment = environment_;
  delivery->args = ComRef<ICoreWebView2WebResourceRequestedEventArgs>::retain(args);
  // Without a deferral the answer could reach no one: the call is not made and stays refused.
  if (FAILED(args->GetDeferral(delivery->deferral.put())) || !delivery->deferral) return;
  delivery->origin = *origin;
  delivery->channel = open_;
  sink_(std::move(*call), calling_, responder(std::move(delivery), mailbox_));
}

void CallChannel::take_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
  // The caller's address comes from the engine, never from the message.
  CoTaskText source;
  if (FAILED(args->get_Source(source.put())) || source.empty()) return;
  // The bridge posts its call as a string; anything else is not the bridge's.
  CoTaskText text;
  if (FAILED(args->TryGetWebMessageAsString(text.put())) || text.get() == nullptr) return;
  const std::wstring_view wide(text.get());
  // Only the top document posts, so a message from an address the current document never
  // showed was sent by a document that has gone: the runtime may hand it over after the next
  // one committed. It is not run, and nothing answers it: no page that could take the answer is
  // left.
  CoTaskText shown;
  if (SUCCEEDED(web_view_->get_Source(shown.put())) && !shown.empty()) address_shown(shown.utf8());
  const std::string source_address = source.utf8();
  const std::string_view from = without_fragment(source_address);
  if (!document_addresses_.empty() &&
      std::find(document_addresses_.begin(), document_addresses_.end(), from) ==
          document_addresses_.end()) {
    events_.warning("call", "a message of a page no longer shown was not run");
    return;
  }
  if (wide.size() > kMaxMessageUnits) {
    events_.warning("call", "a page's message of " + std::to_string(wide.size()) +
                                " characters was refused unread");
    if (const auto identity = readable_call_identity(wide); !identity.empty()) {
      web_view_->PostWebMessageAsJson(to_wide(undelivered_answer_json(identity)).c_str());
    }
    return;
  }
  auto message = message_call_from(text.utf8(), source.utf8(), window_label_);
  if (!message) {
    // Not the bridge's shape; when it names its call, the bridge hears at once.
    if (const auto identity = readable_call_identity(wide); !identity.empty()) {
      web_view_->PostWebMessageAsJson(to_wide(undelivered_answer_json(identity)).c_str());
    }
    return;
  }

  auto delivery = std::make_unique<MessageDelivery>();
  delivery->web_view = web_view_;
  delivery->current = document_;
  delivery->document = *document_;
  delivery->call_id = message->call.call_id;
  sink_(std::move(message->call), calling_, responder(std::move(delivery), mailbox_));
}

}  // namespace tamsel::windows
