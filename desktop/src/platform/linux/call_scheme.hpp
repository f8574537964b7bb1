// Carries page calls: the page bridge POSTs to "tamsel-ipc://localhost/<command>", and each
// request becomes one call for the pipeline, answered by finishing that request. Any frame can
// send requests to the scheme; only those with the bridge's shape and this run's key are read
// beyond their headers.
#pragma once

#include <webkit/webkit.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/ipc/call.hpp"
#include "core/main/page_supply.hpp"

namespace tamsel::linux_shell {

// The window whose own web view sent a request.
struct CallingWindow {
  std::string_view label;
  ipc::CallingWebView& web_view;
};

using FindCallingWindow = std::function<std::optional<CallingWindow>(WebKitWebView*)>;
using shell::CallSink;

class CallScheme {
 public:
  // `run_key` is this run's call key: only a request that carries it has its body read.
  CallScheme(std::string run_key, CallSink sink, FindCallingWindow find_window)
      : run_key_(std::move(run_key)),
        sink_(std::move(sink)),
        find_window_(std::move(find_window)) {}
  CallScheme(const CallScheme&) = delete;
  CallScheme& operator=(const CallScheme&) = delete;

  // The scheme must outlive the context it is registered on. Registers it secure and
  // CORS-enabled, so https pages may POST to it and the engine sets their Origin header.
  void register_on(WebKitWebContext* context);

  // Takes the calls that the program's web-process module relays from `web_view`'s top frame
  // (the bridge's second way in, see call_messages.cpp). The scheme must outlive the web view.
  void take_messages_from(WebKitWebView* web_view);

 private:
  static void on_request(WebKitURISchemeRequest* request, gpointer self);
  void handle(WebKitURISchemeRequest* request);
  static gboolean on_message(WebKitWebView* web_view, WebKitUserMessage* message, gpointer self);
  void handle_message(WebKitWebView* web_view, WebKitUserMessage* message);
  void handle_stopped_request(WebKitWebView* web_view, WebKitUserMessage* message);

  std::string run_key_;
  CallSink sink_;
  FindCallingWindow find_window_;
};

}  // namespace tamsel::linux_shell
