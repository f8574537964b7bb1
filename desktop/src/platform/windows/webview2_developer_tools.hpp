// The developer tools: on in dev builds only (build::kDeveloperTools). Without them the web
// view's context menu has no inspect entry either; every other setting and menu entry stays the
// runtime's.
#pragma once

#include <WebView2.h>

#include <memory>

#include "core/result.hpp"
#include "platform/windows/webview2_com.hpp"
#include "platform/windows/webview2_subscription.hpp"

namespace tamsel::windows {

class DeveloperTools {
 public:
  // Fails when the tools are to be off and the web view does not take that.
  static Result<std::unique_ptr<DeveloperTools>> attach(ComRef<ICoreWebView2> web_view,
                                                        bool enabled);
  DeveloperTools(const DeveloperTools&) = delete;
  DeveloperTools& operator=(const DeveloperTools&) = delete;
  ~DeveloperTools() = default;

 private:
  DeveloperTools() = default;

  ComRef<ICoreWebView2_11> menus_;  // empty when the tools are on or the runtime has no menus
  Subscriptions events_;
};

}  // namespace tamsel::windows
