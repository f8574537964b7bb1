// A page floods the program with list_printers calls and sends a bill right after them: the
// time from the bill's call until its answer, with the listings still on their way. Every call
// goes through the call pipeline, the command table and the worker pool to the real scheduler.
// Usage: listing_flood_bench <scheduler socket> <queue> <jobs folder> <rounds>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "core/config/context.hpp"
#include "core/ipc/call_pipeline.hpp"
#include "core/ipc/worker_pool.hpp"
#include "core/main/command_table.hpp"
#include "platform/linux/cups_spooler.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int kListings = 10'000;

// Neither command asks the web view for anything.
class NoPrinting final : public tamsel::ipc::CallingWebView {
 public:
  bool is_window_own_webview() const override { return true; }
  tamsel::Result<void> request_print() override { return {}; }
};

double median(std::vector<double> values) {
  std::ranges::sort(values);
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

bool wait_for_job(const fs::path& jobs, int number) {
  const fs::path job = jobs / ("job-" + std::to_string(number) + ".bin");
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (!fs::exists(job)) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: listing_flood_bench <socket> <queue> <jobs folder> <rounds>\n");
    return 2;
  }
  const std::string socket = argv[1];
  const std::string queue = argv[2];
  const fs::path jobs = argv[3];
  const int rounds = std::stoi(argv[4]);

  auto context = tamsel::config::assemble_context();
  if (!context) {
    std::fprintf(stderr, "listing_flood_bench: %s\n", context.error().c_str());
    return 1;
  }
  tamsel::print::CupsSpooler spooler(socket);
  tamsel::ipc::WorkerPool runtime;
  tamsel::app::CommandTable commands(spooler, runtime);
  tamsel::ipc::CallPipeline pipeline(
      context->invoke_key, context->grants,
      [&commands](tamsel::ipc::CommandCall& call) { return commands.dispatch(call); },
      [](std::string_view line) {
        std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
      });
  NoPrinting webview;

  const auto request_for = [&](const char* command, std::string body) {
    tamsel::ipc::CallRequest request;
    request.command = command;
    request.invoke_key = context->invoke_key;
    request.window_label = "main";
    request.webview_label = "main";
    request.origin.local = true;
    request.body = std::move(body);
    return request;
  };
  // A small receipt, as a till sends it.
  std::string bill = "{\"printer\":\"" + queue + "\",\"data\":[";
  for (int i = 0; i < 300; ++i) bill += (i ? "," : "") + std::to_string((i * 7 + 3) & 255);
  bill += "]}";

  std::vector<double> waits;
  std::vector<double> floods;
  for (int round = 0; round < rounds; ++round) {
    std::atomic<int> listed = 0;
    std::atomic<int> failed = 0;
    std::promise<void> all_listed;
    const auto flood_start = Clock::now();
    for (int i = 0; i < kListings; ++i) {
      pipeline.handle(request_for("list_printers", "{}"), webview, [&](tamsel::ipc::Answer answer) {
        if (!answer) ++failed;
        if (++listed == kListings) all_listed.set_value();
      });
    }
    std::promise<tamsel::ipc::Answer> printed;
    const auto bill_start = Clock::now();
    pipeline.handle(
        request_for("print_raw", bill), webview,
        [&printed](tamsel::ipc::Answer answer) { printed.set_value(std::move(answer)); });
    const auto answer = printed.get_future().get();
    const double wait =
        std::chrono::duration<double, std::milli>(Clock::now() - bill_start).count();
    all_listed.get_future().wait();
    const double flood =
        std::chrono::duration<double, std::milli>(Clock::now() - flood_start).count();
    if (!answer || *answer != "null" || failed != 0 || !wait_for_job(jobs, round + 1)) {
      std::fprintf(stderr, "listing_flood_bench: round %d: %s, %d listings failed\n", round,
                   answer ? answer->c_str() : answer.error().c_str(), failed.load());
      return 1;
    }
    waits.push_back(wait);
    floods.push_back(flood);
  }
  std::printf("bench bill_wait_during_listing_flood_ms: %.1f ms\n", median(waits));
  std::printf("bench listing_flood_10000_answered_ms: %.1f ms\n", median(floods));
  return 0;
}
