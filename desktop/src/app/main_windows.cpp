// Tamsel on Windows: the WebView2 shell, the mutex instance guard, the ShellExecuteEx URL
// launcher and the winspool spooler, put together by the common start-up. A program of the
// graphical subsystem: its fatal texts go to the standard error stream, which only a caller that
// redirects it sees, and to the support log under the user's local application data. Reads no
// argument, file, registry value or environment variable of its own.
#include <windows.h>

#include <chrono>
#include <iostream>
#include <optional>

#include "core/main/startup.hpp"
#include "core/main/work_bounds.hpp"
#include "platform/windows/webview2_host.hpp"
#include "platform/windows/win_icon.hpp"
#include "platform/windows/win_instance_guard.hpp"
#include "platform/windows/win_printer_changes.hpp"
#include "platform/windows/win_spooler.hpp"
#include "platform/windows/win_url_launcher.hpp"
#include "tamsel/build_config.hpp"

// How long each of the runtime's start-up answers may take. Only the test copy of the program
// that plays a runtime which never answers is built with a shorter one.
#ifdef TAMSEL_TEST_RUNTIME_ANSWER_BOUND_MS
constexpr std::chrono::milliseconds kAnswerBound{TAMSEL_TEST_RUNTIME_ANSWER_BOUND_MS};
#else
constexpr std::chrono::milliseconds kAnswerBound = tamsel::windows::kRuntimeAnswerBound;
#endif
// How long a page may stop answering before it is opened again; shorter in the same test copy.
#ifdef TAMSEL_TEST_HUNG_PAGE_BOUND_MS
constexpr std::chrono::milliseconds kHungPageBound{TAMSEL_TEST_HUNG_PAGE_BOUND_MS};
#else
constexpr std::chrono::milliseconds kHungPageBound = tamsel::windows::kHungPageBound;
#endif

// How long a document may take to load, and again to print; shorter in the same test copy.
#ifdef TAMSEL_TEST_DOCUMENT_BOUND_MS
constexpr std::chrono::milliseconds kDocumentBound{TAMSEL_TEST_DOCUMENT_BOUND_MS};
#else
constexpr std::chrono::milliseconds kDocumentBound = tamsel::windows::kDocumentBound;
#endif

// The process is per-monitor DPI aware (v2) by its manifest: sizes are logical pixels at each
// monitor's scale, and the window is drawn sharp at every one.
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  tamsel::log::ProgramLog support_log(tamsel::build::kIdentifier, &std::cerr);
  tamsel::log::SupportLog& events = support_log.events();

  tamsel::app::StartupOptions options;
  options.support_log = &events;
  // Tasks the print system holds as the window closes are not waited for (see run_program).
  // TerminateProcess rather than ExitProcess (which _Exit calls): ExitProcess runs the DLLs'
  // detach code after ending the other threads, and a thread ended inside a spooler call may
  // hold a lock that code takes, which Microsoft documents as a deadlock.
  options.end_now = [&support_log](int status) {
    support_log.flush_until(std::chrono::steady_clock::now() + tamsel::app::kClosingLogBound);
    std::cerr.flush();
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
  };
  // The default window icon, from the executable's own icon group.
  options.sources.load_window_icon = []() -> std::optional<tamsel::config::WindowIcon> {
    auto image = tamsel::windows::load_window_icon();
    if (!image) return std::nullopt;
    return tamsel::config::WindowIcon{std::move(image->rgba), image->width, image->height};
  };

  // A later start waits for this copy's window while it starts.
  tamsel::windows::WinInstanceGuard guard(tamsel::build::kIdentifier,
                                          tamsel::windows::WebView2Host::kWindowClassName);
  tamsel::windows::WinUrlLauncher launcher;
  tamsel::windows::WebView2Host host(events, kAnswerBound, kHungPageBound, kDocumentBound);
  tamsel::print::WinSpooler spooler;
  tamsel::print::WinPrinterChanges printer_changes;
  options.printer_changes = &printer_changes;
  options.document_printer = &host.documents();
  return tamsel::app::run_program(host, guard, launcher, spooler, std::cerr, std::move(options));
}
