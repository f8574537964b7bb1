/*
 * Splits the configuration context and the call pipeline into a PageSupply and a CallSink, so
 * SuppliedHost::run can hand a backend's run_with neither of them. The supply's page server holds
 * a reference to the context and the sink holds one to the pipeline, so both objects must stay
 * alive as long as the supply and sink are used.
 */
#include "core/main/page_supply.hpp"

#include <utility>

#include "core/config/local_pages.hpp"
#include "core/ipc/call_pipeline.hpp"

namespace tamsel::shell {

PageSupply page_supply_from(const config::Context& context) {
  PageSupply pages;
  // Errors from the local pages table pass through unchanged; a served page's body and MIME type
  // are moved into a LocalPage.
  pages.serve_local_page = [&context](std::string_view path) -> Result<LocalPage> {
    auto served = config::serve_local_page(context.local_pages, path);
    if (!served) return std::unexpected(std::move(served.error()));
    return LocalPage{std::move(served->body), std::move(served->mime_type)};
  };
  // The global page API first, then the URL launcher's addition.
  if (!context.page_scripts.empty()) pages.global_api_script = context.page_scripts.front();
  // Every script after the first is appended in order. With no scripts, both strings stay empty;
  // with one, only the launcher's stays empty.
  for (std::size_t i = 1; i < context.page_scripts.size(); ++i) {
    pages.url_launcher_script += context.page_scripts[i];
  }
  pages.invoke_key = context.invoke_key;
  pages.identifier = context.identity.identifier;
  pages.window_icon = context.default_window_icon;
  return pages;
}

CallSink call_sink_to(ipc::CallPipeline& pipeline) {
  return
      [&pipeline](ipc::CallRequest request, ipc::CallingWebView& web_view, ipc::Responder respond) {
        pipeline.handle(std::move(request), web_view, std::move(respond));
      };
}

std::expected<int, HostFailure> SuppliedHost::run(const config::Context& context,
                                                  InstanceGuard& guard, UrlLauncher& launcher,
                                                  ipc::CallPipeline& pipeline, SetupStep setup) {
  // The supply and sink are built fresh on every call.
  return run_with(page_supply_from(context), call_sink_to(pipeline), guard, launcher,
                  std::move(setup));
}

}  // namespace tamsel::shell
