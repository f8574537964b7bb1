// Hands work to the window's thread: the thread that runs the GTK event loop, where every GTK
// and WebKit object lives.
#pragma once

#include <glib.h>

namespace tamsel::linux_shell {

// Runs `function` (until it returns G_SOURCE_REMOVE), then `notify`, on the window's thread:
// at once when called there while the loop runs, else from the loop. Once the loop has ended,
// work handed over from another thread never runs: nothing may touch GTK or WebKit then.
// (g_main_context_invoke would run it on the calling thread as soon as the loop has let go of
// its context.)
void run_on_window_thread(GSourceFunc function, gpointer data, GDestroyNotify notify);

}  // namespace tamsel::linux_shell
