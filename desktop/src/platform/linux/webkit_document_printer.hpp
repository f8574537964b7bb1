// Prints server documents without a dialog: each loads in a web view of its own that is never
// shown, in the window's network session (cookies, sign-in, the trusted certificate), and is
// printed with WebKitPrintOperation to the named CUPS queue; a PDF is fetched in that session
// and handed to the spooler as a PDF. One job at a time, in order.
//
// The view is a print job, not a page: its script dialogs are answered as dismissed, its
// print dialog, new windows, downloads and navigations of its top away from the document are
// stopped, and once the job ends, whatever its outcome, the view and its web process are gone.
#pragma once

#include <webkit/webkit.h>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include "core/log/support_log.hpp"
#include "core/main/document_printer.hpp"
#include "core/main/work_bounds.hpp"
#include "core/print/spooler.hpp"
#include "platform/linux/gobject_ptr.hpp"

namespace tamsel::linux_shell {

// The window's web context and network session; null until the shell is built.
struct DocumentEngine {
  WebKitWebContext* context = nullptr;
  WebKitNetworkSession* session = nullptr;
};
using DocumentEngineSource = std::function<DocumentEngine()>;

// Each step of a document job; the start bound and the longest job are checked in the core.
inline constexpr std::chrono::milliseconds kDocumentBound = app::kStepBound;

// True for a document job's view: the window's download saver leaves its downloads alone.
bool is_document_view(WebKitWebView* view);

class WebKitDocumentPrinter final : public shell::DocumentPrinter {
 public:
  // `engine` is asked on the window's thread as each job starts. `bound` limits loading and,
  // again, laying out and handing the job to the spooler.
  // The spooler and the log must outlive the printer.
  WebKitDocumentPrinter(DocumentEngineSource engine, print::Spooler& spooler,
                        log::SupportLog& events, std::chrono::milliseconds bound = kDocumentBound);
  ~WebKitDocumentPrinter() override;

  void print(shell::DocumentJob job, shell::DocumentDone done) override;

 private:
  struct Pending {
    shell::DocumentJob job;
    shell::DocumentDone done;
  };
  struct Active;

  // Window thread only from here on.
  void enqueue(Pending pending);
  void start_next();
  // Waits for the document's web fonts, then prints it; once per job.
  void lay_out();
  void start_printing();
  void print_now();
  // Asks the spooler, off the window thread, for this user's newest job on the active job's
  // queue; `then` runs on the window thread with it (nullopt: the spooler could not tell),
  // unless the job has ended meanwhile.
  void ask_newest_job(void (*then)(WebKitDocumentPrinter& printer,
                                   std::optional<print::JobNumber> newest));
  // The PDF arrived whole in `path`: read, counted and handed to the spooler off the window
  // thread.
  void submit_pdf(std::string path);
  void settle(Result<shell::DocumentPrinted> outcome);
  void watch_downloads(WebKitNetworkSession* session);

  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent event, char* uri,
                                 GError* error, gpointer self);
  static void on_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                    gpointer self);
  static gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer self);
  static gboolean on_print_requested(WebKitWebView* view, WebKitPrintOperation* operation,
                                     gpointer self);
  static GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer self);
  static void on_download_started(WebKitNetworkSession* session, WebKitDownload* download,
                                  gpointer self);
  static void on_print_finished(WebKitPrintOperation* operation, gpointer self);
  static void on_print_failed(WebKitPrintOperation* operation, GError* error, gpointer self);
  static gboolean on_bound(gpointer self);

  DocumentEngineSource engine_;
  print::Spooler& spooler_;
  log::SupportLog& events_;
  std::chrono::milliseconds bound_;
  GObjectPtr<WebKitNetworkSession> watched_session_;  // whose downloads are looked at
  std::deque<Pending> queue_;
  std::unique_ptr<Active> active_;
  unsigned serial_ = 0;  // of the active job, so late answers about an ended one are dropped
};

}  // namespace tamsel::linux_shell
