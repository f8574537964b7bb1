// What a web view host takes from the configuration context and the call pipeline, taken apart
// the same way for every backend: the one place a host reads the context.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/config/context.hpp"
#include "core/ipc/call.hpp"
#include "core/main/web_view_host.hpp"
#include "core/result.hpp"

namespace tamsel::ipc {
class CallPipeline;
}

namespace tamsel::shell {

struct LocalPage {
  std::string body;
  std::string mime_type;
};

// The page for a path ("/index.html"), looked up as the local pages table does.
using ServeLocalPage = std::function<Result<LocalPage>(std::string_view path)>;

// Where a host hands every page call.
using CallSink = std::function<void(ipc::CallRequest, ipc::CallingWebView&, ipc::Responder)>;

struct PageSupply {
  ServeLocalPage serve_local_page;
  std::string global_api_script;  // with the placeholders of core/config/bridge_script.hpp
  std::string url_launcher_script;
  std::string invoke_key;
  std::string identifier;  // names the profile folder where the backend keeps one
  std::optional<config::WindowIcon> window_icon;
};

// `context` must outlive the supply: its pages are served from it.
PageSupply page_supply_from(const config::Context& context);

// `pipeline` must outlive the sink.
CallSink call_sink_to(ipc::CallPipeline& pipeline);

// A backend that takes the context and the pipeline apart as above, so that it reads neither.
class SuppliedHost : public WebViewHost {
 public:
  std::expected<int, HostFailure> run(const config::Context& context, InstanceGuard& guard,
                                      UrlLauncher& launcher, ipc::CallPipeline& pipeline,
                                      SetupStep setup) final;

  // run(), with the context's pages and the pipeline already taken apart.
  virtual std::expected<int, HostFailure> run_with(PageSupply pages, CallSink calls,
                                                   InstanceGuard& guard, UrlLauncher& launcher,
                                                   SetupStep setup) = 0;
};

}  // namespace tamsel::shell
