// Carries page calls: the page bridge POSTs to "tamsel-ipc://localhost/<command>", and each
// request becomes one call for the pipeline, answered by finishing that request.
#pragma once

#include <webkit/webkit.h>

#include <functional>
#include <optional>
#include <string_view>

#include "core/ipc/call.hpp"

namespace tamsel::linux_shell {

// The window whose own web view sent a request.
struct CallingWindow {
  std::string_view label;
  ipc::CallingWebView& web_view;
};

using FindCallingWindow = std::function<std::optional<CallingWindow>(WebKitWebView*)>;
using CallSink = std::function<void(ipc::CallRequest, ipc::CallingWebView&, ipc::Responder)>;

class CallScheme {
 public:
  CallScheme(CallSink sink, FindCallingWindow find_window)
      : sink_(std::move(sink)), find_window_(std::move(find_window)) {}
  CallScheme(const CallScheme&) = delete;
  CallScheme& operator=(const CallScheme&) = delete;

  // The scheme must outlive the context it is registered on. Registers it secure and
  // CORS-enabled, so https pages may POST to it and the engine sets their Origin header.
  void register_on(WebKitWebContext* context);

 private:
  static void on_request(WebKitURISchemeRequest* request, gpointer self);
  void handle(WebKitURISchemeRequest* request);

  CallSink sink_;
  FindCallingWindow find_window_;
};

}  // namespace tamsel::linux_shell
