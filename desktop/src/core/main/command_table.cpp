/*
 * Routes the print commands a page calls, answering each call exactly once. dispatch matches the
 * command name and hands work to the task runner on the bill, document or query lane, each task
 * with a start deadline and a refusal that answers instead when the task does not start in time.
 * Reading questions (printer_status, list_printers) go through ask, which joins identical
 * questions in the shared RunsUnderWay so one run answers them all; clear_print_jobs is counted
 * the same way but never joined. Each query counts in a shared atomic until its responder is
 * destroyed, and past bounds_.most_waiting_queries new ones are refused at once.
 */
#include "core/main/command_table.hpp"

#include <simdjson.h>

#include <algorithm>
#include <atomic>
#include <optional>

#include "core/ipc/arguments.hpp"
#include "core/ipc/runs_under_way.hpp"
#include "core/json/json_writer.hpp"
#include "core/log/support_log.hpp"
#include "core/main/document_job.hpp"
#include "core/print/paper_check.hpp"
#include "core/print/printer_status.hpp"
#include "core/print/printing.hpp"
#include "core/text/concat.hpp"
#include "tamsel/build_config.hpp"

namespace tamsel::app {

namespace {

// For clear_print_jobs the text adds that nothing was cleared, e.g. "Command clear_print_jobs
// refused: the print system did not take it in time; nothing was cleared".
std::string not_started(std::string_view command) {
  return text::concat("Command ", command, " refused: the print system did not take it in time",
                      command == "clear_print_jobs" ? "; nothing was cleared" : "");
}

// A task's name, should the program end before it does.
std::string task_name(std::string_view command, std::string_view printer) {
  // A name longer than 64 bytes shows only its first 64 bytes, quoted by json::string_literal,
  // followed by "...".
  constexpr std::size_t kMaxShown = 64;
  return text::concat(command, " for ", json::string_literal(printer.substr(0, kMaxShown)),
                      printer.size() > kMaxShown ? "..." : "");
}

std::string too_many_waiting(std::string_view command) {
  return text::concat("Command ", command,
                      " refused: too many calls are waiting for the print system; ask again once "
                      "they are answered");
}

// The command's one required argument, the printer's name; a call whose arguments do not
// decode is answered here.
std::optional<std::string> printer_argument(ipc::CommandCall& call) {
  // The one parameter table for printer_status, clear_print_jobs and printer_events: a string
  // named "printer".
  static constexpr ipc::Parameter kParameters[] = {{"printer", ipc::ArgumentType::kString, 0}};
  auto arguments = ipc::decode_arguments(call.command, call.payload_kind, call.body, kParameters,
                                         call.attached ? &*call.attached : nullptr);
  // A failed decode is answered here, so a caller only has to return when nullopt comes back.
  if (!arguments) {
    call.respond(fail(std::move(arguments.error())));
    return std::nullopt;
  }
  // The decoded values follow the parameter table, so the front one is the printer's string.
  return std::get<std::string>(std::move(arguments->front()));
}

}  // namespace

// The queries waiting (joined to a run or queued), and the runs under way.
struct CommandTable::Queries {
  ipc::RunsUnderWay<std::string> runs;
  // Owned apart from the runs: a waiting responder kept in `runs` holds the count, never the
  // runs themselves (a run dropped unstarted at close would otherwise keep itself alive).
  std::shared_ptr<std::atomic<std::size_t>> waiting = std::make_shared<std::atomic<std::size_t>>(0);
};

namespace {

// A query's responder, counted among the waiting ones until it is answered or dropped.
class CountedResponder {
 public:
  // Takes a count that admit_query has already raised; only the destructor lowers it again.
  CountedResponder(std::shared_ptr<std::atomic<std::size_t>> waiting, ipc::Responder respond)
      : waiting_(std::move(waiting)), respond_(std::move(respond)) {}
  // A moved-from shared_ptr is empty, so the null check in the destructor keeps a moved-from
  // responder from lowering the count a second time.
  CountedResponder(CountedResponder&&) noexcept = default;
  CountedResponder(const CountedResponder&) = delete;
  CountedResponder& operator=(const CountedResponder&) = delete;
  CountedResponder& operator=(CountedResponder&&) = delete;
  // The count drops whether or not an answer was given, so a run dropped unstarted also frees its
  // place.
  ~CountedResponder() {
    if (waiting_) --*waiting_;
  }
  void operator()(ipc::Answer answer) { respond_(std::move(answer)); }

