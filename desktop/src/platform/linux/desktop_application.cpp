#include "platform/linux/desktop_application.hpp"

#include <string>

#include "tamsel/build_config.hpp"

namespace tamsel::linux_shell {

namespace {

// The window holds one web view that composites in software, so GTK's GL renderer would only
// add start-up time and about a hundred megabytes of driver code. Set before GTK starts; a
// renderer the user chose explicitly is kept.
GtkApplication* new_application() {
  g_setenv("GSK_RENDERER", "cairo", FALSE);
  // A later start forwards its command line (arguments, working directory, activation token)
  // to the running copy over the session bus instead of starting its own.
  return gtk_application_new(std::string(build::kIdentifier).c_str(),
                             G_APPLICATION_HANDLES_COMMAND_LINE);
}

}  // namespace

DesktopApplication::DesktopApplication() : application_(new_application()) {}

DesktopApplication::~DesktopApplication() { g_object_unref(application_); }

}  // namespace tamsel::linux_shell
