// Command calls through the real request reading (call headers), call key check, call ledger,
// grant table, size rule, command table and argument decoding, with a spooler that prints
// nowhere. Each input is a short run of deliveries, read as operations, so that repeated,
// concurrent and conflicting deliveries of one call come from any bytes:
//
//   0 new call    five choice bytes, then lines the choices ask for, then a body line; the call
//                 is kept in one of four slots and delivered
//                   [0] command  [1] payload and path  [2] origin  [3] window and key
//                   [4] identity (fresh, none, read, malformed, or another slot's)
//   1 again       the slot's call delivered again, as it was
//   2 changed     the slot's call delivered again under its identity with another command, body,
//                 kind or attached bytes (one byte read for the change)
//   3 workers     hold the tasks that calls start (a call still running), or run the held ones,
//                 oldest or newest first
// The operation's slot is in its high bits. At the end every held task runs.
//
// Checks: a delivery with this run's key is answered exactly once, one with another key never;
// an answer is never empty; an identity's command runs at most once; a later delivery of an
// identity with the same command and arguments gets the first delivery's answer, and one with
// other ones is refused as another call's. With FUZZ_IPC_SHOW_ANSWERS set, each outcome is
// written to the standard error stream (to see which refusals a corpus reaches).
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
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

// Names the broken rule before stopping, so that a finding reads at once.
void check(bool condition, const char* rule) {
  if (condition) return;
  std::fprintf(stderr, "fuzz_ipc: broken: %s\n", rule);
  std::abort();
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
  void submit(ipc::Lane /*lane*/, std::move_only_function<void()> task) override {
    if (defer) {
      kept_.push_back(std::move(task));
    } else {
      task();
    }
  }
  void run_kept(bool newest_first) {
    auto tasks = std::move(kept_);
    kept_.clear();
    if (newest_first) std::reverse(tasks.begin(), tasks.end());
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

// One input's program: a fresh pipeline, so every input stands alone.
struct Run {
  explicit Run(const config::Context& context)
      : pipeline{context.invoke_key, context.grants,
                 [this](ipc::CommandCall& call) {
                   ++runs[current_identity];
                   return commands.dispatch(call);
                 },
                 [](std::string_view) {}} {}

  NullSpooler spooler;
  InlineRunner runner;
  app::CommandTable commands{spooler, runner};
  ipc::CallPipeline pipeline;
  WebView webview;
  std::string current_identity;
  std::map<std::string, int> runs;  // commands started, by identity
  unsigned fresh = 0;
};

// One delivery and what it was answered.
// The call as sent, shared with its slot: a bill's megabytes are copied only into the pipeline.
using SentCall = std::shared_ptr<const ipc::CallRequest>;

struct Delivery {
  SentCall request;
  bool right_key = false;
  bool reaches_ledger = false;
  int answers = 0;
  std::optional<ipc::Answer> answer;
};

struct Slot {
  SentCall call;
  bool right_key = false;
};

bool same_call(const ipc::CallRequest& a, const ipc::CallRequest& b) {
  const auto attached = [](const ipc::CallRequest& r) {
    return r.attached ? std::optional(std::pair(r.attached->key, r.attached->bytes)) : std::nullopt;
  };
  return a.command == b.command && a.payload_kind == b.payload_kind && a.body == b.body &&
         a.body_too_large == b.body_too_large && attached(a) == attached(b);
}

// Reads a new call off the input, as the old single-call harness did; nullopt when the request
// is not a call at all (refused by the header reading).
std::optional<ipc::CallRequest> read_call(const config::Context& context, Run& run,
                                          const std::array<Slot, 4>& slots, std::string_view& rest,
                                          bool& right_key) {
  if (rest.size() < 5) {
    rest = {};
    return std::nullopt;
  }
  const auto byte = [&rest](std::size_t i) { return static_cast<std::uint8_t>(rest[i]); };
  const std::uint8_t command_choice = byte(0);
  const std::uint8_t path_choice = byte(1);
  const std::uint8_t origin_choice = byte(2);
  const std::uint8_t window_choice = byte(3);
  const std::uint8_t identity_choice = byte(4);
  rest.remove_prefix(5);

  const bool raw_bytes = (path_choice & 1U) != 0;
  const bool by_headers = (path_choice & 4U) != 0;
  const bool attached = by_headers && (path_choice & 8U) != 0;
  const bool marked_too_large = (path_choice & 16U) != 0;
  // Attached bytes repeated to about a quarter of the size bound: as JSON they are over it or
  // under it depending on their values.
  const bool inflated = attached && (path_choice & 32U) != 0;
  const bool not_post = by_headers && (path_choice & 64U) != 0;
  right_key = (window_choice & 0x80U) == 0;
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
  switch (identity_choice % 6) {
    case 0:
      identity = "fuzz-call-" + std::to_string(1'000'000'000ULL + ++run.fresh);
      break;
    case 1: {  // another slot's identity, with this call's own command and arguments
      const auto& other = slots[(identity_choice / 8) % slots.size()].call;
      identity = other ? other->call_id : "fuzz-call-1000000001";
      break;
    }
    case 2:
      break;  // none
    case 3:
      identity = take_line(rest);
      break;
    case 4:  // one character too few, or one not allowed
      identity = (identity_choice & 8U) != 0 ? "fuzz-call-12345" : "fuzz-call-1234567/";
      break;
    default:  // the first fresh one, as another call of this input may have it
      identity = "fuzz-call-1000000001";
  }
  std::string bytes_key;
  std::string arguments;
  if (attached) {
    bytes_key = take_line(rest);
    arguments = take_line(rest);
  }
  std::string body = take_line(rest);
  if (inflated && !body.empty()) {
    const std::size_t wanted = ipc::kMaxArgumentBodyBytes / 4 + 1;
    body.reserve(wanted);
    while (body.size() < wanted) body.append(body, 0, std::min(body.size(), wanted - body.size()));
  }

  const std::string key = right_key ? context.invoke_key : std::string(32, '0');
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
        ipc::screen_call(headers, true, context.invoke_key) == ipc::Screening::kCall;
    auto call = ipc::call_from_headers(headers, command_as_sent, std::move(body), window, rules);
    if (!call) {
      check(!call.error().empty(), "a refusal has a text");
      return std::nullopt;
    }
    check(screened == right_key, "only this run's key passes the screening");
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
  return request;
}

// The same identity with something else: `how` picks what changes.
void change(ipc::CallRequest& call, std::uint8_t how) {
  switch (how % 4) {
    case 0:
      call.command = std::string(kCommands[(how / 4) % std::size(kCommands)]);
      break;
    case 1:
      call.body.push_back(static_cast<char>(how));
      break;
    case 2:
      call.payload_kind = call.payload_kind == ipc::PayloadKind::kJson ? ipc::PayloadKind::kRawBytes
                                                                       : ipc::PayloadKind::kJson;
      break;
    default:
      if (call.attached) {
        call.attached->bytes.push_back(static_cast<char>(how));
      } else {
        call.attached = ipc::AttachedBytes{"data", std::string(1, static_cast<char>(how))};
      }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const config::Context context = config::assemble_context().value();
  static const bool show = std::getenv("FUZZ_IPC_SHOW_ANSWERS") != nullptr;
  Run run(context);
  std::array<Slot, 4> slots;
  std::deque<Delivery> deliveries;  // stable: the responders point into it
  std::string_view rest(reinterpret_cast<const char*>(data), size);

  const auto deliver = [&](const SentCall& sent, bool right_key) {
    const ipc::CallRequest& request = *sent;
    auto& delivery = deliveries.emplace_back();
    delivery.request = sent;
    delivery.right_key = right_key;
    delivery.reaches_ledger = right_key && ipc::is_call_identity(request.call_id) &&
                              request.command.size() <= ipc::kMaxCommandNameBytes;
    run.current_identity = request.call_id;
    run.pipeline.handle(ipc::CallRequest(request), run.webview, [&delivery](ipc::Answer given) {
      ++delivery.answers;
      check(given.has_value() ? !given->empty() : !given.error().empty(),
            "an answer is never empty");
      delivery.answer = std::move(given);
    });
  };

  constexpr std::size_t kMostOperations = 32;
  for (std::size_t n = 0; n < kMostOperations && !rest.empty(); ++n) {
    const auto operation = static_cast<std::uint8_t>(rest.front());
    rest.remove_prefix(1);
    Slot& slot = slots[(operation >> 2) % slots.size()];
    switch (operation % 4) {
      case 0: {
        bool right_key = false;
        auto call = read_call(context, run, slots, rest, right_key);
        if (!call) break;
        slot = Slot{std::make_shared<const ipc::CallRequest>(std::move(*call)), right_key};
        deliver(slot.call, right_key);
        break;
      }
      case 1:
        if (slot.call) deliver(slot.call, slot.right_key);
        break;
      case 2:
        if (slot.call && !rest.empty()) {
          ipc::CallRequest changed = *slot.call;
          change(changed, static_cast<std::uint8_t>(rest.front()));
          rest.remove_prefix(1);
          deliver(std::make_shared<const ipc::CallRequest>(std::move(changed)), slot.right_key);
        }
        break;
      default:
        if ((operation & 16U) != 0) {
          run.runner.run_kept((operation & 32U) != 0);
        } else {
          run.runner.defer = (operation & 32U) != 0;
        }
    }
  }
  run.runner.defer = false;
  run.runner.run_kept(false);

  for (const auto& [identity, count] : run.runs) {
    if (ipc::is_call_identity(identity)) check(count <= 1, "an identity's command runs once");
  }
  // Each identity's first delivery that reached the ledger, and what every later one got.
  std::map<std::string, const Delivery*> first;
  for (const auto& delivery : deliveries) {
    check(delivery.answers == (delivery.right_key ? 1 : 0),
          "a call with this run's key is answered once, any other never");
    if (show) {
      std::string what = !delivery.answer               ? "dropped: not this run's key"
                         : delivery.answer->has_value() ? "answered " + **delivery.answer
                                                        : "refused: " + delivery.answer->error();
      std::fprintf(stderr, "fuzz_ipc: %s\n", what.c_str());
    }
    if (!delivery.reaches_ledger) continue;
    const auto [earlier, is_first] = first.try_emplace(delivery.request->call_id, &delivery);
    if (is_first) continue;
    const Delivery& original = *earlier->second;
    if (same_call(*original.request, *delivery.request)) {
      check(*delivery.answer == *original.answer,
            "a later delivery of a call gets the first delivery's answer");
    } else {
      check(*delivery.answer ==
                fail(text::concat("Command ", delivery.request->command,
                                  " refused: its call identity belongs to another call")),
            "other arguments under a used identity are refused");
    }
  }
  return 0;
}
