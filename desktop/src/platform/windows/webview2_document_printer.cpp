#include "platform/windows/webview2_document_printer.hpp"

#include <dwmapi.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/ipc/message_call.hpp"
#include "core/log/support_log.hpp"
#include "core/main/document_job.hpp"
#include "core/navigation/recovery_page.hpp"
#include "core/print/document_spooled.hpp"
#include "core/url/url.hpp"
#include "platform/windows/webview2_origin.hpp"
#include "platform/windows/webview2_response.hpp"
#include "platform/windows/webview2_server_trust.hpp"
#include "platform/windows/webview2_subscription.hpp"
#include "platform/windows/win_pdf_pages.hpp"
#include "platform/windows/win_spooler.hpp"

namespace tamsel::windows {

// A job waiting its turn. A job dropped unsettled (a mailbox closed under it, the printer shut
// down) is refused as it goes: every call settles.
struct WebView2DocumentPrinter::Pending {
  shell::DocumentJob job;
  shell::DocumentDone done;

  Pending(shell::DocumentJob job, shell::DocumentDone done)
      : job(std::move(job)), done(std::move(done)) {}
  Pending(Pending&& other) noexcept
      : job(std::move(other.job)), done(std::exchange(other.done, nullptr)) {}
  Pending& operator=(Pending&& other) noexcept {
    if (this != &other) {
      refuse_unsettled();
      job = std::move(other.job);
      done = std::exchange(other.done, nullptr);
    }
    return *this;
  }
  ~Pending() { refuse_unsettled(); }

  void settle(Result<shell::DocumentPrinted> outcome) {
    if (auto settling = std::exchange(done, nullptr)) settling(std::move(outcome));
  }
  void refuse_unsettled() {
    settle(fail(app::document_refusal("the window closed before it was printed")));
  }
};

// The job under way: its web view, never shown, and what it subscribed to.
struct WebView2DocumentPrinter::Active {
  explicit Active(Pending pending) : pending(std::move(pending)) {}

  Pending pending;
  unsigned serial = 0;
  bool printing = false;
  bool loaded = false;       // its document arrived; it waits for its web fonts
  bool answered = false;     // the page was answered past the bound; the print may still finish
  bool print_asked = false;  // Print was called
  bool finding_job = false;  // past the bound, the spooler is asked for the document's job
  ComRef<ICoreWebView2PrintSettings> print_settings;  // made, while the spooler is asked
  print::OwnJobsBefore jobs_before;  // this user's jobs on the printer before Print
  ComRef<ICoreWebView2Environment> environment;
  ComRef<ICoreWebView2Controller> controller;
  ComRef<ICoreWebView2> web_view;
  std::unique_ptr<ServerTrust> trust;
  Subscriptions subscriptions;
  bool watches_downloads = false;
  bool download_wait = false;  // an aborted load waits briefly for the download that aborted it
  // Every address the document's load went through (its redirects too): an answer to one of
  // them is the document's.
  std::vector<std::string> addresses;
  bool pdf = false;              // the document answered application/pdf: never printed by Print
  std::string pdf_address;       // the address that answered it
  bool fetching = false;         // the view shows the host's blank page, which fetches the PDF
  bool fetch_navigated = false;  // the blank page's navigation has started
  std::string fetch_address;     // the blank page, on the server's origin
  // Set once the job is answered: a PDF still on its way to the spooler is then taken back.
  std::shared_ptr<std::atomic<bool>> told = std::make_shared<std::atomic<bool>>(false);

