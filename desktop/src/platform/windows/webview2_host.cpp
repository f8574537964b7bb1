#include "platform/windows/webview2_host.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "core/config/bridge_script.hpp"
#include "core/ipc/call_headers.hpp"
#include "core/main/instance_guard.hpp"
#include "core/main/url_launcher.hpp"
#include "core/url/url.hpp"
#include "platform/windows/webview2_call_request.hpp"
#include "platform/windows/webview2_developer_tools.hpp"
#include "platform/windows/webview2_download.hpp"
#include "platform/windows/webview2_navigation.hpp"
#include "platform/windows/webview2_origin.hpp"
#include "platform/windows/webview2_page_recovery.hpp"
#include "platform/windows/webview2_response.hpp"
#include "platform/windows/webview2_server_trust.hpp"
#include "platform/windows/webview2_subscription.hpp"
#include "platform/windows/win_instance_guard.hpp"
#include "platform/windows/win_spooler.hpp"
#include "tamsel/build_config.hpp"
#include "tamsel/webview2_server_certificate.hpp"

namespace tamsel::windows {

namespace {

// The window that a later start brings back.
constexpr std::string_view kHandOverWindowLabel = "main";
constexpr UINT kLogicalDpi = USER_DEFAULT_SCREEN_DPI;  // 96: one logical pixel is one pixel
constexpr DWORD kWindowStyle = WS_OVERLAPPEDWINDOW;
constexpr DWORD kWindowExStyle = 0;

// The page scripts act in the top document only: the runtime adds them to frames as well.
std::wstring top_frame_script(std::string_view source) {
  std::string wrapped = "if (window === window.top) {\n";
  wrapped += source;
  wrapped += "\n}\n";
  return to_wide(wrapped);
}

// The outer size of a window whose client area is `width` x `height` logical pixels at `dpi`.
SIZE outer_size(int width, int height, UINT dpi) {
  RECT rect{0, 0, MulDiv(width, static_cast<int>(dpi), kLogicalDpi),
            MulDiv(height, static_cast<int>(dpi), kLogicalDpi)};
  AdjustWindowRectExForDpi(&rect, kWindowStyle, FALSE, kWindowExStyle, dpi);
  return SIZE{rect.right - rect.left, rect.bottom - rect.top};
}

// Takes the call key and the body off a request that nothing can answer.
void withhold_call(ICoreWebView2WebResourceRequest* request) {
  ComRef<ICoreWebView2HttpRequestHeaders> headers;
  if (SUCCEEDED(request->get_Headers(headers.put())) && headers) {
    headers->RemoveHeader(to_wide(ipc::kInvokeKeyHeader).c_str());
  }
  request->put_Content(nullptr);
}

// The context's window icon (RGBA, rows top to bottom) as an icon of the system.
HICON icon_from_rgba(const config::WindowIcon& image) {
  if (image.width == 0 || image.height == 0 ||
      image.rgba.size() != std::size_t{image.width} * image.height * 4) {
    return nullptr;
  }
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof(header);
  header.bV5Width = static_cast<LONG>(image.width);
  header.bV5Height = -static_cast<LONG>(image.height);  // top-down
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HBITMAP colour = CreateDIBSection(screen, reinterpret_cast<const BITMAPINFO*>(&header),
                                    DIB_RGB_COLORS, &bits, nullptr, 0);
  ReleaseDC(nullptr, screen);
  if (colour == nullptr || bits == nullptr) {
    if (colour != nullptr) DeleteObject(colour);
    return nullptr;
  }
  auto* pixels = static_cast<std::uint8_t*>(bits);
  for (std::size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
    pixels[i + 0] = image.rgba[i + 2];
    pixels[i + 1] = image.rgba[i + 1];
    pixels[i + 2] = image.rgba[i + 0];
    pixels[i + 3] = image.rgba[i + 3];
  }
  // The colour's alpha draws the icon; the mask is all zeros, its rows padded to whole words.
  const std::vector<std::uint8_t> zeros(std::size_t{(image.width + 15) / 16 * 2} * image.height);
  HBITMAP mask = CreateBitmap(static_cast<int>(image.width), static_cast<int>(image.height), 1, 1,
                              zeros.data());
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmColor = colour;
  info.hbmMask = mask;
  HICON icon = mask != nullptr ? CreateIconIndirect(&info) : nullptr;
  DeleteObject(colour);
  if (mask != nullptr) DeleteObject(mask);
  return icon;
}

}  // namespace

struct WebView2Host::Window final : ipc::CallingWebView {
  Window(WebView2Host& host, std::string label) : host(host), label(std::move(label)) {}

