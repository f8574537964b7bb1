// One command call per input through the real request reading (call headers), call key check,
// call ledger, grant table, size rule, command table and argument decoding, with a spooler that
// prints nowhere and runs each task at once.
//
// Input: five choice bytes, then lines the choices ask for, then the body.
//   [0] command   [1] payload and path   [2] origin   [3] window and key   [4] identity
// Lines (each ends at '\n'; taken in this order, only when chosen): the page address (origin
// 3), the identity (identity 3), the attached bytes' key and the arguments beside them
// (attached bytes by headers).
//
// Checks: a call with this run's key that reaches the pipeline is answered exactly once, one
// with another key never; an answer is never empty; a later delivery of an identity is answered
// with the first delivery's answer (or refused, when the first named another command) and
// prints nothing again: after the first was answered (identity choice 1: an earlier delivery
// naming the command in the high part of [0]), or while it still runs (bit 128 of [1]: the
// same call twice, its task held until both are in). With FUZZ_IPC_SHOW_ANSWERS set,
// each outcome is written to the standard error stream (to see which refusals a corpus reaches).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/context.hpp"
#include "core/ipc/arguments.hpp"
#include "core/ipc/call_headers.hpp"
#include "core/ipc/call_pipeline.hpp"
#include "core/main/command_table.hpp"
#include "core/text/concat.hpp"
#include "tamsel/build_config.hpp"

namespace {

using namespace tamsel;

void check(bool condition) {
  if (!condition) std::abort();
}

class NullSpooler;

class NullHandle final : public print::PrinterHandle {
 public:
  explicit NullHandle(int& documents) : documents_(documents) {}
  std::expected<void, print::SpoolerErrorNumber> start_document(std::string_view,
                                                                std::string_view) override {
    return {};
  }
  std::expected<void, print::SpoolerErrorNumber> start_page() override { return {}; }
  WriteOutcome write(std::span<const std::uint8_t> bytes) override {
    return {true, static_cast<std::uint32_t>(bytes.size()), 0};
  }
  std::expected<void, print::SpoolerErrorNumber> end_page() override { return {}; }
  std::expected<void, print::SpoolerErrorNumber> end_document() override {
    ++documents_;
    return {};
  }
  void close() override {}

 private:
  int& documents_;
};

class NullSpooler final : public print::Spooler {
 public:
  int documents = 0;  // documents ended, i.e. printed

  std::string_view error_word() const override { return "Windows"; }
  std::string default_printer_name() override { return "Receipt"; }
  std::size_t printer_list_size() override { return 48; }
  std::expected<std::vector<std::string>, print::SpoolerErrorNumber> fetch_printer_list(
      std::size_t) override {
    return std::vector<std::string>{"Receipt", "Counter"};
  }
  std::expected<std::unique_ptr<print::PrinterHandle>, print::SpoolerErrorNumber> open_printer(
      std::string_view name) override {
    if (name == "Offline") return std::unexpected(print::SpoolerErrorNumber{1801});
    return std::make_unique<NullHandle>(documents);
  }
};

// Runs each task at once, so every answer is in before handle() returns; or, while `defer` is
// set, keeps the tasks until run_kept(), as a call still running on a worker.
class InlineRunner final : public ipc::TaskRunner {
 public:
  bool defer = false;
  void submit(ipc::Lane /*lane*/, std::string /*what*/,
              std::move_only_function<void()> task) override {
    if (defer) {
      kept_.push_back(std::move(task));
    } else {
      task();
    }
  }
  void run_kept() {
    auto tasks = std::move(kept_);
    kept_.clear();
    for (auto& task : tasks) task();
  }

