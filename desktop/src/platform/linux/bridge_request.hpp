// Reading a page call off a request to the call scheme: the address and origin rules of this
// backend around the common reading in core/ipc/call_headers.hpp. Pure: no GTK, no WebKit.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/ipc/call.hpp"
#include "core/ipc/call_headers.hpp"
#include "core/result.hpp"

namespace tamsel::linux_shell {

// A call-scheme request as the engine hands it over: the request line and headers, and the
// path of the address as the engine reports it.
struct BridgeRequest {
  ipc::CallHeaders headers;
  std::string_view path;  // "/<command, percent-encoded>"
};

// True only for the bridge's own call address: "tamsel-ipc://localhost/<command>", with no
// credentials, port or query. A request to any other host of the scheme is no call.
bool is_call_address(std::string_view address);

// What the request line and headers alone say about a request (see ipc::screen_call).
ipc::Screening screen_request(const BridgeRequest& request, std::string_view run_key);

// The origin of an address as the engine writes it in an Origin header
// ("scheme://host[:port]", also for our own schemes); "null" when it has none.
std::string origin_of(std::string_view address);

// Local when the calling frame's origin is the local-page origin; the page address is the
// Referer only when it belongs to that same origin, otherwise the origin itself.
ipc::CallerOrigin caller_origin(std::string_view origin, std::optional<std::string_view> referer);

// The caller of a request the module stopped, from the address of the document it put the
// request down to; "" (it could not tell) is the opaque origin "null", never the page shown.
ipc::CallerOrigin stopped_request_caller(std::string_view sender);

// The command name exactly as the page gave it: the path without its leading "/",
// percent-decoded. Fails on a path that is not "/" + a percent-encoded name.
Result<std::string> command_from_path(std::string_view path);

// Turns the request into a call for `window_label`'s own web view. Requests that lack what the
// bridge always sends (the call address, POST, an Origin, a call key) fail here and never reach
// a command.
Result<ipc::CallRequest> call_request_from(const BridgeRequest& request, std::string body,
                                           std::string_view window_label);

}  // namespace tamsel::linux_shell
