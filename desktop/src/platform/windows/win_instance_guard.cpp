/*
 * Keeps one running copy per identifier in the user's session. acquire tries to create the named
 * mutex, and the mutex's existence, not its ownership, is the lock. When the mutex already exists,
 * acquire finds the running copy's hidden receiver and sends it this start by WM_COPYDATA. If a
 * shown window class is set, it then polls that copy until it shows a window, ends, or the wait
 * runs out. The winner keeps the mutex and creates its own receiver, whose window_procedure
 * answers shown-queries and passes decoded hand-overs to the callback.
 */
#include "platform/windows/win_instance_guard.hpp"

#include <shellapi.h>

#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/windows/hand_over_record.hpp"
#include "platform/windows/wide_text.hpp"

namespace tamsel::windows {
namespace {

// How often hand_over looks for the receiver: with the default 5 s for find_window_for, that is
// about 100 looks.
constexpr auto kFindWindowInterval = std::chrono::milliseconds(50);
// A later start asks the running copy whether it shows a window yet: answered 1 or 0.
constexpr UINT kShownQuery = WM_APP + 0x51;

std::string windows_error(std::string_view what, DWORD error) {
  return std::string(what) + " (Windows error " + std::to_string(error) + ")";
}

}  // namespace

// Both names come from the same identifier, so every copy started with it agrees on them: "app"
// gives L"Local\\app.instance" and L"app.hand-over".
WinInstanceGuard::WinInstanceGuard(std::string_view identifier, std::wstring shown_window_class,
                                   std::chrono::milliseconds find_window_for,
                                   std::chrono::milliseconds wait_for_start)
    : mutex_name_(L"Local\\" + to_wide(identifier) + L".instance"),
      window_class_name_(to_wide(identifier) + L".hand-over"),
      shown_window_class_(std::move(shown_window_class)),
      find_window_for_(find_window_for),
      wait_for_start_(wait_for_start) {}

// The window goes before its class, which cannot be unregistered while a window of it exists.
// Closing the mutex last frees the lock for the next start.
WinInstanceGuard::~WinInstanceGuard() {
  if (receiver_ != nullptr) DestroyWindow(receiver_);
  if (window_class_ != 0) {
    UnregisterClassW(window_class_name_.c_str(), GetModuleHandleW(nullptr));
  }
  if (mutex_ != nullptr) CloseHandle(mutex_);
}

Result<shell::InstanceGuard::Role> WinInstanceGuard::acquire(const shell::HandOver& this_start,
                                                             shell::HandOverCallback on_hand_over) {
  HANDLE mutex = nullptr;
  int missed_receivers = 0;
  // Each turn: the lock, or a hand-over to the copy that holds it and a wait for its window.
  // A copy that ended without one leaves the lock to this start.
  for (;;) {
    mutex = CreateMutexW(nullptr, FALSE, mutex_name_.c_str());
    // Read at once: CreateMutexW reports an existing mutex only through the last error, and still
    // returns a valid handle.
    const DWORD error = GetLastError();
    if (mutex == nullptr) return fail(windows_error("the single-instance lock failed", error));
    if (error != ERROR_ALREADY_EXISTS) break;
    // This handle must not be kept. While any process holds one, the named mutex outlives the
    // running copy, and every later turn would see it exist.
    CloseHandle(mutex);
    HWND receiver = nullptr;
    HANDLE running = hand_over(this_start, receiver);
    if (running == nullptr) {
      // No receiver: the running copy may have just ended. One more look at the lock.
      if (++missed_receivers < 2) continue;
      return Role::kHandedOver;
    }
    if (shown_window_class_.empty()) {
      CloseHandle(running);
      return Role::kHandedOver;
    }
    auto shown = wait_for_window(running, receiver);
    CloseHandle(running);
    if (!shown) return std::unexpected(shown.error());
    // A false answer means the running copy ended without a window, so the loop turns again and
    // this start may take the lock.
    if (*shown) return Role::kHandedOver;
  }
  mutex_ = mutex;
  on_hand_over_ = std::move(on_hand_over);
  // The callback is in place before the receiver exists, so the first WM_COPYDATA the receiver
  // takes finds it.
  if (auto created = create_receiver(); !created) return std::unexpected(created.error());
  return Role::kPrimary;
}

Result<void> WinInstanceGuard::create_receiver() {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(window_class);
  window_class.lpfnWndProc = &WinInstanceGuard::window_procedure;
  window_class.hInstance = instance;
  window_class.lpszClassName = window_class_name_.c_str();
  window_class_ = RegisterClassExW(&window_class);
  if (window_class_ == 0) {
    return fail(windows_error("the hand-over window class failed", GetLastError()));
  }
  // A hidden top-level window rather than a message-only one, so that FindWindowW sees it.
  receiver_ = CreateWindowExW(0, window_class_name_.c_str(), L"", WS_POPUP, 0, 0, 0, 0, nullptr,
                              nullptr, instance, this);
  // CreateWindowExW passes `this` as its creation parameter, which window_procedure stores at
  // WM_NCCREATE. On failure the class stays registered for the destructor to remove.
  if (receiver_ == nullptr) {
    return fail(windows_error("the hand-over window failed", GetLastError()));
  }
  return {};
}

LRESULT CALLBACK WinInstanceGuard::window_procedure(HWND window, UINT message, WPARAM wparam,
                                                    LPARAM lparam) {
  // WM_NCCREATE stores the guard in GWLP_USERDATA and falls through to DefWindowProcW, which lets
  // creation go on. A query that reads no guard answers 0 or FALSE.
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  } else if (message == kShownQuery) {
    auto* guard = reinterpret_cast<WinInstanceGuard*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    return guard != nullptr && guard->shows_window() ? 1 : 0;
  } else if (message == WM_COPYDATA) {
    auto* guard = reinterpret_cast<WinInstanceGuard*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
    // Anyone on the desktop can send this message: take only a well-formed record of ours.
    if (guard == nullptr || data == nullptr || data->dwData != kHandOverCopyDataTag ||
        (data->lpData == nullptr && data->cbData != 0)) {
      return FALSE;
    }
    const auto hand_over =
        decode_hand_over(std::span(static_cast<const std::uint8_t*>(data->lpData), data->cbData));
    if (!hand_over) return FALSE;
    if (guard->on_hand_over_) guard->on_hand_over_(*hand_over);
    return TRUE;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

namespace {

// The state of one EnumWindows pass: the process and class to match, and whether a window with
// both was met.
struct WindowSearch {
  DWORD process_id;
  const std::wstring* window_class;
  bool found = false;
};

constexpr auto kLookEvery = std::chrono::milliseconds(100);

// Returning TRUE moves on to the next top-level window. FALSE stops at the first visible window of
// this process whose class matches exactly, case included; class names longer than 255 units are
// cut.
BOOL CALLBACK find_shown_window(HWND window, LPARAM search_pointer) {
  auto* search = reinterpret_cast<WindowSearch*>(search_pointer);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner != search->process_id || !IsWindowVisible(window)) return TRUE;
  wchar_t name[256] = L"";
  GetClassNameW(window, name, 256);
  if (*search->window_class != name) return TRUE;
  search->found = true;
  return FALSE;
}

}  // namespace

bool WinInstanceGuard::shows_window() const {
  WindowSearch search{GetCurrentProcessId(), &shown_window_class_};
  EnumWindows(&find_shown_window, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

Result<bool> WinInstanceGuard::wait_for_window(HANDLE running, HWND receiver) const {
  const auto deadline = std::chrono::steady_clock::now() + wait_for_start_;
  for (;;) {
    // The running copy answers for its own windows; a copy busy starting answers late.
    DWORD_PTR shown = 0;
    // Zero means the query timed out after 100 ms, the copy is hung, or the window is gone. Any
    // answer but 1 goes on to the process wait.
    if (SendMessageTimeoutW(receiver, kShownQuery, 0, 0, SMTO_ABORTIFHUNG,
                            static_cast<UINT>(kLookEvery.count()), &shown) != 0 &&
        shown == 1) {
      return true;
    }
    // A signalled process handle means the copy has ended. A turn takes at most about 200 ms, so
    // the 3-minute default allows around 900 turns; the error text turns 180000 ms into "180 s".
    if (WaitForSingleObject(running, static_cast<DWORD>(kLookEvery.count())) == WAIT_OBJECT_0) {
      return false;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return fail("Tamsel is running already but has shown no window within " +
                  std::to_string(wait_for_start_.count() / 1000) + " s");
    }
  }
}

HANDLE WinInstanceGuard::hand_over(const shell::HandOver& this_start, HWND& receiver_out) const {
  // The running copy takes the lock before it creates its window: give it a moment.
  const auto deadline = std::chrono::steady_clock::now() + find_window_for_;
  HWND receiver = FindWindowW(window_class_name_.c_str(), nullptr);
  while (receiver == nullptr && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kFindWindowInterval);
    receiver = FindWindowW(window_class_name_.c_str(), nullptr);
  }
  if (receiver == nullptr) return nullptr;

  // Lets the running copy's hand-over callback bring its window to the front.
  DWORD process_id = 0;
  GetWindowThreadProcessId(receiver, &process_id);
  AllowSetForegroundWindow(process_id);
  // The caller owns this handle and closes it. SYNCHRONIZE is what wait_for_window's wait needs.
  HANDLE running = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id);
  receiver_out = receiver;

  std::vector<std::uint8_t> record = encode_hand_over(this_start);
  COPYDATASTRUCT data{};
  data.dwData = kHandOverCopyDataTag;
  data.cbData = static_cast<DWORD>(record.size());
  data.lpData = record.data();
  DWORD_PTR result = 0;
  // Bounded, so a hung running copy cannot hold this start for ever.
  SendMessageTimeoutW(receiver, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG,
                      static_cast<UINT>(find_window_for_.count()), &result);
  return running;
}

shell::HandOver current_start() {
  shell::HandOver start;
  int count = 0;
  if (LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count)) {
    for (int i = 0; i < count; ++i) start.arguments.push_back(from_wide(arguments[i]));
    LocalFree(arguments);
  }
  // The first call gives the size including the terminating zero, the second the length without
  // it: "C:\x" gives 5, then 4. A length not below the size means the directory changed between
  // the calls, so it stays empty.
  const DWORD size = GetCurrentDirectoryW(0, nullptr);
  if (size != 0) {
    std::wstring directory(size, L'\0');
    const DWORD length = GetCurrentDirectoryW(size, directory.data());
    if (length != 0 && length < size) {
      directory.resize(length);
      start.working_directory = from_wide(directory);
    }
  }
  return start;
}

}  // namespace tamsel::windows