  bool is_window_own_webview() const override {
    const auto found = host.windows_.find(label);
    return found != host.windows_.end() && found->second.get() == this && web_view;
  }

  Result<void> request_print() override {
    if (!web_view) return fail("Printing failed: the window has no web view.");
    // The runtime runs a script asked for after a navigation started in the next document.
    if (recovery && recovery->navigating()) {
      return fail("Printing failed: the page is being replaced by another one.");
    }
    constexpr wchar_t kPrint[] = L"window.print()";
    // The engine opens its print dialog for the top document; nothing waits for it. The script
    // ends when the dialog closes: until then the page is not hung, only waiting.
    HRESULT asked = E_NOINTERFACE;
    auto dialogs = print_dialogs;
    if (auto newer = web_view.query<ICoreWebView2_21>(IID_ICoreWebView2_21)) {
      auto closed = make_handler<ICoreWebView2ExecuteScriptWithResultCompletedHandler, HRESULT,
                                 ICoreWebView2ExecuteScriptResult*>(
          IID_ICoreWebView2ExecuteScriptWithResultCompletedHandler,
          [dialogs](HRESULT, ICoreWebView2ExecuteScriptResult*) {
            if (*dialogs > 0) --*dialogs;
            return S_OK;
          });
      asked = newer->ExecuteScriptWithResult(kPrint, closed.get());
    } else {
      auto closed = make_handler<ICoreWebView2ExecuteScriptCompletedHandler, HRESULT, LPCWSTR>(
          IID_ICoreWebView2ExecuteScriptCompletedHandler, [dialogs](HRESULT, LPCWSTR) {
            if (*dialogs > 0) --*dialogs;
            return S_OK;
          });
      asked = web_view->ExecuteScript(kPrint, closed.get());
    }
    if (SUCCEEDED(asked)) ++*print_dialogs;
    if (FAILED(asked)) {
      return fail("Printing failed: the web view did not take the print request (HRESULT " +
                  hresult_text(asked) + ").");
    }
    return {};
  }

  void fit_web_view() const {
    RECT client{};
    if (controller && GetClientRect(hwnd, &client)) controller->put_Bounds(client);
  }

  WebView2Host& host;
  std::string label;
  std::string first_address;
  HWND hwnd = nullptr;
  bool shown = false;  // its web view is in place and the window on screen
  // Its web view is being made: messages are pumped meanwhile, and a close waits, since closing
  // would free the window under the making.
  bool making_web_view = false;
  bool close_asked = false;
  int inner_width = 0;  // restored
  int inner_height = 0;
  int min_inner_width = 0;
  int min_inner_height = 0;
  ComRef<ICoreWebView2Environment> environment;  // the one its web view was made in
  ComRef<ICoreWebView2Controller> controller;
  ComRef<ICoreWebView2> web_view;
  Subscription resources;  // the local host's requests
  PageFailures failures;   // outlives its web views
  // Print dialogs asked for and not yet closed (shared with their completion handlers).
  std::shared_ptr<int> print_dialogs = std::make_shared<int>(0);
  // What the window adds to the bare web view, one object per concern.
  std::unique_ptr<NavigationGuard> navigation;
  std::unique_ptr<DownloadGuard> downloads;
  std::unique_ptr<CallChannel> calls;
  std::unique_ptr<ServerTrust> trust;
  std::unique_ptr<PageRecovery> recovery;
  std::unique_ptr<DeveloperTools> developer_tools;

