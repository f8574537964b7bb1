// The spooler's notifications for printer_events on Windows: FindFirstPrinterChangeNotification
// on each watched printer (its jobs and its state), waited for by one thread per printer
// together with a stop event, so nothing runs while nothing changes. Where the spooler offers
// no notifications (wine answers INVALID_HANDLE_VALUE), watch() says so and the watch asks the
// spooler itself.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/print/printer_watch.hpp"

namespace tamsel::print {

class WinPrinterChanges final : public ChangeSource {
 public:
  WinPrinterChanges();
  ~WinPrinterChanges() override;  // stops and joins its threads

  void start(std::function<void(std::string_view printer)> changed) override;
  bool watch(std::string_view printer) override;

 private:
  std::function<void(std::string_view)> changed_;
  void* stop_ = nullptr;  // a manual-reset event: set once, at the end
  std::mutex mutex_;
  std::vector<std::thread> threads_;
};

}  // namespace tamsel::print
