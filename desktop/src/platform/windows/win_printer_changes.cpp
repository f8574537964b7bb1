/*
 * Watches printers for spooler changes. start stores the callback. Each successful watch opens the
 * printer and a change notification, then starts a thread that waits on that notification together
 * with the shared stop event and calls the callback with the printer's name for each change. The
 * destructor sets the event and joins every thread.
 */
#include "platform/windows/win_printer_changes.hpp"

#include <windows.h>
#include <winspool.h>

#include "platform/windows/wide_text.hpp"

namespace tamsel::print {

// A manual-reset event that starts unset: once set it stays set, so one SetEvent wakes every
// thread.
WinPrinterChanges::WinPrinterChanges() : stop_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

WinPrinterChanges::~WinPrinterChanges() {
  if (stop_ != nullptr) SetEvent(stop_);
  for (std::thread& thread : threads_) thread.join();
  if (stop_ != nullptr) CloseHandle(stop_);
}

void WinPrinterChanges::start(std::function<void(std::string_view printer)> changed) {
  changed_ = std::move(changed);
}

bool WinPrinterChanges::watch(std::string_view printer) {
  // start must come first, and a missing stop event refuses every watch.
  if (stop_ == nullptr || !changed_) return false;
  std::wstring name = windows::to_wide(printer);
  HANDLE handle = nullptr;
  if (!OpenPrinterW(name.data(), &handle, nullptr)) return false;
  // Jobs added, set (their status), deleted or written, and the printer's own state.
  const HANDLE change = FindFirstPrinterChangeNotification(
      handle, PRINTER_CHANGE_JOB | PRINTER_CHANGE_SET_PRINTER, 0, nullptr);
  if (change == INVALID_HANDLE_VALUE || change == nullptr) {
    ClosePrinter(handle);
    return false;
  }
  const std::lock_guard lock(mutex_);
  threads_.emplace_back([this, handle, change, printer = std::string(printer)] {
    const HANDLE events[] = {stop_, change};
    // Any other result, such as the stop event or a failed wait, ends the loop, and the thread
    // closes its own notification and printer handle. changed_ runs on this thread.
    while (WaitForMultipleObjects(2, events, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
      DWORD what = 0;
      if (!FindNextPrinterChangeNotification(change, &what, nullptr, nullptr)) break;
      changed_(printer);
    }
    FindClosePrinterChangeNotification(change);
    ClosePrinter(handle);
  });
  return true;
}

}  // namespace tamsel::print
