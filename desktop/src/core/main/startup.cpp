#include "core/main/startup.hpp"

#include <chrono>
#include <optional>
#include <vector>

#include "core/ipc/call_headers.hpp"
#include "core/ipc/call_pipeline.hpp"
#include "core/ipc/worker_pool.hpp"
#include "core/json/json_writer.hpp"
#include "core/main/command_table.hpp"
#include "core/main/work_bounds.hpp"
#include "core/print/job_follower.hpp"
#include "core/text/concat.hpp"
#include "core/text/utf8.hpp"
#include "tamsel/build_config.hpp"

namespace tamsel::app {
namespace {

// The start's own events on either side of a hand-over.
class LoggedGuard final : public shell::InstanceGuard {
 public:
  LoggedGuard(shell::InstanceGuard& guard, log::SupportLog& events)
      : guard_(guard), events_(events) {}

  Result<Role> acquire(const shell::HandOver& this_start,
                       shell::HandOverCallback on_hand_over) override {
    auto role = guard_.acquire(
        this_start,
        [&events = events_, on_hand_over = std::move(on_hand_over)](const shell::HandOver& later) {
          events.info("instance", "a later start was handed over: the window is brought back");
          if (on_hand_over) on_hand_over(later);
        });
    if (role && *role == Role::kHandedOver) {
      events_.info("instance", "handed over to the running copy; this start ends");
      handed_over_ = true;
    }
    return role;
  }

  bool handed_over() const { return handed_over_; }

 private:
  shell::InstanceGuard& guard_;
  log::SupportLog& events_;
  bool handed_over_ = false;
};

// Every address the program hands to the system's default handler.
class LoggedLauncher final : public shell::UrlLauncher {
 public:
  LoggedLauncher(shell::UrlLauncher& launcher, log::SupportLog& events)
      : launcher_(launcher), events_(events) {}

  void open(std::string_view address) override {
    const std::string shown = log::address_for_log(address);
    events_.info("navigation", shown == "(not an address)"
                                   ? std::string("opened a folder for the user")
                                   : text::concat("handed off to the system: ", shown));
    launcher_.open(address);
  }

