// Request routing: every request for the local host is answered in the program and never
// reaches the network; page calls go to the call channel, everything else to the local pages.
// The plain filter sees only the top document and its same-origin frames; a runtime that can
// filter by source sees other frames', service workers' and shared workers' requests too.
#pragma once

#include <WebView2.h>

#include "core/result.hpp"
#include "platform/windows/webview2_call_channel.hpp"
#include "platform/windows/webview2_com.hpp"
#include "platform/windows/webview2_local_pages.hpp"
#include "platform/windows/webview2_subscription.hpp"

namespace tamsel::windows {

class RequestRouting {
 public:
  // Filters count from the first navigation on: made before it. `local_pages` and `calls` must
  // outlive the routing. Fails when the filter or its handler is refused: without the handler
  // the filter would send the local host's requests to the network.
  static Result<std::unique_ptr<RequestRouting>> attach(
      ComRef<ICoreWebView2> web_view, ComRef<ICoreWebView2Environment> environment,
      const LocalPages& local_pages, CallChannel& calls);
  RequestRouting(const RequestRouting&) = delete;
  RequestRouting& operator=(const RequestRouting&) = delete;
  ~RequestRouting() = default;

 private:
  RequestRouting(ComRef<ICoreWebView2Environment> environment, const LocalPages& local_pages,
                 CallChannel& calls)
      : environment_(std::move(environment)), local_pages_(local_pages), calls_(calls) {}

  void route(ICoreWebView2WebResourceRequestedEventArgs* args);

  ComRef<ICoreWebView2Environment> environment_;
  const LocalPages& local_pages_;
  CallChannel& calls_;
  Subscriptions events_;  // last: removed before anything its handler uses
};

}  // namespace tamsel::windows
