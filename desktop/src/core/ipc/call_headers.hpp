// Reading a page call off an http request of the page bridge, the same on every backend: which
// requests may have their body read, the command name in the call address, the caller's origin
// and the payload kind. Which address is the call address is each backend's own.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/ipc/call.hpp"
#include "core/ipc/message_call.hpp"
#include "core/result.hpp"

namespace tamsel::ipc {

// The header in which the bridge sends this run's call key.
inline constexpr std::string_view kInvokeKeyHeader = "Tamsel-Invoke-Key";
// The header in which the bridge sends the call's identity.
inline constexpr std::string_view kCallIdHeader = "Tamsel-Call-Id";
// A call whose arguments hold one byte buffer: the body is that buffer's bytes, these headers
// carry the buffer's key and the other arguments' JSON text, both percent-encoded.
inline constexpr std::string_view kBytesKeyHeader = "Tamsel-Bytes-Key";
inline constexpr std::string_view kArgumentsHeader = "Tamsel-Arguments";
// The longest arguments text the second header may carry (the bridge sends larger arguments
// in the body, as JSON).
inline constexpr std::size_t kMaxArgumentsHeaderBytes = std::size_t{64} * 1024;

// The parts of a request that the page bridge always sends, all from the request line and the
// headers. The engine sets Origin and Referer; the page cannot.
struct CallHeaders {
  std::string_view address;  // the whole request address
  std::string_view method;
  std::optional<std::string_view> origin;
  std::optional<std::string_view> referer;
  std::optional<std::string_view> content_type;
  std::optional<std::string_view> invoke_key;
  std::optional<std::string_view> call_id = std::nullopt;
  std::optional<std::string_view> bytes_key = std::nullopt;
  std::optional<std::string_view> arguments = std::nullopt;
};

// Compares without an early exit, so timing tells nothing about how much of the key matched.
bool same_call_key(std::string_view received, std::string_view expected);

// What the request line and headers alone say about a request. Only a kCall request may have
// its body read: a body can be anything a page chose to send, and an engine's body reader is
// not safe on all of them.
enum class Screening {
  kNotACall,    // not from the bridge (method, address, Origin or key missing): answer nothing
  kPreflight,   // the engine's CORS preflight for the bridge's POST
  kForeignKey,  // shaped like a call, with a key that is not this run's: the pipeline drops it
  kCall,        // carries this run's key
};
// `at_call_address`: the backend found `request.address` to be its call address.
Screening screen_call(const CallHeaders& request, bool at_call_address, std::string_view run_key);

// The command name exactly as the page gave it: `encoded` percent-decoded. Fails on a "%" that
// is not followed by two hex digits.
Result<std::string> decode_command_name(std::string_view encoded);

// Raw bytes for an "application/octet-stream" body (any case, any parameters), else JSON.
PayloadKind payload_kind_of(std::optional<std::string_view> content_type);

// The origin of an address as the URL standard writes it ("scheme://host[:port]" for the
// special schemes); "null" for file addresses, other schemes and what does not parse.
std::string web_origin_of(std::string_view address);

// How a backend's engine names origins.
struct OriginRules {
  std::string_view local_origin;  // the Origin of a request from a local page
  std::string (*origin_of)(std::string_view address) = web_origin_of;
};

// Local when `origin` is the local pages' origin. The page address is `address` only when it
// belongs to that same origin (a page may pick any Referer within its own origin, none outside
// it), else the origin itself.
CallerOrigin caller_origin(std::string_view origin, std::optional<std::string_view> address,
                           const OriginRules& rules);

// Turns a request at the call address, whose command name is `encoded_command`, into a call
// for `window_label`'s own web view. Requests that lack what the bridge always sends (POST, an
// Origin, a call key) fail here and never reach a command.
Result<CallRequest> call_from_headers(const CallHeaders& request, std::string_view encoded_command,
                                      std::string body, std::string_view window_label,
                                      const OriginRules& rules);

// A message of the bridge as a call for `window_label`'s own web view.
CallRequest call_from_message(MessageCall message, CallerOrigin origin,
                              std::string_view window_label);

}  // namespace tamsel::ipc
