// The one GtkApplication of a run, shared by the instance guard (which registers it on the
// session bus) and the web view host (which runs its event loop and owns its windows).
//
// Its name on the bus goes when its run ends, that is when the window closes, not when the
// process does: a start made while bills are still on their way to the spooler becomes the
// running copy and opens a window.
#pragma once

#include <gtk/gtk.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tamsel::linux_shell {

// `flags` (a GDK_DEBUG value: names separated by ',', ':', ';' or white space) with `flag`
// added unless it is there already; the user's own flags stay.
std::string with_debug_flag(std::string_view flags, std::string_view flag);

// Variables of the environment as the user started the program, before it set its own
// rendering choices: a value, or nullopt for a variable that was not set.
using InheritedEnvironment = std::vector<std::pair<std::string, std::optional<std::string>>>;

class DesktopApplication {
 public:
  DesktopApplication();
  DesktopApplication(const DesktopApplication&) = delete;
  DesktopApplication& operator=(const DesktopApplication&) = delete;
  ~DesktopApplication();

  GtkApplication* gtk() const { return application_; }
  GApplication* gio() const { return G_APPLICATION(application_); }

  // What programs the window starts (a browser, a mail program) get back of the variables that
  // only tune this process's rendering.
  const InheritedEnvironment& inherited_environment() const { return inherited_; }

 private:
  InheritedEnvironment inherited_;
  GtkApplication* application_;
};

}  // namespace tamsel::linux_shell
