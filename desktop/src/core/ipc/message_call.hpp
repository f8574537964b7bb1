// Calls that arrive through a host's message channel instead of a request to the call address:
// the bridge's message text, and the answer a host sends back. Both hosts read the same text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/ipc/call.hpp"
#include "core/result.hpp"

namespace tamsel::ipc {

// {"tamsel_call":1,"id":<integer>,"call":"<identity>","key":"<key>","cmd":"<cmd>",
//  "kind":"json"|"bytes",
//  "body":<json: the arguments' JSON text, as a string; bytes: an array of byte values>}
// "id" numbers the page's messages for the answer; "call" is the call's identity, the same as
// its request carried (a message without one is taken, and refused by the pipeline).
struct MessageCall {
  std::int64_t id = 0;
  std::string call_id = {};
  std::string invoke_key;
  std::string command;
  PayloadKind payload_kind = PayloadKind::kJson;
  std::string body;  // the JSON text, or the raw bytes
  // Larger than kMaxArgumentBodyBytes: `body` is then empty and the pipeline refuses the call.
  bool body_too_large = false;
};

// Fails on anything but that shape (the failure is for the host's log, never for a page). The
// origin, window and web view of the call come from the host, never from the text.
Result<MessageCall> parse_message_call(std::string_view text);

// The answer for WebView2's message channel, as JSON:
// {"tamsel_answer":1,"id":<id>,"status":200|400,"body":"<JSON text of the value or message>"}.
std::string message_answer_json(std::int64_t id, const Answer& answer);

}  // namespace tamsel::ipc
