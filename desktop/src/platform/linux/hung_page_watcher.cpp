#include "platform/linux/hung_page_watcher.hpp"

#include <string>

namespace tamsel::linux_shell {

HungPageWatcher::HungPageWatcher(WebKitWebView* web_view, log::SupportLog& events,
                                 std::chrono::milliseconds bound)
    : web_view_(web_view), events_(events), bound_(bound) {}

HungPageWatcher::~HungPageWatcher() {
  stop_waiting();
  forget_print_dialogs();
}

void HungPageWatcher::stop_waiting() {
  if (timeout_ != 0) g_source_remove(timeout_);
  timeout_ = 0;
}

void HungPageWatcher::forget_print_dialogs() {
  for (const auto& operation : print_dialogs_) {
    g_signal_handlers_disconnect_by_data(operation.get(), this);
  }
  print_dialogs_.clear();
}

void HungPageWatcher::responsiveness_changed() {
  if (webkit_web_view_get_is_web_process_responsive(web_view_)) {
    if (timeout_ != 0) events_.info("page", "the page answers again");
    stop_waiting();
    return;
  }
  if (timeout_ != 0) return;
  events_.warning("page", "the page stopped answering");
  timeout_ = g_timeout_add(static_cast<guint>(bound_.count()), on_bound, this);
}

gboolean HungPageWatcher::on_bound(gpointer self) {
  auto& watcher = *static_cast<HungPageWatcher*>(self);
  watcher.timeout_ = 0;
  if (webkit_web_view_get_is_web_process_responsive(watcher.web_view_)) return G_SOURCE_REMOVE;
  // A page waiting on its print dialog is not hung: the wait starts again once it closes.
  if (!watcher.print_dialogs_.empty()) {
    watcher.timeout_ = g_timeout_add(static_cast<guint>(watcher.bound_.count()), on_bound, self);
    return G_SOURCE_REMOVE;
  }
  watcher.events_.error("page", "the page did not answer for " +
                                    std::to_string(watcher.bound_.count() / 1000) +
                                    " s: it is loaded again");
  // Ended by the program, the process is no crash for page recovery; the reload starts a new one
  // for the same address.
  webkit_web_view_terminate_web_process(watcher.web_view_);
  webkit_web_view_reload(watcher.web_view_);
  return G_SOURCE_REMOVE;
}

void HungPageWatcher::print_started(WebKitPrintOperation* operation) {
  print_dialogs_.push_back(retain(operation));
  g_signal_connect(operation, "finished", G_CALLBACK(on_print_finished), this);
}

void HungPageWatcher::on_print_finished(WebKitPrintOperation* operation, gpointer self) {
  auto& watcher = *static_cast<HungPageWatcher*>(self);
  g_signal_handlers_disconnect_by_data(operation, self);
  std::erase_if(watcher.print_dialogs_,
                [operation](const auto& open) { return open.get() == operation; });
}

// A new document has no print dialog open, whatever became of an earlier one's.
void HungPageWatcher::load_changed(WebKitLoadEvent event) {
  if (event == WEBKIT_LOAD_COMMITTED) forget_print_dialogs();
}

}  // namespace tamsel::linux_shell