 private:
  std::vector<std::move_only_function<void()>> kept_;
};

class WebView final : public ipc::CallingWebView {
 public:
  bool own = true;
  bool is_window_own_webview() const override { return own; }
  Result<void> request_print() override { return {}; }
};

constexpr std::string_view kLocalOrigin = "tamsel://localhost";

struct Harness {
  config::Context context = config::assemble_context().value();
  NullSpooler spooler;
  InlineRunner runner;
  app::CommandTable commands{spooler, runner};
  ipc::CallPipeline pipeline{context.invoke_key, context.grants,
                             [this](ipc::CommandCall& call) { return commands.dispatch(call); },
                             [](std::string_view) {}};
  unsigned long long fresh = 0;
  bool show = std::getenv("FUZZ_IPC_SHOW_ANSWERS") != nullptr;
};

// As the request address carries it: some percent-encoded.
constexpr std::string_view kCommands[] = {
    "print_raw", "list_printers", "print_page", "Print_raw", "plugin:opener|open_url",
    "print",     "print%5Fraw",   "list%5",     "",
};

// Takes the next line off `rest` (all of it when there is no line end).
std::string take_line(std::string_view& rest) {
  const auto end = rest.find('\n');
  std::string line(rest.substr(0, end));
  rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
  return line;
}

void show(const Harness& harness, std::string_view what) {
  if (harness.show)
    std::fprintf(stderr, "fuzz_ipc: %.*s\n", static_cast<int>(what.size()), what.data());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Harness harness;
  if (size < 5) return 0;
  const std::uint8_t command_choice = data[0];
  const std::uint8_t path_choice = data[1];
  const std::uint8_t origin_choice = data[2];
  const std::uint8_t window_choice = data[3];
  const std::uint8_t identity_choice = data[4];
  std::string_view rest(reinterpret_cast<const char*>(data + 5), size - 5);

  const bool raw_bytes = (path_choice & 1U) != 0;
  const bool by_headers = (path_choice & 4U) != 0;
  const bool attached = by_headers && (path_choice & 8U) != 0;
  const bool marked_too_large = (path_choice & 16U) != 0;
  // Attached bytes repeated to about a quarter of the size bound: as JSON they are over it or
  // under it depending on their values.
  const bool inflated = attached && (path_choice & 32U) != 0;
  const bool not_post = by_headers && (path_choice & 64U) != 0;
  // The same call delivered a second time while its first delivery still runs.
  const bool twice = (path_choice & 128U) != 0;
  const bool right_key = (window_choice & 0x80U) == 0;
  const std::string window = (window_choice & 1U) != 0 ? "main2" : "main";

  std::string page;
  std::string origin_header;
  bool local = false;
  switch (origin_choice % 4) {
    case 0:
      local = true;
      origin_header = kLocalOrigin;
      break;
    case 1:
      page = std::string(build::kServerBaseUrl) + "billing?x=1#y";
      break;
    case 2:
      page = "http://" + std::string(build::kServerHost) + "/";
      break;
    default:
      page = take_line(rest);
  }
  if (!local) origin_header = ipc::web_origin_of(page);

  std::string identity;
  std::optional<std::string_view> earlier_command;
  switch (identity_choice % 5) {
    case 0:
      identity = "fuzz-call-" + std::to_string(1'000'000'000ULL + ++harness.fresh);
      break;
    case 1:  // a fresh one, first delivered with the command the high part of [0] names
      identity = "fuzz-call-" + std::to_string(1'000'000'000ULL + ++harness.fresh);
      earlier_command = kCommands[(command_choice / std::size(kCommands)) % std::size(kCommands)];
      break;
    case 2:
      break;  // none
    case 3:
      identity = take_line(rest);
      break;
    default:  // one character too few, or one not allowed
      identity = (identity_choice & 8U) != 0 ? "fuzz-call-12345" : "fuzz-call-1234567/";
  }
  std::string bytes_key;
  std::string arguments;
  if (attached) {
    bytes_key = take_line(rest);
    arguments = take_line(rest);
  }
  std::string body(rest);
  if (inflated && !body.empty()) {
    const std::size_t wanted = ipc::kMaxArgumentBodyBytes / 4 + 1;
    body.reserve(wanted);
    while (body.size() < wanted) body.append(body, 0, std::min(body.size(), wanted - body.size()));
  }

  const std::string key = right_key ? harness.context.invoke_key : std::string(32, '0');
  const std::string command_as_sent(kCommands[command_choice % std::size(kCommands)]);
  ipc::CallRequest request;
  if (by_headers) {
    ipc::CallHeaders headers{
        .address = "tamsel://localhost/call",
        .method = not_post ? "GET" : "POST",
        .origin = (window_choice & 2U) != 0 ? std::nullopt
                                            : std::optional<std::string_view>(origin_header),
        .referer = page.empty() ? std::nullopt : std::optional<std::string_view>(page),
        .content_type = raw_bytes || attached ? "application/octet-stream" : "application/json",
        .invoke_key =
            (window_choice & 4U) != 0 ? std::nullopt : std::optional<std::string_view>(key),
        .call_id = identity.empty() ? std::nullopt : std::optional<std::string_view>(identity),
        .bytes_key = attached ? std::optional<std::string_view>(bytes_key) : std::nullopt,
        .arguments = attached && (window_choice & 8U) == 0
                         ? std::optional<std::string_view>(arguments)
                         : std::nullopt,
    };
    const ipc::OriginRules rules{.local_origin = kLocalOrigin};
    const bool screened =
        ipc::screen_call(headers, true, harness.context.invoke_key) == ipc::Screening::kCall;
    auto call = ipc::call_from_headers(headers, command_as_sent, std::move(body), window, rules);
    if (!call) {
      check(!call.error().empty());
      show(harness, "not a call: " + call.error());
      return 0;
    }
    check(screened == right_key);
    request = std::move(*call);
  } else {
    request.command = command_as_sent;
    request.payload_kind = raw_bytes ? ipc::PayloadKind::kRawBytes : ipc::PayloadKind::kJson;
    request.invoke_key = key;
    request.window_label = window;
    request.webview_label = window;
    request.origin = {local, page};
    request.call_id = identity;
    request.body = std::move(body);
  }
  if (marked_too_large) {
    request.body_too_large = true;
    request.body.clear();
  }

  const bool reaches_ledger = right_key && ipc::is_call_identity(request.call_id);
  const std::string command = request.command;

  WebView webview;
  webview.own = (path_choice & 2U) == 0;
  // The identity's earlier delivery, answered before this one comes.
  std::optional<ipc::Answer> earlier_answer;
  if (earlier_command) {
    ipc::CallRequest earlier = request;
    earlier.command = std::string(*earlier_command);
    harness.pipeline.handle(std::move(earlier), webview,
                            [&](ipc::Answer given) { earlier_answer = std::move(given); });
  }
  const int printed_before = harness.spooler.documents;

  int answers = 0;
  std::optional<ipc::Answer> answer;
  std::optional<ipc::CallRequest> again;
  if (twice) again = request;
  harness.runner.defer = twice;
  harness.pipeline.handle(std::move(request), webview, [&](ipc::Answer given) {
    ++answers;
    check(given.has_value() ? !given->empty() : !given.error().empty());
    answer = std::move(given);
  });
  if (twice) {
    int later_answers = 0;
    std::optional<ipc::Answer> later_answer;
    harness.pipeline.handle(std::move(*again), webview, [&](ipc::Answer given) {
      ++later_answers;
      later_answer = std::move(given);
    });
    harness.runner.defer = false;
    harness.runner.run_kept();
    check(later_answers == answers);
    // Run once: the later delivery has the first one's answer, and one bill at most.
    if (reaches_ledger && answer) check(*later_answer == *answer);
    check(harness.spooler.documents - printed_before <= 1);
  }
  check(answers == (right_key ? 1 : 0));
  if (!answer) {
    show(harness, "dropped: not this run's key");
    return 0;
  }
  show(harness, answer->has_value() ? "answered " + **answer : "refused: " + answer->error());
  if (earlier_answer && reaches_ledger) {
    // Run at most once: the earlier delivery's answer, or a refusal when it named another
    // command; nothing printed again.
    check(harness.spooler.documents == printed_before);
    if (*earlier_command == command) {
      check(*answer == *earlier_answer);
    } else {
      check(*answer == fail(text::concat("Command ", command,
                                         " refused: its call identity belongs to another call")));
    }
  }
  return 0;
}
