// Work for the window's thread from any thread: answers of page calls that a worker finishes,
// and what must not run inside the runtime's events (handing an address off).
// A hidden message-only window on the window's thread runs what is posted, in order, from its
// message loop; once the host closes the mailbox, posts are dropped and nothing touches the web
// view any more.
#pragma once

#include <windows.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "core/result.hpp"

namespace tamsel::windows {

class Mailbox {
 public:
  using Task = std::move_only_function<void()>;

  // Creates the receiving window; call on the window's thread.
  static Result<std::shared_ptr<Mailbox>> open();
  Mailbox(const Mailbox&) = delete;
  Mailbox& operator=(const Mailbox&) = delete;
  ~Mailbox();

  // Queues `task` for the window's thread and returns at once, also on the window's thread
  // itself. False, with `task` dropped, once the mailbox is closed.
  bool post(Task task);

  // On the window's thread: drops what is queued and everything posted from now on.
  void close();

 private:
  struct Key {};

 public:
  explicit Mailbox(Key) {}

 private:
  static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  void run_queued();

  std::mutex mutex_;
  HWND window_ = nullptr;  // null once closed
  std::deque<Task> queue_;
  bool woken_ = false;  // a wake-up is on its way for what is queued
};

}  // namespace tamsel::windows
