// How long a page's printer_status call takes, from the call through the call pipeline to its
// answer, against `lpstat -p NAME -l` asking the same scheduler about the same printer; the two
// alternate, and each figure is a median.
// Usage: printer_status_bench <scheduler socket> <queue> <rounds>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "pipeline_rig.hpp"
#include "platform/linux/cups_spooler.hpp"

// Times a printer_status call sent through the rig, which blocks until the pipeline answers,
// against spawning lpstat for the same queue. Each timing lambda returns milliseconds, or -1 on
// failure. One untimed run of each comes first, then the rounds, which swap their order every
// round. Any failure ends the program with status 1. The last pipeline answer goes to standard
// error next to three medians: ours, lpstat's and the per-round ratio.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

bool run_lpstat(const std::string& queue) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // lpstat's standard output goes to /dev/null, so its listing does not mix with the figures this
  // program prints on standard output.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv = {const_cast<char*>("lpstat"), const_cast<char*>("-p"),
                             const_cast<char*>(queue.c_str()), const_cast<char*>("-l"), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, "lpstat", &actions, nullptr, argv.data(), environ);
  // The file actions are released before the spawn result is checked, so a failed spawn frees them
  // too.
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  // A run counts only if lpstat exits normally with status 0; being killed by a signal or exiting
  // nonzero is a failure.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: printer_status_bench <socket> <queue> <rounds>\n");
    return 2;
  }
  const std::string socket = argv[1];
  const std::string queue = argv[2];
  // A rounds count below 1 is raised to 1, so each median gets at least one sample.
  const int rounds = std::max(1, std::stoi(argv[3]));

  tamsel::print::CupsSpooler spooler(socket);
  tamsel::bench::PipelineRig rig("printer_status_bench",
                                 tamsel::bench::built_in_context_or_exit("printer_status_bench"),
                                 spooler);
  const std::string body = "{\"printer\":\"" + queue + "\"}";

  std::string last_answer;
  const auto through_printer_status = [&]() -> double {
    auto request = rig.request("printer_status", body);
    // The clock starts after the request and its call identity are built, so only the trip through
    // the pipeline is timed.
    const auto start = Clock::now();
    const auto result = rig.call(std::move(request));
    const double took = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (!result) {
      std::fprintf(stderr, "printer_status_bench: %s\n", result.error().c_str());
      return -1;
    }
    last_answer = *result;
    return took;
  };
  const auto through_lpstat = [&]() -> double {
    const auto start = Clock::now();
    if (!run_lpstat(queue)) return -1;
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  };

  through_printer_status();  // warm-up
  through_lpstat();
  std::vector<double> ours;
  std::vector<double> theirs;
  std::vector<double> ratios;
  for (int round = 0; round < rounds; ++round) {
    double mine = 0;
    double lpstat = 0;
    // Even rounds put printer_status first and odd rounds lpstat, so with 4 rounds each goes first
    // twice.
    if (round % 2 == 0) {
      mine = through_printer_status();
      lpstat = through_lpstat();
    } else {
      lpstat = through_lpstat();
      mine = through_printer_status();
    }
    if (mine < 0 || lpstat < 0) {
      std::fprintf(stderr, "printer_status_bench: a call failed (round %d)\n", round);
      return 1;
    }
    ours.push_back(mine);
    theirs.push_back(lpstat);
    // The ratio is taken within each round: for example, 2 ms against 8 ms gives 0.25.
    ratios.push_back(mine / lpstat);
  }
  std::fprintf(stderr, "printer_status_bench: the answer was %s\n", last_answer.c_str());
  using tamsel::bench::median;
  std::printf("bench printer_status_ms: %.3f ms\n", median(ours));
  std::printf("bench lpstat_printer_ms: %.3f ms\n", median(theirs));
  std::printf("bench printer_status_vs_lpstat: %.3f x\n", median(ratios));
  return 0;
}