  ~Active() {
    subscriptions.reset();
    trust.reset();
    web_view.reset();
    if (controller) controller->Close();
  }
};

namespace {

constexpr UINT_PTR kBoundTimer = 1;
constexpr UINT_PTR kDownloadTimer = 2;
constexpr UINT_PTR kFontsTimer = 3;
// How often a loaded document is asked whether its web fonts have arrived.
constexpr UINT kFontsPollMs = 100;
// The runtime reports a document whose answer is a file as an aborted navigation first and offers
// the download after it (runtime-behaviours.md); the window waits as long.
constexpr UINT kDownloadWaitMs = 3000;
constexpr double kMillimetresPerInch = 25.4;
// The web view is laid out at the paper's size, in pixels of 1/96 inch.
constexpr double kPixelsPerInch = 96;

// Run in every document of the web view, frames too, before the document's own scripts: a
// document's window.print() opens no print dialog (the job prints it once, by itself).
constexpr wchar_t kQuietPrintScript[] =
    L"Object.defineProperty(window, 'print', "
    L"{value: function print() {}, writable: false, configurable: false});";

// A PDF's bytes cross to the host in one message, in base64: a larger one is refused.
constexpr std::size_t kPdfLimitBytes = std::size_t{32} << 20;
// The host's own blank page on the server's origin, from which the PDF is fetched again. Its
// request is answered by the host and never reaches the server.
constexpr std::string_view kFetchPagePath = "/.tamsel-document-pdf";
constexpr std::string_view kFetchPage = "<!doctype html><meta charset=utf-8><title></title>";

bool is_pdf_type(std::string_view content_type) {
  const auto end = content_type.find(';');
  std::string type(content_type.substr(0, end));
  std::erase_if(type, [](char c) { return c == ' ' || c == '\t'; });
  for (char& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return type == "application/pdf";
}

std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\u00";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Run in the host's blank page: fetches the PDF again in the runtime's session (its cookies,
// its trust of the server, its proxy; an answer the HTTP cache holds is taken from there) and
// posts its bytes in base64 as one text message, "<marker>bytes <base64>", or why not:
// "status <n>", "too-large", "failed <text>". False when the page cannot post to the host.
std::wstring fetch_script(const std::string& marker, const std::string& address) {
  return to_wide(
      "(() => {\n"
      "  if (!window.chrome || !chrome.webview) return false;\n"
      "  const tamselPdf = " +
      json_string(marker) +
      ";\n"
      "  const limit = " +
      std::to_string(kPdfLimitBytes) +
      ";\n"
      "  const send = (text) => chrome.webview.postMessage(tamselPdf + text);\n"
      "  (async () => {\n"
      "    const answer = await fetch(" +
      json_string(address) +
      ", {credentials: 'include', cache: 'force-cache'});\n"
      "    if (!answer.ok) return send('status ' + answer.status);\n"
      "    const reader = answer.body.getReader();\n"
      "    const parts = [];\n"
      "    let size = 0;\n"
      "    for (;;) {\n"
      "      const {done, value} = await reader.read();\n"
      "      if (done) break;\n"
      "      size += value.length;\n"
      "      if (size > limit) {\n"
      "        reader.cancel();\n"
      "        return send('too-large');\n"
      "      }\n"
      "      parts.push(value);\n"
      "    }\n"
      "    let text = '';\n"
      "    for (const part of parts) {\n"
      "      for (let at = 0; at < part.length; at += 32768) {\n"
      "        text += String.fromCharCode.apply(null, part.subarray(at, at + 32768));\n"
      "      }\n"
      "    }\n"
      "    send('bytes ' + btoa(text));\n"
      "  })().catch((error) => send('failed ' + String((error && error.message) || error)));\n"
      "  return true;\n"
      "})()");
}

std::string paper_text(const shell::DocumentJob& job) {
  std::string text =
      std::to_string(job.copies) + (job.copies == 1 ? " copy, " : " copies, ") + job.paper.name;
  return text +
         (job.orientation == shell::PageOrientation::kLandscape ? ", landscape" : ", portrait");
}

int pixels(double millimetres) {
  return static_cast<int>(std::lround(millimetres / kMillimetresPerInch * kPixelsPerInch));
}

bool is_server_document(const std::string& address) {
  const auto parsed = url::Url::parse(address);
  return parsed && nav::is_server_address(*parsed, kNavigationConstants);
}

std::string printer_refusal(const std::string& printer, const std::string& reason) {
  return app::document_refusal("the printer \"" + printer + "\" did not accept the document (" +
                               reason + ")");
}

// The runtime may answer a certificate it does not accept with a failed navigation first and
// only then ask the host (see ServerTrust); a certificate the build trusts loads again.
bool is_certificate_failure(COREWEBVIEW2_WEB_ERROR_STATUS status) {
  switch (status) {
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_COMMON_NAME_IS_INCORRECT:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_EXPIRED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CLIENT_CERTIFICATE_CONTAINS_ERRORS:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_REVOKED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID:
      return true;
    default:
      return false;
  }
}

std::string network_reason(COREWEBVIEW2_WEB_ERROR_STATUS status) {
  switch (status) {
    case COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED:
      return "the server's name was not found";
    case COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_RESET:
    case COREWEBVIEW2_WEB_ERROR_STATUS_DISCONNECTED:
      return "the server could not be reached";
    case COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT:
      return "the server did not answer in time";
    case COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED:
      return "the connection was aborted";
    default:
      if (is_certificate_failure(status)) return "the server's certificate was not accepted";
      return "web error status " + std::to_string(static_cast<int>(status));
  }
}

}  // namespace

WebView2DocumentPrinter::WebView2DocumentPrinter(EnvironmentSource environment,
                                                 std::string trusted_pem,
                                                 std::chrono::milliseconds bound,
                                                 std::unique_ptr<print::Spooler> spooler,
                                                 log::SupportLog* events)
    : environment_(std::move(environment)),
      trusted_pem_(std::move(trusted_pem)),
      bound_(bound),
      spooler_(std::move(spooler)),
      events_(events) {}

void WebView2DocumentPrinter::note(std::string_view text) {
  if (events_ != nullptr) events_->info("document", text);
}

WebView2DocumentPrinter::~WebView2DocumentPrinter() {
  // shut_down ran on the window's thread; what is left settles as it goes, and a web view still
  // held (the apartment may be gone) is left to the process's end.
  if (active_) {
    active_->pending.refuse_unsettled();
    (void)active_.release();
  }
  if (parent_ != nullptr) DestroyWindow(parent_);
}

void WebView2DocumentPrinter::open(std::shared_ptr<Mailbox> mailbox) {
  std::lock_guard lock(mutex_);
  mailbox_ = std::move(mailbox);
}

void WebView2DocumentPrinter::shut_down() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    mailbox_.reset();
  }
  if (parent_ != nullptr) KillTimer(parent_, kBoundTimer);
  active_.reset();  // refuses its job, closes its web view
  queue_.clear();   // refuses each
}

void WebView2DocumentPrinter::print(shell::DocumentJob job, shell::DocumentDone done) {
  Pending pending(std::move(job), std::move(done));
  std::shared_ptr<Mailbox> mailbox;
  {
    std::lock_guard lock(mutex_);
    if (!closed_) mailbox = mailbox_;
  }
  if (!mailbox) {
    pending.settle(fail(app::document_refusal("the window is not ready to print documents")));
    return;
  }
  // A closed mailbox drops the task, and the job is refused with it.
  mailbox->post([this, pending = std::make_shared<Pending>(std::move(pending))]() mutable {
    enqueue(std::move(*pending));
  });
}

void WebView2DocumentPrinter::enqueue(Pending pending) {
  queue_.push_back(std::move(pending));
  if (!active_) start_next();
}

