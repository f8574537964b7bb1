#include "core/main/command_table.hpp"

#include "core/ipc/arguments.hpp"
#include "core/print/printing.hpp"

namespace tamsel::app {

CommandTable::CommandTable(print::Spooler& spooler, ipc::TaskRunner& runner,
                           PrintJobObserver on_print,
                           std::chrono::steady_clock::duration bill_start_bound)
    : spooler_(spooler),
      runner_(runner),
      on_print_(std::move(on_print)),
      bill_start_bound_(bill_start_bound) {}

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

bool CommandTable::dispatch(ipc::CommandCall& call) {
  if (call.command == "list_printers") {
    list_printers(std::move(call.respond));  // reads no arguments
    return true;
  }
  if (call.command == "print_raw") {
    // Exactly one of the task and its refusal runs, so both may hold the responder.
    auto respond = std::make_shared<ipc::Responder>(std::move(call.respond));
    auto not_started = [respond, on_print = on_print_] {
      if (on_print) on_print({{}, 0, {}, std::string(kBillNotStarted)});
      (*respond)(fail(std::string(kBillNotStarted)));
    };
    const auto start_by = std::chrono::steady_clock::now() + bill_start_bound_;
    runner_.submit_by(
        start_by,
        [&spooler = spooler_, on_print = on_print_, kind = call.payload_kind,
         body = std::move(call.body), attached = std::move(call.attached), respond]() mutable {
          const auto began = std::chrono::steady_clock::now();
          auto arguments =
              ipc::decode_print_raw_arguments(kind, body, attached ? &*attached : nullptr);
          body = {};  // the decoded bytes are all that is needed now
          attached.reset();
          if (!arguments) {
            if (on_print)
              on_print({{}, 0, std::chrono::steady_clock::now() - began, arguments.error()});
            (*respond)(fail(std::move(arguments.error())));
            return;
          }
          const auto printed = print::print_raw(spooler, arguments->printer, arguments->data);
          if (on_print) {
            on_print({arguments->printer, arguments->data.size(),
                      std::chrono::steady_clock::now() - began,
                      printed ? std::nullopt : std::optional<std::string>(printed.error())});
          }
          (*respond)(printed ? ipc::Answer("null") : fail(printed.error()));
        },
        std::move(not_started));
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
