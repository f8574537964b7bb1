// One running copy per user session on Windows. The running copy holds a named mutex in the
// session's Local\ namespace and owns a hidden window whose class name is derived from the
// application identifier; a later start finds that window and sends it its hand-over by
// WM_COPYDATA.
//
// A running copy that is still starting has shown no window yet, and may never show one (a
// runtime that does not answer, a start-up that fails). A later start does not end on a
// hand-over to it: it waits until the running copy shows a window of `shown_window_class`, or
// takes the lock and starts as the running copy itself once that copy has ended without one.
// So a second double-click ends with a window or with the program's fatal text.
#pragma once

#include <windows.h>

#include <chrono>
#include <string>
#include <string_view>

#include "core/main/instance_guard.hpp"

namespace tamsel::windows {

class WinInstanceGuard final : public shell::InstanceGuard {
 public:
  // `find_window_for`: how long a later start looks for the running copy's window (the
  // running copy may have taken the lock a moment ago and not yet created it), and how long
  // it waits for the hand-over to be taken.
  // `shown_window_class`: the class of the program's windows (empty: the hand-over alone ends a
  // later start). `wait_for_start`: how long a later start waits for a starting copy.
  explicit WinInstanceGuard(std::string_view identifier, std::wstring shown_window_class = {},
                            std::chrono::milliseconds find_window_for = std::chrono::seconds(5),
                            std::chrono::milliseconds wait_for_start = std::chrono::minutes(3));
  ~WinInstanceGuard() override;

  Result<Role> acquire(const shell::HandOver& this_start,
                       shell::HandOverCallback on_hand_over) override;

  // The names derived from the identifier, for tests that play a foreign sender.
  const std::wstring& mutex_name() const { return mutex_name_; }
  const std::wstring& window_class_name() const { return window_class_name_; }

 private:
  static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  Result<void> create_receiver();
  // The running copy's process (and its receiver), once handed over; nothing when none was
  // found.
  HANDLE hand_over(const shell::HandOver& this_start, HWND& receiver_out) const;
  // After a hand-over to `running`: true once it shows a window, false once it ended without
  // one. An error when it did neither in time.
  Result<bool> wait_for_window(HANDLE running, HWND receiver) const;
  // Whether this process shows a window of `shown_window_class_`.
  bool shows_window() const;

  std::wstring mutex_name_;
  std::wstring window_class_name_;
  std::wstring shown_window_class_;
  std::chrono::milliseconds find_window_for_;
  std::chrono::milliseconds wait_for_start_;
  HANDLE mutex_ = nullptr;
  ATOM window_class_ = 0;
  HWND receiver_ = nullptr;
  shell::HandOverCallback on_hand_over_;
};

// This process's start as a later start would hand it over: the command line split as the
// C run-time splits it (program path first) and the current directory, both as UTF-8.
shell::HandOver current_start();

}  // namespace tamsel::windows
