// The user messages between the program's web-process module and the window. Plain constants:
// included by both sides, which cannot share WebKit headers.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tamsel::linux_shell {

// Module -> window: (origin, page address, the bridge's message text), origin and address read
// by the module from the calling frame.
inline constexpr const char* kCallMessageName = "tamsel-call";
inline constexpr const char* kCallSignature = "(sss)";
// The same with the call's bytes beside the text, unencoded: (origin, page address, text, bytes).
// The text holds "" where their base64 would be (see ipc::parse_message_call).
inline constexpr const char* kCallWithBytesSignature = "(sssay)";
// Window -> module, the reply: (status, text). 200 and 400 settle the call as over the call
// address; 0 means the call was not taken.
inline constexpr const char* kAnswerSignature = "(us)";

// Window -> module, once per web process: the initialisation data, a dictionary (a{sv}) whose
// member kCallKeyMember is this run's call key.
inline constexpr const char* kCallKeyMember = "call-key";
inline constexpr const char* kCallSchemePrefix = "tamsel-ipc:";

// Module -> window, no reply: a request to the call scheme that the page's bridge did not
// announce, stopped in the web process before its body left it: (address, the address of the
// document that sent it: a frame's, when the page holds frames of one other origin; "" when that
// cannot be told), each cut to kStoppedRequestFieldBytes. The window logs it as a call without
// this run's key, from that document's origin.
inline constexpr const char* kStoppedRequestMessageName = "tamsel-stopped-request";
inline constexpr const char* kStoppedRequestSignature = "(ss)";
inline constexpr std::size_t kStoppedRequestFieldBytes = 4096;

// Compares without an early exit, as the window's own key test does.
inline bool same_key(std::string_view received, std::string_view expected) {
  if (expected.empty()) return false;
  unsigned difference = received.size() == expected.size() ? 0U : 1U;
  for (std::size_t i = 0; i < received.size(); ++i) {
    difference |= static_cast<unsigned char>(received[i]) ^
                  static_cast<unsigned char>(expected[i % expected.size()]);
  }
  return difference == 0;
}

// How much of a message text over the argument cap is read, for its command's name.
inline constexpr std::size_t kOversizeHeadBytes = 512;

// The refusal of a message text over the argument cap, worded as over the call address:
// "Command <name> refused: ...", the name taken from `head` (the text's first bytes; the bridge
// writes "cmd" near the start), only a name's characters kept.
inline std::string oversize_refusal(std::string_view head) {
  constexpr std::string_view kKey = "\"cmd\":\"";
  std::string name;
  if (const auto at = head.find(kKey); at != std::string_view::npos) {
    for (const char c : head.substr(at + kKey.size())) {
      const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '_' || c == '-' || c == ':' || c == '|';
      if (!word) break;
      name.push_back(c);
    }
  }
  return "Command " + (name.empty() ? std::string() : name + " ") +
         "refused: its arguments are larger than 16 MiB";
}

}  // namespace tamsel::linux_shell
