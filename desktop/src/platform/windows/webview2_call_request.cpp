/*
 * Decides whether a web view request or a bridge message is a page call, and turns it into one.
 * call_url is the strict call address that both screening and call_request_from rely on.
 * message_call_from derives the caller's origin from the engine's source, never from the text.
 */
#include "platform/windows/webview2_call_request.hpp"

#include <utility>

#include "core/ipc/message_call.hpp"
#include "core/url/url.hpp"
#include "platform/windows/webview2_origin.hpp"

namespace tamsel::windows {

namespace {

// The local origin and origin function shared by every origin check in this file.
constexpr ipc::OriginRules kOriginRules{.local_origin = kLocalOrigin,
                                        .origin_of = ipc::web_origin_of};

// The parsed call address: the local host over http, no credentials, port or query, on the call
// path with a name after it.
std::optional<url::Url> call_url(std::string_view address) {
  auto url = url::Url::parse(address);
  // A port, credentials, a query or an opaque path rules the address out, even on the call path.
  if (!url || url->scheme() != "http" || url->hostname() != kLocalHost || url->port_number() ||
      !url->username().empty() || !url->password().empty() || url->query() ||
      url->has_opaque_path()) {
    return std::nullopt;
  }
  const std::string path = url->pathname();
  // A bare prefix with no name after it is refused.
  if (!path.starts_with(kCallPathPrefix) || path.size() == kCallPathPrefix.size()) {
    return std::nullopt;
  }
  return url;
}

}  // namespace

bool is_call_path(std::string_view address) {
  // Looser than call_url: an address with a port or a query still counts here, and screen_request
  // then reports that it fails call_url.
  const auto url = url::Url::parse(address);
  return url && url->scheme() == "http" && url->hostname() == kLocalHost &&
         url->pathname().starts_with(kCallPathPrefix);
}

Screening screen_request(const CallHeaders& request, std::string_view run_key) {
  return ipc::screen_call(request, call_url(request.address).has_value(), run_key);
}

std::string origin_of(std::string_view address) { return ipc::web_origin_of(address); }

ipc::CallerOrigin caller_origin(std::string_view origin, std::optional<std::string_view> address) {
  return ipc::caller_origin(origin, address, kOriginRules);
}

Result<ipc::CallRequest> call_request_from(const CallHeaders& request, std::string body,
                                           std::string_view window_label) {
  const auto url = call_url(request.address);
  if (!url) return fail("not the call address");
  const std::string path = url->pathname();
  // The part after the prefix goes to the common reading, and call_url has made sure it is not
  // empty.
  return ipc::call_from_headers(request, std::string_view(path).substr(kCallPathPrefix.size()),
                                std::move(body), window_label, kOriginRules);
}

Result<MessageCallRequest> message_call_from(std::string_view text, std::string_view source,
                                             std::string_view window_label) {
  // Checked first, so a message from a document without an address never reaches parsing.
  if (source.empty()) return fail("message from a document without an address");
  auto envelope = ipc::parse_message_call(text);
  if (!envelope) return std::unexpected(std::move(envelope.error()));

  // The address as a Referer would carry it: without its fragment.
  const std::string_view address = source.substr(0, source.find('#'));
  MessageCallRequest message;
  message.id = envelope->id;
  // For a source ending "index.html#top", both the origin and the page address come from the
  // address up to "index.html".
  message.call = ipc::call_from_message(std::move(*envelope),
                                        caller_origin(origin_of(address), address), window_label);
  return message;
}

}  // namespace tamsel::windows
