// Prints server documents without a dialog on Windows: each loads in a web view of its own, made
// in the window's environment (so its profile: cookies, sign-in), and is printed with
// ICoreWebView2_16::Print to the named printer. The runtime lays out and prints only a web view
// that is shown, so its window is a shown top-level tool window the size of the paper, cloaked
// (DWM still composes it; nothing reaches the screen, no taskbar button, never activated). One
// job at a time, in order, all of it on the window's thread. The web view is a print job: no
// new windows, script dialogs, print dialogs, downloads or navigations away.
// A document that answers application/pdf is never printed with Print (the runtime would print
// its PDF viewer, reported to come out blank): its bytes are fetched again through the runtime,
// from a blank page of the server's origin that the host answers itself, and handed to the
// spooler as a PDF off the window's thread.
#pragma once

#include <WebView2.h>
#include <windows.h>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/log/support_log.hpp"
#include "core/main/document_printer.hpp"
#include "core/main/work_bounds.hpp"
#include "core/print/document_spooled.hpp"
#include "core/print/spooler.hpp"
#include "platform/windows/webview2_com.hpp"
#include "platform/windows/webview2_mailbox.hpp"

namespace tamsel::windows {

// Each step of a document job; the start bound and the longest job are checked in the core.
inline constexpr std::chrono::milliseconds kDocumentBound = app::kStepBound;

class WebView2DocumentPrinter final : public shell::DocumentPrinter {
 public:
  // The window's current environment, asked on the window's thread as each job starts; empty
  // while there is none.
  using EnvironmentSource = std::function<ComRef<ICoreWebView2Environment>()>;

  // `trusted_pem`: the server certificate the build trusts, as the window's web views do.
  // `bound` limits loading and, again, laying out and handing the job to the spooler.
  // `spooler` finds the document's job when Print does not answer within the bound; `events`
  // (if given, outliving this) hears what a document tried that its job refused.
  WebView2DocumentPrinter(EnvironmentSource environment, std::string trusted_pem,
                          std::chrono::milliseconds bound = kDocumentBound,
                          std::unique_ptr<print::Spooler> spooler = nullptr,
                          log::SupportLog* events = nullptr);
  ~WebView2DocumentPrinter() override;

  void print(shell::DocumentJob job, shell::DocumentDone done) override;

  // On the window's thread once its mailbox exists: jobs reach that thread through it.
  void open(std::shared_ptr<Mailbox> mailbox);
  // On the window's thread before its COM apartment ends: every job not yet printed is refused
  // and the hidden web view goes.
  void shut_down();

 private:
  struct Pending;
  struct Active;

  // Window thread only from here on.
  void enqueue(Pending pending);
  void start_next();
  Result<void> start(Active& active, const ComRef<ICoreWebView2Environment>& environment);
  void controller_made(unsigned serial, HRESULT result, ICoreWebView2Controller* controller);
  Result<void> subscribe(Active& active);
  void navigation_starting(ICoreWebView2NavigationStartingEventArgs* args);
  void navigate(unsigned serial);
  void navigation_completed(ICoreWebView2NavigationCompletedEventArgs* args);
  void response_received(ICoreWebView2WebResourceResponseReceivedEventArgs* args);
  void fetch_page_requested(ICoreWebView2WebResourceRequestedEventArgs* args);
  void start_fetch();
  void fetch_page_loaded(ICoreWebView2NavigationCompletedEventArgs* args);
  void fetch_answered(ICoreWebView2WebMessageReceivedEventArgs* args);
  void submit_pdf(std::string bytes);
  void pdf_submitted(unsigned serial, Result<shell::DocumentPrinted> outcome);
  void ask_fonts();
  void print_now();
  void print_with_settings();
  void print_completed(unsigned serial, HRESULT result, COREWEBVIEW2_PRINT_STATUS status);
  void settle(Result<shell::DocumentPrinted> outcome);
  void print_past_bound();
  void answer_past_bound(print::DocumentSpooled found);
  // Runs `ask` on a pool thread and the task it returns on the window's thread; false when it
  // cannot (the mailbox is closed, the pool refused), and `ask` does not run.
  bool ask_spooler(std::move_only_function<Mailbox::Task(print::Spooler&)> ask);
  void arm_bound();
  Result<void> ensure_parent();

  // The bound's timer, the wait for a download after an aborted load, the next ask for fonts.
  static void CALLBACK on_bound(HWND window, UINT message, UINT_PTR timer, DWORD time);

  EnvironmentSource environment_;
  std::string trusted_pem_;
  std::chrono::milliseconds bound_;
  // Shared with a PDF's submission on a pool thread, which may outlive its job.
  std::shared_ptr<print::Spooler> spooler_;
  log::SupportLog* events_;
  void note(std::string_view text);
  std::mutex mutex_;                  // guards mailbox_ and closed_: print() comes from workers
  std::shared_ptr<Mailbox> mailbox_;  // null until open()
  bool closed_ = false;
  std::deque<Pending> queue_;
  std::unique_ptr<Active> active_;
  unsigned serial_ = 0;    // of the active job, so late answers about an ended one are dropped
  HWND parent_ = nullptr;  // the cloaked window of the web views, and the bound's timer
};

}  // namespace tamsel::windows
