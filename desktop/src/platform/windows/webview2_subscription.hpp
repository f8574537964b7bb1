// One subscription to an event of a WebView2 object, removed when its owner goes. Every object
// of the host subscribes this one way, and keeps the result: a subscription the runtime refused
// is an error its owner reports, never a window that silently lacks a behaviour.
#pragma once

#include <WebView2.h>

#include <functional>
#include <utility>

#include "platform/windows/webview2_com.hpp"

namespace tamsel::windows {

class Subscription {
 public:
  Subscription() = default;
  Subscription(Subscription&& other) noexcept : remove_(std::exchange(other.remove_, nullptr)) {}
  Subscription& operator=(Subscription&& other) noexcept {
    if (this != &other) {
      reset();
      remove_ = std::exchange(other.remove_, nullptr);
    }
    return *this;
  }
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription() { reset(); }

  void reset() {
    if (auto remove = std::exchange(remove_, nullptr)) remove();
  }

  // Subscribes `handler` with `add` on `source`; removed with `remove` when this goes. The
  // runtime's answer to `add` is returned: on a failure nothing is subscribed.
  template <typename Object, typename Source, typename EventHandler>
  HRESULT attach(const ComRef<Source>& source,
                 HRESULT (STDMETHODCALLTYPE Object::*add)(EventHandler*, EventRegistrationToken*),
                 HRESULT (STDMETHODCALLTYPE Object::*remove)(EventRegistrationToken),
                 const ComRef<EventHandler>& handler) {
    reset();
    if (!source || !handler) return E_POINTER;
    EventRegistrationToken token{};
    Object* object = source.get();
    const HRESULT added = (object->*add)(handler.get(), &token);
    if (FAILED(added)) return added;
    remove_ = [kept = source, remove, token] {
      Object* held = kept.get();
      (held->*remove)(token);
    };
    return added;
  }

 private:
  std::function<void()> remove_;
};

// The first failure of several subscriptions, and what it was for.
struct SubscriptionResult {
  HRESULT result = S_OK;
  const char* event = nullptr;

  void note(HRESULT added, const char* name) {
    if (FAILED(added) && SUCCEEDED(result)) *this = SubscriptionResult{added, name};
  }
  bool ok() const { return SUCCEEDED(result); }
};

}  // namespace tamsel::windows
