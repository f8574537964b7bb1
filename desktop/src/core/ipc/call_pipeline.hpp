// Every command call from a page passes through here, on the window's thread: the call key,
// the origin class, the permission test, the dispatch by name; the command then decodes its
// arguments and answers.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/acl/grants.hpp"
#include "core/ipc/call.hpp"

namespace tamsel::ipc {

// One call that passed the tests, as the command table receives it. A command that takes the
// call moves `respond` (and what else it needs) out of it.
struct CommandCall {
  std::string command;
  PayloadKind payload_kind = PayloadKind::kJson;
  std::string body;
  CallingWebView& webview;  // valid during dispatch only
  Responder respond;
};

// Returns false, leaving the call untouched, when the name is not known.
using CommandDispatcher = std::move_only_function<bool(CommandCall&)>;

// Receives one diagnostic line (no line end), e.g. for the standard error stream.
using DiagnosticSink = std::move_only_function<void(std::string_view)>;

class CallPipeline {
 public:
  // `grants` must outlive the pipeline.
  CallPipeline(std::string invoke_key, const acl::GrantTable& grants, CommandDispatcher dispatcher,
               DiagnosticSink diagnostics);

  // A call with a wrong key is dropped: `respond` is destroyed without being called. Every
  // other call is answered exactly once, here or later from a task.
  void handle(CallRequest request, CallingWebView& webview, Responder respond);

 private:
  std::string invoke_key_;
  const acl::GrantTable& grants_;
  CommandDispatcher dispatcher_;
  DiagnosticSink diagnostics_;
};

}  // namespace tamsel::ipc
