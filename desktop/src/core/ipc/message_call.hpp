// Calls that arrive through a host's message channel instead of a request to the call address:
// the bridge's message text, and the answer a host sends back. Both hosts read the same text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/ipc/call.hpp"
#include "core/result.hpp"

namespace tamsel::ipc {

// {"tamsel_call":1,"call":"<identity>","key":"<key>","cmd":"<cmd>","kind":"json"|"bytes",
//  "body":<json: the arguments' JSON text, as a string; bytes: the bytes in base64>,
//  "bytes_key":"<key>","bytes":"<base64>"}
// "call" is the call's identity, the same as its request carried, by which the answer finds the
// call (a message without one is taken, and refused by the pipeline). "bytes_key" and "bytes",
// with "json" only and both or neither: one argument's bytes beside the JSON text, as a request
// carries them, so the call reads the same whichever way it came. For a "bytes" body an array of
// byte values is read too, and an "id" (an older bridge's message number) is read and ignored.
struct MessageCall {
  std::int64_t id = 0;
  std::string call_id = {};
  std::string invoke_key;
  std::string command;
  PayloadKind payload_kind = PayloadKind::kJson;
  std::string body;  // the JSON text, or the raw bytes
  // With kJson only: one argument's bytes, given beside the JSON `body` (which lacks that key).
  std::optional<AttachedBytes> attached = std::nullopt;
  // Larger than kMaxArgumentBodyBytes: `body` and `attached` are then empty and the pipeline
  // refuses the call.
  bool body_too_large = false;
};

// Fails on anything but that shape (the failure is for the host's log, never for a page). The
// origin, window and web view of the call come from the host, never from the text.
//
// `bytes_beside`: a host whose channel carries bytes as well as text (the Linux module) passes
// the call's bytes here, unencoded; the text then holds "" where their base64 would be (the
// "bytes" member, or the body of kind "bytes"), and a text without such a place is refused.
Result<MessageCall> parse_message_call(std::string_view text,
                                       std::optional<std::string_view> bytes_beside = std::nullopt);

// The answer for WebView2's message channel, as JSON, keyed by the call's identity:
// {"tamsel_answer":1,"call":"<identity>","status":200|400,"body":"<JSON text of the value or
// message>"}.
std::string message_answer_json(std::string_view call_id, const Answer& answer);

// A message the host could not take, whose identity it could read: the bridge rejects the call
// at once as not delivered. {"tamsel_answer":1,"call":"<identity>","status":0,"body":""}.
std::string message_not_taken_json(std::string_view call_id);

// Standard base64 (with or without padding) into bytes; nullopt on anything else.
std::optional<std::string> decode_base64(std::string_view text);

}  // namespace tamsel::ipc