 private:
  std::shared_ptr<std::atomic<std::size_t>> waiting_;
  ipc::Responder respond_;
};

// Counts a query among the waiting ones; refuses it at once when `most` are waiting already.
std::optional<CountedResponder> admit_query(std::shared_ptr<std::atomic<std::size_t>> waiting,
                                            std::size_t most, std::string_view command,
                                            ipc::Responder& respond) {
  // fetch_add returns the count before adding: with most = 8 and 8 already waiting it returns 8,
  // so the increment is undone and the ninth query is refused.
  if (waiting->fetch_add(1) >= most) {
    --*waiting;
    respond(fail(too_many_waiting(command)));
    return std::nullopt;
  }
  // Admission moves the caller's responder out, so the caller must not use it afterwards; on
  // refusal it was called instead.
  return CountedResponder(std::move(waiting), std::move(respond));
}

}  // namespace

CommandTable::CommandTable(print::Spooler& spooler, ipc::TaskRunner& runner,
                           PrintJobObserver on_print, shell::DocumentPrinter* documents,
                           DocumentJobObserver on_document, WorkBounds bounds,
                           print::PrinterWatch* watch)
    : spooler_(spooler),
      runner_(runner),
      on_print_(std::move(on_print)),
      documents_(documents),
      on_document_(std::move(on_document)),
      bounds_(bounds),
      watch_(watch),
      queries_(std::make_shared<Queries>()),
      document_lane_(std::make_shared<DocumentLane>()) {}

CommandTable::~CommandTable() { close(); }

// Only the document lane is closed here; queued query tasks keep Queries alive through their own
// shared_ptr.
void CommandTable::close() { document_lane_->close(); }

void CommandTable::printer_events(ipc::CommandCall& call) {
  // Without a printer watch the call is refused before its arguments are decoded.
  if (watch_ == nullptr) {
    call.respond(fail("Command printer_events refused: this program cannot watch printers"));
    return;
  }
  auto named = printer_argument(call);
  if (!named) return;
  std::string& printer = *named;
  if (print::is_blank(printer)) {
    call.respond(fail(std::string(print::kNoPrinterChosen)));
    return;
  }
  // The printer decoded, so the body is a JSON object.
  simdjson::dom::parser parser;
  simdjson::dom::object object;
  std::optional<std::uint64_t> after;
  std::optional<std::uint64_t> wait_ms;
  // simdjson's get returns an error code that is false on success, so the optional fields are read
  // only when the body parses as an object.
  if (!parser.parse(call.body.data(), call.body.size()).get_object().get(object)) {
    for (auto [key, slot] : {std::pair{"after", &after}, std::pair{"wait_ms", &wait_ms}}) {
      simdjson::dom::element value;
      // A missing key or an explicit null leaves its optional unset.
      if (object.at_key(key).get(value) || value.is_null()) continue;
      std::uint64_t number = 0;
      // Negative numbers, fractions and values that are not numbers all fail get_uint64 and answer
      // the call with an argument error.
      if (value.get_uint64().get(number)) {
        call.respond(fail(text::concat("invalid args `", key,
                                       "` for command `printer_events`: expected a whole "
                                       "number from 0")));
        return;
      }
      *slot = number;
    }
  }
  // A requested wait is capped at kLongestEventWait, and an absent one takes kDefaultEventWait; an
  // unset `after` is passed on unset.
  const auto wait = wait_ms ? std::min(std::chrono::milliseconds(*wait_ms), kLongestEventWait)
                            : kDefaultEventWait;
  // The responder moves into the callback, so the watch answers the call whenever its wait ends.
  watch_->wait(
      std::move(printer), after, wait,
      [respond = std::move(call.respond)](Result<std::string> answer) mutable {
        respond(answer ? ipc::Answer(std::move(*answer)) : fail(std::move(answer.error())));
      });
}

void CommandTable::print_document(ipc::CommandCall& call) {
  // Exactly one of the task and its refusal runs, so both may hold the responder.
  auto respond = std::make_shared<ipc::Responder>(std::move(call.respond));
  // Taken before submitting, so the durations reported to on_document include the time spent
  // waiting on the lane.
  const auto began = std::chrono::steady_clock::now();
  // Runs instead of the task once began + document_start passes unstarted, reporting no printer,
  // address, pages or job.
  auto not_started = [respond, on_document = on_document_, began] {
    if (on_document) {
      on_document({{},
                   {},
                   std::nullopt,
                   std::chrono::steady_clock::now() - began,
                   std::string(kDocumentNotStarted),
                   std::nullopt});
    }
    (*respond)(fail(std::string(kDocumentNotStarted)));
  };
  runner_.submit_by(
      ipc::Lane::kDocument, std::string(kPrintDocument), began + bounds_.document_start,
      [&spooler = spooler_, documents = documents_, on_document = on_document_,
       lane = document_lane_, kind = call.payload_kind, body = std::move(call.body), respond,
       began]() mutable {
        // Each refusal reports whatever printer and address are known at that point, then answers
        // with the same message.
        auto refuse = [&](std::string printer, std::string address, std::string message) {
          if (on_document) {
            on_document({std::move(printer), std::move(address), std::nullopt,
                         std::chrono::steady_clock::now() - began, message, std::nullopt});
          }
          (*respond)(fail(std::move(message)));
        };
        auto job = decode_print_document_arguments(kind, body, build::kServerHost);
        if (!job) return refuse({}, {}, std::move(job.error()));
        // Only the scheme and host of the address reach the observer.
        std::string address = log::address_for_log(job->address);
        if (documents == nullptr) {
          return refuse(job->printer, std::move(address),
                        document_refusal("this window cannot print documents"));
        }
        // An unknown printer is refused before anything loads, in print_raw's words.
        if (auto known = print::check_printer(spooler, job->printer); !known) {
          return refuse(job->printer, std::move(address), std::move(known.error()));
        }
        // A paper the printer lacks would come out as its driver's default: refused here.
        auto paper = print::check_paper(
            spooler, job->printer, {job->paper.name, job->paper.width_mm, job->paper.height_mm});
        if (!paper) {
          return refuse(job->printer, std::move(address), document_refusal(paper.error()));
        }
        // The media found by the paper check replaces the job's own before printing.
        job->media = std::move(paper->media);
        // Copied because the job is moved into the lane, and the observer still needs the name
        // afterwards.
        std::string printer = job->printer;
        auto printed = lane->print(*documents, std::move(*job));
        if (on_document) {
          // Pages and job id come only from a successful print; on failure both are nullopt and
          // the error is reported.
          on_document({printer, address, printed ? printed->pages : std::nullopt,
                       std::chrono::steady_clock::now() - began,
                       printed ? std::nullopt : std::optional<std::string>(printed.error()),
                       printed ? printed->job : std::nullopt});
        }
        (*respond)(printed ? ipc::Answer("null") : fail(std::move(printed.error())));
      },
      std::move(not_started));
}

void CommandTable::ask(const std::string& question, std::string what, std::string_view command,
                       ipc::Responder respond, std::move_only_function<ipc::Answer()> run) {
  // When refused, admit_query has already answered respond, so ask only returns.
  auto counted = admit_query(queries_->waiting, bounds_.most_waiting_queries, command, respond);
  // A task is submitted only when join returns true, so a question already under way gets no
  // second task.
  if (!counted || !queries_->runs.join(question, std::move(*counted))) return;
  runner_.submit_by(
      ipc::Lane::kQuery, std::move(what), std::chrono::steady_clock::now() + bounds_.query_start,
      [queries = queries_, question, run = std::move(run)]() mutable {
        // The answer goes to every responder joined on this question, as the comment in
        // printer_command relies on.
        queries->runs.answer(question, run());
      },
      [queries = queries_, question, refusal = not_started(command)] {
        // A refusal, too, answers every caller joined on the question.
        queries->runs.answer(question, fail(refusal));
      });
}

void CommandTable::printer_command(ipc::CommandCall& call) {
  auto named = printer_argument(call);
  if (!named) return;
  std::string printer = std::move(*named);
  if (call.command == "printer_status") {
    // A question: the same printer's state asked again meanwhile shares this answer.
    ask(text::concat("printer_status\n", printer), task_name(call.command, printer), call.command,
        std::move(call.respond), [&spooler = spooler_, printer]() -> ipc::Answer {
          auto answer = print::printer_status(spooler, printer);
          return answer ? ipc::Answer(std::move(*answer)) : fail(std::move(answer.error()));
        });
    return;
  }
  // Clearing is an action, never joined: each call is a run of its own, counted as waiting.
  auto counted =
      admit_query(queries_->waiting, bounds_.most_waiting_queries, call.command, call.respond);
  if (!counted) return;
  // Shared because exactly one of the task and its refusal runs; the count is released when the
  // last copy goes.
  auto respond = std::make_shared<CountedResponder>(std::move(*counted));
  std::string what = task_name(call.command, printer);
  runner_.submit_by(
      ipc::Lane::kQuery, std::move(what), std::chrono::steady_clock::now() + bounds_.query_start,
      [&spooler = spooler_, printer = std::move(printer), respond] {
        auto answer = print::clear_print_jobs(spooler, printer);
        (*respond)(answer ? ipc::Answer(std::move(*answer)) : fail(std::move(answer.error())));
      },
      [respond, refusal = not_started(call.command)] { (*respond)(fail(refusal)); });
}

// Returns false only for a command this table does not handle, leaving that call unanswered for
// the caller.
bool CommandTable::dispatch(ipc::CommandCall& call) {
  if (call.command == "printer_status" || call.command == "clear_print_jobs") {
    printer_command(call);
    return true;
  }
  if (call.command == "printer_events") {
    printer_events(call);
    return true;
  }
  if (call.command == "list_printers") {
    // Reads no arguments: every listing asked while one is under way shares it.
    ask("list_printers", "list_printers", call.command, std::move(call.respond),
        [&spooler = spooler_] { return print::list_printers(spooler); });
    return true;
  }
  if (call.command == "print_raw") {
    // Exactly one of the task and its refusal runs, so both may hold the responder.
    auto respond = std::make_shared<ipc::Responder>(std::move(call.respond));
    auto not_started = [respond, on_print = on_print_] {
      if (on_print) on_print({{}, 0, {}, std::string(kBillNotStarted), {}, {}});
      (*respond)(fail(std::string(kBillNotStarted)));
    };
    const auto start_by = std::chrono::steady_clock::now() + bounds_.bill_start;
    runner_.submit_by(
        ipc::Lane::kBill, "print_raw", start_by,
        [&spooler = spooler_, on_print = on_print_, watch = watch_, kind = call.payload_kind,
         body = std::move(call.body), attached = std::move(call.attached), respond]() mutable {
          // Timed from inside the task, so bill durations leave out time spent waiting on the
          // lane; a refusal reports no duration.
          const auto began = std::chrono::steady_clock::now();
          auto arguments =
              ipc::decode_print_raw_arguments(kind, body, attached ? &*attached : nullptr);
          // Frees the raw body and attachment before the possibly slow print.
          body = {};  // the decoded bytes are all that is needed now
          attached.reset();
          if (!arguments) {
            if (on_print)
              on_print(
                  {{}, 0, std::chrono::steady_clock::now() - began, arguments.error(), {}, {}});
            (*respond)(fail(std::move(arguments.error())));
            return;
          }
          // An empty title stays empty for the spooler, while the watch gets the default name from
          // bill_job_name({}).
          std::string title =
              arguments->title.empty() ? std::string() : print::bill_job_name(arguments->title);
          const auto [printed, job] =
              print::print_raw_job(spooler, arguments->printer, arguments->data, title);
          // Only a job that came back with an id, on a table that has a watch, is tracked.
          if (job && watch != nullptr) {
            watch->track(arguments->printer, *job,
                         title.empty() ? print::bill_job_name({}) : title);
          }
          if (on_print) {
            on_print({arguments->printer, arguments->data.size(),
                      std::chrono::steady_clock::now() - began,
                      printed ? std::nullopt : std::optional<std::string>(printed.error()), job,
                      std::move(title)});
          }
          (*respond)(printed ? ipc::Answer("null") : fail(printed.error()));
        },
        std::move(not_started));
    return true;
  }
  if (call.command == kPrintDocument) {
    print_document(call);
    return true;
  }
  if (call.command == "print_page") {
    // Only the window's own webview may print its page; this answers at once without the runner.
    if (!call.webview.is_window_own_webview()) {
      call.respond(fail(std::string(kNotAWebViewWindow)));
      return true;
    }
    const auto requested = call.webview.request_print();
    call.respond(requested ? ipc::Answer("null") : fail(requested.error()));
    return true;
  }
  return false;
}

}  // namespace tamsel::app
