// The little COM the WebView2 host needs, without WRL: an owning interface pointer, a string the
// runtime allocated, completion and event handlers made from a C++ function, and the wait for a
// runtime's answer on the window thread.
#pragma once

#include <objbase.h>
#include <unknwn.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "platform/windows/wide_text.hpp"

namespace tamsel::windows {

// Owns one reference to a COM interface.
template <typename T>
class ComRef {
 public:
  ComRef() = default;
  ComRef(std::nullptr_t) {}
  // Takes over a reference the caller already holds.
  static ComRef adopt(T* raw) {
    ComRef ref;
    ref.raw_ = raw;
    return ref;
  }
  // Adds a reference of its own.
  static ComRef retain(T* raw) {
    if (raw != nullptr) raw->AddRef();
    return adopt(raw);
  }
  ComRef(const ComRef& other) : raw_(other.raw_) {
    if (raw_ != nullptr) raw_->AddRef();
  }
  ComRef(ComRef&& other) noexcept : raw_(std::exchange(other.raw_, nullptr)) {}
  ComRef& operator=(ComRef other) noexcept {
    std::swap(raw_, other.raw_);
    return *this;
  }
  ~ComRef() { reset(); }

  void reset() {
    if (T* raw = std::exchange(raw_, nullptr)) raw->Release();
  }
  // For out-parameters: the slot is emptied first.
  T** put() {
    reset();
    return &raw_;
  }
  T* get() const { return raw_; }
  T* operator->() const { return raw_; }
  explicit operator bool() const { return raw_ != nullptr; }

  // The same object under another interface, or empty when it does not offer it.
  template <typename U>
  ComRef<U> query(const IID& iid) const {
    ComRef<U> other;
    if (raw_ != nullptr) {
      raw_->QueryInterface(iid, reinterpret_cast<void**>(other.put()));
    }
    return other;
  }

 private:
  T* raw_ = nullptr;
};

// A string the runtime returns through an LPWSTR out-parameter; freed with CoTaskMemFree.
class CoTaskText {
 public:
  CoTaskText() = default;
  CoTaskText(const CoTaskText&) = delete;
  CoTaskText& operator=(const CoTaskText&) = delete;
  ~CoTaskText() { CoTaskMemFree(raw_); }

  LPWSTR* put() {
    CoTaskMemFree(raw_);
    raw_ = nullptr;
    return &raw_;
  }
  const wchar_t* get() const { return raw_; }
  // UTF-8, unpaired surrogates as U+FFFD; empty when the runtime gave nothing.
  std::string utf8() const { return from_wide(raw_); }
  bool empty() const { return raw_ == nullptr || raw_[0] == L'\0'; }

 private:
  LPWSTR raw_ = nullptr;
};

// "0x80070002": how an HRESULT is written in the host's messages.
inline std::string hresult_text(HRESULT result) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(result));
  return text;
}

// A WebView2 handler interface (one Invoke method) implemented by a function. Reference counted
// as COM wants; the runtime keeps it as long as it may call it.
template <typename Interface, typename... Args>
class Handler final : public Interface {
 public:
  using Function = std::function<HRESULT(Args...)>;

  // One reference, for the caller to hand on (see make_handler).
  Handler(const IID& iid, Function function) : iid_(iid), function_(std::move(function)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, iid_)) {
      *object = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return function_(args...); }

 private:
  ~Handler() = default;

  const IID& iid_;
  Function function_;
  std::atomic<ULONG> references_{1};
};

// A handler for `Interface`, owned by the returned reference.
template <typename Interface, typename... Args, typename Function>
ComRef<Interface> make_handler(const IID& iid, Function function) {
  return ComRef<Interface>::adopt(new Handler<Interface, Args...>(
      iid, typename Handler<Interface, Args...>::Function(std::move(function))));
}

// How a wait for the runtime's answer ended.
enum class Waited { kAnswered, kQuit, kTimedOut };

// Pumps the window thread's messages until `done()` holds, at most for `bound`; a WM_QUIT met on
// the way is posted again for the main loop. The runtime's answers have been known never to come:
// an unbounded wait would keep a hidden process holding the instance lock.
template <typename Done>
Waited pump_until(Done done, std::chrono::milliseconds bound) {
  const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(bound.count());
  MSG message;
  while (!done()) {
    const ULONGLONG now = GetTickCount64();
    if (now >= deadline) return Waited::kTimedOut;
    if (!PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(deadline - now), QS_ALLINPUT,
                                  MWMO_INPUTAVAILABLE);
      continue;
    }
    if (message.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(message.wParam));
      return Waited::kQuit;
    }
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return Waited::kAnswered;
}

// "30 s": a bound as the host's messages write it.
inline std::string bound_text(std::chrono::milliseconds bound) {
  return std::to_string((bound.count() + 999) / 1000) + " s";
}

// A request that the runtime answers with one new object, through a `Handler` whose Invoke takes
// (HRESULT, T*): the handler to give it, and the wait for its answer.
template <typename Handler, typename T>
class Creation {
 public:
  explicit Creation(const IID& iid)
      : handler_(
            make_handler<Handler, HRESULT, T*>(iid, [answer = answer_](HRESULT result, T* made) {
              *answer = Answer{.given = true, .outcome = result, .object = ComRef<T>::retain(made)};
              return S_OK;
            })) {}

  Handler* handler() const { return handler_.get(); }
  Waited wait(std::chrono::milliseconds bound) const {
    return pump_until([answer = answer_.get()] { return answer->given; }, bound);
  }
  // The runtime's failure, E_POINTER for a success without an object, else S_OK.
  HRESULT outcome() const {
    if (FAILED(answer_->outcome)) return answer_->outcome;
    return answer_->object ? S_OK : E_POINTER;
  }
  ComRef<T> take() { return std::move(answer_->object); }

 private:
  struct Answer {
    bool given = false;
    HRESULT outcome = E_FAIL;
    ComRef<T> object;
  };
  // Shared with the handler: the runtime may answer after the wait gave up.
  std::shared_ptr<Answer> answer_ = std::make_shared<Answer>();
  ComRef<Handler> handler_;
};

}  // namespace tamsel::windows
