// The web view host seam: windows with a web view, the local-asset origin, the page bridge and
// the event loop. One backend per platform (WebKitGTK on Linux; WebView2 on Windows).
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tamsel::config {
struct Context;
}
namespace tamsel::ipc {
class CallPipeline;
}

namespace tamsel::shell {

class InstanceGuard;
class UrlLauncher;

struct WindowSettings {
  std::string label;       // "main"
  std::string first_page;  // local page, "index.html"
  std::string title;       // "Tamsel"; never follows the page's title
  int inner_width = 0;     // logical pixels, restored size
  int inner_height = 0;
  int min_inner_width = 0;
  int min_inner_height = 0;
  bool maximized = false;
};

class WebViewHost;

// Why run() ended without an exit status. The start-up code turns it into the fatal text.
struct HostFailure {
  enum class Stage {
    kBuild,  // the shell could not be built ("Tamsel could not start: ...")
    kSetup,  // the setup step returned an error ("Failed to setup app: ...")
  };
  Stage stage = Stage::kBuild;
  std::string cause;
};

// Runs once on the window's thread when the event loop is ready.
using SetupStep = std::function<Result<void>(WebViewHost& host)>;

class WebViewHost {
 public:
  WebViewHost() = default;
  WebViewHost(const WebViewHost&) = delete;
  WebViewHost& operator=(const WebViewHost&) = delete;
  virtual ~WebViewHost() = default;

  // Builds the shell from the context, initialising the instance guard and then the URL
  // launcher, and runs the event loop until the last window closes. Every page call goes to
  // `pipeline`. Returns the process exit status (0 for a later start that handed over), or
  // the stage that failed and its cause.
  virtual std::expected<int, HostFailure> run(const config::Context& context, InstanceGuard& guard,
                                              UrlLauncher& launcher, ipc::CallPipeline& pipeline,
                                              SetupStep setup) = 0;

  // The web view engine and the version of it that runs, for the support log's start line.
  virtual std::string engine_description() const { return "unknown web view"; }

  // For the setup step: creates a window with a web view under settings.label, on the
  // local page settings.first_page, with the navigation policy attached.
  virtual Result<void> create_window(const WindowSettings& settings) = 0;
};

}  // namespace tamsel::shell
