#include "core/main/command_table.hpp"

#include "core/ipc/arguments.hpp"
#include "core/print/printing.hpp"

namespace tamsel::app {

CommandTable::CommandTable(print::Spooler& spooler, ipc::TaskRunner& runner)
    : spooler_(spooler), runner_(runner) {}

bool CommandTable::dispatch(ipc::CommandCall& call) {
  if (call.command == "list_printers") {
    // Reads no arguments.
    runner_.submit([&spooler = spooler_, respond = std::move(call.respond)]() mutable {
      respond(print::list_printers(spooler));
    });
    return true;
  }
  if (call.command == "print_raw") {
    runner_.submit([&spooler = spooler_, kind = call.payload_kind, body = std::move(call.body),
                    attached = std::move(call.attached),
                    respond = std::move(call.respond)]() mutable {
      auto arguments = ipc::decode_print_raw_arguments(kind, body, attached ? &*attached : nullptr);
      body = {};  // the decoded bytes are all that is needed now
      attached.reset();
      if (!arguments) {
        respond(fail(std::move(arguments.error())));
        return;
      }
      const auto printed = print::print_raw(spooler, arguments->printer, arguments->data);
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
