// Tamsel on Linux: the WebKitGTK shell, the GtkApplication instance guard, the GIO URL launcher
// and the CUPS spooler, put together by the common start-up, with the support log under the
// user's state folder ($XDG_STATE_HOME). Reads no argument or file of its own.
#include <iostream>
#include <optional>

#include "core/main/startup.hpp"
#include "platform/linux/cups_spooler.hpp"
#include "platform/linux/desktop_application.hpp"
#include "platform/linux/gio_url_launcher.hpp"
#include "platform/linux/gtk_instance_guard.hpp"
#include "platform/linux/webkit_host.hpp"
#include "tamsel/build_config.hpp"

int main() {
  // The support log first, so that it outlives every part that writes to it.
  std::optional<tamsel::log::FileLog> support_log;
  tamsel::log::NoLog no_log;
  if (auto file = tamsel::log::default_log_file(tamsel::build::kIdentifier)) {
    support_log.emplace(std::move(*file), &std::cerr);
  }
  tamsel::log::SupportLog& events =
      support_log ? static_cast<tamsel::log::SupportLog&>(*support_log) : no_log;
  tamsel::linux_shell::DesktopApplication application;
  tamsel::linux_shell::GtkInstanceGuard guard(application);
  tamsel::linux_shell::GioUrlLauncher launcher(application.inherited_environment());
  tamsel::linux_shell::WebKitHost host(application, events);
  tamsel::print::CupsSpooler spooler;
  tamsel::app::StartupOptions options;
  options.support_log = &events;
  return tamsel::app::run_program(host, guard, launcher, spooler, std::cerr, std::move(options));
}