  // Drops the web view and everything attached to it, the objects first.
  void release() {
    developer_tools.reset();
    trust.reset();      // before the recovery it tells its verdicts
    downloads.reset();  // and the downloads it tells of
    calls.reset();      // before the recovery that tells it of pages
    recovery.reset();
    navigation.reset();
    resources.reset();
    web_view.reset();
    if (controller) controller->Close();
    controller.reset();
    environment.reset();
  }
};

WebView2Host::WebView2Host(log::SupportLog& events, std::chrono::milliseconds answer_bound,
                           std::chrono::milliseconds hung_page_bound,
                           std::chrono::milliseconds document_bound)
    : events_(events),
      answer_bound_(answer_bound),
      hung_page_bound_(hung_page_bound),
      runtime_(answer_bound),
      documents_(std::make_unique<WebView2DocumentPrinter>(
          [this] { return environment_; }, std::string(kServerCertificatePem), document_bound,
          std::make_unique<print::WinSpooler>(), &events)) {}

WebView2Host::~WebView2Host() {
  shut_down();
  if (window_class_ != 0) UnregisterClassW(kWindowClassName, GetModuleHandleW(nullptr));
  if (icon_ != nullptr) DestroyIcon(icon_);
}

void WebView2Host::shut_down() {
  for (auto& [label, window] : windows_) {
    window->release();
    if (window->hwnd != nullptr) {
      SetWindowLongPtrW(window->hwnd, GWLP_USERDATA, 0);
      DestroyWindow(window->hwnd);
    }
  }
  windows_.clear();
  documents_->shut_down();
  // Answers still on their way are dropped: nothing touches the web view from here on.
  if (mailbox_) mailbox_->close();
  environment_.reset();
}

std::expected<int, shell::HostFailure> WebView2Host::run_with(PageSupply pages, CallSink calls,
                                                              shell::InstanceGuard& guard,
                                                              shell::UrlLauncher& launcher,
                                                              shell::SetupStep setup) {
  using shell::HostFailure;
  // The web view's objects live in this thread's single-threaded apartment.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(com)) {
    return std::unexpected(HostFailure{
        HostFailure::Stage::kBuild, "COM could not be set up (HRESULT " + hresult_text(com) + ")"});
  }
  // Every object of the runtime goes before the apartment does, however run ends.
  struct ComScope {
    WebView2Host& host;
    ~ComScope() {
      host.shut_down();
      CoUninitialize();
    }
  } com_scope{*this};

  auto role = guard.acquire(current_start(),
                            [this](const shell::HandOver&) { bring_back(kHandOverWindowLabel); });
  if (!role) return std::unexpected(HostFailure{HostFailure::Stage::kBuild, role.error()});
  if (*role == shell::InstanceGuard::Role::kHandedOver) return 0;

  launcher_ = &launcher;
  pages_ = std::move(pages);
  calls_ = std::move(calls);
  local_pages_ = std::make_unique<LocalPages>(pages_.serve_local_page);
  auto mailbox = Mailbox::open();
  if (!mailbox) return std::unexpected(HostFailure{HostFailure::Stage::kBuild, mailbox.error()});
  mailbox_ = std::move(*mailbox);
  documents_->open(mailbox_);
  if (pages_.window_icon) icon_ = icon_from_rgba(*pages_.window_icon);

  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(window_class);
  window_class.lpfnWndProc = &WebView2Host::window_procedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  window_class.hIcon = icon_;
  window_class.hIconSm = icon_;
  window_class.lpszClassName = kWindowClassName;
  window_class_ = RegisterClassExW(&window_class);
  if (window_class_ == 0) {
    return std::unexpected(HostFailure{
        HostFailure::Stage::kBuild,
        "the window class failed (Windows error " + std::to_string(GetLastError()) + ")"});
  }

  // The loop is ready: the setup step creates the window.
  if (auto done = setup(*this); !done) {
    return std::unexpected(HostFailure{HostFailure::Stage::kSetup, done.error()});
  }

  // Ends when the last window is closed.
  MSG message;
  int status = 0;
  for (;;) {
    const BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got == 0) {
      status = static_cast<int>(message.wParam);
      break;
    }
    if (got < 0) break;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return status;
}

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

