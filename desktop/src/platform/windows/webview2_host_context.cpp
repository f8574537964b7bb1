// The one place the WebView2 host reads the configuration context and reaches the call pipeline.
#include <utility>

#include "core/main/page_supply.hpp"
#include "platform/windows/webview2_host.hpp"

namespace tamsel::windows {

std::expected<int, shell::HostFailure> WebView2Host::run(const config::Context& context,
                                                         shell::InstanceGuard& guard,
                                                         shell::UrlLauncher& launcher,
                                                         ipc::CallPipeline& pipeline,
                                                         shell::SetupStep setup) {
  return run_with(shell::page_supply_from(context), shell::call_sink_to(pipeline), guard, launcher,
                  std::move(setup));
}

}  // namespace tamsel::windows
