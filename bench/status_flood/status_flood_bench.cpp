// A page asks for a printer's state 25,000 times at once and sends a bill right after: the time
// from the bill's call until its answer, with the questions still on their way, and how much
// the program's memory grew over the round (its peak resident size against the size before).
// Every call goes through the call pipeline, the command table and the worker pool to the real
// scheduler.
// Usage: status_flood_bench <scheduler socket> <queue> <jobs folder> <rounds>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "pipeline_rig.hpp"
#include "platform/linux/cups_spooler.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using tamsel::bench::median;

constexpr int kQuestions = 25'000;

// A line "<field>: <n> kB" of /proc/self/status, in MB.
double status_mb(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field + ":")) return std::stod(line.substr(field.size() + 1)) / 1024;
  }
  return 0;
}

// Sets the peak resident size back to the present one.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: status_flood_bench <socket> <queue> <jobs folder> <rounds>\n");
    return 2;
  }
  const std::string socket = argv[1];
  const std::string queue = argv[2];
  const fs::path jobs = argv[3];
  const int rounds = std::stoi(argv[4]);

  tamsel::print::CupsSpooler spooler(socket);
  tamsel::bench::PipelineRig rig(
      "status_flood_bench", tamsel::bench::built_in_context_or_exit("status_flood_bench"), spooler);

  std::string bill = "{\"printer\":\"" + queue + "\",\"data\":[";
  for (int i = 0; i < 300; ++i) bill += (i ? "," : "") + std::to_string((i * 7 + 3) & 255);
  bill += "]}";
  const std::string question = "{\"printer\":\"" + queue + "\"}";

  std::vector<double> waits;
  std::vector<double> growths;
  for (int round = 0; round < rounds; ++round) {
    reset_peak();
    const double before = status_mb("VmRSS");
    std::atomic<int> answered = 0;
    std::atomic<int> refused = 0;
    std::promise<void> all_answered;
    for (int i = 0; i < kQuestions; ++i) {
      rig.handle(rig.request("printer_status", question), [&](tamsel::ipc::Answer answer) {
        if (!answer) ++refused;
        if (++answered == kQuestions) all_answered.set_value();
      });
    }
    std::promise<tamsel::ipc::Answer> printed;
    const auto bill_start = Clock::now();
    rig.handle(rig.request("print_raw", bill),
               [&printed](tamsel::ipc::Answer answer) { printed.set_value(std::move(answer)); });
    const auto answer = printed.get_future().get();
    const double wait =
        std::chrono::duration<double, std::milli>(Clock::now() - bill_start).count();
    all_answered.get_future().wait();
    const double growth = std::max(0.0, status_mb("VmHWM") - before);
    if (!answer || *answer != "null" ||
        !tamsel::bench::wait_for_job(jobs, round + 1, std::chrono::milliseconds(1))) {
      std::fprintf(stderr, "status_flood_bench: round %d: %s\n", round,
                   answer ? answer->c_str() : answer.error().c_str());
      return 1;
    }
    std::fprintf(stderr, "status_flood_bench: round %d: %d of %d questions refused as too many\n",
                 round, refused.load(), kQuestions);
    waits.push_back(wait);
    growths.push_back(growth);
  }
  std::printf("bench bill_wait_during_status_flood_ms: %.1f ms\n", median(waits));
  std::printf("bench status_flood_memory_growth_mb: %.1f MB\n", *std::ranges::max_element(growths));
  return 0;
}
