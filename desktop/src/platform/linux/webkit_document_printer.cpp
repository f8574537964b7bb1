#include "platform/linux/webkit_document_printer.hpp"

#include <cups/cups.h>
#include <gtk/gtk.h>

#include <algorithm>

#include "core/log/support_log.hpp"
#include "core/main/document_job.hpp"
#include "core/navigation/recovery_page.hpp"
#include "core/text/concat.hpp"
#include "core/url/url.hpp"
#include "platform/linux/local_origin.hpp"
#include "platform/linux/window_thread.hpp"

namespace tamsel::linux_shell {

// The job under way: its web view, never put in a window, and its print operation.
struct WebKitDocumentPrinter::Active {
  Pending pending;
  GObjectPtr<WebKitWebView> view;
  GObjectPtr<WebKitPrintOperation> operation;
  GCancellable* fonts_wait = nullptr;  // owned
  guint bound_timer = 0;
  bool printing = false;
  unsigned serial = 0;
  // The newest job of the queue before this one was handed over, when the scheduler said.
  std::optional<int> newest_before;

  ~Active() {
    if (bound_timer != 0) g_source_remove(bound_timer);
    if (fonts_wait != nullptr) {
      g_cancellable_cancel(fonts_wait);
      g_object_unref(fonts_wait);
    }
  }
};

namespace {

std::string bound_text(std::chrono::milliseconds bound) {
  if (bound.count() % 1000 == 0) return text::concat(bound.count() / 1000, " s");
  return text::concat(bound.count(), " ms");
}

bool is_server_document(const char* address) {
  const auto parsed = url::Url::parse(address != nullptr ? address : "");
  return parsed && nav::is_server_address(*parsed, kNavigationConstants);
}

GtkPaperSize* paper_for(const shell::PaperSize& paper) {
  if (paper.name == "A4") return gtk_paper_size_new(GTK_PAPER_NAME_A4);
  if (paper.name == "A5") return gtk_paper_size_new(GTK_PAPER_NAME_A5);
  if (paper.name == "Letter") return gtk_paper_size_new(GTK_PAPER_NAME_LETTER);
  const std::string display =
      text::concat(paper.name, " (", static_cast<int>(paper.width_mm), " mm)");
  return gtk_paper_size_new_custom(paper.name.c_str(), display.c_str(), paper.width_mm,
                                   paper.height_mm, GTK_UNIT_MM);
}

// How long the scheduler may stay silent while it is asked about the jobs of a queue.
constexpr double kSchedulerSilence = 10.0;

// The newest job id the scheduler holds for `queue`, whatever its state (0 for none); nullopt
// when it could not be asked. Blocks: runs on a thread of its own.
std::optional<int> newest_job(const std::string& queue) {
  http_t* http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                              static_cast<int>(kSchedulerSilence * 1000), nullptr);
  if (http == nullptr) return std::nullopt;
  // A scheduler that stops answering gives up the request rather than hold the thread.
  httpSetTimeout(
      http, kSchedulerSilence, [](http_t*, void*) { return 0; }, nullptr);
  cups_job_t* jobs = nullptr;
  const int count = cupsGetJobs2(http, &jobs, queue.c_str(), 0, CUPS_WHICHJOBS_ALL);
  int newest = 0;
  for (int index = 0; index < count; ++index) newest = std::max(newest, jobs[index].id);
  cupsFreeJobs(std::max(count, 0), jobs);
  httpClose(http);
  if (count < 0) return std::nullopt;
  return newest;
}

// Hands `function` to the loop for later: settling never destroys a web view or an operation
// inside one of its own signals.
void later(GSourceFunc function, gpointer data) {
  g_idle_add_full(G_PRIORITY_DEFAULT, function, data, nullptr);
}

}  // namespace

WebKitDocumentPrinter::WebKitDocumentPrinter(DocumentEngineSource engine,
                                             std::chrono::milliseconds bound)
    : engine_(std::move(engine)), bound_(bound) {}

WebKitDocumentPrinter::~WebKitDocumentPrinter() {
  // The loop has ended: the calls still waiting settle, though no page is left to hear them,
  // and nothing touches GTK or WebKit any more (the job's view is left to the process's end).
  if (active_) {
    active_->pending.done(fail(app::document_refusal("the window closed before it was printed")));
    (void)active_->view.release();
    (void)active_->operation.release();
  }
  for (auto& pending : queue_) {
    pending.done(fail(app::document_refusal("the window closed before it was printed")));
  }
}

