#include "platform/linux/bridge_request.hpp"

#include <utility>

#include "core/ipc/call_ledger.hpp"
#include "core/url/url.hpp"
#include "platform/linux/local_origin.hpp"

namespace tamsel::linux_shell {

namespace {

constexpr ipc::OriginRules kOriginRules{.local_origin = kLocalOrigin, .origin_of = origin_of};

}  // namespace

bool is_call_address(std::string_view address) {
  const auto url = url::Url::parse(address);
  if (!url || url->scheme() != kCallScheme || url->hostname() != kLocalHost || url->port_number() ||
      !url->username().empty() || !url->password().empty() || url->has_opaque_path()) {
    return false;
  }
  // The bridge names the call's identity in the query, so that each of its requests has an
  // address of its own (the web-process module lets out only the addresses it announced).
  const auto query = url->query();
  return !query || (query->starts_with("call=") && ipc::is_call_identity(query->substr(5)));
}

ipc::Screening screen_request(const BridgeRequest& request, std::string_view run_key) {
  return ipc::screen_call(request.headers, is_call_address(request.headers.address), run_key);
}

std::string origin_of(std::string_view address) {
  // The engine writes our own schemes as it writes the special ones: "scheme://host".
  const auto url = url::Url::parse(address);
  if (url && !url->is_special() && url->has_host() && !url->hostname().empty()) {
    return url->scheme() + "://" + url->host();
  }
  return ipc::web_origin_of(address);
}

ipc::CallerOrigin caller_origin(std::string_view origin, std::optional<std::string_view> referer) {
  return ipc::caller_origin(origin, referer, kOriginRules);
}

ipc::CallerOrigin stopped_request_caller(std::string_view sender) {
  if (sender.empty()) return caller_origin("null", std::nullopt);
  return caller_origin(origin_of(sender), sender);
}

Result<std::string> command_from_path(std::string_view path) {
  if (path.empty() || path.front() != '/') return fail("call path must start with '/'");
  return ipc::decode_command_name(path.substr(1));
}

Result<ipc::CallRequest> call_request_from(const BridgeRequest& request, std::string body,
                                           std::string_view window_label) {
  if (!is_call_address(request.headers.address)) return fail("not the call address");
  if (request.path.empty() || request.path.front() != '/') {
    return fail("call path must start with '/'");
  }
  return ipc::call_from_headers(request.headers, request.path.substr(1), std::move(body),
                                window_label, kOriginRules);
}

}  // namespace tamsel::linux_shell
