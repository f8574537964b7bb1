// Work handed to the window's thread runs there while its loop runs, and never on the thread
// that handed it over, in particular not once the loop has ended.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "platform/linux/window_thread.hpp"

namespace tamsel::linux_shell {
namespace {

struct Work {
  std::thread::id ran_on;
  int runs = 0;
  bool notified = false;
};

gboolean run_once(gpointer data) {
  auto& work = *static_cast<Work*>(data);
  work.ran_on = std::this_thread::get_id();
  ++work.runs;
  return G_SOURCE_REMOVE;
}

void notify(gpointer data) { static_cast<Work*>(data)->notified = true; }

// Runs the default context's loop on this thread while `during` runs on another.
void run_loop_while(const std::function<void()>& during) {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  std::jthread other([&] {
    during();
    // Queued behind whatever `during` handed over, and safe before the loop has started.
    g_idle_add_once([](gpointer data) { g_main_loop_quit(static_cast<GMainLoop*>(data)); }, loop);
  });
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
}

TEST(WindowThread, WorkFromAWorkerRunsOnTheLoopsThread) {
  Work work;
  run_loop_while([&] { run_on_window_thread(run_once, &work, notify); });
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_EQ(work.runs, 1);
  EXPECT_EQ(work.ran_on, std::this_thread::get_id());
  EXPECT_TRUE(work.notified);
}

TEST(WindowThread, WorkOnTheLoopsThreadRunsAtOnce) {
  Work work;
  std::pair<Work*, GMainLoop*> state{&work, g_main_loop_new(nullptr, FALSE)};
  g_idle_add_once(
      [](gpointer data) {
        auto& [work, loop] = *static_cast<std::pair<Work*, GMainLoop*>*>(data);
        run_on_window_thread(run_once, work, notify);
        EXPECT_EQ(work->runs, 1) << "before the handing over returns";
        g_main_loop_quit(loop);
      },
      &state);
  g_main_loop_run(state.second);
  g_main_loop_unref(state.second);
  EXPECT_EQ(work.ran_on, std::this_thread::get_id());
  EXPECT_TRUE(work.notified);
}

TEST(WindowThread, WorkHandedOverAfterTheLoopEndedNeverRunsOnTheWorker) {
  run_loop_while([] {});  // the window closed: its loop has ended
  Work work;
  std::jthread([&] { run_on_window_thread(run_once, &work, notify); }).join();
  EXPECT_EQ(work.runs, 0);
  EXPECT_FALSE(work.notified);
}

}  // namespace
}  // namespace tamsel::linux_shell