void WebKitDocumentPrinter::print(shell::DocumentJob job, shell::DocumentDone done) {
  struct Handed {
    WebKitDocumentPrinter* printer;
    Pending pending;
  };
  auto* handed = new Handed{this, {std::move(job), std::move(done)}};
  run_on_window_thread(
      [](gpointer data) -> gboolean {
        auto* handed = static_cast<Handed*>(data);
        handed->printer->enqueue(std::move(handed->pending));
        return G_SOURCE_REMOVE;
      },
      handed, [](gpointer data) { delete static_cast<Handed*>(data); });
}

void WebKitDocumentPrinter::enqueue(Pending pending) {
  queue_.push_back(std::move(pending));
  if (!active_) start_next();
}

void WebKitDocumentPrinter::start_next() {
  while (!active_ && !queue_.empty()) {
    Pending pending = std::move(queue_.front());
    queue_.pop_front();
    const DocumentEngine engine = engine_ ? engine_() : DocumentEngine{};
    if (engine.context == nullptr || engine.session == nullptr) {
      pending.done(fail(app::document_refusal("the window is not ready to print documents")));
      continue;
    }
    active_ = std::make_unique<Active>();
    active_->pending = std::move(pending);
    active_->serial = ++serial_;
    // Its own content manager and settings: none of the window's page scripts, policy objects,
    // downloads or recovery page reach it; only the session is shared.
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", engine.context,
                                              "network-session", engine.session, nullptr));
    active_->view = GObjectPtr<WebKitWebView>(WEBKIT_WEB_VIEW(g_object_ref_sink(view)));
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), this);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_process_terminated), this);
    active_->bound_timer = g_timeout_add(static_cast<guint>(bound_.count()), on_bound, this);
    webkit_web_view_load_uri(view, active_->pending.job.address.c_str());
  }
}

void WebKitDocumentPrinter::settle(Result<shell::DocumentPrinted> outcome) {
  if (!active_) return;
  std::unique_ptr<Active> ended = std::move(active_);
  g_signal_handlers_disconnect_by_data(ended->view.get(), this);
  if (ended->operation) g_signal_handlers_disconnect_by_data(ended->operation.get(), this);
  if (ended->bound_timer != 0) {
    g_source_remove(ended->bound_timer);
    ended->bound_timer = 0;
  }
  if (!ended->printing) webkit_web_view_stop_loading(ended->view.get());
  ended->pending.done(std::move(outcome));
  // The view and the operation go once their signal has returned, then the next job starts.
  struct Retiring {
    WebKitDocumentPrinter* printer;
    std::unique_ptr<Active> ended;
  };
  later(
      [](gpointer data) -> gboolean {
        std::unique_ptr<Retiring> retiring(static_cast<Retiring*>(data));
        retiring->ended.reset();
        retiring->printer->start_next();
        return G_SOURCE_REMOVE;
      },
      new Retiring{this, std::move(ended)});
}

gboolean WebKitDocumentPrinter::on_decide_policy(WebKitWebView* /*view*/,
                                                 WebKitPolicyDecision* decision,
                                                 WebKitPolicyDecisionType type, gpointer self) {
  auto* printer = static_cast<WebKitDocumentPrinter*>(self);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;  // frames load as in a page
  auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  if (!webkit_response_policy_decision_is_main_frame_main_resource(response_decision)) {
    return FALSE;
  }
  WebKitURIResponse* response = webkit_response_policy_decision_get_response(response_decision);
  const char* address = webkit_uri_response_get_uri(response);
  const guint status = webkit_uri_response_get_status_code(response);
  std::optional<std::string> refusal;
  if (!is_server_document(address)) {
    refusal = text::concat("the document moved to ", log::address_for_log(address ? address : ""),
                           ", which is not the server's");
  } else if (status >= 400) {
    refusal = text::concat("the document was not loaded (HTTP status ", status, ")");
  } else if (!webkit_response_policy_decision_is_mime_type_supported(response_decision)) {
    refusal = "the address gives a file to save, not a document to print";
  }
  if (!refusal) return FALSE;
  webkit_policy_decision_ignore(decision);
  printer->settle(fail(app::document_refusal(*refusal)));
  return TRUE;
}

