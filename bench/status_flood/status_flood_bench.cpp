// A page asks for a printer's state 25,000 times at once and sends a bill right after: the time
// from the bill's call until its answer, with the questions still on their way, and how much
// the program's memory grew over the round (its peak resident size against the size before).
// Every call goes through the call pipeline, the command table and the worker pool to the real
// scheduler.
// Usage: status_flood_bench <scheduler socket> <queue> <jobs folder> <rounds>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pipeline_rig.hpp"
#include "platform/linux/cups_spooler.hpp"

namespace {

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

  const std::string bill = tamsel::bench::small_bill(queue);
  const std::string question = "{\"printer\":\"" + queue + "\"}";
  std::vector<double> waits;
  std::vector<double> growths;
  for (int round = 0; round < rounds; ++round) {
    reset_peak();
    const double before = status_mb("VmRSS");
    const auto flood =
        tamsel::bench::flood_then_bill(rig, "printer_status", question, kQuestions, bill);
    const double growth = std::max(0.0, status_mb("VmHWM") - before);
    if (!flood.bill || *flood.bill != "null" ||
        !tamsel::bench::wait_for_job(jobs, round + 1, std::chrono::milliseconds(1))) {
      std::fprintf(stderr, "status_flood_bench: round %d: %s\n", round,
                   flood.bill ? flood.bill->c_str() : flood.bill.error().c_str());
      return 1;
    }
    std::fprintf(stderr, "status_flood_bench: round %d: %d of %d questions refused as too many\n",
                 round, flood.refused, kQuestions);
    waits.push_back(flood.bill_wait_ms);
    growths.push_back(growth);
  }
  std::printf("bench bill_wait_during_status_flood_ms: %.1f ms\n", median(waits));
  std::printf("bench status_flood_memory_growth_mb: %.1f MB\n", *std::ranges::max_element(growths));
  return 0;
}
