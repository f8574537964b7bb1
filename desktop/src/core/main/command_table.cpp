#include "core/main/command_table.hpp"

#include "core/ipc/arguments.hpp"
#include "core/print/printer_status.hpp"
#include "core/print/printing.hpp"

namespace tamsel::app {

CommandTable::CommandTable(print::Spooler& spooler, ipc::TaskRunner& runner,
                           PrintJobObserver on_print)
    : spooler_(spooler), runner_(runner), on_print_(std::move(on_print)) {}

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
  if (call.command == "list_printers") {
    list_printers(std::move(call.respond));  // reads no arguments
    return true;
  }
  if (call.command == "print_raw") {
    runner_.submit([&spooler = spooler_, on_print = on_print_, kind = call.payload_kind,
                    body = std::move(call.body), attached = std::move(call.attached),
                    respond = std::move(call.respond)]() mutable {
      const auto began = std::chrono::steady_clock::now();
      auto arguments = ipc::decode_print_raw_arguments(kind, body, attached ? &*attached : nullptr);
      body = {};  // the decoded bytes are all that is needed now
      attached.reset();
      if (!arguments) {
        if (on_print)
          on_print({{}, 0, std::chrono::steady_clock::now() - began, arguments.error(), {}});
        respond(fail(std::move(arguments.error())));
        return;
      }
      const auto [printed, job] =
          print::print_raw_job(spooler, arguments->printer, arguments->data);
      if (on_print) {
        on_print({arguments->printer, arguments->data.size(),
                  std::chrono::steady_clock::now() - began,
                  printed ? std::nullopt : std::optional<std::string>(printed.error()), job});
      }
      respond(printed ? ipc::Answer("null") : fail(printed.error()));
    });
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
