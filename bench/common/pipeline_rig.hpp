// The program's side of a page's call for the benchmarks: the assembled context, the grant
// check, the command table and the worker pool, exactly as the shell runs them, with a spooler
// the benchmark gives. Every request it makes carries its own call identity, as the bridge gives
// one per call: a call without one is refused, and a repeated one would not run again.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/config/context.hpp"
#include "core/ipc/call_pipeline.hpp"
#include "core/ipc/worker_pool.hpp"
#include "core/main/command_table.hpp"
#include "core/print/printer_watch.hpp"
#include "core/print/spooler.hpp"

namespace tamsel::bench {

// The commands these benchmarks call never ask the web view for anything.
class NoPrinting final : public ipc::CallingWebView {
 public:
  bool is_window_own_webview() const override { return true; }
  Result<void> request_print() override { return {}; }
};

class PipelineRig {
 public:
  // `name` prefixes the call identities and the diagnostics; `spooler` and `watch` (given for
  // printer_events) must outlive the rig.
  PipelineRig(std::string name, config::Context context, print::Spooler& spooler,
              print::PrinterWatch* watch = nullptr)
      : name_(std::move(name)),
        context_(std::move(context)),
        commands_(spooler, pool_, {}, nullptr, {}, app::WorkBounds{}, watch),
        pipeline_(
            context_.invoke_key, context_.grants,
            [this](ipc::CommandCall& call) { return commands_.dispatch(call); },
            [this](std::string_view line) {
              std::fprintf(stderr, "%s: %.*s\n", name_.c_str(), static_cast<int>(line.size()),
                           line.data());
            }) {}
  PipelineRig(const PipelineRig&) = delete;
  PipelineRig& operator=(const PipelineRig&) = delete;

  // A call from the program's own local page in the main window, with a fresh identity.
  ipc::CallRequest request(std::string command, std::string body) {
    ipc::CallRequest call;
    call.command = std::move(command);
    call.invoke_key = context_.invoke_key;
    call.window_label = "main";
    call.webview_label = "main";
    call.origin.local = true;
    call.body = std::move(body);
    call.call_id = next_identity();
    return call;
  }

  void handle(ipc::CallRequest call, ipc::Responder respond) {
    pipeline_.handle(std::move(call), webview_, std::move(respond));
  }

  // Sends one call and waits for its answer.
  ipc::Answer call(ipc::CallRequest call) {
    std::promise<ipc::Answer> answer;
    auto answered = answer.get_future();
    handle(std::move(call), [&answer](ipc::Answer result) { answer.set_value(std::move(result)); });
    return answered.get();
  }

 private:
  // Identities are 16 to 128 letters, digits, '-' and '_'.
  std::string next_identity() { return name_ + "-call-" + std::to_string(1'000'000 + ++calls_); }

  std::string name_;
  config::Context context_;
  ipc::WorkerPool pool_;
  app::CommandTable commands_;
  NoPrinting webview_;
  unsigned long long calls_ = 0;
  ipc::CallPipeline pipeline_;
};

// A small receipt for `queue`, as a till sends it.
inline std::string small_bill(std::string_view queue) {
  std::string bill = "{\"printer\":\"" + std::string(queue) + "\",\"data\":[";
  for (int i = 0; i < 300; ++i) {
    if (i > 0) bill += ',';
    bill += std::to_string((i * 7 + 3) & 255);
  }
  return bill + "]}";
}

struct FloodRound {
  ipc::Answer bill;            // the bill's answer
  double bill_wait_ms = 0;     // from the bill's call until its answer
  double all_answered_ms = 0;  // from the first question until every call was answered
  int refused = 0;             // questions answered with a refusal
};

// A page's flood: `count` calls of `command` at once, then `bill`; returns once every call has
// its answer.
inline FloodRound flood_then_bill(PipelineRig& rig, const std::string& command,
                                  const std::string& body, int count, const std::string& bill) {
  using Clock = std::chrono::steady_clock;
  const auto milliseconds = [](Clock::duration span) {
    return std::chrono::duration<double, std::milli>(span).count();
  };
  std::atomic<int> answered = 0;
  std::atomic<int> refused = 0;
  std::promise<void> all_answered;
  const auto flood_start = Clock::now();
  for (int i = 0; i < count; ++i) {
    rig.handle(rig.request(command, body), [&, count](ipc::Answer answer) {
      if (!answer) ++refused;
      if (++answered == count) all_answered.set_value();
    });
  }
  FloodRound round;
  const auto bill_start = Clock::now();
  round.bill = rig.call(rig.request("print_raw", bill));
  round.bill_wait_ms = milliseconds(Clock::now() - bill_start);
  all_answered.get_future().wait();
  round.all_answered_ms = milliseconds(Clock::now() - flood_start);
  round.refused = refused;
  return round;
}

// The built-in context, or a message on the standard error stream and an exit.
inline config::Context built_in_context_or_exit(const char* program) {
  auto context = config::assemble_context();
  if (!context) {
    std::fprintf(stderr, "%s: %s\n", program, context.error().c_str());
    std::exit(1);
  }
  return std::move(*context);
}

inline double median(std::vector<double> values) {
  std::ranges::sort(values);
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Waits for job-<number>.bin, which the virtual printer renames into place once complete.
inline bool wait_for_job(const std::filesystem::path& jobs, int number,
                         std::chrono::microseconds poll = std::chrono::microseconds(200)) {
  const auto job = jobs / ("job-" + std::to_string(number) + ".bin");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!std::filesystem::exists(job)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(poll);
  }
  return true;
}

}  // namespace tamsel::bench
