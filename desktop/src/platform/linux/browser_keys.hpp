// The keys staff use in every browser, on a window's web view: Ctrl+plus / Ctrl+minus / Ctrl+0
// and Ctrl+wheel zoom (the level is kept across runs), F5 and Ctrl+R reload (Ctrl+F5 and
// Ctrl+Shift+R without the cache), Ctrl+P prints the page, Alt+Left / Alt+Right go back and
// forward. A page that handles such a key itself (preventDefault) keeps it, as in a browser,
// except Alt+Left / Alt+Right, which the engine would take for scrolling.
#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <functional>
#include <string>

#include "platform/linux/gobject_ptr.hpp"

namespace tamsel::linux_shell {

class BrowserKeys {
 public:
  // `zoom_state_file` keeps the zoom level; `print` prints the page as the print command does.
  BrowserKeys(GtkWindow* window, WebKitWebView* web_view, std::string zoom_state_file,
              std::function<void()> print);
  BrowserKeys(const BrowserKeys&) = delete;
  BrowserKeys& operator=(const BrowserKeys&) = delete;
  ~BrowserKeys();

 private:
  using Action = void (*)(BrowserKeys&);
  void add_shortcut(GtkEventController* controller, const char* triggers, Action action);
  void set_zoom(double level);

  static gboolean on_shortcut(GtkWidget* widget, GVariant* arguments, gpointer action);
  static gboolean on_scroll(GtkEventControllerScroll* controller, double dx, double dy,
                            gpointer self);

  GObjectPtr<WebKitWebView> web_view_;
  std::string zoom_state_file_;
  std::function<void()> print_;
  GtkEventController* shortcuts_;     // owned by the window
  GtkEventController* history_keys_;  // owned by the window
  GtkEventController* scroll_;        // owned by the web view
  GtkWindow* window_;
  double scroll_sum_ = 0;  // smooth scrolling: whole steps zoom, the rest waits
};

}  // namespace tamsel::linux_shell