void WebKitDocumentPrinter::on_load_changed(WebKitWebView* view, WebKitLoadEvent event,
                                            gpointer self) {
  auto* printer = static_cast<WebKitDocumentPrinter*>(self);
  if (event != WEBKIT_LOAD_FINISHED || !printer->active_ || printer->active_->printing) return;
  // Web fonts may still be on their way when the load ends; the page is laid out with them.
  auto* active = printer->active_.get();
  active->fonts_wait = g_cancellable_new();
  webkit_web_view_call_async_javascript_function(
      view, "await document.fonts.ready; return true;", -1, nullptr, nullptr, nullptr,
      active->fonts_wait,
      [](GObject* /*source*/, GAsyncResult* result, gpointer self) {
        GError* error = nullptr;
        const auto source = adopt(g_async_result_get_source_object(result));
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source.get()), result, &error);
        if (value != nullptr) g_object_unref(value);
        const bool cancelled =
            error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
        if (error != nullptr) g_error_free(error);
        if (cancelled) return;  // the job ended meanwhile; `self` may be gone with it
        static_cast<WebKitDocumentPrinter*>(self)->start_printing();
      },
      self);
}

void WebKitDocumentPrinter::start_printing() {
  if (!active_ || active_->printing) return;
  Active& active = *active_;
  active.printing = true;
  // A fresh bound for laying out and handing the job over.
  if (active.bound_timer != 0) g_source_remove(active.bound_timer);
  active.bound_timer = g_timeout_add(static_cast<guint>(bound_.count()), on_bound, this);
  // GTK reports a job the scheduler refused as finished: the queue's newest job before and
  // after tells whether it was taken.
  ask_newest_job([](WebKitDocumentPrinter& printer, std::optional<int> newest) {
    printer.active_->newest_before = newest;
    printer.print_now();
  });
}

void WebKitDocumentPrinter::ask_newest_job(void (*then)(WebKitDocumentPrinter& printer,
                                                        std::optional<int> newest)) {
  struct Asking {
    WebKitDocumentPrinter* printer;
    unsigned serial;
    void (*then)(WebKitDocumentPrinter&, std::optional<int>);
    std::string queue;
  };
  auto* asking = new Asking{this, active_->serial, then, active_->pending.job.printer};
  GTask* task = g_task_new(
      nullptr, nullptr,
      [](GObject* /*source*/, GAsyncResult* result, gpointer data) {
        const auto* asking = static_cast<const Asking*>(g_task_get_task_data(G_TASK(result)));
        (void)data;
        GError* error = nullptr;
        const gssize answer = g_task_propagate_int(G_TASK(result), &error);
        if (error != nullptr) g_error_free(error);
        WebKitDocumentPrinter& printer = *asking->printer;
        if (!printer.active_ || printer.active_->serial != asking->serial) return;
        asking->then(printer,
                     answer >= 0 ? std::optional<int>(static_cast<int>(answer)) : std::nullopt);
      },
      nullptr);
  g_task_set_task_data(task, asking, [](gpointer data) { delete static_cast<Asking*>(data); });
  g_task_run_in_thread(
      task, [](GTask* task, gpointer /*source*/, gpointer data, GCancellable* /*cancellable*/) {
        const auto newest = newest_job(static_cast<const Asking*>(data)->queue);
        g_task_return_int(task, newest ? *newest : -1);
      });
  g_object_unref(task);
}

