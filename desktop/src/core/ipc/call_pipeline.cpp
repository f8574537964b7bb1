#include "core/ipc/call_pipeline.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>

#include "core/text/concat.hpp"
#include "core/text/utf8.hpp"

#include "core/ipc/arguments.hpp"
#include "core/ipc/call_headers.hpp"
#include "core/json/json_writer.hpp"

namespace tamsel::ipc {
namespace {

// The received key as the log shows it: quoted, escaped, and cut short.
std::string loggable(std::string_view text) {
  constexpr std::size_t kMaxShown = 80;
  const auto shown = text::utf8_head(text, kMaxShown);
  return json::string_literal(shown.text) + (shown.cut ? "..." : "");
}

// The digits of each byte value written in decimal: looked up, not compared, since a bill's
// megabyte passes here on the window's thread.
constexpr std::array<std::uint8_t, 256> kDecimalDigits = [] {
  std::array<std::uint8_t, 256> digits{};
  for (std::size_t value = 0; value < digits.size(); ++value) {
    digits[value] = value >= 100 ? 3 : value >= 10 ? 2 : 1;
  }
  return digits;
}();

// The length of `,"<key>":[b,b,...]`, the member the bytes would have been in the JSON text.
std::size_t json_length_as_member(std::string_view key, std::string_view bytes) {
  std::size_t length = key.size() + 6 + (bytes.empty() ? 0 : bytes.size() - 1);
  for (const char c : bytes) length += kDecimalDigits[static_cast<unsigned char>(c)];
  return length;
}

// What tells one call's arguments from another's, the same whichever way the call came: the
// bridge sends a call's arguments in the same parts on every way.
std::uint64_t arguments_digest(const CallRequest& request) {
  const std::hash<std::string_view> hash;
  std::uint64_t digest = request.payload_kind == PayloadKind::kRawBytes ? 1 : 2;
  const auto mix = [&digest](std::uint64_t value) {
    digest ^= value + 0x9e3779b97f4a7c15ULL + (digest << 6) + (digest >> 2);
  };
  mix(request.body_too_large ? 1 : 0);
  mix(hash(request.body));
  if (request.attached) {
    mix(hash(request.attached->key));
    mix(hash(request.attached->bytes));
  }
  return digest;
}

// A name over the bound is shown by its start only: a refusal must not carry a page's megabytes.
std::string shortened_name(std::string_view name) {
  constexpr std::size_t kShown = 64;
  return text::utf8_head(name, kShown).text + "...";
}

}  // namespace

CallPipeline::CallPipeline(std::string invoke_key, const acl::GrantTable& grants,
                           CommandDispatcher dispatcher, DiagnosticSink diagnostics,
                           CallPipelineOptions options)
    : invoke_key_(std::move(invoke_key)),
      grants_(grants),
      dispatcher_(std::move(dispatcher)),
      diagnostics_(std::move(diagnostics)),
      options_(std::move(options)) {
  if (!options_.clock) options_.clock = [] { return std::chrono::steady_clock::now(); };
  ledger_ = CallLedger::create(options_.ledger, options_.clock);
}

void CallPipeline::log_dropped_call(const CallRequest& request) {
  if (!diagnostics_) return;
  const auto now = options_.clock();
  if (last_dropped_logged_ && now - *last_dropped_logged_ < options_.quiet_after_dropped_call) {
    ++dropped_not_logged_;
    return;
  }
  // The run's own key stays out of the log: whoever reads the log could forge calls.
  std::string line =
      text::concat("Tamsel: dropped a call of ", loggable(request.command), ": the call key ",
                   loggable(request.invoke_key), " is not this run's key");
  if (dropped_not_logged_ > 0) {
    line += text::concat(" (", dropped_not_logged_, " more dropped before it, not logged)");
  }
  diagnostics_(line);
  last_dropped_logged_ = now;
  dropped_not_logged_ = 0;
}

void CallPipeline::observe(const CallRequest& request, CallOutcome outcome,
                           std::size_t delivery) const {
  if (options_.observer) options_.observer(request, outcome, delivery);
}

void CallPipeline::handle(CallRequest request, CallingWebView& webview, Responder respond) {
  if (!same_call_key(request.invoke_key, invoke_key_)) {
    log_dropped_call(request);  // and no answer
    observe(request, CallOutcome::kWrongKey);
    return;
  }
  if (request.command.size() > kMaxCommandNameBytes) {
    observe(request, CallOutcome::kNameTooLong);
    respond(
        fail(text::concat("Command ", shortened_name(request.command),
                          " refused: its name is longer than ", kMaxCommandNameBytes, " bytes")));
    return;
  }
  if (!is_call_identity(request.call_id)) {
    observe(request, CallOutcome::kNoIdentity);
    respond(fail(
        text::concat("Command ", request.command, " refused: the call carries no call identity")));
    return;
  }
  // From here every answer is the identity's: later deliveries of the same call share it.
  auto admission = ledger_->admit_delivery(request.call_id, request.command,
                                           arguments_digest(request), std::move(respond));
  if (!admission.first_run) {
    if (admission.delivery > 1) observe(request, CallOutcome::kDeliveredAgain, admission.delivery);
    return;
  }
  respond = std::move(*admission.first_run);
  const acl::CallingPage page{request.origin.local, request.origin.page_url};
  if (grants_.check(request.command, request.window_label, request.webview_label, page).empty()) {
    observe(request, CallOutcome::kNotAllowed, 1);
    respond(fail(text::concat("Command ", request.command, " not allowed by ACL")));
    return;
  }
  // Attached bytes count as the JSON they stand for, so a call is refused for its size alike
  // whichever way its bytes came.
  const std::size_t attached_size =
      request.attached ? json_length_as_member(request.attached->key, request.attached->bytes) : 0;
  if (request.body_too_large || request.body.size() + attached_size > kMaxArgumentBodyBytes) {
    observe(request, CallOutcome::kTooLarge, 1);
    respond(
        fail(text::concat("Command ", request.command, " refused: its arguments are larger than ",
                          kMaxArgumentBodyBytes / (std::size_t{1024} * 1024), " MiB")));
    return;
  }
  CommandCall call{std::move(request.command),
                   request.payload_kind,
                   std::move(request.body),
                   std::move(request.attached),
                   webview,
                   std::move(respond)};
  const bool taken = dispatcher_ && dispatcher_(call);
  request.command = call.command;  // the name, for the observer
  observe(request, taken ? CallOutcome::kTaken : CallOutcome::kUnknownCommand, 1);
  if (!taken) {
    call.respond(fail(text::concat("Command ", call.command, " not found")));
  }
}

}  // namespace tamsel::ipc