Result<void> WebView2Host::create_window(const shell::WindowSettings& settings) {
  if (!mailbox_) return fail("the shell is not running");
  if (windows_.contains(settings.label)) {
    return fail("a window labelled '" + settings.label + "' exists already");
  }
  // Before any window exists: without a runtime nothing is shown.
  if (auto ready = ensure_environment(); !ready) return ready;

  auto record = std::make_unique<Window>(*this, settings.label);
  record->inner_width = settings.inner_width;
  record->inner_height = settings.inner_height;
  record->min_inner_width = settings.min_inner_width;
  record->min_inner_height = settings.min_inner_height;
  record->first_address = local_page_url(settings.first_page);
  const std::wstring title = to_wide(settings.title);
  // Hidden until its web view exists; the title is set once and never follows the page.
  const SIZE initial = outer_size(settings.inner_width, settings.inner_height, GetDpiForSystem());
  HWND hwnd = CreateWindowExW(kWindowExStyle, kWindowClassName, title.c_str(), kWindowStyle,
                              CW_USEDEFAULT, CW_USEDEFAULT, initial.cx, initial.cy, nullptr,
                              nullptr, GetModuleHandleW(nullptr), record.get());
  if (hwnd == nullptr) {
    return fail("the window could not be created (Windows error " + std::to_string(GetLastError()) +
                ")");
  }
  record->hwnd = hwnd;
  // The restored size at the monitor the system placed the window on.
  const SIZE restored =
      outer_size(settings.inner_width, settings.inner_height, GetDpiForWindow(hwnd));
  SetWindowPos(hwnd, nullptr, 0, 0, restored.cx, restored.cy,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  if (icon_ != nullptr) {
    SendMessageW(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_));
    SendMessageW(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon_));
  }

  Window& window = *record;
  windows_.emplace(settings.label, std::move(record));
  window.making_web_view = true;
  auto attached = attach_web_view(window, window.first_address);
  window.making_web_view = false;
  if (!attached) {
    window.release();
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    DestroyWindow(hwnd);
    windows_.erase(settings.label);
    return attached;
  }
  // Closed while it started: it goes without ever being shown.
  if (window.close_asked) {
    DestroyWindow(hwnd);  // `window` is gone from here on
    return {};
  }
  ShowWindow(hwnd, settings.maximized ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL);
  UpdateWindow(hwnd);
  window.shown = true;
  window.fit_web_view();
  return {};
}

