// Every command call from a page passes through here, on the window's thread: the call key,
// the origin class, the permission test, the dispatch by name; the command then decodes its
// arguments and answers.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/acl/grants.hpp"
#include "core/ipc/call.hpp"
#include "core/ipc/call_ledger.hpp"

namespace tamsel::ipc {

// One call that passed the tests, as the command table receives it. A command that takes the
// call moves `respond` (and what else it needs) out of it.
struct CommandCall {
  std::string command;
  PayloadKind payload_kind = PayloadKind::kJson;
  std::string body;
  std::optional<AttachedBytes> attached;
  CallingWebView& webview;  // valid during dispatch only
  Responder respond;
};

// Returns false, leaving the call untouched, when the name is not known.
using CommandDispatcher = std::move_only_function<bool(CommandCall&)>;

// Receives one diagnostic line (no line end), e.g. for the standard error stream.
using DiagnosticSink = std::move_only_function<void(std::string_view)>;

// The longest command name a call may carry; a longer one is refused before anything keeps it.
// The program's names are a few bytes long.
inline constexpr std::size_t kMaxCommandNameBytes = 256;

// What became of a call, for the support log.
enum class CallOutcome {
  kTaken,           // handed to the command table
  kWrongKey,        // dropped: not this run's call key
  kNoIdentity,      // refused: no call identity
  kNotAllowed,      // refused by the permission test
  kTooLarge,        // refused: arguments over the size bound
  kUnknownCommand,  // refused: no such command
  kNameTooLong,     // refused: a command name over kMaxCommandNameBytes
  kDeliveredAgain,  // a later delivery of a call: answered with its first run's answer, not run
};
// Sees each delivery of a call once, at the point its outcome is known, with which delivery of
// its call identity it was (1 for the first; 0 for one refused before the identity was read).
using CallObserver = std::function<void(const CallRequest&, CallOutcome, std::size_t delivery)>;

struct CallPipelineOptions {
  CallLedgerLimits ledger;
  // After a dropped call is logged, the next ones are only counted for this long, so a page
  // cannot fill the log.
  std::chrono::steady_clock::duration quiet_after_dropped_call = std::chrono::seconds(10);
  SteadyClock clock;      // the steady clock unless a test gives its own
  CallObserver observer;  // may be empty
};

class CallPipeline {
 public:
  // `grants` must outlive the pipeline.
  CallPipeline(std::string invoke_key, const acl::GrantTable& grants, CommandDispatcher dispatcher,
               DiagnosticSink diagnostics, CallPipelineOptions options = {});

  // A call with a wrong key is dropped: `respond` is destroyed without being called. Every
  // other call is answered exactly once, here or later from a task. A call whose identity was
  // delivered before does not run again: it gets the first delivery's answer.
  void handle(CallRequest request, CallingWebView& webview, Responder respond);

  // Call identities remembered now.
  std::size_t remembered_calls() const { return ledger_->size(); }

 private:
  void log_dropped_call(const CallRequest& request);
  void observe(const CallRequest& request, CallOutcome outcome, std::size_t delivery = 0) const;

  std::string invoke_key_;
  const acl::GrantTable& grants_;
  CommandDispatcher dispatcher_;
  DiagnosticSink diagnostics_;
  CallPipelineOptions options_;
  std::shared_ptr<CallLedger> ledger_;
  std::optional<std::chrono::steady_clock::time_point> last_dropped_logged_;
  std::size_t dropped_not_logged_ = 0;
};

}  // namespace tamsel::ipc
