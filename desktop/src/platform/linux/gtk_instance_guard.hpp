// One running copy per user session: the GtkApplication's name on the D-Bus session bus.
#pragma once

#include <gio/gio.h>

#include "core/main/instance_guard.hpp"
#include "platform/linux/desktop_application.hpp"

namespace tamsel::linux_shell {

class GtkInstanceGuard final : public shell::InstanceGuard {
 public:
  explicit GtkInstanceGuard(DesktopApplication& application) : application_(application) {}
  ~GtkInstanceGuard() override;

  // Registers the application. A later start forwards its command line to the running copy,
  // waits for its reply and reports kHandedOver. The running copy reports kPrimary; its own
  // command line then activates the application, and every forwarded one reaches the callback.
  Result<Role> acquire(const shell::HandOver& this_start,
                       shell::HandOverCallback on_hand_over) override;

 private:
  static int on_command_line(GApplication* application, GApplicationCommandLine* command_line,
                             gpointer self);

  DesktopApplication& application_;
  shell::HandOverCallback on_hand_over_;
  gulong command_line_handler_ = 0;
};

}  // namespace tamsel::linux_shell