Result<void> WebView2Host::attach_web_view(Window& window, const std::string& address) {
  Creation<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, ICoreWebView2Controller>
      created(IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler);
  const HRESULT started =
      environment_->CreateCoreWebView2Controller(window.hwnd, created.handler());
  if (FAILED(started)) {
    return fail("the web view could not be created (HRESULT " + hresult_text(started) + ")");
  }
  switch (created.wait(answer_bound_)) {
    case Waited::kAnswered:
      break;
    case Waited::kQuit:
      return fail("the program was asked to end while the web view was created");
    case Waited::kTimedOut:
      return fail("the WebView2 controller did not answer within " + bound_text(answer_bound_));
  }
  if (FAILED(created.outcome())) {
    return fail("the web view could not be created (HRESULT " + hresult_text(created.outcome()) +
                ")");
  }
  window.environment = environment_;
  window.controller = created.take();
  if (FAILED(window.controller->get_CoreWebView2(window.web_view.put())) || !window.web_view) {
    return fail("the web view could not be created (no CoreWebView2)");
  }

  // Every setting at the runtime's default but the developer tools.
  auto tools = DeveloperTools::attach(window.web_view, build::kDeveloperTools);
  if (!tools) return std::unexpected(tools.error());
  window.developer_tools = std::move(*tools);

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
    if (FAILED(asked)) {
      return fail("the page scripts could not be added to the web view (HRESULT " +
                  hresult_text(asked) + ")");
    }
    switch (pump_until([&added] { return added->first; }, answer_bound_)) {
      case Waited::kAnswered:
        break;
      case Waited::kQuit:
        return fail("the program was asked to end while the page scripts were added");
      case Waited::kTimedOut:
        return fail("the page scripts' registration did not answer within " +
                    bound_text(answer_bound_));
    }
    if (FAILED(added->second)) {
      return fail("the page scripts could not be added to the web view (HRESULT " +
                  hresult_text(added->second) + ")");
    }
  }

  // Local pages and page calls: every request for the local host is answered here and never
  // reaches the network. The plain filter sees only the top document and its same-origin frames;
  // a runtime that can filter by source sees other frames', service workers' and shared workers'
  // requests too. Filters count from the first navigation on: they come before it.
  const std::wstring filter(kLocalRequestFilter);
  HRESULT filtered = E_NOINTERFACE;
  if (auto by_source = window.web_view.query<ICoreWebView2_22>(IID_ICoreWebView2_22)) {
    filtered = by_source->AddWebResourceRequestedFilterWithRequestSourceKinds(
        filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL,
        COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_ALL);
  } else {
    filtered = window.web_view->AddWebResourceRequestedFilter(
        filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  }
  if (FAILED(filtered)) {
    return fail("the local pages could not be served (HRESULT " + hresult_text(filtered) + ")");
  }
  // Page recovery hears the page events and passes them on: it comes first.
  window.trust = std::make_unique<ServerTrust>(window.web_view, std::string(kServerCertificatePem));
  if (FAILED(window.trust->subscribed())) {
    return fail("the server's certificate could not be checked (HRESULT " +
                hresult_text(window.trust->subscribed()) + ")");
  }
  window.recovery = std::make_unique<PageRecovery>(
      window.web_view, window.hwnd, window.failures, events_,
      PageRecovery::Options{.certificate_verdicts = window.trust->gives_verdicts(),
                            .hung_page_bound = hung_page_bound_,
                            .printing = [dialogs = window.print_dialogs] { return *dialogs > 0; }});
  if (const auto& subscribed = window.recovery->subscribed(); !subscribed.ok()) {
    return fail(std::string("the web view's ") + subscribed.event +
                " event could not be subscribed to (HRESULT " + hresult_text(subscribed.result) +
                ")");
  }
  window.calls =
      std::make_unique<CallChannel>(pages_.invoke_key, calls_, window.label, window,
                                    window.environment, window.web_view, mailbox_, events_);
  if (FAILED(window.calls->subscribed())) {
    return fail("the page calls' message channel could not be subscribed to (HRESULT " +
                hresult_text(window.calls->subscribed()) + ")");
  }
  window.recovery->on_new_document([calls = window.calls.get()] { calls->new_document(); });
  // A print dialog holds its page: a new document means none is open, whatever became of the
  // answer to an earlier one.
  window.recovery->on_new_document([dialogs = window.print_dialogs] { *dialogs = 0; });
  window.recovery->on_browser_gone([calls = window.calls.get()] { calls->browser_gone(); });
  window.recovery->on_address_shown(
      [calls = window.calls.get()](const std::string& address) { calls->address_shown(address); });
  auto on_resource = make_handler<ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
                                  ICoreWebView2WebResourceRequestedEventArgs*>(
      IID_ICoreWebView2WebResourceRequestedEventHandler,
      [this, &window](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
        // Refused first: a request that no answer reaches (none could be made, no deferral)
        // keeps the refusal and never goes on to the network.
        const bool refused = put_refusal(window.environment.get(), args);
        ComRef<ICoreWebView2WebResourceRequest> request;
        if (FAILED(args->get_Request(request.put())) || !request) return S_OK;
        // Not even a refusal: what goes out carries no call key and no arguments.
        if (!refused) withhold_call(request.get());
        CoTaskText uri;
        CoTaskText method;
        request->get_Uri(uri.put());
        request->get_Method(method.put());
        const std::string address = uri.utf8();
        if (is_call_path(address)) {
          if (window.calls) window.calls->answer(args, request.get(), address, method.utf8());
        } else {
          local_pages_->answer(window.environment.get(), args, address, method.utf8());
        }
        return S_OK;
      });
  // Without the handler the filter would send the local host's requests to the network.
  const HRESULT handled =
      window.resources.attach(window.web_view, &ICoreWebView2::add_WebResourceRequested,
                              &ICoreWebView2::remove_WebResourceRequested, on_resource);
  if (FAILED(handled)) {
    return fail("the local pages could not be served (HRESULT " + hresult_text(handled) + ")");
  }

  window.navigation =
      std::make_unique<NavigationGuard>(window.web_view, *launcher_, mailbox_, events_);
  if (const auto& subscribed = window.navigation->subscribed(); !subscribed.ok()) {
    return fail(std::string("the web view's ") + subscribed.event +
                " event could not be subscribed to (HRESULT " + hresult_text(subscribed.result) +
                ")");
  }
  window.downloads = std::make_unique<DownloadGuard>(
      window.web_view, [recovery = window.recovery.get()](const std::string& uri) {
        recovery->download_offered(uri);
      });
  if (FAILED(window.downloads->subscribed())) {
    return fail("the web view's downloads could not be watched (HRESULT " +
                hresult_text(window.downloads->subscribed()) + ")");
  }
  window.trust->on_verdict(
      [recovery = window.recovery.get()](const std::string& uri, bool trusted) {
        recovery->certificate_verdict(uri, trusted);
      });

  window.fit_web_view();
  const HRESULT navigated = window.web_view->Navigate(to_wide(address).c_str());
  if (FAILED(navigated)) {
    return fail("the first page could not be opened (HRESULT " + hresult_text(navigated) + ")");
  }
  return {};
}

