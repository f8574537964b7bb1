// The same 1,000,000-byte bill to the same virtual printer, through a page-style print_raw call
// (its JSON body through the call pipeline) and through `lp -o raw`, alternating; each timed
// from the call until the printer holds the last byte.
// Usage: print_bench <scheduler socket> <queue> <jobs folder> <rounds>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <future>

#include "core/ipc/arguments.hpp"
#include "core/print/printing.hpp"
#include "pipeline_rig.hpp"
#include "platform/linux/cups_spooler.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

bool run_lp(const std::string& queue, const fs::path& file) {
  const std::string destination = "-d" + queue;
  const std::string path = file.string();
  std::vector<char*> argv = {
      const_cast<char*>("lp"),         const_cast<char*>("-s"),
      const_cast<char*>("-oraw"),      const_cast<char*>(destination.c_str()),
      const_cast<char*>(path.c_str()), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, "lp", nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: print_bench <socket> <queue> <jobs folder> <rounds>\n");
    return 2;
  }
  const std::string socket = argv[1];
  const std::string queue = argv[2];
  const fs::path jobs = argv[3];
  const int rounds = std::stoi(argv[4]);

  std::vector<std::uint8_t> bill(tamsel::print::kMaxBillBytes);
  std::mt19937 generator(42);
  for (auto& byte : bill) byte = static_cast<std::uint8_t>(generator());
  const fs::path bill_file = jobs.parent_path() / "bench-bill.bin";
  std::ofstream(bill_file, std::ios::binary)
      .write(reinterpret_cast<const char*>(bill.data()), static_cast<std::streamsize>(bill.size()));

  tamsel::print::CupsSpooler spooler(socket);

  // The program's side of a page's call, exactly as the shell runs it.
  tamsel::bench::PipelineRig rig("print_bench",
                                 tamsel::bench::built_in_context_or_exit("print_bench"), spooler);

  // The body a page sends: {"printer": ..., "data": [ ... ]}.
  std::string body = "{\"printer\":\"" + queue + "\",\"data\":[";
  for (std::size_t i = 0; i < bill.size(); ++i) {
    if (i != 0) body += ',';
    body += std::to_string(bill[i]);
  }
  body += "]}";

  int next_job = 1;
  const auto through_print_raw = [&]() -> double {
    auto request = rig.request("print_raw", "");
    // A fresh body per call, with the spare room the shell's request reader leaves after it.
    request.body.reserve(body.size() + tamsel::ipc::kBodyPadding);
    request.body.assign(body);
    std::promise<tamsel::ipc::Answer> answer;
    auto answered = answer.get_future();
    const auto start = Clock::now();
    rig.handle(std::move(request),
               [&answer](tamsel::ipc::Answer result) { answer.set_value(std::move(result)); });
    const auto result = answered.get();
    if (!result || *result != "null" || !tamsel::bench::wait_for_job(jobs, next_job++)) {
      if (!result) std::fprintf(stderr, "print_bench: %s\n", result.error().c_str());
      return -1;
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  };
  const auto through_lp = [&]() -> double {
    const auto start = Clock::now();
    if (!run_lp(queue, bill_file) || !tamsel::bench::wait_for_job(jobs, next_job++)) return -1;
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  };

  through_print_raw();  // warm-up: first job, connections, page cache
  through_lp();
  std::vector<double> ratios;
  std::vector<double> ours;
  std::vector<double> theirs;
  for (int round = 0; round < rounds; ++round) {
    // Alternate which goes first so drift in the scheduler weighs on both alike.
    double mine = 0;
    double lp = 0;
    if (round % 2 == 0) {
      mine = through_print_raw();
      lp = through_lp();
    } else {
      lp = through_lp();
      mine = through_print_raw();
    }
    if (mine < 0 || lp < 0) {
      std::fprintf(stderr, "print_bench: a job failed or did not arrive (round %d)\n", round);
      return 1;
    }
    ours.push_back(mine);
    theirs.push_back(lp);
    ratios.push_back(mine / lp);
  }
  for (int n = 1; n < next_job; ++n) {
    if (fs::file_size(jobs / ("job-" + std::to_string(n) + ".bin")) != bill.size()) {
      std::fprintf(stderr, "print_bench: job %d is not the whole bill\n", n);
      return 1;
    }
  }
  std::printf("bench print_raw_1mb_delivered: %.1f ms\n", tamsel::bench::median(ours));
  std::printf("bench lp_raw_1mb_delivered: %.1f ms\n", tamsel::bench::median(theirs));
  std::printf("bench print_raw_vs_lp: %.3f x\n", tamsel::bench::median(ratios));
  return 0;
}
