// One command call from a page, as the platform hands it to the call pipeline.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/result.hpp"

namespace tamsel::ipc {

// Where the calling frame's page lives. The platform fills this from data the page cannot forge
// (for a request to a custom scheme: the Origin header the engine sets).
struct CallerOrigin {
  bool local = false;    // the platform's local-asset origin
  std::string page_url;  // full address of the calling page (remote calls)
};

// How the call reached the program: a request to the bridge's endpoint, or a message on the web
// view's message channel.
enum class CallChannel { kRequest, kMessage };

enum class PayloadKind {
  kJson,      // body is JSON text (normally an object of arguments)
  kRawBytes,  // body is the raw bytes of an ArrayBuffer / typed array / array sent whole
};

// A byte buffer the bridge sent beside the JSON arguments rather than inside them, so that a
// bill's bytes travel as bytes: the value of the arguments' `key`.
struct AttachedBytes {
  std::string key;
  std::string bytes;
};

struct CallRequest {
  std::string command;     // exactly as sent
  std::string invoke_key;  // the call key the page bridge sent
  std::string window_label;
  std::string webview_label;
  CallerOrigin origin;
  PayloadKind payload_kind = PayloadKind::kJson;
  std::string body;
  // The platform stopped reading the body past kMaxArgumentBodyBytes; `body` is then empty.
  bool body_too_large = false;
  // The identity the bridge made for this call, the same on every channel it is delivered by.
  std::string call_id = {};
  // With kJson only: one argument's bytes, given beside the JSON `body` (which lacks that key).
  std::optional<AttachedBytes> attached = std::nullopt;
  CallChannel channel = CallChannel::kRequest;
};

// The answer to one call: JSON text of the success value, or the failure message text.
// (The platform sends a failure to the page as a JSON string.)
using Answer = Result<std::string>;

// Delivers the answer; called exactly once per answered call, possibly from a worker thread.
// The platform's implementation moves it to the window's thread.
using Responder = std::move_only_function<void(Answer)>;

// What print_page needs from the platform: the web view the call came from.
class CallingWebView {
 public:
  CallingWebView() = default;
  CallingWebView(const CallingWebView&) = delete;
  CallingWebView& operator=(const CallingWebView&) = delete;
  virtual ~CallingWebView() = default;

  // True when the calling web view is its window's own (only) web view.
  virtual bool is_window_own_webview() const = 0;
  // Asks the web view to print its top-level document (runs "window.print()"); does not wait
  // for the dialog. An error is the platform's text for a request it could not take.
  virtual Result<void> request_print() = 0;
};

}  // namespace tamsel::ipc
