// A page that stops answering: the runtime repeats RENDER_PROCESS_UNRESPONSIVE while the page
// stays hung. A page may come back by itself, and one that waits on its print dialog is not
// hung: only reports that go on past the bound, with no gap as long as the bound, cost the page
// its web view (page recovery makes the new one). The navigation guard hands it the events.
#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <optional>

#include "core/log/support_log.hpp"

namespace tamsel::windows {

// How long a page may stop answering before its web view is made again.
inline constexpr std::chrono::milliseconds kHungPageBound = std::chrono::seconds(30);

class HungPageWatcher {
 public:
  // `printing`: true while the page shows a print dialog. `events` must outlive the watcher.
  HungPageWatcher(log::SupportLog& events, std::chrono::milliseconds bound,
                  std::function<bool()> printing)
      : events_(events), bound_(bound), printing_(std::move(printing)) {}

  // The runtime reported the renderer unresponsive. True when the page has not answered for
  // the bound: it is to get a new web view.
  bool unresponsive();
  // A new document committed, or a navigation completed: the page answers.
  void answered() { since_.reset(); }

 private:
  log::SupportLog& events_;
  std::chrono::milliseconds bound_;
  std::function<bool()> printing_;
  // Since when the page has been reported unresponsive, and when last.
  std::optional<ULONGLONG> since_;
  ULONGLONG last_ = 0;
};

}  // namespace tamsel::windows
