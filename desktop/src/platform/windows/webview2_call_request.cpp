#include "platform/windows/webview2_call_request.hpp"

#include <utility>

#include "core/ipc/message_call.hpp"
#include "core/url/url.hpp"
#include "platform/windows/webview2_origin.hpp"

namespace tamsel::windows {

namespace {

bool is_octet_stream(std::string_view content_type) {
  constexpr std::string_view kOctetStream = "application/octet-stream";
  std::string_view essence = content_type.substr(0, content_type.find(';'));
  while (!essence.empty() && (essence.back() == ' ' || essence.back() == '\t')) {
    essence.remove_suffix(1);
  }
  if (essence.size() != kOctetStream.size()) return false;
  for (std::size_t i = 0; i < essence.size(); ++i) {
    char c = essence[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kOctetStream[i]) return false;
  }
  return true;
}

// Compares without an early exit, so timing tells nothing about how much of the key matched.
bool same_key(std::string_view received, std::string_view expected) {
  unsigned difference = received.size() == expected.size() ? 0U : 1U;
  for (std::size_t index = 0; index < expected.size(); ++index) {
    const char got = index < received.size() ? received[index] : '\0';
    difference |= static_cast<unsigned char>(got ^ expected[index]);
  }
  return difference == 0;
}

// The parsed call address: the local host over http, no credentials, port or query, on the call
// path with a name after it.
std::optional<url::Url> call_url(std::string_view address) {
  auto url = url::Url::parse(address);
  if (!url || url->scheme() != "http" || url->hostname() != kLocalHost || url->port_number() ||
      !url->username().empty() || !url->password().empty() || url->query() ||
      url->has_opaque_path()) {
    return std::nullopt;
  }
  const std::string path = url->pathname();
  if (!path.starts_with(kCallPathPrefix) || path.size() == kCallPathPrefix.size()) {
    return std::nullopt;
  }
  return url;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The command name exactly as the page gave it: the rest of the path, percent-decoded.
Result<std::string> command_from_path(std::string_view path) {
  if (!path.starts_with(kCallPathPrefix)) return fail("not the call path");
  path.remove_prefix(kCallPathPrefix.size());
  std::string name;
  name.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '%') {
      name += path[i];
      continue;
    }
    if (i + 2 >= path.size()) return fail("truncated escape in call path");
    const int high = hex_value(path[i + 1]);
    const int low = hex_value(path[i + 2]);
    if (high < 0 || low < 0) return fail("bad escape in call path");
    name += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return name;
}

}  // namespace

bool is_call_path(std::string_view address) {
  const auto url = url::Url::parse(address);
  return url && url->scheme() == "http" && url->hostname() == kLocalHost &&
         url->pathname().starts_with(kCallPathPrefix);
}

Screening screen_request(const CallHeaders& request, std::string_view run_key) {
  if (!call_url(request.address) || !request.origin) return Screening::kNotACall;
  if (request.method == "OPTIONS") return Screening::kPreflight;
  if (request.method != "POST" || !request.invoke_key) return Screening::kNotACall;
  return same_key(*request.invoke_key, run_key) ? Screening::kCall : Screening::kForeignKey;
}

std::string origin_of(std::string_view address) {
  const auto url = url::Url::parse(address);
  if (!url || !url->is_special() || url->scheme() == "file") return "null";
  return url->origin();
}

ipc::CallerOrigin caller_origin(std::string_view origin, std::optional<std::string_view> address) {
  ipc::CallerOrigin caller;
  caller.local = origin == kLocalOrigin;
  if (address && !address->empty() && origin_of(*address) == origin) {
    caller.page_url = std::string(*address);
  } else {
    caller.page_url = std::string(origin);
  }
  return caller;
}

Result<ipc::CallRequest> call_request_from(const CallHeaders& request, std::string body,
                                           std::string_view window_label) {
  const auto url = call_url(request.address);
  if (!url) return fail("not the call address");
  if (request.method != "POST") return fail("page calls are POST requests");
  if (!request.origin) return fail("page call without an Origin");
  if (!request.invoke_key) return fail("page call without a call key");
  auto command = command_from_path(url->pathname());
  if (!command) return std::unexpected(std::move(command.error()));

  ipc::CallRequest call;
  call.command = std::move(*command);
  call.invoke_key = std::string(*request.invoke_key);
  call.window_label = std::string(window_label);
  call.webview_label = std::string(window_label);  // a window's own web view bears its label
  call.origin = caller_origin(*request.origin, request.referer);
  call.payload_kind = request.content_type && is_octet_stream(*request.content_type)
                          ? ipc::PayloadKind::kRawBytes
                          : ipc::PayloadKind::kJson;
  call.body = std::move(body);
  return call;
}

Result<MessageCallRequest> message_call_from(std::string_view text, std::string_view source,
                                             std::string_view window_label) {
  if (source.empty()) return fail("message from a document without an address");
  auto envelope = ipc::parse_message_call(text);
  if (!envelope) return std::unexpected(std::move(envelope.error()));

  MessageCallRequest message;
  message.id = envelope->id;
  ipc::CallRequest& call = message.call;
  call.command = std::move(envelope->command);
  call.invoke_key = std::move(envelope->invoke_key);
  call.window_label = std::string(window_label);
  call.webview_label = std::string(window_label);
  // The address as a Referer would carry it: without its fragment.
  const std::string_view address = source.substr(0, source.find('#'));
  call.origin = caller_origin(origin_of(address), address);
  call.payload_kind = envelope->payload_kind;
  call.body = std::move(envelope->body);
  call.body_too_large = envelope->body_too_large;
  return message;
}

}  // namespace tamsel::windows