 private:
  shell::UrlLauncher& launcher_;
  log::SupportLog& events_;
};

// A page's text (a command or printer name) as the log shows it: quoted and cut short.
std::string page_text(std::string_view text) {
  constexpr std::size_t kMaxShown = 64;
  const auto shown = text::utf8_head(text, kMaxShown);
  return json::string_literal(shown.text) + (shown.cut ? "..." : "");
}

std::string caller_of(const ipc::CallRequest& request) {
  std::string who = request.origin.local ? std::string("the local pages")
                                         : log::address_for_log(request.origin.page_url);
  // The platform could not tell which of several frames sent it.
  if (request.origin.page_url == "null") who = "a frame of an origin not known";
  return text::concat(
      who, request.channel == ipc::CallChannel::kMessage ? " by message" : " by request");
}

// The origin of the page that made the call, as the log counts its lines: "" for the local
// pages and the server's own pages, which are the program's; any other origin (a frame from
// elsewhere) has an allowance of log lines of its own, so it cannot use up theirs.
std::string foreign_origin_of(const ipc::CallRequest& request) {
  if (request.origin.local) return {};
  std::string origin = ipc::web_origin_of(request.origin.page_url);
  return origin == ipc::web_origin_of(build::kServerBaseUrl) ? std::string() : origin;
}

void log_call(log::SupportLog& events, const ipc::CallRequest& request, ipc::CallOutcome outcome,
              std::size_t delivery) {
  using enum ipc::CallOutcome;
  const std::string foreign_origin = foreign_origin_of(request);
  const log::Source source =
      foreign_origin.empty() ? log::Source::own() : log::Source::foreign(foreign_origin);
  if (outcome == kTaken) {
    events.write(log::Level::kInfo, source, "call",
                 text::concat(page_text(request.command), " from ", caller_of(request)));
    return;
  }
  // A bridge sends a call again when its request was cut off: the line shows that the call
  // reached the program again and did not run again.
  if (outcome == kDeliveredAgain) {
    events.write(log::Level::kInfo, source, "call",
                 text::concat(page_text(request.command), " again from ", caller_of(request),
                              ": delivery ", delivery, " of its call, answered by its first run"));
    return;
  }
  const std::string_view reason = outcome == kWrongKey      ? "wrong call key (dropped)"
                                  : outcome == kNoIdentity  ? "no call identity"
                                  : outcome == kNotAllowed  ? "not allowed by ACL"
                                  : outcome == kTooLarge    ? "arguments too large"
                                  : outcome == kNameTooLong ? "command name too long"
                                                            : "no such command";
  events.write(
      log::Level::kWarning, source, "refused",
      text::concat(page_text(request.command), " from ", caller_of(request), ": ", reason));
}

void log_print_job(log::SupportLog& events, const PrintJobReport& job) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(job.took).count();
  if (job.printer.empty() && job.failure) {
    events.error("print", text::concat("print_raw refused: ", *job.failure));
    return;
  }
  std::string what = text::concat(job.bytes, " bytes to ", page_text(job.printer));
  // The title is the server's bill number, already cut short and stripped of controls.
  if (!job.title.empty()) what += text::concat(" (bill ", json::string_literal(job.title), ")");
  if (job.failure) {
    events.error("print", text::concat(what, " failed after ", ms, " ms: ", *job.failure));
  } else {
    events.info("print", text::concat(what, " printed in ", ms, " ms"));
  }
  // Its end comes later, from the job follower, under the same number.
  if (job.job) {
    events.info("print", text::concat("job ", *job.job, " on ", page_text(job.printer),
                                      job.title.empty() ? "" : " (bill ",
                                      job.title.empty() ? "" : json::string_literal(job.title),
                                      job.title.empty() ? "" : ")", " is in the spooler"));
  }
}

// What became of a bill's job after print_raw answered.
void log_job_end(log::SupportLog& events, const print::FollowedJobReport& report) {
  const std::string what = text::concat("job ", report.job, " on ", page_text(report.printer));
  switch (report.end) {
    case print::JobEnd::kPrinted:
      events.info("print", text::concat(what, " printed"));
      return;
    case print::JobEnd::kCancelled:
      events.warning("print", text::concat(what, " cancelled"));
      return;
    case print::JobEnd::kAborted:
      events.error("print", text::concat(what, " given up by the spooler"));
      return;
    case print::JobEnd::kWaiting:
      break;
  }
  std::string reasons;
  for (const std::string& reason : report.reasons) {
    reasons += reasons.empty() ? "" : ", ";
    reasons += reason;
  }
  events.warning("print",
                 text::concat(what, " still waiting after ", report.waited.count(),
                              " s (printer: ", reasons.empty() ? "no reason given" : reasons, ")"));
}

void log_document_job(log::SupportLog& events, const DocumentJobReport& job) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(job.took).count();
  if (job.printer.empty() && job.failure) {
    events.error("print", text::concat("print_document: ", *job.failure));
    return;
  }
  std::string what = text::concat("document ", job.address, " to ", page_text(job.printer));
  if (job.pages) what += text::concat(", ", *job.pages, " pages");
  if (job.failure) {
    events.error("print", text::concat(what, " failed after ", ms, " ms: ", *job.failure));
  } else {
    events.info("print", text::concat(what, " printed in ", ms, " ms"));
  }
  // Its end comes later, from the job follower, as a bill's does.
  if (job.job) {
    events.info("print", text::concat("job ", *job.job, " on ", page_text(job.printer),
                                      " is in the spooler"));
  }
}

// What the closing grace left under way or queued: each task under way on a line of its own
// (at most one per worker), the bills still queued together. A kind of its own, so a busy day's
// print lines have not used up its allowance.
void log_abandoned(log::SupportLog& events,
                   const std::vector<ipc::WorkerPool::Unfinished>& unfinished) {
  std::size_t bills_queued = 0;
  for (const auto& task : unfinished) {
    if (!task.started) {
      ++bills_queued;
    } else if (task.lane == ipc::Lane::kBill) {
      events.error("closing", text::concat(task.what,
                                           " abandoned as the program ended, still with the print "
                                           "system: its outcome is unknown, it may have printed"));
    } else {
      events.warning("closing", text::concat(task.what,
                                             " abandoned as the program ended, still waiting for "
                                             "the print system"));
    }
  }
  if (bills_queued > 0) {
    events.error(
        "closing",
        text::concat(bills_queued, " print_raw not started as the program ended: not printed"));
  }
}

}  // namespace

shell::WindowSettings main_window_settings() {
  shell::WindowSettings settings;
  settings.label = "main";
  settings.first_page = "index.html";
  settings.title = "Tamsel";
  settings.inner_width = 1360;
  settings.inner_height = 860;
  settings.min_inner_width = 1024;
  settings.min_inner_height = 640;
  settings.maximized = true;
  return settings;
}

