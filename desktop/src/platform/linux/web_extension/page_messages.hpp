// The user messages between the program's web-process module and the window. Plain constants:
// included by both sides, which cannot share WebKit headers.
#pragma once

namespace tamsel::linux_shell {

// Module -> window: (origin, page address, the bridge's message text), origin and address read
// by the module from the calling frame.
inline constexpr const char* kCallMessageName = "tamsel-call";
inline constexpr const char* kCallSignature = "(sss)";
// Window -> module, the reply: (status, text). 200 and 400 settle the call as over the call
// address; 0 means the call was not taken.
inline constexpr const char* kAnswerSignature = "(us)";

}  // namespace tamsel::linux_shell
