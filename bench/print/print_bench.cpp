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

#include "core/config/context.hpp"
#include "core/ipc/arguments.hpp"
#include "core/ipc/call_pipeline.hpp"
#include "core/ipc/worker_pool.hpp"
#include "core/main/command_table.hpp"
#include "core/print/printing.hpp"
#include "platform/linux/cups_spooler.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Waits for job-<number>.bin, which the virtual printer renames into place once complete.
bool wait_for_job(const fs::path& jobs, int number) {
  const fs::path job = jobs / ("job-" + std::to_string(number) + ".bin");
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (!fs::exists(job)) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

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

double median(std::vector<double> values) {
  std::ranges::sort(values);
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}  // namespace

// print_raw never asks the web view for anything.
class NoPrinting final : public tamsel::ipc::CallingWebView {
 public:
  bool is_window_own_webview() const override { return true; }
  tamsel::Result<void> request_print() override { return {}; }
};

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

  // The program's side of a page's call: the assembled context, the grant check, the command
  // table and a worker task, exactly as the shell runs them.
  auto context = tamsel::config::assemble_context();
  if (!context) {
    std::fprintf(stderr, "print_bench: %s\n", context.error().c_str());
    return 1;
  }
  tamsel::ipc::WorkerPool runtime;
  tamsel::app::CommandTable commands(spooler, runtime);
  tamsel::ipc::CallPipeline pipeline(
      context->invoke_key, context->grants,
      [&commands](tamsel::ipc::CommandCall& call) { return commands.dispatch(call); },
      [](std::string_view line) {
        std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
      });
  NoPrinting webview;

  // The body a page sends: {"printer": ..., "data": [ ... ]}.
  std::string body = "{\"printer\":\"" + queue + "\",\"data\":[";
  for (std::size_t i = 0; i < bill.size(); ++i) {
    if (i != 0) body += ',';
    body += std::to_string(bill[i]);
  }
  body += "]}";

  int next_job = 1;
  const auto through_print_raw = [&]() -> double {
    tamsel::ipc::CallRequest request;
    request.command = "print_raw";
    request.invoke_key = context->invoke_key;
    request.window_label = "main";
    request.webview_label = "main";
    request.origin.local = true;
    // Each call its own identity, as the bridge gives it; a repeated one would not run again.
    request.call_id = "print-bench-call-" + std::to_string(next_job);
    // A fresh body per call, with the spare room the shell's request reader leaves after it.
    request.body.reserve(body.size() + tamsel::ipc::kBodyPadding);
    request.body.assign(body);
    std::promise<tamsel::ipc::Answer> answer;
    auto answered = answer.get_future();
    const auto start = Clock::now();
    pipeline.handle(std::move(request), webview,
                    [&answer](tamsel::ipc::Answer result) { answer.set_value(std::move(result)); });
    const auto result = answered.get();
    if (!result || *result != "null" || !wait_for_job(jobs, next_job++)) {
      if (!result) std::fprintf(stderr, "print_bench: %s\n", result.error().c_str());
      return -1;
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  };
  const auto through_lp = [&]() -> double {
    const auto start = Clock::now();
    if (!run_lp(queue, bill_file) || !wait_for_job(jobs, next_job++)) return -1;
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
  std::printf("bench print_raw_1mb_delivered: %.1f ms\n", median(ours));
  std::printf("bench lp_raw_1mb_delivered: %.1f ms\n", median(theirs));
  std::printf("bench print_raw_vs_lp: %.3f x\n", median(ratios));
  return 0;
}
