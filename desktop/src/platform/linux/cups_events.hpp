// The scheduler's notifications for printer_events: a CUPS subscription per watched printer
// whose events the scheduler's D-Bus notifier sends as signals on the system bus
// (org.cups.cupsd.Notifier). A signal naming a printer tells the watch to ask again; nothing is
// asked while nothing happens. Without a system bus or a notifier, watch() answers false and
// the watch asks the spooler itself.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/print/printer_watch.hpp"
#include "platform/linux/cups_spooler.hpp"

using GDBusConnection = struct _GDBusConnection;

namespace tamsel::print {

class CupsChangeSource final : public ChangeSource {
 public:
  // `server_address` as for CupsSpooler.
  explicit CupsChangeSource(std::string server_address = {},
                            std::chrono::milliseconds answer_bound = kSchedulerAnswerBound);
  ~CupsChangeSource() override;  // cancels its subscriptions

  void start(std::function<void(std::string_view printer)> changed) override;
  bool watch(std::string_view printer) override;
  void renew() override;

 public:
  // A notifier's signal named `printer`.
  void heard(std::string_view printer) { changed_(printer); }

 private:
  bool listen();  // the system bus and the signal subscription, once

  std::string server_address_;
  std::chrono::milliseconds answer_bound_;
  std::function<void(std::string_view)> changed_;
  std::mutex mutex_;
  GDBusConnection* bus_ = nullptr;
  unsigned signal_id_ = 0;
  bool listening_tried_ = false;
  std::vector<int> subscriptions_;
};

}  // namespace tamsel::print
