#include "core/main/command_table.hpp"

#include "core/ipc/arguments.hpp"
#include "core/print/printing.hpp"

namespace tamsel::app {

CommandTable::CommandTable(print::Spooler& spooler, ipc::TaskRunner& runner,
                           PrintJobObserver on_print)
    : spooler_(spooler), runner_(runner), on_print_(std::move(on_print)) {}

bool CommandTable::dispatch(ipc::CommandCall& call) {
  if (call.command == "list_printers") {
    // Reads no arguments.
    runner_.submit([&spooler = spooler_, respond = std::move(call.respond)]() mutable {
      respond(print::list_printers(spooler));
    });
    return true;
  }
  if (call.command == "print_raw") {
    runner_.submit([&spooler = spooler_, &on_print = on_print_, kind = call.payload_kind,
                    body = std::move(call.body), respond = std::move(call.respond)]() mutable {
      const auto began = std::chrono::steady_clock::now();
      auto arguments = ipc::decode_print_raw_arguments(kind, body);
      body = {};  // the decoded bytes are all that is needed now
      if (!arguments) {
        if (on_print)
          on_print({{}, 0, std::chrono::steady_clock::now() - began, arguments.error()});
        respond(fail(std::move(arguments.error())));
        return;
      }
      const auto printed = print::print_raw(spooler, arguments->printer, arguments->data);
      if (on_print) {
        on_print({arguments->printer, arguments->data.size(),
                  std::chrono::steady_clock::now() - began,
                  printed ? std::nullopt : std::optional<std::string>(printed.error())});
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
