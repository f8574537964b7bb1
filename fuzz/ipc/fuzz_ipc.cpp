// One command call per input through the real pipeline, grant table, command table and argument
// decoding, with a spooler that prints nowhere. Input: four choice bytes (command, payload kind,
// origin, window and key), then the body. Checks that a call is answered at most once, that a
// call with the run's key is answered exactly once, and that nothing crashes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "core/config/context.hpp"
#include "core/ipc/call_pipeline.hpp"
#include "core/main/command_table.hpp"
#include "tamsel/build_config.hpp"

namespace {

using namespace tamsel;

void check(bool condition) {
  if (!condition) std::abort();
}

class NullHandle final : public print::PrinterHandle {
 public:
  std::expected<void, print::SpoolerErrorNumber> start_document(std::string_view,
                                                                std::string_view) override {
    return {};
  }
  std::expected<void, print::SpoolerErrorNumber> start_page() override { return {}; }
  WriteOutcome write(std::span<const std::uint8_t> bytes) override {
    return {true, static_cast<std::uint32_t>(bytes.size()), 0};
  }
  std::expected<void, print::SpoolerErrorNumber> end_page() override { return {}; }
  std::expected<void, print::SpoolerErrorNumber> end_document() override { return {}; }
  void close() override {}
};

class NullSpooler final : public print::Spooler {
 public:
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
    return std::make_unique<NullHandle>();
  }
};

// Runs each task at once, so every answer is in before handle() returns.
class InlineRunner final : public ipc::TaskRunner {
 public:
  void submit(std::move_only_function<void()> task) override { task(); }
};

class WebView final : public ipc::CallingWebView {
 public:
  bool own = true;
  bool is_window_own_webview() const override { return own; }
  Result<void> request_print() override { return {}; }
};

struct Harness {
  config::Context context = config::assemble_context().value();
  NullSpooler spooler;
  InlineRunner runner;
  app::CommandTable commands{spooler, runner};
  ipc::CallPipeline pipeline{context.invoke_key, context.grants,
                             [this](ipc::CommandCall& call) { return commands.dispatch(call); },
                             [](std::string_view) {}};
};

constexpr std::string_view kCommands[] = {
    "print_raw", "list_printers", "print_page", "Print_raw", "plugin:opener|open_url", "print",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Harness harness;
  if (size < 4) return 0;
  const std::uint8_t command_choice = data[0];
  const std::uint8_t kind_choice = data[1];
  const std::uint8_t origin_choice = data[2];
  const std::uint8_t window_choice = data[3];
  std::string body(reinterpret_cast<const char*>(data + 4), size - 4);

  ipc::CallRequest request;
  request.command = std::string(kCommands[command_choice % std::size(kCommands)]);
  request.payload_kind =
      (kind_choice & 1U) != 0 ? ipc::PayloadKind::kRawBytes : ipc::PayloadKind::kJson;
  const bool right_key = (window_choice & 0x80U) == 0;
  request.invoke_key = right_key ? harness.context.invoke_key : std::string(32, '0');
  request.window_label = (window_choice & 1U) != 0 ? "main2" : "main";
  request.webview_label = request.window_label;
  switch (origin_choice % 4) {
    case 0:
      request.origin = {true, ""};
      break;
    case 1:
      request.origin = {false, std::string(build::kServerBaseUrl) + "billing?x=1#y"};
      break;
    case 2:
      request.origin = {false, "http://" + std::string(build::kServerHost) + "/"};
      break;
    default: {
      // The first line of the body is the page address.
      const auto line_end = body.find('\n');
      request.origin = {false, body.substr(0, line_end)};
      if (line_end != std::string::npos) body.erase(0, line_end + 1);
    }
  }
  request.body = std::move(body);

  WebView webview;
  webview.own = (kind_choice & 2U) == 0;
  int answers = 0;
  harness.pipeline.handle(std::move(request), webview, [&answers](ipc::Answer answer) {
    ++answers;
    check(answer.has_value() ? !answer->empty() : !answer.error().empty());
  });
  check(answers == (right_key ? 1 : 0));
  return 0;
}
