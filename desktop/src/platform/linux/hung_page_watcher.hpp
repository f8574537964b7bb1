// Watches a web view for a page that stops answering: WebKit says so through the web view's
// is-web-process-responsive property. A page that stays unresponsive past a bound (and is not
// waiting on a print dialog) has its web process ended and is loaded again, as after a crash;
// the support log says so. A page that answers again before the bound is left alone.
#pragma once

#include <webkit/webkit.h>

#include <chrono>

#include "core/log/support_log.hpp"

namespace tamsel::linux_shell {

inline constexpr std::chrono::milliseconds kHungPageBound = std::chrono::seconds(30);

// Attaches a watcher that lives as long as `web_view`. `events` must outlive the web view.
void watch_for_hung_page(WebKitWebView* web_view, log::SupportLog& events,
                         std::chrono::milliseconds bound = kHungPageBound);

}  // namespace tamsel::linux_shell