int run_program(shell::WebViewHost& host, shell::InstanceGuard& guard, shell::UrlLauncher& launcher,
                print::Spooler& spooler, std::ostream& err, StartupOptions options) {
  log::NoLog no_log;
  log::SupportLog& events = options.support_log ? *options.support_log : no_log;
  // Each fatal text, exactly as the standard error stream gets it.
  const auto fatal = [&err, &events](const std::string& text) {
    err << text << '\n';
    events.error("start", text);
  };
  events.info("start",
              text::concat(build::kProductName, " ", build::kVersion, " on ",
                           log::system_description(), ", web view ", host.engine_description(),
                           ", server ", log::address_for_log(build::kServerBaseUrl)));

  // The context is assembled on a thread of its own with a large stack, while start-up waits.
  std::optional<Result<config::Context>> assembled;
  const auto started = config::run_on_thread_with_stack(
      options.context_stack_bytes,
      [&assembled, &options] { assembled = config::assemble_context(options.sources); });
  if (!started) {
    fatal("unable to create thread with 8MiB stack");
    return kStartFailureStatus;
  }
  if (!assembled || !*assembled) {
    fatal(text::concat("Tamsel: the configuration context failed during its creation: ",
                       assembled ? assembled->error() : std::string("no context")));
    return kContextFailureStatus;
  }
  const config::Context& context = **assembled;

  // Outlives the pool: a bill still being printed as the program ends hands it its job.
  print::JobFollower jobs(
      spooler, [&events](const print::FollowedJobReport& report) { log_job_end(events, report); });
  // Outlives the pool too: bills hand it their jobs. Waiting pages hold none of the workers.
  print::PrinterWatch watch(spooler, options.printer_changes);
  // Declared first, so it is joined last: tasks it still runs use the spooler and the log only.
  ipc::WorkerPool runtime;
  CommandTable commands(
      spooler, runtime,
      [&events, &jobs](const PrintJobReport& job) {
        log_print_job(events, job);
        if (job.job) jobs.follow(job.printer, *job.job);
      },
      options.document_printer,
      [&events, &jobs](const DocumentJobReport& job) {
        log_document_job(events, job);
        if (job.job) jobs.follow(job.printer, *job.job);
      },
      WorkBounds{}, &watch);
  ipc::CallPipelineOptions pipeline_options;
  pipeline_options.observer = [&events](const ipc::CallRequest& request, ipc::CallOutcome outcome,
                                        std::size_t delivery) {
    log_call(events, request, outcome, delivery);
  };
  ipc::CallPipeline pipeline(
      context.invoke_key, context.grants,
      [&commands, &events](ipc::CommandCall& call) {
        if (call.command == "print_page") events.info("print", "print_page asked");
        return commands.dispatch(call);
      },
      [&err](std::string_view line) { err << line << '\n'
                                          << std::flush; },
      std::move(pipeline_options));

  auto setup = [](shell::WebViewHost& window_host) -> Result<void> {
    return window_host.create_window(main_window_settings());
  };
  LoggedGuard logged_guard(guard, events);
  LoggedLauncher logged_launcher(launcher, events);
  const auto ran = host.run(context, logged_guard, logged_launcher, pipeline, setup);
  int status = kStartFailureStatus;
  if (ran) {
    status = *ran;
    if (!logged_guard.handed_over()) {
      events.info("start", text::concat("the window closed, status ", *ran));
    }
  } else {
    switch (ran.error().stage) {
      case shell::HostFailure::Stage::kBuild:
        fatal(text::concat("Tamsel could not start: ", ran.error().cause));
        break;
      case shell::HostFailure::Stage::kSetup:
        fatal(text::concat("Failed to setup app: error encountered during setup hook: ",
                           ran.error().cause));
        break;
    }
  }

  // Closing is bounded: the follower stops between two jobs, the document under way is
  // abandoned, and the tasks under way get one grace, all together. What the print system
  // still holds then is logged and left: its threads use the spooler, the log and this run's
  // parts, so rather than let them run on into the destructors, the process ends at once.
  const auto grace_ends = std::chrono::steady_clock::now() + kClosingGrace;
  commands.close();
  const auto unfinished = runtime.finish_by(grace_ends);
  const bool follower_left = jobs.stop_by(grace_ends);
  if (unfinished.empty() && !follower_left) return status;
  log_abandoned(events, unfinished);
  if (follower_left) {
    events.warning("closing",
                   "the job follower was left waiting for the print system as the program ended: "
                   "the end of the jobs it followed is not logged");
  }
  if (options.end_now) {
    events.warning("closing", "the program ends without waiting for the print system");
    options.end_now(status);
  }
  return status;
}

}  // namespace tamsel::app