Result<void> WebView2DocumentPrinter::ensure_parent() {
  if (parent_ != nullptr) return {};
  // A hidden web view (IsVisible FALSE, or a message-only parent) is reported to lay out and
  // print nothing (runtime-behaviours.md): this one is shown, in a window no one sees. Cloaked
  // before it is ever shown; a window that cannot be cloaked would appear, so none is used.
  parent_ = CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, L"STATIC", L"", WS_POPUP, 0, 0, 1,
                            1, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (parent_ == nullptr) {
    return fail(app::document_refusal("the window for documents failed (Windows error " +
                                      std::to_string(GetLastError()) + ")"));
  }
  const BOOL cloak = TRUE;
  if (const HRESULT cloaked = DwmSetWindowAttribute(parent_, DWMWA_CLOAK, &cloak, sizeof cloak);
      FAILED(cloaked)) {
    DestroyWindow(parent_);
    parent_ = nullptr;
    return fail(app::document_refusal(
        "the window for documents could not be kept off the screen (HRESULT " +
        hresult_text(cloaked) + ")"));
  }
  SetWindowLongPtrW(parent_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  return {};
}

void WebView2DocumentPrinter::start_next() {
  while (!active_ && !queue_.empty()) {
    auto active = std::make_unique<Active>(std::move(queue_.front()));
    queue_.pop_front();
    active->serial = ++serial_;
    const auto environment = environment_ ? environment_() : ComRef<ICoreWebView2Environment>();
    if (!environment) {
      active->pending.settle(
          fail(app::document_refusal("the window is not ready to print documents")));
      continue;
    }
    // Asked before anything loads: a runtime that cannot print without a dialog refuses at once.
    if (!environment.query<ICoreWebView2Environment6>(IID_ICoreWebView2Environment6)) {
      active->pending.settle(fail(app::document_refusal(
          "this WebView2 runtime cannot print without a dialog; update the Microsoft Edge "
          "WebView2 Runtime")));
      continue;
    }
    if (auto parent = ensure_parent(); !parent) {
      active->pending.settle(fail(parent.error()));
      continue;
    }
    active_ = std::move(active);
    if (auto started = start(*active_, environment); !started) {
      settle(fail(started.error()));
    }
  }
}

Result<void> WebView2DocumentPrinter::start(Active& active,
                                            const ComRef<ICoreWebView2Environment>& environment) {
  active.environment = environment;
  arm_bound();
  // Shown at the paper's size (portrait side up, turned as the job asks), never activated.
  const shell::PaperSize& paper = active.pending.job.paper;
  const bool landscape = active.pending.job.orientation == shell::PageOrientation::kLandscape;
  SetWindowPos(parent_, nullptr, 0, 0, pixels(landscape ? paper.height_mm : paper.width_mm),
               pixels(landscape ? paper.width_mm : paper.height_mm),
               SWP_NOACTIVATE | SWP_NOZORDER | SWP_SHOWWINDOW);
  auto made = make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                           ICoreWebView2Controller*>(
      IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
      [this, serial = active.serial](HRESULT result, ICoreWebView2Controller* controller) {
        controller_made(serial, result, controller);
        return S_OK;
      });
  const HRESULT asked = environment->CreateCoreWebView2Controller(parent_, made.get());
  if (FAILED(asked)) {
    return fail(app::document_refusal("the document's web view could not be created (HRESULT " +
                                      hresult_text(asked) + ")"));
  }
  return {};
}

void WebView2DocumentPrinter::controller_made(unsigned serial, HRESULT result,
                                              ICoreWebView2Controller* controller) {
  if (!active_ || active_->serial != serial) {
    if (controller != nullptr) controller->Close();  // a job that ended meanwhile
    return;
  }
  Active& active = *active_;
  if (FAILED(result) || controller == nullptr) {
    settle(fail(app::document_refusal("the document's web view could not be created (HRESULT " +
                                      hresult_text(FAILED(result) ? result : E_POINTER) + ")")));
    return;
  }
  active.controller = ComRef<ICoreWebView2Controller>::retain(controller);
  RECT bounds{};
  GetClientRect(parent_, &bounds);
  active.controller->put_Bounds(bounds);
  active.controller->put_IsVisible(TRUE);
  if (FAILED(active.controller->get_CoreWebView2(active.web_view.put())) || !active.web_view) {
    settle(fail(app::document_refusal("the document's web view could not be created")));
    return;
  }
  if (!active.web_view.query<ICoreWebView2_16>(IID_ICoreWebView2_16)) {
    settle(fail(app::document_refusal(
        "this WebView2 runtime cannot print without a dialog; update the Microsoft Edge WebView2 "
        "Runtime")));
    return;
  }
  // Its own web view: none of the window's page scripts, page calls or local pages reach it;
  // only the profile is shared.
  active.trust = std::make_unique<ServerTrust>(active.web_view, trusted_pem_);
  if (auto subscribed = subscribe(active); !subscribed) {
    settle(fail(subscribed.error()));
    return;
  }
  // Script dialogs are raised to the host, which leaves them unanswered: dismissed.
  ComRef<ICoreWebView2Settings> settings;
  if (FAILED(active.web_view->get_Settings(settings.put())) || !settings ||
      FAILED(settings->put_AreDefaultScriptDialogsEnabled(FALSE))) {
    settle(fail(app::document_refusal("the document's web view kept its script dialogs")));
    return;
  }
  // The document loads once its window.print() is answered without a dialog.
  auto added = make_handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                            HRESULT, LPCWSTR>(
      IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
      [this, serial = active.serial](HRESULT result, LPCWSTR) {
        if (!active_ || active_->serial != serial) return S_OK;
        if (FAILED(result)) {
          settle(fail(
              app::document_refusal("the document's web view refused its print script (HRESULT " +
                                    hresult_text(result) + ")")));
          return S_OK;
        }
        navigate(serial);
        return S_OK;
      });
  const HRESULT adding =
      active.web_view->AddScriptToExecuteOnDocumentCreated(kQuietPrintScript, added.get());
  if (FAILED(adding)) {
    settle(fail(app::document_refusal("the document's web view refused its print script (HRESULT " +
                                      hresult_text(adding) + ")")));
  }
}

Result<void> WebView2DocumentPrinter::subscribe(Active& active) {
  Subscriptions& events = active.subscriptions;
  events.add(active.web_view, &ICoreWebView2::add_NavigationStarting,
             &ICoreWebView2::remove_NavigationStarting, "NavigationStarting",
             [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
               navigation_starting(args);
               return S_OK;
             });
  events.add(active.web_view, &ICoreWebView2::add_NavigationCompleted,
             &ICoreWebView2::remove_NavigationCompleted, "NavigationCompleted",
             [this](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) {
               navigation_completed(args);
               return S_OK;
             });
  // A PDF answer is told by the document's response; the blank page it is fetched from is the
  // host's own answer, and the fetched bytes come back as the page's message.
  events.add(active.web_view.query<ICoreWebView2_2>(IID_ICoreWebView2_2),
             &ICoreWebView2_2::add_WebResourceResponseReceived,
             &ICoreWebView2_2::remove_WebResourceResponseReceived, "WebResourceResponseReceived",
             [this](ICoreWebView2*, ICoreWebView2WebResourceResponseReceivedEventArgs* args) {
               response_received(args);
               return S_OK;
             });
  events.add(active.web_view, &ICoreWebView2::add_WebResourceRequested,
             &ICoreWebView2::remove_WebResourceRequested, "WebResourceRequested",
             [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
               fetch_page_requested(args);
               return S_OK;
             });
  events.add(active.web_view, &ICoreWebView2::add_WebMessageReceived,
             &ICoreWebView2::remove_WebMessageReceived, "WebMessageReceived",
             [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
               fetch_answered(args);
               return S_OK;
             });
  // window.open and target=_blank open nothing: handled, with no window given.
  events.add(active.web_view, &ICoreWebView2::add_NewWindowRequested,
             &ICoreWebView2::remove_NewWindowRequested, "NewWindowRequested",
             [this](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
               args->put_Handled(TRUE);
               CoTaskText uri;
               args->get_Uri(uri.put());
               note("a document asked for a new window (" + log::address_for_log(uri.utf8()) +
                    "); none was opened");
               return S_OK;
             });
  // alert, confirm and prompt: never accepted, so dismissed when the handler returns.
  events.add(active.web_view, &ICoreWebView2::add_ScriptDialogOpening,
             &ICoreWebView2::remove_ScriptDialogOpening, "ScriptDialogOpening",
             [this](ICoreWebView2*, ICoreWebView2ScriptDialogOpeningEventArgs*) {
               note("a document's script dialog was dismissed");
               return S_OK;
             });
  // A document whose answer is a file saves nothing: every download of this web view is
  // cancelled; the job is refused when the download is the document itself.
  if (auto downloading = active.web_view.query<ICoreWebView2_4>(IID_ICoreWebView2_4)) {
    events.add(downloading, &ICoreWebView2_4::add_DownloadStarting,
               &ICoreWebView2_4::remove_DownloadStarting, "DownloadStarting",
               [this](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* args) {
                 args->put_Cancel(TRUE);
                 // A PDF given as an attachment is fetched like any other PDF.
                 if (active_ && !active_->printing && !active_->loaded && !active_->pdf) {
                   settle(fail(app::document_refusal(
                       "the address gives a file to save, not a document to print")));
                 } else {
                   note("a document's download was cancelled");
                 }
                 return S_OK;
               });
    active.watches_downloads = events.result().ok();
  }
  SubscriptionResult subscribed;
  subscribed.note(active.trust->subscribed(), "ServerCertificateErrorDetected");
  subscribed.note(events.result());
  if (!subscribed.ok()) {
    return fail(app::document_refusal(std::string("the document's web view refused its ") +
                                      subscribed.event + " event (HRESULT " +
                                      hresult_text(subscribed.result) + ")"));
  }
  return {};
}

void WebView2DocumentPrinter::navigation_starting(ICoreWebView2NavigationStartingEventArgs* args) {
  if (!active_) return;
  CoTaskText uri;
  args->get_Uri(uri.put());
  if (active_->fetching) {  // only the host's blank page, once
    if (!active_->fetch_navigated && uri.utf8() == active_->fetch_address) {
      active_->fetch_navigated = true;
      return;
    }
    args->put_Cancel(TRUE);
    note("a document's move to " + log::address_for_log(uri.utf8()) + " was refused");
    return;
  }
  // Once the document is there, it stays: its scripts move the top nowhere.
  if (active_->loaded || active_->printing) {
    args->put_Cancel(TRUE);
    note("a document's move to " + log::address_for_log(uri.utf8()) + " was refused");
    return;
  }
  if (!is_server_document(uri.utf8())) {
    args->put_Cancel(TRUE);
    settle(fail(app::document_refusal("the document moved to " + log::address_for_log(uri.utf8()) +
                                      ", which is not the server's")));
    return;
  }
  active_->addresses.push_back(uri.utf8());
}

void WebView2DocumentPrinter::navigate(unsigned serial) {
  if (!active_ || active_->serial != serial) return;
  const HRESULT navigated =
      active_->web_view->Navigate(to_wide(active_->pending.job.address).c_str());
  if (FAILED(navigated)) {
    settle(fail(app::document_refusal("the document was not loaded (HRESULT " +
                                      hresult_text(navigated) + ")")));
  }
}

void WebView2DocumentPrinter::navigation_completed(
    ICoreWebView2NavigationCompletedEventArgs* args) {
  if (!active_ || active_->printing) return;
  if (active_->fetching) {
    fetch_page_loaded(args);
    return;
  }
  if (active_->loaded) return;
  // A 4xx or 5xx answer ends with IsSuccess FALSE and WebErrorStatus UNKNOWN: only the status
  // code tells it from a network failure.
  ComRef<ICoreWebView2NavigationCompletedEventArgs> kept =
      ComRef<ICoreWebView2NavigationCompletedEventArgs>::retain(args);
  if (auto with_status = kept.query<ICoreWebView2NavigationCompletedEventArgs2>(
          IID_ICoreWebView2NavigationCompletedEventArgs2)) {
    int status = 0;
    if (SUCCEEDED(with_status->get_HttpStatusCode(&status)) && status >= 400) {
      settle(fail(app::document_refusal("the document was not loaded (HTTP status " +
                                        std::to_string(status) + ")")));
      return;
    }
  }
  // A PDF shows in the runtime's viewer (or, as an attachment, ends the load as a download):
  // either way its bytes are fetched again, and the viewer is never printed.
  if (active_->pdf) {
    start_fetch();
    return;
  }
  BOOL success = FALSE;
  args->get_IsSuccess(&success);
  if (!success) {
    COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
    args->get_WebErrorStatus(&status);
    // The trusted certificate's verdict follows and loads the document again; the bound ends a
    // wait for a load that never comes.
    if (is_certificate_failure(status) && active_->trust && active_->trust->gives_verdicts()) {
      return;
    }
    if (status == COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED && active_->watches_downloads &&
        !active_->download_wait) {
      active_->download_wait = true;
      SetTimer(parent_, kDownloadTimer, kDownloadWaitMs, &on_bound);
      return;
    }
    // A navigation cancelled here has settled already.
    settle(fail(app::document_refusal(
        "the document was not loaded (network: " + network_reason(status) + ")")));
    return;
  }
  active_->loaded = true;
  ask_fonts();
}

void WebView2DocumentPrinter::response_received(
    ICoreWebView2WebResourceResponseReceivedEventArgs* args) {
  // The reference orders this event with none of the navigation's: an answer heard after the
  // load completed still turns the job to the PDF's way, up to the moment Print is called.
  if (!active_ || active_->printing || active_->fetching || active_->pdf) return;
  ComRef<ICoreWebView2WebResourceRequest> request;
  ComRef<ICoreWebView2WebResourceResponseView> response;
  CoTaskText uri;
  if (FAILED(args->get_Request(request.put())) || !request || FAILED(request->get_Uri(uri.put())) ||
      FAILED(args->get_Response(response.put())) || !response) {
    return;
  }
  const std::string address = uri.utf8();
  if (std::find(active_->addresses.begin(), active_->addresses.end(), address) ==
      active_->addresses.end()) {
    return;  // a resource of the document, not the document
  }
  int status = 0;
  ComRef<ICoreWebView2HttpResponseHeaders> headers;
  CoTaskText type;
  if (FAILED(response->get_StatusCode(&status)) || status < 200 || status >= 300 ||
      FAILED(response->get_Headers(headers.put())) || !headers ||
      FAILED(headers->GetHeader(L"Content-Type", type.put())) || type.get() == nullptr) {
    return;  // a redirect, an error page, no type: their own events tell
  }
  if (!is_pdf_type(type.utf8())) return;
  active_->pdf = true;
  active_->pdf_address = address;
}

void WebView2DocumentPrinter::start_fetch() {
  Active& active = *active_;
  active.fetching = true;
  const auto parsed = url::Url::parse(active.pdf_address);
  if (!parsed) {
    settle(
        fail(app::document_refusal("the document was not loaded (its address could not be read)")));
    return;
  }
  active.fetch_address = parsed->origin() + std::string(kFetchPagePath);
  const std::wstring page = to_wide(active.fetch_address);
  HRESULT asked = active.web_view->AddWebResourceRequestedFilter(
      page.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT);
  if (SUCCEEDED(asked)) asked = active.web_view->Navigate(page.c_str());
  if (FAILED(asked)) {
    settle(fail(app::document_refusal("the document could not be kept for printing (HRESULT " +
                                      hresult_text(asked) + ")")));
  }
}

void WebView2DocumentPrinter::fetch_page_requested(
    ICoreWebView2WebResourceRequestedEventArgs* args) {
  if (!active_ || !active_->fetching) return;
  ComRef<ICoreWebView2WebResourceRequest> request;
  CoTaskText uri;
  if (FAILED(args->get_Request(request.put())) || !request || FAILED(request->get_Uri(uri.put())) ||
      uri.utf8() != active_->fetch_address) {
    return;
  }
  const auto response = make_response(
      active_->environment.get(), 200, L"OK",
      "Content-Type: text/html; charset=utf-8\r\nCache-Control: no-store", kFetchPage);
  if (!response || FAILED(args->put_Response(response.get()))) {
    settle(fail(app::document_refusal(
        "the document could not be kept for printing (the blank page was not made)")));
  }
}

void WebView2DocumentPrinter::fetch_page_loaded(ICoreWebView2NavigationCompletedEventArgs* args) {
  BOOL success = FALSE;
  args->get_IsSuccess(&success);
  if (!active_->fetch_navigated || !success) {
    COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
    args->get_WebErrorStatus(&status);
    settle(fail(app::document_refusal(
        "the document could not be kept for printing (its blank page did not load: " +
        network_reason(status) + ")")));
    return;
  }
  const std::string marker = "tamsel-pdf " + std::to_string(active_->serial) + " ";
  auto answered = make_handler<ICoreWebView2ExecuteScriptCompletedHandler, HRESULT, LPCWSTR>(
      IID_ICoreWebView2ExecuteScriptCompletedHandler,
      [this, serial = active_->serial](HRESULT result, LPCWSTR json) {
        if (!active_ || active_->serial != serial || active_->printing) return S_OK;
        if (FAILED(result) || json == nullptr || std::wstring_view(json) != L"true") {
          settle(fail(app::document_refusal(
              "the document could not be kept for printing (the web view gives its pages no "
              "window.chrome.webview)")));
        }
        return S_OK;
      });
  const HRESULT asked = active_->web_view->ExecuteScript(
      fetch_script(marker, active_->pdf_address).c_str(), answered.get());
  if (FAILED(asked)) {
    settle(fail(app::document_refusal("the document could not be kept for printing (HRESULT " +
                                      hresult_text(asked) + ")")));
  }
}

void WebView2DocumentPrinter::fetch_answered(ICoreWebView2WebMessageReceivedEventArgs* args) {
  if (!active_ || !active_->fetching || active_->printing) return;
  CoTaskText source;
  CoTaskText message;
  // Only the host's blank page posts here; a message of any other document is not heard.
  if (FAILED(args->get_Source(source.put())) || source.utf8() != active_->fetch_address ||
      FAILED(args->TryGetWebMessageAsString(message.put())) || message.get() == nullptr) {
    return;
  }
  const std::wstring_view text(message.get());
  const std::wstring marker = to_wide("tamsel-pdf " + std::to_string(active_->serial) + " ");
  if (!text.starts_with(marker)) return;
  const std::wstring_view answer = text.substr(marker.size());
  if (answer.starts_with(L"status ")) {
    settle(fail(app::document_refusal("the document was not loaded (HTTP status " +
                                      from_wide(answer.substr(7)) + ")")));
    return;
  }
  if (answer == L"too-large") {
    settle(fail(app::document_refusal("the document is larger than " +
                                      std::to_string(kPdfLimitBytes >> 20) + " MiB")));
    return;
  }
  if (!answer.starts_with(L"bytes ")) {
    const std::wstring_view reason =
        answer.starts_with(L"failed ") ? answer.substr(7) : std::wstring_view(L"no reason given");
    settle(fail(
        app::document_refusal("the document was not loaded (network: " + from_wide(reason) + ")")));
    return;
  }
  // Base64 is ASCII: a wider unit makes the text undecodable.
  const std::wstring_view encoded = answer.substr(6);
  std::string ascii;
  ascii.reserve(encoded.size());
  for (const wchar_t unit : encoded) ascii += unit < 0x80 ? static_cast<char>(unit) : '!';
  auto bytes = ipc::decode_base64(ascii);
  if (!bytes || bytes->size() > kPdfLimitBytes) {
    settle(fail(app::document_refusal(
        "the document could not be kept for printing (its bytes arrived damaged)")));
    return;
  }
  submit_pdf(std::move(*bytes));
}

namespace {

// One PDF on its way to the spooler, on a pool thread: reading it and rendering it may take
// seconds, and the window's thread never waits for them.
struct PdfSubmission {
  std::shared_ptr<print::Spooler> spooler;
  std::string printer;
  std::string bytes;
  print::DocumentSubmission document;
  std::function<void(Result<shell::DocumentPrinted>)> done;  // posts the outcome to the window
};

// A question for the spooler, on a pool thread: a print server that is slow to answer never
// holds the window's thread. Its answer goes back through the mailbox.
struct SpoolerQuestion {
  std::shared_ptr<print::Spooler> spooler;
  std::shared_ptr<Mailbox> mailbox;
  std::move_only_function<Mailbox::Task(print::Spooler&)> ask;
};

void CALLBACK ask_on_pool(PTP_CALLBACK_INSTANCE /*instance*/, void* context) {
  std::unique_ptr<SpoolerQuestion> question(static_cast<SpoolerQuestion*>(context));
  question->mailbox->post(question->ask(*question->spooler));
}

void CALLBACK submit_on_pool(PTP_CALLBACK_INSTANCE /*instance*/, void* context) {
  std::unique_ptr<PdfSubmission> job(static_cast<PdfSubmission*>(context));
  job->document.data =
      std::span(reinterpret_cast<const std::uint8_t*>(job->bytes.data()), job->bytes.size());
  const auto pages = print::pdf_page_count(job->document.data);
  if (!pages) {
    job->done(fail(app::document_refusal("the document is not a PDF that can be read (" +
                                         pages.error() + ")")));
    return;
  }
  const auto submitted = job->spooler->submit_document(job->printer, job->document);
  if (!submitted) {
    job->done(
        fail(printer_refusal(job->printer, std::string(job->spooler->error_word()) + " error " +
                                               std::to_string(submitted.error()))));
    return;
  }
  job->done(shell::DocumentPrinted{*pages, *submitted});
}

}  // namespace

void WebView2DocumentPrinter::submit_pdf(std::string bytes) {
  Active& active = *active_;
  active.printing = true;
  arm_bound();  // a fresh bound for handing the PDF over
  const shell::DocumentJob& job = active.pending.job;
  std::shared_ptr<Mailbox> mailbox;
  {
    std::lock_guard lock(mutex_);
    mailbox = mailbox_;
  }
  if (!spooler_ || !mailbox) {
    settle(fail(app::document_refusal("the window is not ready to print documents")));
    return;
  }
  auto submission = std::make_unique<PdfSubmission>();
  submission->spooler = spooler_;
  submission->printer = job.printer;
  submission->document.document_name = "Tamsel document";
  submission->document.mime_type = "application/pdf";
  submission->document.copies = job.copies;
  submission->document.media = job.media;
  if (job.media.empty()) {
    submission->document.width_mm = job.paper.width_mm;
    submission->document.height_mm = job.paper.height_mm;
  }
  submission->document.landscape = job.orientation == shell::PageOrientation::kLandscape;
  submission->document.wanted = [told = active.told] { return !told->load(); };
  submission->done = [this, serial = active.serial,
                      mailbox](Result<shell::DocumentPrinted> outcome) {
    mailbox->post([this, serial, outcome = std::move(outcome)]() mutable {
      pdf_submitted(serial, std::move(outcome));
    });
  };
  note("a PDF of " + std::to_string(bytes.size()) + " bytes for the printer \"" + job.printer +
       "\" (" + paper_text(job) + ")");
  submission->bytes = std::move(bytes);
  if (!TrySubmitThreadpoolCallback(&submit_on_pool, submission.get(), nullptr)) {
    settle(fail(printer_refusal(job.printer, "Windows error " + std::to_string(GetLastError()))));
    return;
  }
  (void)submission.release();  // the pool's now
}

void WebView2DocumentPrinter::pdf_submitted(unsigned serial,
                                            Result<shell::DocumentPrinted> outcome) {
  // A job past its bound was answered already; what the spooler took is left to it.
  if (!active_ || active_->serial != serial) return;
  settle(std::move(outcome));
}

bool WebView2DocumentPrinter::ask_spooler(
    std::move_only_function<Mailbox::Task(print::Spooler&)> ask) {
  std::shared_ptr<Mailbox> mailbox;
  {
    std::lock_guard lock(mutex_);
    mailbox = mailbox_;
  }
  if (!spooler_ || !mailbox) return false;
  auto question = std::make_unique<SpoolerQuestion>(spooler_, std::move(mailbox), std::move(ask));
  if (!TrySubmitThreadpoolCallback(&ask_on_pool, question.get(), nullptr)) return false;
  (void)question.release();  // the pool's now
  return true;
}

void WebView2DocumentPrinter::ask_fonts() {
  // Web fonts may still be on their way when the load ends; the document is laid out with them.
  // A script cannot be awaited here, so their status is asked until it is no longer "loading".
  auto answered = make_handler<ICoreWebView2ExecuteScriptCompletedHandler, HRESULT, LPCWSTR>(
      IID_ICoreWebView2ExecuteScriptCompletedHandler,
      [this, serial = active_->serial](HRESULT result, LPCWSTR json) {
        if (!active_ || active_->serial != serial || active_->printing || active_->fetching) {
          return S_OK;
        }
        if (SUCCEEDED(result) && json != nullptr && std::wstring_view(json) == L"\"loading\"") {
          SetTimer(parent_, kFontsTimer, kFontsPollMs, &on_bound);
        } else {
          print_now();
        }
        return S_OK;
      });
  if (FAILED(active_->web_view->ExecuteScript(L"document.fonts.status", answered.get()))) {
    print_now();
  }
}

void WebView2DocumentPrinter::print_now() {
  Active& active = *active_;
  if (active.pdf) {  // its answer was heard after the load completed
    start_fetch();
    return;
  }
  active.printing = true;
  arm_bound();  // a fresh bound for laying out and handing the job over
  const shell::DocumentJob& job = active.pending.job;
  auto printing = active.web_view.query<ICoreWebView2_16>(IID_ICoreWebView2_16);
  auto factory = active.environment.query<ICoreWebView2Environment6>(IID_ICoreWebView2Environment6);
  ComRef<ICoreWebView2PrintSettings> settings;
  if (!printing || !factory || FAILED(factory->CreatePrintSettings(settings.put())) || !settings) {
    settle(fail(app::document_refusal(
        "this WebView2 runtime cannot print without a dialog; update the Microsoft Edge WebView2 "
        "Runtime")));
    return;
  }
  auto named = settings.query<ICoreWebView2PrintSettings2>(IID_ICoreWebView2PrintSettings2);
  if (!named) {
    settle(fail(app::document_refusal(
        "this WebView2 runtime cannot print to a named printer; update the Microsoft Edge "
        "WebView2 Runtime")));
    return;
  }
  // The paper portrait side up, turned by the orientation, as on Linux; sizes in inches, which
  // the runtime takes only with the custom media size (the printer's default paper otherwise).
  HRESULT put = named->put_PrinterName(to_wide(job.printer).c_str());
  if (SUCCEEDED(put)) put = named->put_MediaSize(COREWEBVIEW2_PRINT_MEDIA_SIZE_CUSTOM);
  if (SUCCEEDED(put)) put = named->put_Copies(job.copies);
  if (SUCCEEDED(put)) put = settings->put_PageWidth(job.paper.width_mm / kMillimetresPerInch);
  if (SUCCEEDED(put)) put = settings->put_PageHeight(job.paper.height_mm / kMillimetresPerInch);
  if (SUCCEEDED(put)) {
    put = settings->put_Orientation(job.orientation == shell::PageOrientation::kLandscape
                                        ? COREWEBVIEW2_PRINT_ORIENTATION_LANDSCAPE
                                        : COREWEBVIEW2_PRINT_ORIENTATION_PORTRAIT);
  }
  if (SUCCEEDED(put) && job.margins) {
    put = settings->put_MarginTop(job.margins->top_mm / kMillimetresPerInch);
    if (SUCCEEDED(put))
      put = settings->put_MarginRight(job.margins->right_mm / kMillimetresPerInch);
    if (SUCCEEDED(put)) {
      put = settings->put_MarginBottom(job.margins->bottom_mm / kMillimetresPerInch);
    }
    if (SUCCEEDED(put)) put = settings->put_MarginLeft(job.margins->left_mm / kMillimetresPerInch);
  }
  if (SUCCEEDED(put)) put = settings->put_ShouldPrintHeaderAndFooter(FALSE);
  // WebKit prints backgrounds by default; so does the document here.
  if (SUCCEEDED(put)) put = settings->put_ShouldPrintBackgrounds(TRUE);
  if (FAILED(put)) {
    settle(fail(printer_refusal(job.printer,
                                "the print settings were refused, HRESULT " + hresult_text(put))));
    return;
  }
  // This user's jobs on the printer now: a new one there later is the document's.
  // The runtime's objects stay on this thread: the pool only asks the spooler.
  active.print_settings = std::move(settings);
  const bool asked = ask_spooler([this, serial = active.serial,
                                  printer = job.printer](print::Spooler& spooler) -> Mailbox::Task {
    return [this, serial, before = print::own_jobs_before(spooler, printer)]() mutable {
      if (!active_ || active_->serial != serial) return;
      active_->jobs_before = std::move(before);
      print_with_settings();
    };
  });
  if (!asked) print_with_settings();
}

void WebView2DocumentPrinter::print_with_settings() {
  Active& active = *active_;
  active.print_asked = true;
  const ComRef<ICoreWebView2PrintSettings> settings = std::move(active.print_settings);
  auto printing = active.web_view.query<ICoreWebView2_16>(IID_ICoreWebView2_16);
  if (!printing) {  // asked for before the spooler was; a web view that no longer answers
    settle(fail(printer_refusal(active.pending.job.printer, "the web view could not print")));
    return;
  }
  auto completed =
      make_handler<ICoreWebView2PrintCompletedHandler, HRESULT, COREWEBVIEW2_PRINT_STATUS>(
          IID_ICoreWebView2PrintCompletedHandler,
          [this, serial = active.serial](HRESULT result, COREWEBVIEW2_PRINT_STATUS status) {
            print_completed(serial, result, status);
            return S_OK;
          });
  const HRESULT asked = printing->Print(settings.get(), completed.get());
  if (FAILED(asked)) {
    settle(fail(printer_refusal(active.pending.job.printer, "HRESULT " + hresult_text(asked))));
  }
}

void WebView2DocumentPrinter::print_completed(unsigned serial, HRESULT result,
                                              COREWEBVIEW2_PRINT_STATUS status) {
  if (!active_ || active_->serial != serial) return;
  const std::string printer = active_->pending.job.printer;
  if (SUCCEEDED(result) && status == COREWEBVIEW2_PRINT_STATUS_SUCCEEDED) {
    settle(shell::DocumentPrinted{});
  } else if (status == COREWEBVIEW2_PRINT_STATUS_PRINTER_UNAVAILABLE) {
    settle(fail(printer_refusal(printer, "the printer is not available")));
  } else if (result == E_INVALIDARG) {
    settle(fail(printer_refusal(printer, "the printer does not take these print settings")));
  } else {
    settle(fail(printer_refusal(
        printer, "the print failed, HRESULT " + hresult_text(FAILED(result) ? result : E_FAIL))));
  }
}

void WebView2DocumentPrinter::settle(Result<shell::DocumentPrinted> outcome) {
  if (!active_) return;
  KillTimer(parent_, kBoundTimer);
  KillTimer(parent_, kDownloadTimer);
  KillTimer(parent_, kFontsTimer);
  // The web view goes once the runtime's event that settled it has returned, then the next job
  // starts.
  auto ended = std::shared_ptr<Active>(std::move(active_));
  if (!ended->printing && ended->web_view) ended->web_view->Stop();
  ended->told->store(true);
  ended->pending.settle(std::move(outcome));
  std::shared_ptr<Mailbox> mailbox;
  {
    std::lock_guard lock(mutex_);
    mailbox = mailbox_;
  }
  if (!mailbox || !mailbox->post([this, ended]() mutable {
        ended.reset();
        if (queue_.empty() && parent_ != nullptr) ShowWindow(parent_, SW_HIDE);
        start_next();
      })) {
    // No later turn: the queue is being shut down.
    ended.reset();
  }
}

void WebView2DocumentPrinter::arm_bound() {
  SetTimer(parent_, kBoundTimer, static_cast<UINT>(bound_.count()), &on_bound);
}

void CALLBACK WebView2DocumentPrinter::on_bound(HWND window, UINT /*message*/, UINT_PTR timer,
                                                DWORD /*time*/) {
  KillTimer(window, timer);
  auto* printer =
      reinterpret_cast<WebView2DocumentPrinter*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (printer == nullptr || !printer->active_) return;
  if (timer == kFontsTimer) {
    if (!printer->active_->printing && !printer->active_->fetching) printer->ask_fonts();
    return;
  }
  if (timer == kDownloadTimer) {  // no download followed the aborted load
    printer->settle(fail(app::document_refusal(
        "the document was not loaded (network: " +
        network_reason(COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED) + ")")));
    return;
  }
  if (printer->active_->printing && printer->active_->pdf) {
    printer->settle(fail(app::document_refusal(
        "the document was not handed to the printer within " + bound_text(printer->bound_))));
    return;
  }
  if (printer->active_->printing) {
    printer->print_past_bound();
    return;
  }
  printer->settle(fail(app::document_refusal("the document did not finish loading within " +
                                             bound_text(printer->bound_))));
}

void WebView2DocumentPrinter::print_past_bound() {
  Active& active = *active_;
  if (active.answered) {
    // Its print never finished: the web view goes now.
    settle(fail(app::document_refusal("the document's print did not finish")));
    return;
  }
  if (!active.print_asked) {  // the spooler kept the question before Print waiting
    settle(fail(app::document_refusal(
        "the document was not laid out and handed to the printer within " + bound_text(bound_))));
    return;
  }
  if (active.finding_job) {  // nor did the spooler say in another bound
    answer_past_bound(print::DocumentSpooled::kUnknown);
    return;
  }
  // Print answers when it has finished printing: the job may be in the spooler already. The
  // page's answer is what the spooler says, never a plain "not printed" that would invite a
  // second copy.
  active.finding_job = true;
  arm_bound();
  const bool asked =
      ask_spooler([this, serial = active.serial, printer = active.pending.job.printer,
                   before = active.jobs_before](print::Spooler& spooler) -> Mailbox::Task {
        return [this, serial, found = print::find_document_job(spooler, printer, before)] {
          if (!active_ || active_->serial != serial || !active_->finding_job) return;
          answer_past_bound(found);
        };
      });
  if (!asked) answer_past_bound(print::DocumentSpooled::kUnknown);
}

void WebView2DocumentPrinter::answer_past_bound(print::DocumentSpooled found) {
  Active& active = *active_;
  KillTimer(parent_, kBoundTimer);
  active.finding_job = false;
  active.answered = true;
  const std::string printer = active.pending.job.printer;
  const bool has_job =
      found == print::DocumentSpooled::kQueued || found == print::DocumentSpooled::kPrinted;
  note("the print was not confirmed within " + bound_text(bound_) + "; the spooler " +
       (has_job                                       ? "has its job"
        : found == print::DocumentSpooled::kCancelled ? "took its job off"
                                                      : "shows no job of it (it may still print)"));
  switch (found) {
    case print::DocumentSpooled::kQueued:
    case print::DocumentSpooled::kPrinted:
      active.pending.settle(shell::DocumentPrinted{});
      break;
    case print::DocumentSpooled::kCancelled:
      active.pending.settle(
          fail(printer_refusal(printer, "its job was taken off the queue before it printed")));
      break;
    case print::DocumentSpooled::kNotSeen:
    case print::DocumentSpooled::kUnknown:
      active.pending.settle(fail(app::document_refusal(
          "the document may have printed: check the printer \"" + printer +
          "\" before printing it again (the printer did not confirm it within " +
          bound_text(bound_) + ")")));
      break;
  }
  // The print goes on for one more bound before its web view goes.
  arm_bound();
}

}  // namespace tamsel::windows
