// Reading a page call off a request that the web view hands the host for the local host, and off
// a message of the bridge: the address and origin rules of this backend around the common
// reading in core/ipc/call_headers.hpp. Pure: no COM, no Win32.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/ipc/call.hpp"
#include "core/ipc/call_headers.hpp"
#include "core/result.hpp"

namespace tamsel::windows {

using CallHeaders = ipc::CallHeaders;
using Screening = ipc::Screening;

// True for a request address on the call path: "http://tamsel.localhost/tamsel-ipc/...".
// Everything else on the local host is a local page.
bool is_call_path(std::string_view address);

// What the request line and headers alone say about a request (see ipc::screen_call).
Screening screen_request(const CallHeaders& request, std::string_view run_key);

// The origin of an address as the engine writes it ("scheme://host[:port]"); "null" when it has
// none.
std::string origin_of(std::string_view address);

// Local when `origin` is the local pages' origin. The page address is `address` only when it
// belongs to that same origin (a Referer; a message's source), else the origin itself.
ipc::CallerOrigin caller_origin(std::string_view origin, std::optional<std::string_view> address);

// Turns a request that passed screen_request into a call for `window_label`'s own web view.
// Fails on anything that lacks what the bridge always sends.
Result<ipc::CallRequest> call_request_from(const CallHeaders& request, std::string body,
                                           std::string_view window_label);

// A message of the bridge ({"tamsel_call":1,...}, see core/ipc/message_call.hpp) from the top
// document at `source` (as the engine reports it), as a call for `window_label`'s web view,
// with the message's id. Fails on an empty source and on anything not of the bridge's shape.
struct MessageCallRequest {
  long long id = 0;
  ipc::CallRequest call;
};
Result<MessageCallRequest> message_call_from(std::string_view text, std::string_view source,
                                             std::string_view window_label);

}  // namespace tamsel::windows
