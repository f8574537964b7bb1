// Runtime start: the environment, and a window's controller and web view with everything the
// window adds to them, before its first navigation.
#include <utility>

#include "core/config/bridge_script.hpp"
#include "platform/windows/webview2_origin.hpp"
#include "platform/windows/webview2_start_failures.hpp"
#include "platform/windows/webview2_window.hpp"
#include "tamsel/build_config.hpp"
#include "tamsel/webview2_server_certificate.hpp"

namespace tamsel::windows {

namespace {

// A quick restart (the previous copy's browser process still holds the profile) fails the
// controller's creation with these; a new environment a moment later is reported to succeed.
constexpr HRESULT kNotInCorrectState = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);  // 0x8007139F
constexpr HRESULT kResourceInUse = HRESULT_FROM_WIN32(ERROR_BUSY);               // 0x800700AA
constexpr std::chrono::milliseconds kQuickRestartPause{1000};

// The page scripts act in the top document only: the runtime adds them to frames as well.
std::wstring top_frame_script(std::string_view source) {
  std::string wrapped = "if (window === window.top) {\n";
  wrapped += source;
  wrapped += "\n}\n";
  return to_wide(wrapped);
}

}  // namespace

Result<void> WebView2Host::ensure_environment() {
  if (environment_) return {};
  auto folder = profile_folder(pages_.identifier);
  if (!folder) return std::unexpected(folder.error());
  auto environment = runtime_.create_environment(*folder);
  if (!environment) return std::unexpected(environment.error());
  environment_ = std::move(*environment);
  events_.info("start", "WebView2 runtime " + runtime_version(environment_.get()));
  return {};
}

Result<ComRef<ICoreWebView2Controller>> WebView2Host::create_controller(HWND parent,
                                                                        HRESULT& refused) {
  refused = S_OK;
  Creation<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, ICoreWebView2Controller>
      created(IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler);
  const HRESULT started = environment_->CreateCoreWebView2Controller(parent, created.handler());
  if (FAILED(started)) {
    refused = started;
    return start_failed(StartStep::kController, started);
  }
  if (const Waited waited = created.wait(answer_bound_); waited != Waited::kAnswered) {
    return start_failed(StartStep::kController, waited, answer_bound_);
  }
  if (FAILED(created.outcome())) {
    refused = created.outcome();
    return start_failed(StartStep::kController, refused);
  }
  return created.take();
}

Result<void> WebView2Host::add_page_scripts(Window& window) {
  // The page bridge first, then the URL launcher's addition, before the first navigation.
  const std::string bridge =
      config::fill_bridge_script(pages_.global_api_script, kCallEndpoint, pages_.invoke_key);
  for (const std::string* source :
       {&bridge, static_cast<const std::string*>(&pages_.url_launcher_script)}) {
    if (source->empty()) continue;
    auto added = std::make_shared<std::pair<bool, HRESULT>>(false, E_FAIL);
    auto on_added =
        make_handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT,
                     LPCWSTR>(IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                              [added](HRESULT result, LPCWSTR) {
                                *added = {true, result};
                                return S_OK;
                              });
    const HRESULT asked = window.web_view->AddScriptToExecuteOnDocumentCreated(
        top_frame_script(*source).c_str(), on_added.get());
    if (FAILED(asked)) return start_failed(StartStep::kScripts, asked);
    const Waited waited = pump_until([&added] { return added->first; }, answer_bound_);
    if (waited != Waited::kAnswered)
      return start_failed(StartStep::kScripts, waited, answer_bound_);
    if (FAILED(added->second)) return start_failed(StartStep::kScripts, added->second);
  }
  return {};
}

Result<void> WebView2Host::attach_web_view(Window& window, const std::string& address) {
  HRESULT refused = S_OK;
  auto controller = create_controller(window.hwnd, refused);
  if (refused == kNotInCorrectState || refused == kResourceInUse) {
    // Once more, in a new environment after a pause: a second failure is the start's answer.
    events_.warning("start", controller.error() + ": tried again in a new environment");
    environment_.reset();
    if (pump_until([] { return false; }, kQuickRestartPause) == Waited::kQuit) {
      return start_failed(StartStep::kController, Waited::kQuit, answer_bound_);
    }
    if (auto made = ensure_environment(); !made) return made;
    controller = create_controller(window.hwnd, refused);
  }
  if (!controller) return std::unexpected(controller.error());
  window.environment = environment_;
  window.controller = std::move(*controller);
  if (FAILED(window.controller->get_CoreWebView2(window.web_view.put())) || !window.web_view) {
    return fail("the web view could not be created (no CoreWebView2)");
  }

  // Every setting at the runtime's default but the developer tools.
  auto tools = DeveloperTools::attach(window.web_view, build::kDeveloperTools);
  if (!tools) return std::unexpected(tools.error());
  window.developer_tools = std::move(*tools);

  if (auto added = add_page_scripts(window); !added) return added;

  // The navigation guard hears the page events and passes them on: the objects it tells come
  // after it.
  window.trust = std::make_unique<ServerTrust>(window.web_view, std::string(kServerCertificatePem));
  if (FAILED(window.trust->subscribed())) {
    return start_failed(
        SubscriptionResult{window.trust->subscribed(), "ServerCertificateErrorDetected"});
  }
  window.navigation = std::make_unique<NavigationGuard>(
      window.web_view, window.hwnd, window.failures, *launcher_, mailbox_, events_,
      NavigationGuard::Options{.certificate_verdicts = window.trust->gives_verdicts(),
                               .hung_page_bound = hung_page_bound_,
                               .printing = window.page_print.dialog_open_query()});
  if (!window.navigation->subscribed().ok()) return start_failed(window.navigation->subscribed());
  window.calls =
      std::make_unique<CallChannel>(pages_.invoke_key, calls_, window.label, window,
                                    window.environment, window.web_view, mailbox_, events_);
  if (!window.calls->subscribed().ok()) return start_failed(window.calls->subscribed());
  NavigationGuard& navigation = *window.navigation;
  navigation.on_new_document([calls = window.calls.get()] { calls->new_document(); });
  // A print dialog holds its page: a new document means none is open.
  navigation.on_new_document([&window] { window.page_print.new_document(); });
  navigation.on_browser_gone([calls = window.calls.get()] { calls->browser_gone(); });
  navigation.on_address_shown(
      [calls = window.calls.get()](const std::string& shown) { calls->address_shown(shown); });

  // Local pages and page calls: every request for the local host is answered here.
  auto routing =
      RequestRouting::attach(window.web_view, window.environment, *local_pages_, *window.calls);
  if (!routing) return std::unexpected(routing.error());
  window.routing = std::move(*routing);

  window.downloads = std::make_unique<DownloadGuard>(
      window.web_view, [recovery = &navigation.recovery()](const std::string& uri) {
        recovery->download_offered(uri);
      });
  if (!window.downloads->subscribed().ok()) return start_failed(window.downloads->subscribed());
  window.trust->on_verdict(
      [recovery = &navigation.recovery()](const std::string& uri, bool trusted) {
        recovery->certificate_verdict(uri, trusted);
      });

  window.fit_web_view();
  const HRESULT navigated = window.web_view->Navigate(to_wide(address).c_str());
  if (FAILED(navigated)) return start_failed(StartStep::kFirstPage, navigated);
  return {};
}

}  // namespace tamsel::windows
