#include "platform/linux/webkit_document_printer.hpp"

#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <poppler.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <utility>

#include "core/log/support_log.hpp"
#include "core/main/document_job.hpp"
#include "core/navigation/recovery_page.hpp"
#include "core/text/concat.hpp"
#include "core/url/url.hpp"
#include "platform/linux/local_origin.hpp"
#include "platform/linux/web_extension/navigation_messages.hpp"
#include "platform/linux/window_thread.hpp"

namespace tamsel::linux_shell {

// The job under way: its web view, never put in a window, and its print operation.
struct WebKitDocumentPrinter::Active {
  Pending pending;
  GObjectPtr<WebKitWebView> view;
  GObjectPtr<WebKitPrintOperation> operation;
  GCancellable* fonts_wait = nullptr;  // owned
  guint bound_timer = 0;
  bool committed = false;  // the document's own load committed: its top stays on it
  bool printing = false;
  unsigned serial = 0;
  // Set once the job is answered: a PDF still on its way to the spooler is then taken back.
  std::shared_ptr<std::atomic<bool>> answered = std::make_shared<std::atomic<bool>>(false);
  // This user's newest job on the queue before this one was handed over, when the spooler said.
  std::optional<print::JobNumber> newest_before;
  // A PDF document: fetched as a download into a folder of its own, then handed to the spooler.
  bool pdf = false;
  GObjectPtr<WebKitDownload> download;
  bool download_failed = false;
  std::string pdf_folder;

  ~Active() {
    if (bound_timer != 0) g_source_remove(bound_timer);
    if (fonts_wait != nullptr) {
      g_cancellable_cancel(fonts_wait);
      g_object_unref(fonts_wait);
    }
    if (download) webkit_download_cancel(download.get());
    if (!pdf_folder.empty()) {
      const std::string file = pdf_file();
      g_remove(file.c_str());
      g_rmdir(pdf_folder.c_str());
    }
  }

  std::string pdf_file() const { return pdf_folder + "/document.pdf"; }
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

constexpr std::string_view kDocumentViewKey = "tamsel-document-job";

std::string printer_refusal(const std::string& printer, std::string_view why) {
  return app::document_refusal(
      text::concat("the printer \"", printer, "\" did not accept the document (", why, ")"));
}

// What a PDF document held, and what the spooler did with it. Filled on a worker thread.
struct PdfSubmission {
  std::string path;
  std::string printer;
  print::DocumentSubmission document;
  std::string error_word;
  print::Spooler* spooler = nullptr;
  Result<shell::DocumentPrinted> outcome = shell::DocumentPrinted{};
};

void submit_pdf_blocking(PdfSubmission& job) {
  gchar* contents = nullptr;
  gsize length = 0;
  GError* error = nullptr;
  if (!g_file_get_contents(job.path.c_str(), &contents, &length, &error)) {
    job.outcome = fail(app::document_refusal(
        text::concat("the document was not loaded (",
                     error != nullptr ? error->message : "no reason given", ")")));
    if (error != nullptr) g_error_free(error);
    return;
  }
  GBytes* bytes = g_bytes_new_take(contents, length);
  PopplerDocument* pdf = poppler_document_new_from_bytes(bytes, nullptr, &error);
  if (pdf == nullptr) {
    job.outcome = fail(app::document_refusal(
        text::concat("the document is not a PDF that can be read (",
                     error != nullptr ? error->message : "no reason given", ")")));
    if (error != nullptr) g_error_free(error);
    g_bytes_unref(bytes);
    return;
  }
  const int pages = poppler_document_get_n_pages(pdf);
  g_object_unref(pdf);
  job.document.data = std::span(static_cast<const std::uint8_t*>(g_bytes_get_data(bytes, nullptr)),
                                g_bytes_get_size(bytes));
  const auto submitted = job.spooler->submit_document(job.printer, job.document);
  job.document.data = {};
  g_bytes_unref(bytes);
  if (!submitted) {
    job.outcome = fail(
        printer_refusal(job.printer, text::concat(job.error_word, " error ", submitted.error())));
    return;
  }
  job.outcome = shell::DocumentPrinted{pages, *submitted};
}

// Hands `function` to the loop for later: settling never destroys a web view or an operation
// inside one of its own signals.
void later(GSourceFunc function, gpointer data) {
  g_idle_add_full(G_PRIORITY_DEFAULT, function, data, nullptr);
}

}  // namespace

bool is_document_view(WebKitWebView* view) {
  return view != nullptr && g_object_get_data(G_OBJECT(view), kDocumentViewKey.data()) != nullptr;
}

WebKitDocumentPrinter::WebKitDocumentPrinter(DocumentEngineSource engine, print::Spooler& spooler,
                                             log::SupportLog& events,
                                             std::chrono::milliseconds bound)
    : engine_(std::move(engine)), spooler_(spooler), events_(events), bound_(bound) {}

WebKitDocumentPrinter::~WebKitDocumentPrinter() {
  // The loop has ended: the calls still waiting settle, though no page is left to hear them,
  // and nothing touches GTK or WebKit any more (the job's view is left to the process's end).
  if (active_) {
    active_->pending.done(fail(app::document_refusal("the window closed before it was printed")));
    (void)active_->view.release();
    (void)active_->operation.release();
    (void)active_->download.release();
  }
  (void)watched_session_.release();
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
    g_object_set_data(G_OBJECT(view), kDocumentViewKey.data(), GINT_TO_POINTER(1));
    watch_downloads(engine.session);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), this);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_process_terminated), this);
    g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), this);
    g_signal_connect(view, "print", G_CALLBACK(on_print_requested), this);
    g_signal_connect(view, "create", G_CALLBACK(on_create), this);
    active_->bound_timer = g_timeout_add(static_cast<guint>(bound_.count()), on_bound, this);
    webkit_web_view_load_uri(view, active_->pending.job.address.c_str());
  }
}

