/*
 * Runs the host on its thread. run_with enters a single-threaded COM apartment and asks the
 * instance guard whether this start runs the app or hands over to an earlier one. It then sets up
 * the pages, mailbox, document printer, icon and window class before the setup step creates the
 * first window and the message loop runs. shut_down destroys windows, stops the printer, closes
 * the mailbox and drops the environment. It is reached both from the COM scope's destructor and
 * from the host's destructor.
 */
#include "platform/windows/webview2_host.hpp"

#include <utility>

#include "core/main/instance_guard.hpp"
#include "core/main/url_launcher.hpp"
#include "platform/windows/webview2_window.hpp"
#include "platform/windows/win_instance_guard.hpp"
#include "platform/windows/win_spooler.hpp"
#include "tamsel/webview2_server_certificate.hpp"

namespace tamsel::windows {

namespace {

// The window that a later start brings back.
constexpr std::string_view kHandOverWindowLabel = "main";

}  // namespace

// The printer gets a getter that reads environment_ when it is called, so it sees whatever
// environment exists at that time rather than the empty one now.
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
  // The class is unregistered only after shut_down has destroyed every window of it.
  if (window_class_ != 0) UnregisterClassW(kWindowClassName, GetModuleHandleW(nullptr));
  if (icon_ != nullptr) DestroyIcon(icon_);
}

void WebView2Host::shut_down() {
  for (auto& [label, window] : windows_) {
    window->release();
    if (window->hwnd != nullptr) {
      // Clearing the user data first means the messages DestroyWindow sends find no Window pointer
      // on the HWND.
      SetWindowLongPtrW(window->hwnd, GWLP_USERDATA, 0);
      DestroyWindow(window->hwnd);
    }
  }
  windows_.clear();
  documents_->shut_down();
  // Answers still on their way are dropped: nothing touches the web view from here on.
  if (mailbox_) mailbox_->close();
  // The environment goes last, after every web view and the printer that reads it.
  environment_.reset();
}

std::expected<int, shell::HostFailure> WebView2Host::run_with(PageSupply pages, CallSink calls,
                                                              shell::InstanceGuard& guard,
                                                              shell::UrlLauncher& launcher,
                                                              shell::SetupStep setup) {
  using shell::HostFailure;
  // The web view's objects live in this thread's single-threaded apartment.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  // The apartment was not entered, so this returns before ComScope exists and CoUninitialize is
  // not called.
  if (FAILED(com)) {
    return std::unexpected(HostFailure{
        HostFailure::Stage::kBuild, "COM could not be set up (HRESULT " + hresult_text(com) + ")"});
  }
  // Every object of the runtime goes before the apartment does, however run ends.
  struct ComScope {
    WebView2Host& host;
    // Runs on every return below, the hand-over and failure paths included, so shut_down always
    // precedes CoUninitialize.
    ~ComScope() {
      host.shut_down();
      CoUninitialize();
    }
  } com_scope{*this};

  auto role = guard.acquire(current_start(),
                            [this](const shell::HandOver&) { bring_back(kHandOverWindowLabel); });
  if (!role) return std::unexpected(HostFailure{HostFailure::Stage::kBuild, role.error()});
  // Another start runs the app: this one has handed over and exits with status 0, having created
  // nothing.
  if (*role == shell::InstanceGuard::Role::kHandedOver) return 0;

  launcher_ = &launcher;
  pages_ = std::move(pages);
  calls_ = std::move(calls);
  local_pages_ = std::make_unique<LocalPages>(pages_.serve_local_page);
  auto mailbox = Mailbox::open();
  if (!mailbox) return std::unexpected(HostFailure{HostFailure::Stage::kBuild, mailbox.error()});
  mailbox_ = std::move(*mailbox);
  documents_->open(mailbox_);
  // Without a supplied icon, icon_ stays null and the class uses the system default icon.
  if (pages_.window_icon) icon_ = icon_from_rgba(*pages_.window_icon);

  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(window_class);
  window_class.lpfnWndProc = &WebView2Host::window_procedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  // COLOR_WINDOW + 1 is the Win32 form for passing a system colour as the class brush.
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
    // Zero means WM_QUIT, whose wParam carries the code given to PostQuitMessage.
    if (got == 0) {
      status = static_cast<int>(message.wParam);
      break;
    }
    // -1 is a GetMessageW error; the loop ends and run_with returns 0.
    if (got < 0) break;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return status;
}

}  // namespace tamsel::windows
