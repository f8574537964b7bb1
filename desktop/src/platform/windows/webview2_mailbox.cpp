#include "platform/windows/webview2_mailbox.hpp"

#include <string>
#include <utility>

namespace tamsel::windows {

namespace {

constexpr wchar_t kClassName[] = L"Tamsel.Mailbox";
constexpr UINT kWake = WM_APP + 1;
// Runs what a failed wake-up left queued; a timer needs no room in the message queue.
constexpr UINT_PTR kRetryTimer = 1;
constexpr UINT kRetryMilliseconds = 1000;

}  // namespace

Result<std::shared_ptr<Mailbox>> Mailbox::open() {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(window_class);
  window_class.lpfnWndProc = &Mailbox::window_procedure;
  window_class.hInstance = instance;
  window_class.lpszClassName = kClassName;
  if (RegisterClassExW(&window_class) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return fail("the window thread's mailbox failed (Windows error " +
                std::to_string(GetLastError()) + ")");
  }
  auto mailbox = std::make_shared<Mailbox>(Key{});
  HWND window = CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance,
                                mailbox.get());
  if (window == nullptr) {
    return fail("the window thread's mailbox failed (Windows error " +
                std::to_string(GetLastError()) + ")");
  }
  mailbox->window_ = window;
  SetTimer(window, kRetryTimer, kRetryMilliseconds, nullptr);
  return mailbox;
}

Mailbox::~Mailbox() { close(); }

bool Mailbox::post(Task task) {
  std::unique_lock lock(mutex_);
  if (window_ == nullptr) return false;
  queue_.push_back(std::move(task));
  // One wake-up for a batch: the window runs everything queued when it comes. One that cannot
  // be posted (a full queue) is tried again with the next task, and the timer runs the batch
  // meanwhile: a dropped task could be an answer a page waits for.
  if (!woken_) woken_ = PostMessageW(window_, kWake, 0, 0) != FALSE;
  return true;
}

void Mailbox::close() {
  HWND window = nullptr;
  std::deque<Task> dropped;
  {
    std::unique_lock lock(mutex_);
    window = std::exchange(window_, nullptr);
    dropped.swap(queue_);
  }
  if (window != nullptr) {
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    DestroyWindow(window);
  }
}

void Mailbox::run_queued() {
  // One at a time: a task that pumps messages may run this again, and the order still holds.
  for (;;) {
    Task task;
    {
      std::unique_lock lock(mutex_);
      if (queue_.empty()) {
        woken_ = false;
        return;
      }
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();
  }
}

LRESULT CALLBACK Mailbox::window_procedure(HWND window, UINT message, WPARAM wparam,
                                           LPARAM lparam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  } else if (message == kWake || (message == WM_TIMER && wparam == kRetryTimer)) {
    if (auto* mailbox = reinterpret_cast<Mailbox*>(GetWindowLongPtrW(window, GWLP_USERDATA))) {
      mailbox->run_queued();
    }
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace tamsel::windows
