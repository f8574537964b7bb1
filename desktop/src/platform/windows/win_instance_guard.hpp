// One running copy per user session on Windows. The running copy holds a named mutex in the
// session's Local\ namespace and owns a hidden window whose class name is derived from the
// application identifier; a later start finds that window and sends it its hand-over by
// WM_COPYDATA.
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
  explicit WinInstanceGuard(std::string_view identifier,
                            std::chrono::milliseconds find_window_for = std::chrono::seconds(5));
  ~WinInstanceGuard() override;

  Result<Role> acquire(const shell::HandOver& this_start,
                       shell::HandOverCallback on_hand_over) override;

  // The names derived from the identifier, for tests that play a foreign sender.
  const std::wstring& mutex_name() const { return mutex_name_; }
  const std::wstring& window_class_name() const { return window_class_name_; }

 private:
  static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  Result<void> create_receiver();
  void hand_over(const shell::HandOver& this_start) const;

  std::wstring mutex_name_;
  std::wstring window_class_name_;
  std::chrono::milliseconds find_window_for_;
  HANDLE mutex_ = nullptr;
  ATOM window_class_ = 0;
  HWND receiver_ = nullptr;
  shell::HandOverCallback on_hand_over_;
};

// This process's start as a later start would hand it over: the command line split as the
// C run-time splits it (program path first) and the current directory, both as UTF-8.
shell::HandOver current_start();

}  // namespace tamsel::windows
