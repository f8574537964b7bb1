#include "platform/linux/window_thread.hpp"

namespace tamsel::linux_shell {

void run_on_window_thread(GSourceFunc function, gpointer data, GDestroyNotify notify) {
  // The loop owns the default context for as long as it runs, and only then.
  GMainContext* window_context = g_main_context_default();
  if (g_main_context_is_owner(window_context)) {
    while (function(data) != G_SOURCE_REMOVE) {
    }
    if (notify) notify(data);
    return;
  }
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, function, data, notify);
  g_source_attach(source, window_context);
  g_source_unref(source);
}

}  // namespace tamsel::linux_shell
