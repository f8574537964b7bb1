// The program's start-up: assemble the configuration context, put the shell together, run it.
#pragma once

#include <cstddef>
#include <functional>
#include <ostream>

#include "core/config/context.hpp"
#include "core/config/stack_thread.hpp"
#include "core/log/support_log.hpp"
#include "core/main/document_printer.hpp"
#include "core/main/instance_guard.hpp"
#include "core/main/url_launcher.hpp"
#include "core/main/web_view_host.hpp"
#include "core/print/printer_watch.hpp"
#include "core/print/spooler.hpp"

namespace tamsel::app {

// Exit status when the configuration context fails while it is assembled.
inline constexpr int kContextFailureStatus = 101;
// Exit status of every other fatal start-up failure.
inline constexpr int kStartFailureStatus = 1;

// The settings the setup step gives the main window.
shell::WindowSettings main_window_settings();

struct StartupOptions {
  config::ContextSources sources = config::built_in_sources();
  std::size_t context_stack_bytes = config::kContextStackBytes;
  // Where the run's events go (the start, fatal texts, hand-overs, hand-offs, calls and print
  // jobs); must outlive the run. None when null.
  log::SupportLog* support_log = nullptr;
  // Prints server documents for print_document; must outlive the run. Refused when null.
  shell::DocumentPrinter* document_printer = nullptr;
  // The spooler's notifications for printer_events; without it the watch asks the spooler once
  // a second while a page waits.
  print::ChangeSource* printer_changes = nullptr;
  // Ends the process at once with the status given, once the support log has been written out,
  // running no destructor: called when tasks the print system holds are still under way as the
  // closing grace ends, since their threads still use the run's parts. Null: they are waited
  // for (a test's fake print system lets them go).
  std::function<void(int status)> end_now;
};

// Runs the whole program and returns its exit status; fatal texts go to `err`, one line each,
// and to the support log.
int run_program(shell::WebViewHost& host, shell::InstanceGuard& guard, shell::UrlLauncher& launcher,
                print::Spooler& spooler, std::ostream& err, StartupOptions options = {});

}  // namespace tamsel::app
