/*
 * Puts browser keys on a window and its web view through three GTK controllers: a bubble-phase
 * shortcut controller for zoom, reload and print, a capture-phase one for history, and a
 * capture-phase scroll controller on the web view for Ctrl+wheel. Each shortcut carries a heap
 * Binding that pairs a plain action function with this object. Every zoom change goes through
 * set_zoom, which also writes the level to the state file the constructor reads it back from. The
 * destructor disconnects the scroll handler and removes all three controllers, since their
 * callbacks hold this object.
 */
#include "platform/linux/browser_keys.hpp"

#include <cmath>
#include <utility>

#include "platform/linux/zoom_level.hpp"

namespace tamsel::linux_shell {

namespace {

// The action and its keys object travel together into the shortcut's callback.
struct Binding {
  // The actions are captureless lambdas, which convert to this pointer type; that is why each
  // takes the object as an argument.
  void (*action)(BrowserKeys&);
  BrowserKeys* keys;
};

}  // namespace

BrowserKeys::BrowserKeys(GtkWindow* window, WebKitWebView* web_view, std::string zoom_state_file,
                         std::function<void()> print)
    : web_view_(retain(web_view)),
      zoom_state_file_(std::move(zoom_state_file)),
      print_(std::move(print)),
      shortcuts_(gtk_shortcut_controller_new()),
      history_keys_(gtk_shortcut_controller_new()),
      scroll_(gtk_event_controller_scroll_new(GTK_EVENT_CONTROLLER_SCROLL_VERTICAL)),
      window_(window) {
  // Restores a kept zoom level before any key can change it; with none kept, the view's own level
  // stays.
  if (const auto kept = read_zoom(zoom_state_file_)) {
    webkit_web_view_set_zoom_level(web_view, *kept);
  }

  // Bubble phase: the web view offers each key to the page first and passes on the ones the
  // page leaves alone.
  gtk_event_controller_set_name(shortcuts_, "tamsel-browser-keys");
  // Triggers separated by | are alternatives of one shortcut, so each listed key runs the same
  // action.
  add_shortcut(shortcuts_, "<Control>plus|<Control>equal|<Control>KP_Add", [](BrowserKeys& keys) {
    keys.set_zoom(zoom_in(webkit_web_view_get_zoom_level(keys.web_view_.get())));
  });
  add_shortcut(shortcuts_, "<Control>minus|<Control>KP_Subtract", [](BrowserKeys& keys) {
    keys.set_zoom(zoom_out(webkit_web_view_get_zoom_level(keys.web_view_.get())));
  });
  add_shortcut(shortcuts_, "<Control>0|<Control>KP_0",
               [](BrowserKeys& keys) { keys.set_zoom(kDefaultZoom); });
  add_shortcut(shortcuts_, "F5|<Control>r",
               [](BrowserKeys& keys) { webkit_web_view_reload(keys.web_view_.get()); });
  add_shortcut(shortcuts_, "<Control>F5|<Control><Shift>r", [](BrowserKeys& keys) {
    webkit_web_view_reload_bypass_cache(keys.web_view_.get());
  });
  add_shortcut(shortcuts_, "<Control>p", [](BrowserKeys& keys) { keys.print_(); });
  gtk_widget_add_controller(GTK_WIDGET(window), shortcuts_);

  // The engine takes Alt+arrow for scrolling and never passes it on: history keys go first.
  gtk_event_controller_set_propagation_phase(history_keys_, GTK_PHASE_CAPTURE);
  add_shortcut(history_keys_, "<Alt>Left", [](BrowserKeys& keys) {
    if (webkit_web_view_can_go_back(keys.web_view_.get())) {
      webkit_web_view_go_back(keys.web_view_.get());
    }
  });
  add_shortcut(history_keys_, "<Alt>Right", [](BrowserKeys& keys) {
    if (webkit_web_view_can_go_forward(keys.web_view_.get())) {
      webkit_web_view_go_forward(keys.web_view_.get());
    }
  });
  gtk_widget_add_controller(GTK_WIDGET(window), history_keys_);

  // Ctrl+wheel zooms before the web view would scroll.
  gtk_event_controller_set_propagation_phase(scroll_, GTK_PHASE_CAPTURE);
  g_signal_connect(scroll_, "scroll", G_CALLBACK(on_scroll), this);
  gtk_widget_add_controller(GTK_WIDGET(web_view), scroll_);
}

BrowserKeys::~BrowserKeys() {
  g_signal_handlers_disconnect_by_data(scroll_, this);
  gtk_widget_remove_controller(GTK_WIDGET(web_view_.get()), scroll_);
  gtk_widget_remove_controller(GTK_WIDGET(window_), shortcuts_);
  gtk_widget_remove_controller(GTK_WIDGET(window_), history_keys_);
}

void BrowserKeys::add_shortcut(GtkEventController* controller, const char* triggers,
                               Action action) {
  // On the heap so it outlives this call; the destroy notify given alongside deletes it when GTK
  // drops the action.
  auto* binding = new Binding{action, this};
  GtkShortcutAction* callback = gtk_callback_action_new(
      on_shortcut, binding, [](gpointer data) { delete static_cast<Binding*>(data); });
  gtk_shortcut_controller_add_shortcut(
      GTK_SHORTCUT_CONTROLLER(controller),
      gtk_shortcut_new(gtk_shortcut_trigger_parse_string(triggers), callback));
}

gboolean BrowserKeys::on_shortcut(GtkWidget*, GVariant*, gpointer data) {
  const auto& binding = *static_cast<Binding*>(data);
  binding.action(*binding.keys);
  // TRUE marks the key as handled, so it goes no further.
  return TRUE;
}

void BrowserKeys::set_zoom(double level) {
  webkit_web_view_set_zoom_level(web_view_.get(), level);
  write_zoom(zoom_state_file_, level);
}

gboolean BrowserKeys::on_scroll(GtkEventControllerScroll* controller, double, double dy,
                                gpointer self) {
  auto& keys = *static_cast<BrowserKeys*>(self);
  const GdkModifierType state =
      gtk_event_controller_get_current_event_state(GTK_EVENT_CONTROLLER(controller));
  // Scrolling without Ctrl resets the sum and returns FALSE so the web view scrolls as usual; a
  // leftover fraction never carries into a later Ctrl+wheel gesture.
  if ((state & GDK_CONTROL_MASK) == 0) {
    keys.scroll_sum_ = 0;
    return FALSE;
  }
  keys.scroll_sum_ += dy;
  // Each whole unit of summed delta is one zoom step and the rest waits. dy of 0.4 three times
  // sums to 1.2: one zoom out, leaving 0.2. A single dy of -2.5 zooms in twice and leaves -0.5.
  while (std::abs(keys.scroll_sum_) >= 1.0) {
    const double current = webkit_web_view_get_zoom_level(keys.web_view_.get());
    // Wheel up (negative) zooms in, as in browsers.
    keys.set_zoom(keys.scroll_sum_ < 0 ? zoom_in(current) : zoom_out(current));
    keys.scroll_sum_ += keys.scroll_sum_ < 0 ? 1.0 : -1.0;
  }
  // Consumes Ctrl+wheel so the view does not also scroll.
  return TRUE;
}

}  // namespace tamsel::linux_shell
