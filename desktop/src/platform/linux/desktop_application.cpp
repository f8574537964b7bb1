#include "platform/linux/desktop_application.hpp"

#include <string>

#include "tamsel/build_config.hpp"

namespace tamsel::linux_shell {

DesktopApplication::DesktopApplication()
    // A later start forwards its command line (arguments, working directory, activation token)
    // to the running copy over the session bus instead of starting its own.
    : application_(gtk_application_new(std::string(build::kIdentifier).c_str(),
                                       G_APPLICATION_HANDLES_COMMAND_LINE)) {}

DesktopApplication::~DesktopApplication() { g_object_unref(application_); }

}  // namespace tamsel::linux_shell
