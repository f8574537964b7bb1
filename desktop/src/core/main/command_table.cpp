#include "core/main/command_table.hpp"

#include <simdjson.h>

#include <algorithm>

#include "core/ipc/arguments.hpp"
#include "core/log/support_log.hpp"
#include "core/main/document_job.hpp"
#include "core/print/printer_status.hpp"
#include "core/print/printing.hpp"
#include "core/text/concat.hpp"
#include "tamsel/build_config.hpp"

namespace tamsel::app {

CommandTable::CommandTable(print::Spooler& spooler, ipc::TaskRunner& runner,
                           PrintJobObserver on_print, shell::DocumentPrinter* documents,
                           DocumentJobObserver on_document,
                           std::chrono::steady_clock::duration bill_start_bound,
                           print::PrinterWatch* watch)
    : spooler_(spooler),
      runner_(runner),
      on_print_(std::move(on_print)),
      documents_(documents),
      on_document_(std::move(on_document)),
      bill_start_bound_(bill_start_bound),
      watch_(watch) {}

void CommandTable::printer_events(ipc::CommandCall& call) {
  if (watch_ == nullptr) {
    call.respond(fail("Command printer_events refused: this program cannot watch printers"));
    return;
  }
  static constexpr ipc::Parameter kParameters[] = {{"printer", ipc::ArgumentType::kString, 0}};
  auto arguments = ipc::decode_arguments(call.command, call.payload_kind, call.body, kParameters,
                                         call.attached ? &*call.attached : nullptr);
  if (!arguments) {
    call.respond(fail(std::move(arguments.error())));
    return;
  }
  auto& printer = std::get<std::string>((*arguments)[0]);
  if (print::is_blank(printer)) {
    call.respond(fail(std::string(print::kNoPrinterChosen)));
    return;
  }
  // The printer decoded, so the body is a JSON object.
  simdjson::dom::parser parser;
  simdjson::dom::object object;
  std::optional<std::uint64_t> after;
  std::optional<std::uint64_t> wait_ms;
  if (!parser.parse(call.body.data(), call.body.size()).get_object().get(object)) {
    for (auto [key, slot] : {std::pair{"after", &after}, std::pair{"wait_ms", &wait_ms}}) {
      simdjson::dom::element value;
      if (object.at_key(key).get(value) || value.is_null()) continue;
      std::uint64_t number = 0;
      if (value.get_uint64().get(number)) {
        call.respond(fail(text::concat("invalid args `", key,
                                       "` for command `printer_events`: expected a whole "
                                       "number from 0")));
        return;
      }
      *slot = number;
    }
  }
  const auto wait = wait_ms ? std::min(std::chrono::milliseconds(*wait_ms), kLongestEventWait)
                            : kDefaultEventWait;
  watch_->wait(
      std::move(printer), after, wait,
      [respond = std::move(call.respond)](Result<std::string> answer) mutable {
        respond(answer ? ipc::Answer(std::move(*answer)) : fail(std::move(answer.error())));
      });
}

void CommandTable::print_document(ipc::CommandCall& call) {
  runner_.submit([&spooler = spooler_, documents = documents_, on_document = on_document_,
                  kind = call.payload_kind, body = std::move(call.body),
                  respond = std::move(call.respond)]() mutable {
    const auto began = std::chrono::steady_clock::now();
    auto refuse = [&](std::string printer, std::string address, std::string message) {
      if (on_document) {
        on_document({std::move(printer), std::move(address), std::nullopt,
                     std::chrono::steady_clock::now() - began, message});
      }
      respond(fail(std::move(message)));
    };
    auto job = decode_print_document_arguments(kind, body, build::kServerHost);
    if (!job) return refuse({}, {}, std::move(job.error()));
    std::string address = log::address_for_log(job->address);
    if (documents == nullptr) {
      return refuse(job->printer, std::move(address),
                    document_refusal("this window cannot print documents"));
    }
    // An unknown printer is refused before anything loads, in print_raw's words.
    if (auto known = print::check_printer(spooler, job->printer); !known) {
      return refuse(job->printer, std::move(address), std::move(known.error()));
    }
    std::string printer = job->printer;
    documents->print(
        std::move(*job), [respond = std::move(respond), on_document = std::move(on_document), began,
                          printer = std::move(printer), address = std::move(address)](
                             Result<shell::DocumentPrinted> printed) mutable {
          if (on_document) {
            on_document({printer, address, printed ? printed->pages : std::nullopt,
                         std::chrono::steady_clock::now() - began,
                         printed ? std::nullopt : std::optional<std::string>(printed.error())});
          }
          respond(printed ? ipc::Answer("null") : fail(std::move(printed.error())));
        });
  });
}

void CommandTable::list_printers(ipc::Responder respond) {
  {
    const std::lock_guard lock(listing_->mutex);
    listing_->waiting.push_back(std::move(respond));
    if (listing_->under_way) return;
    listing_->under_way = true;
  }
  runner_.submit([&spooler = spooler_, listing = listing_] {
    const ipc::Answer answer = print::list_printers(spooler);
    std::vector<ipc::Responder> waiting;
    {
      const std::lock_guard lock(listing->mutex);
      waiting.swap(listing->waiting);
      listing->under_way = false;
    }
    for (auto& respond : waiting) respond(answer);
  });
}

void CommandTable::printer_command(ipc::CommandCall& call) {
  runner_.submit([&spooler = spooler_, command = call.command, kind = call.payload_kind,
                  body = std::move(call.body), attached = std::move(call.attached),
                  respond = std::move(call.respond)]() mutable {
    static constexpr ipc::Parameter kParameters[] = {{"printer", ipc::ArgumentType::kString, 0}};
    auto arguments =
        ipc::decode_arguments(command, kind, body, kParameters, attached ? &*attached : nullptr);
    if (!arguments) {
      respond(fail(std::move(arguments.error())));
      return;
    }
    const auto& printer = std::get<std::string>(arguments->front());
    auto answer = command == "printer_status" ? print::printer_status(spooler, printer)
                                              : print::clear_print_jobs(spooler, printer);
    respond(answer ? ipc::Answer(std::move(*answer)) : fail(std::move(answer.error())));
  });
}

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
    list_printers(std::move(call.respond));  // reads no arguments
    return true;
  }
  if (call.command == "print_raw") {
    // Exactly one of the task and its refusal runs, so both may hold the responder.
    auto respond = std::make_shared<ipc::Responder>(std::move(call.respond));
    auto not_started = [respond, on_print = on_print_] {
      if (on_print) on_print({{}, 0, {}, std::string(kBillNotStarted), {}, {}});
      (*respond)(fail(std::string(kBillNotStarted)));
    };
    const auto start_by = std::chrono::steady_clock::now() + bill_start_bound_;
    runner_.submit_by(
        start_by,
        [&spooler = spooler_, on_print = on_print_, watch = watch_, kind = call.payload_kind,
         body = std::move(call.body), attached = std::move(call.attached), respond]() mutable {
          const auto began = std::chrono::steady_clock::now();
          auto arguments =
              ipc::decode_print_raw_arguments(kind, body, attached ? &*attached : nullptr);
          body = {};  // the decoded bytes are all that is needed now
          attached.reset();
          if (!arguments) {
            if (on_print)
              on_print(
                  {{}, 0, std::chrono::steady_clock::now() - began, arguments.error(), {}, {}});
            (*respond)(fail(std::move(arguments.error())));
            return;
          }
          std::string title =
              arguments->title.empty() ? std::string() : print::bill_job_name(arguments->title);
          const auto [printed, job] =
              print::print_raw_job(spooler, arguments->printer, arguments->data, title);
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
