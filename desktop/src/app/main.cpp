// Tamsel on Linux: the WebKitGTK shell, the GtkApplication instance guard, the GIO URL launcher
// and the CUPS spooler, put together by the common start-up, with the support log under the
// user's state folder ($XDG_STATE_HOME). Reads no argument or file of its own.
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <optional>

#include "core/main/startup.hpp"
#include "core/main/work_bounds.hpp"
#include "platform/linux/cups_events.hpp"
#include "platform/linux/cups_spooler.hpp"
#include "platform/linux/desktop_application.hpp"
#include "platform/linux/gio_url_launcher.hpp"
#include "platform/linux/gtk_instance_guard.hpp"
#include "platform/linux/webkit_document_printer.hpp"
#include "platform/linux/webkit_host.hpp"
#include "tamsel/build_config.hpp"

int main() {
  tamsel::log::ProgramLog support_log(tamsel::build::kIdentifier, &std::cerr);
  tamsel::log::SupportLog& events = support_log.events();
  tamsel::linux_shell::DesktopApplication application;
  tamsel::linux_shell::GtkInstanceGuard guard(application);
  tamsel::linux_shell::GioUrlLauncher launcher(application.inherited_environment());
  tamsel::linux_shell::WebKitHost host(application, events);
  tamsel::print::CupsSpooler spooler;
  tamsel::print::CupsChangeSource printer_changes;
  tamsel::linux_shell::WebKitDocumentPrinter documents(
      [&host] {
        return tamsel::linux_shell::DocumentEngine{host.web_context(), host.network_session()};
      },
      spooler, events);
  tamsel::app::StartupOptions options;
  options.support_log = &events;
  // Tasks the print system holds as the window closes are not waited for (see run_program).
  options.end_now = [&support_log](int status) {
    support_log.flush_until(std::chrono::steady_clock::now() + tamsel::app::kClosingLogBound);
    std::cerr.flush();
    std::_Exit(status);
  };
  options.document_printer = &documents;
  options.printer_changes = &printer_changes;
  return tamsel::app::run_program(host, guard, launcher, spooler, std::cerr, std::move(options));
}