void WebKitDocumentPrinter::settle(Result<shell::DocumentPrinted> outcome) {
  if (!active_) return;
  std::unique_ptr<Active> ended = std::move(active_);
  g_signal_handlers_disconnect_by_data(ended->view.get(), this);
  if (ended->operation) g_signal_handlers_disconnect_by_data(ended->operation.get(), this);
  if (ended->download) g_signal_handlers_disconnect_by_data(ended->download.get(), this);
  if (ended->bound_timer != 0) {
    g_source_remove(ended->bound_timer);
    ended->bound_timer = 0;
  }
  if (!ended->printing) webkit_web_view_stop_loading(ended->view.get());
  ended->answered->store(true);
  ended->pending.done(std::move(outcome));
  // The view and the operation go once their signal has returned, then the next job starts.
  // The view's web process ends with it: a document still loading or running scripts would
  // otherwise go on using the processor after the page was answered.
  struct Retiring {
    WebKitDocumentPrinter* printer;
    std::unique_ptr<Active> ended;
  };
  later(
      [](gpointer data) -> gboolean {
        std::unique_ptr<Retiring> retiring(static_cast<Retiring*>(data));
        webkit_web_view_terminate_web_process(retiring->ended->view.get());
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
    printer->events_.warning("print", "a document asked for a new window; none was opened");
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    // A mail, telephone or other program's link opens nothing from a document, and the engine
    // would take it as the top leaving: dropped before any load starts, so the document goes on
    // loading as it was.
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* target = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const char* scheme = g_uri_peek_scheme(target ? target : "");
    static constexpr const char* kLoadable[] = {"https", "http", "blob", "data", "about"};
    if (scheme == nullptr ||
        std::none_of(std::begin(kLoadable), std::end(kLoadable),
                     [&](const char* known) { return g_str_equal(scheme, known); })) {
      printer->events_.warning("print",
                               text::concat("a document's link to ", scheme ? scheme : "an address",
                                            ": was not followed"));
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;  // frames load as in a page
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  if (!webkit_response_policy_decision_is_main_frame_main_resource(response_decision)) {
    return FALSE;
  }
  if (!printer->active_) return FALSE;
  WebKitURIResponse* response = webkit_response_policy_decision_get_response(response_decision);
  const char* address = webkit_uri_response_get_uri(response);
  if (printer->active_->committed || printer->active_->pdf) {
    // The document's top tried to leave it: the document stays and is printed.
    printer->events_.warning(
        "print", text::concat("a document tried to move its top to ",
                              log::address_for_log(address ? address : ""), "; it stayed"));
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  const guint status = webkit_uri_response_get_status_code(response);
  const char* mime_type = webkit_uri_response_get_mime_type(response);
  std::optional<std::string> refusal;
  if (!is_server_document(address)) {
    refusal = text::concat("the document moved to ", log::address_for_log(address ? address : ""),
                           ", which is not the server's");
  } else if (status >= 400) {
    refusal = text::concat("the document was not loaded (HTTP status ", status, ")");
  } else if (mime_type != nullptr && g_ascii_strcasecmp(mime_type, "application/pdf") == 0) {
    // The spooler's own filters print a PDF; the engine would only show it in a viewer.
    printer->active_->pdf = true;
    webkit_policy_decision_download(decision);
    return TRUE;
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
  if (!printer->active_) return;
  auto* active = printer->active_.get();
  if (event == WEBKIT_LOAD_COMMITTED) {
    active->committed = true;
    return;
  }
  if (event == WEBKIT_LOAD_STARTED && active->committed) {
    // A navigation of the top away from the document: stopped before it commits.
    const char* address = webkit_web_view_get_uri(view);
    printer->events_.warning(
        "print", text::concat("a document tried to move its top to ",
                              log::address_for_log(address ? address : ""), "; it stayed"));
    webkit_web_view_stop_loading(view);
    // Neither its load nor its fonts may report an end now: it is printed as it stands.
    if (active->pdf) return;
    if (active->fonts_wait != nullptr) {
      g_cancellable_cancel(active->fonts_wait);
      g_clear_object(&active->fonts_wait);
    }
    printer->start_printing();
    return;
  }
  if (event == WEBKIT_LOAD_FINISHED && !active->pdf) printer->lay_out();
}

void WebKitDocumentPrinter::lay_out() {
  Active* active = active_.get();
  if (active == nullptr || active->printing || active->fonts_wait != nullptr) return;
  WebKitWebView* view = active->view.get();
  void* self = this;
  // Web fonts may still be on their way when the load ends; the page is laid out with them.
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
  // GTK reports a job the scheduler refused as finished, and names no job: this user's newest
  // job on the queue before and after tells whether it was taken, and which it is.
  ask_newest_job([](WebKitDocumentPrinter& printer, std::optional<print::JobNumber> newest) {
    printer.active_->newest_before = newest;
    printer.print_now();
  });
}

void WebKitDocumentPrinter::ask_newest_job(void (*then)(WebKitDocumentPrinter& printer,
                                                        std::optional<print::JobNumber> newest)) {
  struct Asking {
    WebKitDocumentPrinter* printer;
    unsigned serial;
    void (*then)(WebKitDocumentPrinter&, std::optional<print::JobNumber>);
    std::string queue;
    print::Spooler* spooler;
    std::optional<print::JobNumber> newest;
  };
  auto* asking =
      new Asking{this, active_->serial, then, active_->pending.job.printer, &spooler_, {}};
  GTask* task = g_task_new(
      nullptr, nullptr,
      [](GObject* /*source*/, GAsyncResult* result, gpointer /*data*/) {
        const auto* asking = static_cast<const Asking*>(g_task_get_task_data(G_TASK(result)));
        WebKitDocumentPrinter& printer = *asking->printer;
        if (!printer.active_ || printer.active_->serial != asking->serial) return;
        asking->then(printer, asking->newest);
      },
      nullptr);
  g_task_set_task_data(task, asking, [](gpointer data) { delete static_cast<Asking*>(data); });
  g_task_run_in_thread(
      task, [](GTask* task, gpointer /*source*/, gpointer data, GCancellable* /*cancellable*/) {
        auto* asking = static_cast<Asking*>(data);
        if (auto newest = asking->spooler->newest_job(asking->queue)) asking->newest = *newest;
        g_task_return_boolean(task, TRUE);
      });
  g_object_unref(task);
}

void WebKitDocumentPrinter::submit_pdf(std::string path) {
  Active& active = *active_;
  active.printing = true;
  // A fresh bound for reading the PDF and handing it over.
  if (active.bound_timer != 0) g_source_remove(active.bound_timer);
  active.bound_timer = g_timeout_add(static_cast<guint>(bound_.count()), on_bound, this);
  const shell::DocumentJob& job = active.pending.job;
  struct Submitting {
    WebKitDocumentPrinter* printer;
    unsigned serial;
    PdfSubmission submission;
  };
  auto* submitting = new Submitting{this, active.serial, {}};
  PdfSubmission& submission = submitting->submission;
  submission.path = std::move(path);
  submission.printer = job.printer;
  submission.document.document_name = "Tamsel document";
  submission.document.mime_type = "application/pdf";
  submission.document.copies = job.copies;
  submission.document.media = job.media;
  if (job.media.empty()) {
    submission.document.width_mm = job.paper.width_mm;
    submission.document.height_mm = job.paper.height_mm;
  }
  submission.document.landscape = job.orientation == shell::PageOrientation::kLandscape;
  submission.error_word = std::string(spooler_.error_word());
  submission.spooler = &spooler_;
  submission.document.wanted = [answered = active.answered] { return !answered->load(); };
  GTask* task = g_task_new(
      nullptr, nullptr,
      [](GObject* /*source*/, GAsyncResult* result, gpointer /*data*/) {
        auto* submitting = static_cast<Submitting*>(g_task_get_task_data(G_TASK(result)));
        WebKitDocumentPrinter& printer = *submitting->printer;
        // A job past its bound was answered already; what the spooler took is left to it.
        if (!printer.active_ || printer.active_->serial != submitting->serial) return;
        printer.settle(std::move(submitting->submission.outcome));
      },
      nullptr);
  g_task_set_task_data(task, submitting,
                       [](gpointer data) { delete static_cast<Submitting*>(data); });
  g_task_run_in_thread(
      task, [](GTask* task, gpointer /*source*/, gpointer data, GCancellable* /*cancellable*/) {
        submit_pdf_blocking(static_cast<Submitting*>(data)->submission);
        g_task_return_boolean(task, TRUE);
      });
  g_object_unref(task);
}

void WebKitDocumentPrinter::watch_downloads(WebKitNetworkSession* session) {
  if (watched_session_.get() == session) return;
  if (watched_session_) g_signal_handlers_disconnect_by_data(watched_session_.get(), this);
  watched_session_ = retain(session);
  g_signal_connect(session, "download-started", G_CALLBACK(on_download_started), this);
}

void WebKitDocumentPrinter::on_download_started(WebKitNetworkSession* /*session*/,
                                                WebKitDownload* download, gpointer self) {
  WebKitWebView* view = webkit_download_get_web_view(download);
  if (!is_document_view(view)) return;  // the window's: its download saver decides
  auto* printer = static_cast<WebKitDocumentPrinter*>(self);
  Active* active = printer->active_.get();
  if (active == nullptr || active->view.get() != view || !active->pdf || active->download) {
    WebKitURIRequest* request = webkit_download_get_request(download);
    const char* address = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
    printer->events_.warning(
        "print", text::concat("a document's download of ",
                              log::address_for_log(address ? address : ""), " was stopped"));
    webkit_download_cancel(download);
    return;
  }
  // The PDF itself, in a folder only this user can read.
  GError* error = nullptr;
  gchar* folder = g_dir_make_tmp("tamsel-document-XXXXXX", &error);
  if (folder == nullptr) {
    webkit_download_cancel(download);
    printer->settle(fail(app::document_refusal(
        text::concat("the document could not be kept for printing (",
                     error != nullptr ? error->message : "no reason given", ")"))));
    if (error != nullptr) g_error_free(error);
    return;
  }
  active->pdf_folder = folder;
  g_free(folder);
  active->download = retain(download);
  g_signal_connect(
      download, "decide-destination",
      G_CALLBACK(+[](WebKitDownload* download, const gchar*, gpointer self) -> gboolean {
        auto* printer = static_cast<WebKitDocumentPrinter*>(self);
        if (!printer->active_) return FALSE;
        webkit_download_set_allow_overwrite(download, TRUE);
        webkit_download_set_destination(download, printer->active_->pdf_file().c_str());
        return TRUE;
      }),
      printer);
  g_signal_connect(download, "failed",
                   G_CALLBACK(+[](WebKitDownload*, GError* error, gpointer self) {
                     auto* printer = static_cast<WebKitDocumentPrinter*>(self);
                     if (!printer->active_) return;
                     printer->active_->download_failed = true;
                     printer->settle(fail(app::document_refusal(text::concat(
                         "the document was not loaded (network: ",
                         error != nullptr ? error->message : "no reason given", ")"))));
                   }),
                   printer);
  g_signal_connect(download, "finished", G_CALLBACK(+[](WebKitDownload*, gpointer self) {
                     auto* printer = static_cast<WebKitDocumentPrinter*>(self);
                     if (!printer->active_ || printer->active_->download_failed) return;
                     g_signal_handlers_disconnect_by_data(printer->active_->download.get(),
                                                          printer);
                     (void)printer->active_->download.release();  // ended; nothing to cancel
                     printer->submit_pdf(printer->active_->pdf_file());
                   }),
                   printer);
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
                                               char* uri, GError* error, gpointer self) {
  auto* printer = static_cast<WebKitDocumentPrinter*>(self);
  if (!printer->active_) return TRUE;
  // The document's load became the PDF's download, or a navigation away from a document that
  // stays failed or was stopped: neither ends the job.
  if (printer->active_->pdf || printer->active_->committed) return TRUE;
  // A redirect off the server fails in the engine's words ("Redirection to URL with a scheme
  // that is not HTTP(S)") or as a request the web process stopped: both say where it went.
  std::string address = uri != nullptr ? uri : "";
  if (auto stopped = read_stopped_request(address)) address = stopped->address;
  if (!address.empty() && !is_server_document(address.c_str())) {
    printer->settle(fail(app::document_refusal(text::concat(
        "the document moved to ", log::address_for_log(address), ", which is not the server's"))));
    return TRUE;
  }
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

gboolean WebKitDocumentPrinter::on_script_dialog(WebKitWebView* /*view*/,
                                                 WebKitScriptDialog* dialog, gpointer self) {
  // Nobody sees a document: every dialog is answered as if dismissed (confirm and
  // beforeunload false, prompt null).
  switch (webkit_script_dialog_get_dialog_type(dialog)) {
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
      webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
      break;
    default:
      break;
  }
  static_cast<WebKitDocumentPrinter*>(self)->events_.warning(
      "print", "a document opened a script dialog; it was answered as dismissed");
  return TRUE;
}

gboolean WebKitDocumentPrinter::on_print_requested(WebKitWebView* /*view*/,
                                                   WebKitPrintOperation* /*operation*/,
                                                   gpointer self) {
  // The document is printed once, by its job: its own window.print() opens nothing.
  static_cast<WebKitDocumentPrinter*>(self)->events_.warning(
      "print", "a document called window.print(); nothing was opened");
  return TRUE;
}

GtkWidget* WebKitDocumentPrinter::on_create(WebKitWebView* /*view*/,
                                            WebKitNavigationAction* /*action*/, gpointer self) {
  static_cast<WebKitDocumentPrinter*>(self)->events_.warning(
      "print", "a document asked for a new window; none was opened");
  return nullptr;
}

void WebKitDocumentPrinter::on_print_finished(WebKitPrintOperation* /*operation*/, gpointer self) {
  auto* printer = static_cast<WebKitDocumentPrinter*>(self);
  if (!printer->active_) return;
  g_signal_handlers_disconnect_by_data(printer->active_->operation.get(), printer);
  if (!printer->active_->newest_before) {  // nothing to compare with: GTK's word stands
    printer->settle(shell::DocumentPrinted{});
    return;
  }
  printer->ask_newest_job([](WebKitDocumentPrinter& printer,
                             std::optional<print::JobNumber> newest) {
    if (newest && *newest <= *printer.active_->newest_before) {
      printer.settle(
          fail(printer_refusal(printer.active_->pending.job.printer, "the scheduler took no job")));
      return;
    }
    printer.settle(shell::DocumentPrinted{std::nullopt, newest});
  });
}

void WebKitDocumentPrinter::on_print_failed(WebKitPrintOperation* /*operation*/, GError* error,
                                            gpointer self) {
  auto* printer = static_cast<WebKitDocumentPrinter*>(self);
  if (!printer->active_) return;
  printer->settle(fail(printer_refusal(printer->active_->pending.job.printer,
                                       error != nullptr ? error->message : "no reason given")));
}

gboolean WebKitDocumentPrinter::on_bound(gpointer self) {
  auto* printer = static_cast<WebKitDocumentPrinter*>(self);
  if (!printer->active_) return G_SOURCE_REMOVE;
  printer->active_->bound_timer = 0;  // this source ends here
  const std::string bound = bound_text(printer->bound_);
  printer->settle(fail(app::document_refusal(
      printer->active_->printing
          ? text::concat(printer->active_->pdf
                             ? "the document was not handed to the printer within "
                             : "the document was not laid out and handed to the printer within ",
                         bound)
          : text::concat("the document did not finish loading within ", bound))));
  return G_SOURCE_REMOVE;
}

}  // namespace tamsel::linux_shell
