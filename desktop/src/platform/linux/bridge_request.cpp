#include "platform/linux/bridge_request.hpp"

#include <utility>

#include "core/url/url.hpp"
#include "platform/linux/local_origin.hpp"

namespace tamsel::linux_shell {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_octet_stream(std::string_view content_type) {
  constexpr std::string_view kOctetStream = "application/octet-stream";
  const auto end = content_type.find(';');
  std::string_view essence = content_type.substr(0, end);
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

}  // namespace

bool is_call_address(std::string_view address) {
  const auto url = url::Url::parse(address);
  return url && url->scheme() == kCallScheme && url->hostname() == kLocalHost &&
         !url->port_number() && url->username().empty() && url->password().empty() &&
         !url->query() && !url->has_opaque_path();
}

Screening screen_request(const BridgeRequest& request, std::string_view run_key) {
  if (request.method != "POST" || !request.origin || !request.invoke_key ||
      !is_call_address(request.address)) {
    return Screening::kNotACall;
  }
  return same_key(*request.invoke_key, run_key) ? Screening::kCall : Screening::kForeignKey;
}

std::string origin_of(std::string_view address) {
  const auto url = url::Url::parse(address);
  if (!url) return "null";
  // Special schemes follow the URL standard; the engine writes our own schemes the same way.
  if (url->is_special() && url->scheme() != "file") return url->origin();
  if (url->scheme() == "file" || !url->has_host() || url->hostname().empty()) return "null";
  return url->scheme() + "://" + url->host();
}

ipc::CallerOrigin caller_origin(std::string_view origin, std::optional<std::string_view> referer) {
  ipc::CallerOrigin caller;
  caller.local = origin == kLocalOrigin;
  if (referer && !referer->empty() && origin_of(*referer) == origin) {
    caller.page_url = std::string(*referer);
  } else {
    caller.page_url = std::string(origin);
  }
  return caller;
}

Result<std::string> command_from_path(std::string_view path) {
  if (path.empty() || path.front() != '/') return fail("call path must start with '/'");
  path.remove_prefix(1);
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

Result<ipc::CallRequest> call_request_from(const BridgeRequest& request, std::string body,
                                           std::string_view window_label) {
  if (!is_call_address(request.address)) return fail("not the call address");
  if (request.method != "POST") return fail("page calls are POST requests");
  if (!request.origin) return fail("page call without an Origin");
  if (!request.invoke_key) return fail("page call without a call key");
  auto command = command_from_path(request.path);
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

}  // namespace tamsel::linux_shell
