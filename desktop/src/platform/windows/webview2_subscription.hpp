// Subscriptions to the events of a WebView2 object, removed when their owner goes. Every object
// of the host subscribes this one way (Subscriptions::add) and keeps the result: a subscription
// the runtime refused is an error its owner reports, never a window that silently lacks a
// behaviour.
#pragma once

#include <WebView2.h>

#include <functional>
#include <utility>
#include <vector>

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
  void note(const SubscriptionResult& other) {
    if (!other.ok()) note(other.result, other.event);
  }
  bool ok() const { return SUCCEEDED(result); }
};

// The IID of each event handler interface the host subscribes with: an event's handler type is
// read off its add_ method, its IID from here.
template <typename EventHandler>
const IID& handler_iid();

#define TAMSEL_WEBVIEW2_HANDLER(Interface)     \
  template <>                                  \
  inline const IID& handler_iid<Interface>() { \
    return IID_##Interface;                    \
  }
TAMSEL_WEBVIEW2_HANDLER(ICoreWebView2NavigationStartingEventHandler)
TAMSEL_WEBVIEW2_HANDLER(ICoreWebView2NavigationCompletedEventHandler)
TAMSEL_WEBVIEW2_HANDLER(ICoreWebView2NewWindowRequestedEventHandler)
TAMSEL_WEBVIEW2_HANDLER(ICoreWebView2SourceChangedEventHandler)
TAMSEL_WEBVIEW2_HANDLER(ICoreWebView2ContentLoadingEventHandler)
TAMSEL_WEBVIEW2_HANDLER(ICoreWebView2ProcessFailedEventHandler)
TAMSEL_WEBVIEW2_HANDLER(ICoreWebView2WebResourceRequestedEventHandler)
TAMSEL_WEBVIEW2_HANDLER(ICoreWebView2WebResourceResponseReceivedEventHandler)
TAMSEL_WEBVIEW2_HANDLER(ICoreWebView2WebMessageReceivedEventHandler)
TAMSEL_WEBVIEW2_HANDLER(ICoreWebView2DownloadStartingEventHandler)
TAMSEL_WEBVIEW2_HANDLER(ICoreWebView2ServerCertificateErrorDetectedEventHandler)
TAMSEL_WEBVIEW2_HANDLER(ICoreWebView2ContextMenuRequestedEventHandler)
TAMSEL_WEBVIEW2_HANDLER(ICoreWebView2ScriptDialogOpeningEventHandler)
#undef TAMSEL_WEBVIEW2_HANDLER

namespace detail {

// The `Handler` that implements an event handler interface, from its Invoke's parameters.
template <typename EventHandler, typename Invoke>
struct HandlerFor;
template <typename EventHandler, typename Class, typename... Args>
struct HandlerFor<EventHandler, HRESULT (STDMETHODCALLTYPE Class::*)(Args...)> {
  using Type = Handler<EventHandler, Args...>;
};

}  // namespace detail

// An object's subscriptions to the runtime's events: each one is kept (removed when this goes,
// so it is declared after everything its handlers use) and its result noted, the first refusal
// being the object's answer to subscribed().
class Subscriptions {
 public:
  // Subscribes `function` (called with the event's sender and arguments, returning an HRESULT)
  // to the event that `add` and `remove` of `source` name, `event` in messages. A source that is
  // empty (a runtime without the interface) is noted as E_NOINTERFACE.
  template <typename Object, typename Source, typename EventHandler, typename Function>
  void add(const ComRef<Source>& source,
           HRESULT (STDMETHODCALLTYPE Object::*add)(EventHandler*, EventRegistrationToken*),
           HRESULT (STDMETHODCALLTYPE Object::*remove)(EventRegistrationToken), const char* event,
           Function function) {
    if (!source) {
      result_.note(E_NOINTERFACE, event);
      return;
    }
    using Made = typename detail::HandlerFor<EventHandler, decltype(&EventHandler::Invoke)>::Type;
    const auto handler = ComRef<EventHandler>::adopt(
        new Made(handler_iid<EventHandler>(), typename Made::Function(std::move(function))));
    Subscription subscription;
    result_.note(subscription.attach(source, add, remove, handler), event);
    kept_.push_back(std::move(subscription));
  }

  // The first subscription the runtime refused, if any.
  const SubscriptionResult& result() const { return result_; }
  // Every subscription removed.
  void reset() { kept_.clear(); }

 private:
  SubscriptionResult result_;
  std::vector<Subscription> kept_;
};

}  // namespace tamsel::windows
