#include "platform/linux/gtk_instance_guard.hpp"

#include <gtk/gtk.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/linux/gobject_ptr.hpp"

namespace tamsel::linux_shell {

GtkInstanceGuard::~GtkInstanceGuard() {
  if (command_line_handler_ != 0) {
    g_signal_handler_disconnect(application_.gio(), command_line_handler_);
  }
}

auto GtkInstanceGuard::acquire(const shell::HandOver& this_start,
                               shell::HandOverCallback on_hand_over) -> Result<Role> {
  // Registering as the running copy initialises GTK, which exits the process when there is no
  // display; test for one first so that case is a start-up failure with a cause.
  if (!gtk_init_check()) return fail("cannot open the display");

  GApplication* application = application_.gio();
  on_hand_over_ = std::move(on_hand_over);
  command_line_handler_ =
      g_signal_connect(application, "command-line", G_CALLBACK(on_command_line), this);

  GError* raw_error = nullptr;
  if (!g_application_register(application, nullptr, &raw_error)) {
    GErrorPtr error(raw_error);
    return fail(std::string("cannot register on the session bus: ") + error->message);
  }
  if (!g_application_get_is_remote(application)) return Role::kPrimary;

  // Hand this start over. g_application_run on a remote instance sends the command line with
  // the working directory and the activation token, waits for the running copy's reply, and
  // returns without running a loop of its own. Its status is not ours: a later start ends with 0.
  std::vector<std::string> arguments = this_start.arguments;
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  g_application_run(application, static_cast<int>(arguments.size()), argv.data());
  return Role::kHandedOver;
}

int GtkInstanceGuard::on_command_line(GApplication* application,
                                      GApplicationCommandLine* command_line, gpointer self) {
  auto& guard = *static_cast<GtkInstanceGuard*>(self);
  if (!g_application_command_line_get_is_remote(command_line)) {
    // This copy's own start: open the window.
    g_application_activate(application);
    return 0;
  }
  shell::HandOver hand_over;
  int argc = 0;
  gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
  for (int i = 0; i < argc; ++i) hand_over.arguments.emplace_back(argv[i]);
  g_strfreev(argv);
  if (const gchar* cwd = g_application_command_line_get_cwd(command_line)) {
    hand_over.working_directory = cwd;
  }
  if (guard.on_hand_over_) guard.on_hand_over_(hand_over);
  return 0;
}

}  // namespace tamsel::linux_shell
