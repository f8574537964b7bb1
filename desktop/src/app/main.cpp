// Tamsel on Linux: the WebKitGTK shell, the GtkApplication instance guard, the GIO URL launcher
// and the CUPS spooler, put together by the common start-up. Reads no argument, file or
// environment variable of its own.
#include <iostream>

#include "core/main/startup.hpp"
#include "platform/linux/cups_spooler.hpp"
#include "platform/linux/desktop_application.hpp"
#include "platform/linux/gio_url_launcher.hpp"
#include "platform/linux/gtk_instance_guard.hpp"
#include "platform/linux/webkit_host.hpp"

int main() {
  tamsel::linux_shell::DesktopApplication application;
  tamsel::linux_shell::GtkInstanceGuard guard(application);
  tamsel::linux_shell::GioUrlLauncher launcher(application.inherited_environment());
  tamsel::linux_shell::WebKitHost host(application);
  tamsel::print::CupsSpooler spooler;
  return tamsel::app::run_program(host, guard, launcher, spooler, std::cerr);
}
