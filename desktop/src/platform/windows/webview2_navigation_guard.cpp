/*
 * Joins the navigation policy, page recovery and hung page watcher on one web view. The
 * constructor subscribes to six runtime events and forwards each to these parts in a fixed order.
 * Listeners added through on_new_document, on_browser_gone and on_address_shown hear of new
 * documents, a lost browser process and changes of the shown address. The shared alive_ flag lets
 * tell stop once a listener has destroyed the guard.
 */
#include "platform/windows/webview2_navigation_guard.hpp"

#include <utility>

namespace tamsel::windows {

NavigationGuard::NavigationGuard(ComRef<ICoreWebView2> web_view, HWND window,
                                 PageFailures& failures, shell::UrlLauncher& launcher,
                                 std::shared_ptr<Mailbox> mailbox, log::SupportLog& events,
                                 Options options)
    : policy_(web_view, launcher, std::move(mailbox), events),
      recovery_(web_view, window, failures, events, options.certificate_verdicts),
      hung_page_(events, options.hung_page_bound, std::move(options.printing)) {
  events_.add(web_view, &ICoreWebView2::add_NavigationStarting,
              &ICoreWebView2::remove_NavigationStarting, "NavigationStarting",
              [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
                // Recovery is told of each navigation before the policy may cancel it.
                recovery_.navigation_starting(args);
                policy_.decide(args);
                return S_OK;
              });
  events_.add(web_view, &ICoreWebView2::add_NewWindowRequested,
              &ICoreWebView2::remove_NewWindowRequested, "NewWindowRequested",
              [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
                // Refusing a new window needs no guard state, so this handler captures nothing.
                TopFramePolicy::refuse_new_window(args);
                return S_OK;
              });
  events_.add(web_view, &ICoreWebView2::add_SourceChanged, &ICoreWebView2::remove_SourceChanged,
              "SourceChanged", [this](ICoreWebView2*, ICoreWebView2SourceChangedEventArgs*) {
                // Address listeners are told only when source_changed returns true.
                if (recovery_.source_changed()) tell(address_listeners_, recovery_.shown());
                return S_OK;
              });
  events_.add(web_view, &ICoreWebView2::add_ContentLoading, &ICoreWebView2::remove_ContentLoading,
              "ContentLoading", [this](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) {
                // A new document: whatever the old one was doing is over.
                hung_page_.answered();
                recovery_.new_document();
                tell(new_document_listeners_);
                return S_OK;
              });
  events_.add(web_view, &ICoreWebView2::add_NavigationCompleted,
              &ICoreWebView2::remove_NavigationCompleted, "NavigationCompleted",
              [this](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) {
                BOOL success = FALSE;
                // Only a successful completion counts as the page answering; a failed one leaves
                // the watcher's run going.
                if (SUCCEEDED(args->get_IsSuccess(&success)) && success) hung_page_.answered();
                recovery_.navigation_completed(args);
                return S_OK;
              });
  events_.add(web_view, &ICoreWebView2::add_ProcessFailed, &ICoreWebView2::remove_ProcessFailed,
              "ProcessFailed", [this](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
                process_failed(args);
                return S_OK;
              });
}

// A tell in progress holds its own copy of the flag, so it stops after the listener that destroyed
// the guard.
NavigationGuard::~NavigationGuard() { *alive_ = false; }

void NavigationGuard::on_new_document(std::function<void()> listener) {
  new_document_listeners_.push_back(std::move(listener));
}

void NavigationGuard::on_browser_gone(std::function<void()> listener) {
  browser_gone_listeners_.push_back(std::move(listener));
}

void NavigationGuard::on_address_shown(std::function<void(const std::string&)> listener) {
  address_listeners_.push_back(std::move(listener));
}

template <typename Listeners, typename... Args>
void NavigationGuard::tell(const Listeners& listeners, const Args&... args) {
  // This copy keeps the flag readable even after a listener destroys the guard and its alive_
  // member.
  const auto alive = alive_;
  for (const auto& listener : listeners) {
    listener(args...);
    if (!*alive) return;
  }
}

void NavigationGuard::process_failed(ICoreWebView2ProcessFailedEventArgs* args) {
  COREWEBVIEW2_PROCESS_FAILED_KIND kind = COREWEBVIEW2_PROCESS_FAILED_KIND_UNKNOWN_PROCESS_EXITED;
  // A failure whose kind cannot be read is ignored.
  if (FAILED(args->get_ProcessFailedKind(&kind))) return;
  if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE) {
    // A web view about to be made again has nothing left to hang.
    if (!recovery_.remaking() && hung_page_.unresponsive()) recovery_.page_hung();
    return;
  }
  // Every other kind goes to recovery first; only a lost browser process then tells the
  // browser_gone listeners.
  recovery_.process_failed(kind);
  if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
    tell(browser_gone_listeners_);
  }
}

}  // namespace tamsel::windows
