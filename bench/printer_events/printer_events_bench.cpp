// printer_events through the call pipeline, told by the scheduler's D-Bus notifier:
// - printer_event_latency_ms: from sending a Pause-Printer or Resume-Printer (the scheduler's
//   change) to the waiting call's answer carrying it; the median of the rounds;
// - printer_event_idle_cpu_ms: the CPU time this process (pipeline, watch, notifications) and
//   the scheduler spend while a page waits on printer_events again and again and nothing
//   changes, over the idle seconds given.
// Usage: printer_events_bench <socket> <queue> <rounds> <idle seconds> <cupsd pid>
#include <cups/cups.h>
#include <glib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/print/printer_watch.hpp"
#include "pipeline_rig.hpp"
#include "platform/linux/cups_events.hpp"
#include "platform/linux/cups_spooler.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double own_cpu_ms() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000 +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
}

double process_cpu_ms(const std::string& pid) {
  std::ifstream stat("/proc/" + pid + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14 || i == 15) ticks += std::stod(field);  // utime, stime
  }
  return ticks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

bool set_paused(const std::string& socket, const std::string& queue, bool paused) {
  http_t* http = httpConnect2(socket.c_str(), 0, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_IF_REQUESTED,
                              1, 30000, nullptr);
  if (http == nullptr) return false;
  ipp_t* request = ippNewRequest(paused ? IPP_OP_PAUSE_PRINTER : IPP_OP_RESUME_PRINTER);
  char uri[HTTP_MAX_URI];
  httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof(uri), "ipp", nullptr, "localhost", 0,
                   "/printers/%s", queue.c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
               cupsUser());
  ippDelete(cupsDoRequest(http, request, "/admin/"));
  httpClose(http);
  return cupsLastError() < IPP_STATUS_REDIRECTION_OTHER_SITE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr,
                 "usage: printer_events_bench <socket> <queue> <rounds> <idle s> <cupsd pid>\n");
    return 2;
  }
  const std::string socket = argv[1];
  const std::string queue = argv[2];
  const int rounds = std::max(1, std::stoi(argv[3]));
  const int idle_seconds = std::max(1, std::stoi(argv[4]));
  const std::string cupsd = argv[5];

  // The notifier's signals are dispatched by the default main context, as in the program.
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  std::thread loop_thread([loop] { g_main_loop_run(loop); });

  int status = 0;
  {
    tamsel::print::CupsSpooler spooler(socket);
    tamsel::print::CupsChangeSource changes(socket);
    tamsel::print::PrinterWatch watch(spooler, &changes);
    tamsel::bench::PipelineRig rig("printer_events_bench",
                                   tamsel::bench::built_in_context_or_exit("printer_events_bench"),
                                   spooler, &watch);

    // Starts one printer_events call; the future has its answer.
    const auto ask = [&](std::optional<std::uint64_t> after) {
      auto answer = std::make_shared<std::promise<tamsel::ipc::Answer>>();
      auto answered = answer->get_future();
      rig.handle(
          rig.request("printer_events",
                      "{\"printer\":\"" + queue + "\",\"wait_ms\":9000" +
                          (after ? ",\"after\":" + std::to_string(*after) : std::string()) + "}"),
          [answer](tamsel::ipc::Answer result) { answer->set_value(std::move(result)); });
      return answered;
    };
    const auto next_of = [](const std::string& answer) -> std::uint64_t {
      const auto at = answer.find("\"next\":");
      return std::stoull(answer.substr(at + 7));
    };

    auto first = ask(std::nullopt).get();
    if (!first) {
      std::fprintf(stderr, "printer_events_bench: %s\n", first.error().c_str());
      return 1;
    }
    std::uint64_t after = next_of(*first);
    // The subscription is made with the first wait: give it a moment before measuring.
    {
      auto settle = ask(after);
      settle.wait_for(std::chrono::milliseconds(500));
      set_paused(socket, queue, true);
      const auto answer = settle.get();
      after = answer ? next_of(*answer) : after;
      set_paused(socket, queue, false);
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }

    std::vector<double> latencies;
    bool paused = false;
    for (int round = 0; round < rounds + 1 && status == 0; ++round) {
      auto waiting = ask(after);
      // Let the call reach the watch before the change.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      paused = !paused;
      // The change is made somewhere within the request: timed from its start, the figure
      // includes the request's own round trip.
      const auto changed = Clock::now();
      if (!set_paused(socket, queue, paused)) {
        std::fprintf(stderr, "printer_events_bench: the scheduler refused the change\n");
        status = 1;
        break;
      }
      auto answer = waiting.get();
      const double took = std::chrono::duration<double, std::milli>(Clock::now() - changed).count();
      if (!answer || answer->find("\"type\":\"printer\"") == std::string::npos) {
        // An answer without the change (a wait that ended first) is no measurement.
        std::fprintf(stderr, "printer_events_bench: round %d: %s\n", round,
                     answer ? answer->c_str() : answer.error().c_str());
        if (answer) after = next_of(*answer);
        --round;
        paused = !paused;
        set_paused(socket, queue, paused);
        continue;
      }
      after = next_of(*answer);
      if (round > 0) latencies.push_back(took);  // the first round warms up
    }
    if (paused) set_paused(socket, queue, false);

    if (status == 0) {
      // Catch up with the last resume, then nothing happens: a page keeps waiting.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      auto caught_up = ask(after).get();
      if (caught_up) after = next_of(*caught_up);
      const double own_before = own_cpu_ms();
      const double cupsd_before = process_cpu_ms(cupsd);
      const auto until = Clock::now() + std::chrono::seconds(idle_seconds);
      while (Clock::now() < until) {
        auto waiting = ask(after);
        waiting.wait_until(until + std::chrono::seconds(10));
        auto answer = waiting.get();
        if (answer) after = next_of(*answer);
      }
      const double idle_cpu = (own_cpu_ms() - own_before) + (process_cpu_ms(cupsd) - cupsd_before);
      std::printf("bench printer_event_latency_ms: %.3f ms\n", tamsel::bench::median(latencies));
      std::printf("bench printer_event_idle_cpu_ms: %.1f ms\n", idle_cpu);
      std::fprintf(stderr, "printer_events_bench: %d rounds, %d s of nothing\n", rounds,
                   idle_seconds);
    }
  }
  g_main_loop_quit(loop);
  loop_thread.join();
  g_main_loop_unref(loop);
  return status;
}
