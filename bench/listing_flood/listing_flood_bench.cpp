// A page floods the program with list_printers calls and sends a bill right after them: the
// time from the bill's call until its answer, with the listings still on their way. Every call
// goes through the call pipeline, the command table and the worker pool to the real scheduler.
// Usage: listing_flood_bench <scheduler socket> <queue> <jobs folder> <rounds>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "pipeline_rig.hpp"
#include "platform/linux/cups_spooler.hpp"

namespace {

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

  const std::string bill = tamsel::bench::small_bill(queue);
  std::vector<double> waits;
  std::vector<double> floods;
  for (int round = 0; round < rounds; ++round) {
    const auto flood = tamsel::bench::flood_then_bill(rig, "list_printers", "{}", kListings, bill);
    if (!flood.bill || *flood.bill != "null" || flood.refused != 0 ||
        !tamsel::bench::wait_for_job(jobs, round + 1, std::chrono::milliseconds(1))) {
      std::fprintf(stderr, "listing_flood_bench: round %d: %s, %d listings failed\n", round,
                   flood.bill ? flood.bill->c_str() : flood.bill.error().c_str(), flood.refused);
      return 1;
    }
    waits.push_back(flood.bill_wait_ms);
    floods.push_back(flood.all_answered_ms);
  }
  std::printf("bench bill_wait_during_listing_flood_ms: %.1f ms\n", median(waits));
  std::printf("bench listing_flood_10000_answered_ms: %.1f ms\n", median(floods));
  return 0;
}
