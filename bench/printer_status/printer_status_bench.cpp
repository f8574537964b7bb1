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
#include <future>
#include <string>
#include <vector>

#include "core/config/context.hpp"
#include "core/ipc/call_pipeline.hpp"
#include "core/ipc/worker_pool.hpp"
#include "core/main/command_table.hpp"
#include "platform/linux/cups_spooler.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

bool run_lpstat(const std::string& queue) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv = {const_cast<char*>("lpstat"), const_cast<char*>("-p"),
                             const_cast<char*>(queue.c_str()), const_cast<char*>("-l"), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, "lpstat", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double median(std::vector<double> values) {
  std::ranges::sort(values);
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

class NoPrinting final : public tamsel::ipc::CallingWebView {
 public:
  bool is_window_own_webview() const override { return true; }
  tamsel::Result<void> request_print() override { return {}; }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: printer_status_bench <socket> <queue> <rounds>\n");
    return 2;
  }
  const std::string socket = argv[1];
  const std::string queue = argv[2];
  const int rounds = std::max(1, std::stoi(argv[3]));

  tamsel::print::CupsSpooler spooler(socket);
  auto context = tamsel::config::assemble_context();
  if (!context) {
    std::fprintf(stderr, "printer_status_bench: %s\n", context.error().c_str());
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
  const std::string body = "{\"printer\":\"" + queue + "\"}";

  int calls = 0;
  std::string last_answer;
  const auto through_printer_status = [&]() -> double {
    tamsel::ipc::CallRequest request;
    request.command = "printer_status";
    request.invoke_key = context->invoke_key;
    request.window_label = "main";
    request.webview_label = "main";
    request.origin.local = true;
    request.call_id = "status-bench-call-" + std::to_string(++calls);
    request.body = body;
    std::promise<tamsel::ipc::Answer> answer;
    auto answered = answer.get_future();
    const auto start = Clock::now();
    pipeline.handle(std::move(request), webview,
                    [&answer](tamsel::ipc::Answer result) { answer.set_value(std::move(result)); });
    const auto result = answered.get();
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
    ratios.push_back(mine / lpstat);
  }
  std::fprintf(stderr, "printer_status_bench: the answer was %s\n", last_answer.c_str());
  std::printf("bench printer_status_ms: %.3f ms\n", median(ours));
  std::printf("bench lpstat_printer_ms: %.3f ms\n", median(theirs));
  std::printf("bench printer_status_vs_lpstat: %.3f x\n", median(ratios));
  return 0;
}
