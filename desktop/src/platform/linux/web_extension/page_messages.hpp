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

// Window -> module: is this address (as the engine wrote it) the address of a frame element in
// the top document, or in a document of its own origin inside it? Reply "(b)".
inline constexpr const char* kFrameQuestionName = "tamsel-frame-source";
inline constexpr const char* kFrameQuestionSignature = "(s)";
inline constexpr const char* kFrameAnswerSignature = "(b)";

// Module -> window, no reply: the top frame was about to load this address, which the window's
// navigation policy hands off; the module stopped it.
inline constexpr const char* kHandOffMessageName = "tamsel-hand-off";
inline constexpr const char* kHandOffSignature = "(s)";

}  // namespace tamsel::linux_shell
