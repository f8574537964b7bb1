// A page floods the program with list_printers calls and sends a bill right after them: the
// time from the bill's call until its answer, with the listings still on their way. Every call
// goes through the call pipeline, the command table and the worker pool to the real scheduler.
// Usage: listing_flood_bench <scheduler socket> <queue> <jobs folder> <rounds>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "pipeline_rig.hpp"
#include "platform/linux/cups_spooler.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using tamsel::bench::median;

constexpr int kListings = 10'000;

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

  tamsel::print::CupsSpooler spooler(socket);
  tamsel::bench::PipelineRig rig("listing_flood_bench",
                                 tamsel::bench::built_in_context_or_exit("listing_flood_bench"),
                                 spooler);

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
      rig.handle(rig.request("list_printers", "{}"), [&](tamsel::ipc::Answer answer) {
        if (!answer) ++failed;
        if (++listed == kListings) all_listed.set_value();
      });
    }
    std::promise<tamsel::ipc::Answer> printed;
    const auto bill_start = Clock::now();
    rig.handle(rig.request("print_raw", bill),
               [&printed](tamsel::ipc::Answer answer) { printed.set_value(std::move(answer)); });
    const auto answer = printed.get_future().get();
    const double wait =
        std::chrono::duration<double, std::milli>(Clock::now() - bill_start).count();
    all_listed.get_future().wait();
    const double flood =
        std::chrono::duration<double, std::milli>(Clock::now() - flood_start).count();
    if (!answer || *answer != "null" || failed != 0 ||
        !tamsel::bench::wait_for_job(jobs, round + 1, std::chrono::milliseconds(1))) {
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
