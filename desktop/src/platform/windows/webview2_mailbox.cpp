#include "platform/windows/webview2_mailbox.hpp"

#include <string>
#include <utility>

namespace tamsel::windows {

namespace {

constexpr wchar_t kClassName[] = L"Tamsel.Mailbox";
constexpr UINT kWake = WM_APP + 1;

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
  return mailbox;
}

Mailbox::~Mailbox() { close(); }

bool Mailbox::post(Task task) {
  std::unique_lock lock(mutex_);
  if (window_ == nullptr) return false;
  const bool wake = queue_.empty();
  queue_.push_back(std::move(task));
  // One wake-up for a batch: the window runs everything queued when it comes.
  if (wake && !PostMessageW(window_, kWake, 0, 0)) {
    queue_.pop_back();
    return false;
  }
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
  std::deque<Task> batch;
  {
    std::unique_lock lock(mutex_);
    batch.swap(queue_);
  }
  for (Task& task : batch) task();
}

LRESULT CALLBACK Mailbox::window_procedure(HWND window, UINT message, WPARAM wparam,
                                           LPARAM lparam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  } else if (message == kWake) {
    if (auto* mailbox = reinterpret_cast<Mailbox*>(GetWindowLongPtrW(window, GWLP_USERDATA))) {
      mailbox->run_queued();
    }
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace tamsel::windows