void WebView2Host::remake_web_view(Window& window, const std::string& address, bool browser_gone) {
  // The browser process took the environment with it; other windows of it make theirs in the
  // new one. A hung page's web view goes alone, and its renderer with it.
  if (browser_gone && environment_.get() == window.environment.get()) environment_.reset();
  window.release();
  window.making_web_view = true;
  Result<void> made = ensure_environment();
  if (made) made = attach_web_view(window, address.empty() ? window.first_address : address);
  window.making_web_view = false;
  if (made) {
    window.fit_web_view();
  } else {
    window.release();
    events_.error("page", "the window's web view could not be started again: " + made.error());
  }
  if (window.close_asked) DestroyWindow(window.hwnd);  // `window` is gone from here on
}

void WebView2Host::bring_back(std::string_view label) {
  const auto found = windows_.find(label);
  // No window yet, or one still waiting for its web view: nothing to bring back.
  if (found == windows_.end() || !found->second->shown) return;
  HWND hwnd = found->second->hwnd;
  // Restore, show, focus; each may fail, and the next is asked all the same.
  if (IsIconic(hwnd)) ShowWindow(hwnd, SW_RESTORE);
  ShowWindow(hwnd, SW_SHOW);
  SetForegroundWindow(hwnd);
}

void WebView2Host::window_destroyed(Window& window) {
  window.release();
  SetWindowLongPtrW(window.hwnd, GWLP_USERDATA, 0);
  windows_.erase(window.label);  // `window` is gone from here on
  if (windows_.empty()) PostQuitMessage(0);
}

LRESULT CALLBACK WebView2Host::window_procedure(HWND hwnd, UINT message, WPARAM wparam,
                                                LPARAM lparam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }
  auto* window = reinterpret_cast<Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (window == nullptr) return DefWindowProcW(hwnd, message, wparam, lparam);

  switch (message) {
    case WM_GETMINMAXINFO: {
      // The smallest client area, in logical pixels at the window's monitor. There is no
      // largest: the restored size holds even where it exceeds the screen the system sized the
      // default limit by.
      auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
      const UINT dpi = GetDpiForWindow(hwnd);
      const SIZE smallest = outer_size(window->min_inner_width, window->min_inner_height, dpi);
      const SIZE restored = outer_size(window->inner_width, window->inner_height, dpi);
      limits->ptMinTrackSize = POINT{smallest.cx, smallest.cy};
      limits->ptMaxTrackSize.x = std::max(limits->ptMaxTrackSize.x, restored.cx);
      limits->ptMaxTrackSize.y = std::max(limits->ptMaxTrackSize.y, restored.cy);
      return 0;
    }
    case WM_DPICHANGED: {
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(hwnd, nullptr, suggested->left, suggested->top,
                   suggested->right - suggested->left, suggested->bottom - suggested->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_SIZE:
      window->fit_web_view();
      break;
    case WM_MOVE:
      if (window->controller) window->controller->NotifyParentWindowPositionChanged();
      break;
    case WM_SETFOCUS:
      if (window->controller) {
        window->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
      }
      break;
    case WM_TIMER:
      if (wparam == PageRecovery::kCertificateTimerId && window->recovery) {
        window->recovery->on_certificate_timer();
        return 0;
      }
      if (wparam == PageRecovery::kDownloadTimerId && window->recovery) {
        window->recovery->on_download_timer();
        return 0;
      }
      if (wparam == PageRecovery::kTimerId && window->recovery) {
        if (auto remake = window->recovery->on_timer()) {
          window->host.remake_web_view(*window, remake->address, remake->browser_gone);
        }
        return 0;
      }
      break;
    case WM_CLOSE:
      if (window->making_web_view) {
        window->close_asked = true;
        return 0;
      }
      break;
    case WM_DESTROY:
      window->host.window_destroyed(*window);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

}  // namespace tamsel::windows
