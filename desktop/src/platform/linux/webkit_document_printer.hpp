// Prints server documents without a dialog: each loads in a web view of its own that is never
// shown, in the window's network session (cookies, sign-in, the trusted certificate), and is
// printed with WebKitPrintOperation to the named CUPS queue. One job at a time, in order.
#pragma once

#include <webkit/webkit.h>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include "core/main/document_printer.hpp"
#include "core/main/work_bounds.hpp"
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

class WebKitDocumentPrinter final : public shell::DocumentPrinter {
 public:
  // `engine` is asked on the window's thread as each job starts. `bound` limits loading and,
  // again, laying out and handing the job to the spooler.
  explicit WebKitDocumentPrinter(DocumentEngineSource engine,
                                 std::chrono::milliseconds bound = kDocumentBound);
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
  void start_printing();
  void print_now();
  // Asks the scheduler, off the window thread, for the newest job of the active job's queue;
  // `then` runs on the window thread with it (nullopt: the scheduler could not be asked), unless
  // the job has ended meanwhile.
  void ask_newest_job(void (*then)(WebKitDocumentPrinter& printer, std::optional<int> newest));
  void settle(Result<shell::DocumentPrinted> outcome);

  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent event, char* uri,
                                 GError* error, gpointer self);
  static void on_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                    gpointer self);
  static void on_print_finished(WebKitPrintOperation* operation, gpointer self);
  static void on_print_failed(WebKitPrintOperation* operation, GError* error, gpointer self);
  static gboolean on_bound(gpointer self);

  DocumentEngineSource engine_;
  std::chrono::milliseconds bound_;
  std::deque<Pending> queue_;
  std::unique_ptr<Active> active_;
  unsigned serial_ = 0;  // of the active job, so late answers about an ended one are dropped
};

}  // namespace tamsel::linux_shell
