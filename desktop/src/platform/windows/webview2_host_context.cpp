// The one place the WebView2 host reads the configuration context and reaches the call pipeline.
#include <string>
#include <utility>

#include "core/config/context.hpp"
#include "core/ipc/call_pipeline.hpp"
#include "platform/windows/webview2_host.hpp"

namespace tamsel::windows {

std::expected<int, shell::HostFailure> WebView2Host::run(const config::Context& context,
                                                         shell::InstanceGuard& guard,
                                                         shell::UrlLauncher& launcher,
                                                         ipc::CallPipeline& pipeline,
                                                         shell::SetupStep setup) {
  PageSupply pages;
  pages.serve_local_page = [&context](std::string_view path) -> Result<LocalPage> {
    auto served = config::serve_local_page(context.local_pages, path);
    if (!served) return std::unexpected(std::move(served.error()));
    return LocalPage{std::move(served->body), std::move(served->mime_type)};
  };
  // The global page API first, then the URL launcher's addition.
  if (!context.page_scripts.empty()) pages.global_api_script = context.page_scripts.front();
  for (std::size_t i = 1; i < context.page_scripts.size(); ++i) {
    pages.url_launcher_script += context.page_scripts[i];
  }
  pages.invoke_key = context.invoke_key;
  pages.identifier = context.identity.identifier;
  pages.window_icon = context.default_window_icon;

  CallSink calls = [&pipeline](ipc::CallRequest request, ipc::CallingWebView& web_view,
                               ipc::Responder respond) {
    pipeline.handle(std::move(request), web_view, std::move(respond));
  };
  return run_with(std::move(pages), std::move(calls), guard, launcher, std::move(setup));
}

}  // namespace tamsel::windows
