#include "platform/linux/hung_page_watcher.hpp"

#include <string>

namespace tamsel::linux_shell {

namespace {

constexpr char kDataKey[] = "tamsel-hung-page-watcher";

class HungPageWatcher {
 public:
  HungPageWatcher(WebKitWebView* web_view, log::SupportLog& events, std::chrono::milliseconds bound)
      : web_view_(web_view), events_(events), bound_(bound) {
    g_signal_connect(web_view, "notify::is-web-process-responsive",
                     G_CALLBACK(on_responsive_changed), this);
    g_signal_connect(web_view, "print", G_CALLBACK(on_print), this);
    g_signal_connect(web_view, "load-changed", G_CALLBACK(on_load_changed), this);
  }
  HungPageWatcher(const HungPageWatcher&) = delete;
  HungPageWatcher& operator=(const HungPageWatcher&) = delete;
  // Runs as the web view is finalized: its signals are gone with it.
  ~HungPageWatcher() { stop_waiting(); }

  static void destroy(gpointer self) { delete static_cast<HungPageWatcher*>(self); }

 private:
  void stop_waiting() {
    if (timeout_ != 0) g_source_remove(timeout_);
    timeout_ = 0;
  }

  static void on_responsive_changed(GObject*, GParamSpec*, gpointer self) {
    auto& watcher = *static_cast<HungPageWatcher*>(self);
    if (webkit_web_view_get_is_web_process_responsive(watcher.web_view_)) {
      if (watcher.timeout_ != 0) watcher.events_.info("page", "the page answers again");
      watcher.stop_waiting();
      return;
    }
    if (watcher.timeout_ != 0) return;
    watcher.events_.warning("page", "the page stopped answering");
    watcher.timeout_ = g_timeout_add(static_cast<guint>(watcher.bound_.count()), on_bound, self);
  }

  static gboolean on_bound(gpointer self) {
    auto& watcher = *static_cast<HungPageWatcher*>(self);
    watcher.timeout_ = 0;
    if (webkit_web_view_get_is_web_process_responsive(watcher.web_view_)) return G_SOURCE_REMOVE;
    // A page waiting on its print dialog is not hung: the wait starts again once it closes.
    if (watcher.printing_ > 0) {
      watcher.timeout_ = g_timeout_add(static_cast<guint>(watcher.bound_.count()), on_bound, self);
      return G_SOURCE_REMOVE;
    }
    watcher.events_.error("page", "the page did not answer for " +
                                      std::to_string(watcher.bound_.count() / 1000) +
                                      " s: it is loaded again");
    // Ended by the program, the process is no crash for page recovery; the reload starts a new
    // one for the same address.
    webkit_web_view_terminate_web_process(watcher.web_view_);
    webkit_web_view_reload(watcher.web_view_);
    return G_SOURCE_REMOVE;
  }

  static gboolean on_print(WebKitWebView*, WebKitPrintOperation* operation, gpointer self) {
    auto& watcher = *static_cast<HungPageWatcher*>(self);
    ++watcher.printing_;
    g_signal_connect(operation, "finished", G_CALLBACK(on_print_finished), self);
    return FALSE;  // the default dialog goes on
  }

  // A new document has no print dialog open, whatever became of an earlier one's.
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    if (event == WEBKIT_LOAD_COMMITTED) static_cast<HungPageWatcher*>(self)->printing_ = 0;
  }

  static void on_print_finished(WebKitPrintOperation* operation, gpointer self) {
    auto& watcher = *static_cast<HungPageWatcher*>(self);
    if (watcher.printing_ > 0) --watcher.printing_;
    g_signal_handlers_disconnect_by_data(operation, self);
  }

  WebKitWebView* web_view_;  // owns this watcher
  log::SupportLog& events_;
  std::chrono::milliseconds bound_;
  guint timeout_ = 0;
  int printing_ = 0;
};

}  // namespace

void watch_for_hung_page(WebKitWebView* web_view, log::SupportLog& events,
                         std::chrono::milliseconds bound) {
  g_object_set_data_full(G_OBJECT(web_view), kDataKey, new HungPageWatcher(web_view, events, bound),
                         &HungPageWatcher::destroy);
}

}  // namespace tamsel::linux_shell