void WebKitDocumentPrinter::print_now() {
  Active& active = *active_;
  const shell::DocumentJob& job = active.pending.job;
  const bool landscape = job.orientation == shell::PageOrientation::kLandscape;
  GtkPaperSize* paper = paper_for(job.paper);
  GtkPrintSettings* settings = gtk_print_settings_new();
  gtk_print_settings_set_printer(settings, job.printer.c_str());
  gtk_print_settings_set_n_copies(settings, job.copies);
  gtk_print_settings_set_paper_size(settings, paper);
  gtk_print_settings_set_orientation(
      settings, landscape ? GTK_PAGE_ORIENTATION_LANDSCAPE : GTK_PAGE_ORIENTATION_PORTRAIT);
  GtkPageSetup* setup = gtk_page_setup_new();
  gtk_page_setup_set_paper_size_and_default_margins(setup, paper);
  gtk_page_setup_set_orientation(
      setup, landscape ? GTK_PAGE_ORIENTATION_LANDSCAPE : GTK_PAGE_ORIENTATION_PORTRAIT);
  if (job.margins) {
    gtk_page_setup_set_top_margin(setup, job.margins->top_mm, GTK_UNIT_MM);
    gtk_page_setup_set_right_margin(setup, job.margins->right_mm, GTK_UNIT_MM);
    gtk_page_setup_set_bottom_margin(setup, job.margins->bottom_mm, GTK_UNIT_MM);
    gtk_page_setup_set_left_margin(setup, job.margins->left_mm, GTK_UNIT_MM);
  }
  active.operation = adopt(webkit_print_operation_new(active.view.get()));
  webkit_print_operation_set_print_settings(active.operation.get(), settings);
  webkit_print_operation_set_page_setup(active.operation.get(), setup);
  g_object_unref(settings);
  g_object_unref(setup);
  gtk_paper_size_free(paper);
  g_signal_connect(active.operation.get(), "finished", G_CALLBACK(on_print_finished), this);
  g_signal_connect(active.operation.get(), "failed", G_CALLBACK(on_print_failed), this);
  webkit_print_operation_print(active.operation.get());
}

gboolean WebKitDocumentPrinter::on_load_failed(WebKitWebView* /*view*/, WebKitLoadEvent /*event*/,
                                               char* /*uri*/, GError* error, gpointer self) {
  auto* printer = static_cast<WebKitDocumentPrinter*>(self);
  printer->settle(fail(app::document_refusal(
      text::concat("the document was not loaded (network: ",
                   error != nullptr ? error->message : "no reason given", ")"))));
  return TRUE;  // no error page
}

void WebKitDocumentPrinter::on_process_terminated(WebKitWebView* /*view*/,
                                                  WebKitWebProcessTerminationReason /*reason*/,
                                                  gpointer self) {
  static_cast<WebKitDocumentPrinter*>(self)->settle(
      fail(app::document_refusal("the document's page stopped before it was printed")));
}

void WebKitDocumentPrinter::on_print_finished(WebKitPrintOperation* /*operation*/, gpointer self) {
  auto* printer = static_cast<WebKitDocumentPrinter*>(self);
  if (!printer->active_) return;
  g_signal_handlers_disconnect_by_data(printer->active_->operation.get(), printer);
  if (!printer->active_->newest_before) {  // nothing to compare with: GTK's word stands
    printer->settle(shell::DocumentPrinted{});
    return;
  }
  printer->ask_newest_job([](WebKitDocumentPrinter& printer, std::optional<int> newest) {
    if (newest && *newest <= *printer.active_->newest_before) {
      printer.settle(fail(app::document_refusal(
          text::concat("the printer \"", printer.active_->pending.job.printer,
                       "\" did not accept the document (the scheduler took no job)"))));
      return;
    }
    printer.settle(shell::DocumentPrinted{});
  });
}

void WebKitDocumentPrinter::on_print_failed(WebKitPrintOperation* /*operation*/, GError* error,
                                            gpointer self) {
  auto* printer = static_cast<WebKitDocumentPrinter*>(self);
  if (!printer->active_) return;
  printer->settle(fail(app::document_refusal(text::concat(
      "the printer \"", printer->active_->pending.job.printer, "\" did not accept the document (",
      error != nullptr ? error->message : "no reason given", ")"))));
}

gboolean WebKitDocumentPrinter::on_bound(gpointer self) {
  auto* printer = static_cast<WebKitDocumentPrinter*>(self);
  if (!printer->active_) return G_SOURCE_REMOVE;
  printer->active_->bound_timer = 0;  // this source ends here
  const std::string bound = bound_text(printer->bound_);
  printer->settle(fail(app::document_refusal(
      printer->active_->printing
          ? text::concat("the document was not laid out and handed to the printer within ", bound)
          : text::concat("the document did not finish loading within ", bound))));
  return G_SOURCE_REMOVE;
}

}  // namespace tamsel::linux_shell
