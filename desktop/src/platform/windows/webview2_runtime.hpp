// Finding the WebView2 runtime: WebView2Loader.dll from the program's own folder only (never the
// search path, never a runtime of the program's own), and the environment it creates with the
// profile in the user's local application-data folder.
#pragma once

#include <WebView2.h>

#include <chrono>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "platform/windows/webview2_com.hpp"

namespace tamsel::windows {

// How long the host waits for each of the runtime's answers at start-up (its environment, a web
// view's controller, the page scripts' registration) before it gives up.
inline constexpr std::chrono::milliseconds kRuntimeAnswerBound = std::chrono::seconds(30);

// The runtime's version as the environment gives it ("120.0.2210.91"), for the support log.
std::string runtime_version(ICoreWebView2Environment* environment);

// "<FOLDERID_LocalAppData>\<identifier>": cookies, storage and cache of the pages.
Result<std::wstring> profile_folder(std::string_view identifier);

class WebView2Runtime {
 public:
  explicit WebView2Runtime(std::chrono::milliseconds answer_bound) : answer_bound_(answer_bound) {}
  WebView2Runtime(const WebView2Runtime&) = delete;
  WebView2Runtime& operator=(const WebView2Runtime&) = delete;
  ~WebView2Runtime();

  // Loads the loader and creates the environment, pumping the window thread's messages until
  // the runtime has answered. Fails, with the reason, when the loader or the runtime is missing
  // or the runtime does not answer within the bound.
  Result<ComRef<ICoreWebView2Environment>> create_environment(const std::wstring& user_data_folder);

 private:
  std::chrono::milliseconds answer_bound_;
  HMODULE loader_ = nullptr;
};

}  // namespace tamsel::windows
