#include "core/main/startup.hpp"

#include <optional>

#include "core/ipc/call_pipeline.hpp"
#include "core/ipc/worker_pool.hpp"
#include "core/main/command_table.hpp"

namespace tamsel::app {

shell::WindowSettings main_window_settings() {
  shell::WindowSettings settings;
  settings.label = "main";
  settings.first_page = "index.html";
  settings.title = "Tamsel";
  settings.inner_width = 1360;
  settings.inner_height = 860;
  settings.min_inner_width = 1024;
  settings.min_inner_height = 640;
  settings.maximized = true;
  return settings;
}

int run_program(shell::WebViewHost& host, shell::InstanceGuard& guard, shell::UrlLauncher& launcher,
                print::Spooler& spooler, std::ostream& err, StartupOptions options) {
  // The context is assembled on a thread of its own with a large stack, while start-up waits.
  std::optional<Result<config::Context>> assembled;
  const auto started = config::run_on_thread_with_stack(
      options.context_stack_bytes,
      [&assembled, &options] { assembled = config::assemble_context(options.sources); });
  if (!started) {
    err << "unable to create thread with 8MiB stack\n";
    return kStartFailureStatus;
  }
  if (!assembled || !*assembled) {
    err << "Tamsel: the configuration context failed during its creation: "
        << (assembled ? assembled->error() : std::string("no context")) << '\n';
    return kContextFailureStatus;
  }
  const config::Context& context = **assembled;

  // Declared first, so it is joined last: tasks it still runs use the spooler only.
  ipc::WorkerPool runtime;
  CommandTable commands(spooler, runtime);
  ipc::CallPipeline pipeline(
      context.invoke_key, context.grants,
      [&commands](ipc::CommandCall& call) { return commands.dispatch(call); },
      [&err](std::string_view line) { err << line << '\n'
                                          << std::flush; });

  auto setup = [](shell::WebViewHost& window_host) -> Result<void> {
    return window_host.create_window(main_window_settings());
  };
  const auto ran = host.run(context, guard, launcher, pipeline, setup);
  if (ran) return *ran;
  switch (ran.error().stage) {
    case shell::HostFailure::Stage::kBuild:
      err << "Tamsel could not start: " << ran.error().cause << '\n';
      break;
    case shell::HostFailure::Stage::kSetup:
      err << "Failed to setup app: error encountered during setup hook: " << ran.error().cause
          << '\n';
      break;
  }
  return kStartFailureStatus;
}

}  // namespace tamsel::app
