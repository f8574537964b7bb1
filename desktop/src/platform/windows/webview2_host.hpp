// The WebView2 web view host: top-level windows holding a WebView2 controller, the local pages,
// the page bridge, the navigation policy and the Win32 message loop. Its files, one concern
// each: the run and the loop (webview2_host.cpp), the window (webview2_window.*), the runtime's
// start (webview2_web_view_start.cpp), a web view made again (webview2_restart.cpp); request
// routing and print_page are objects of their own (webview2_request_routing.*,
// webview2_page_print.*).
#pragma once

#include <WebView2.h>
#include <windows.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/log/support_log.hpp"
#include "core/main/page_supply.hpp"
#include "core/main/web_view_host.hpp"
#include "platform/windows/webview2_call_channel.hpp"
#include "platform/windows/webview2_com.hpp"
#include "platform/windows/webview2_document_printer.hpp"
#include "platform/windows/webview2_hung_page_watcher.hpp"
#include "platform/windows/webview2_local_pages.hpp"
#include "platform/windows/webview2_mailbox.hpp"
#include "platform/windows/webview2_runtime.hpp"

namespace tamsel::windows {

using shell::PageSupply;

class WebView2Host final : public shell::SuppliedHost {
 public:
  // `events` must outlive the host. `answer_bound`: how long each of the runtime's answers may
  // take while a window starts. `hung_page_bound`: how long a page may stop answering before it
  // is opened again in a new web view. `document_bound`: how long a document may take to load,
  // and again to print.
  explicit WebView2Host(log::SupportLog& events,
                        std::chrono::milliseconds answer_bound = kRuntimeAnswerBound,
                        std::chrono::milliseconds hung_page_bound = kHungPageBound,
                        std::chrono::milliseconds document_bound = kDocumentBound);
  ~WebView2Host() override;

  std::expected<int, shell::HostFailure> run_with(PageSupply pages, CallSink calls,
                                                  shell::InstanceGuard& guard,
                                                  shell::UrlLauncher& launcher,
                                                  shell::SetupStep setup) override;

  Result<void> create_window(const shell::WindowSettings& settings) override;

  // The class of its windows: a later start waits for one of them to be shown.
  static constexpr wchar_t kWindowClassName[] = L"Tamsel.Window";
  std::string engine_description() const override { return "WebView2"; }

  // Prints server documents in hidden web views of the window's environment; any thread.
  shell::DocumentPrinter& documents() { return *documents_; }

 private:
  struct Window;

  Result<void> ensure_environment();
  // The controller for a window (`parent`); `refused` is the runtime's failure, if any.
  Result<ComRef<ICoreWebView2Controller>> create_controller(HWND parent, HRESULT& refused);
  // The page bridge and the URL launcher's script, for every document of the window's web view.
  Result<void> add_page_scripts(Window& window);
  // Closes every window and drops every object of the runtime; run ends with it.
  void shut_down();
  // Makes the window's controller and web view with everything the window adds to them, and
  // opens `address` in it.
  Result<void> attach_web_view(Window& window, const std::string& address);
  // After the runtime's browser process died: a new environment when the window's was the
  // current one, and a new web view on the same window, showing `address` (empty: the window's
  // first page). Without a runtime the window stays, empty.
  // `browser_gone`: the browser process died (a new environment); else only the web view is
  // made again (a hung page).
  void remake_web_view(Window& window, const std::string& address, bool browser_gone);
  void bring_back(std::string_view label);
  void window_destroyed(Window& window);

  static LRESULT CALLBACK window_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

  log::SupportLog& events_;
  std::chrono::milliseconds answer_bound_;
  std::chrono::milliseconds hung_page_bound_;
  PageSupply pages_;
  CallSink calls_;
  shell::UrlLauncher* launcher_ = nullptr;
  std::unique_ptr<LocalPages> local_pages_;
  std::shared_ptr<Mailbox> mailbox_;
  WebView2Runtime runtime_;
  ComRef<ICoreWebView2Environment> environment_;
  HICON icon_ = nullptr;
  ATOM window_class_ = 0;
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;
  std::unique_ptr<WebView2DocumentPrinter> documents_;
};

}  // namespace tamsel::windows
