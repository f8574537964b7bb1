// printer_events: a page waits for what changes on a printer (its state and reasons, this
// user's jobs on it) and is answered as soon as the spooler knows, or when its wait is over.
//
// A waiting page holds no worker: its answer waits in the watch, which one thread of its own
// settles. That thread asks the spooler only when the spooler's notifications say something
// changed (the ChangeSource), and, while a followed job has not ended or a printer has no
// notifications, once a second; with nothing waiting and nothing changing it sleeps.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/print/spooler.hpp"
#include "core/result.hpp"

namespace tamsel::print {

// The spooler's notifications, one backend per platform. `changed` may run on any thread.
class ChangeSource {
 public:
  ChangeSource() = default;
  ChangeSource(const ChangeSource&) = delete;
  ChangeSource& operator=(const ChangeSource&) = delete;
  virtual ~ChangeSource() = default;

  // From now on, calls `changed(printer)` whenever the spooler may have news of a printer it
  // was asked to watch (more often is harmless). Called once, before any watch().
  virtual void start(std::function<void(std::string_view printer)> changed) = 0;
  // Asks the spooler to notify about `printer`; false when it cannot (the watch then asks the
  // spooler once a second while pages wait on that printer). Blocks on the spooler.
  virtual bool watch(std::string_view printer) = 0;
  // Keeps the spooler's notifications alive; called every few minutes by the watch's thread.
  virtual void renew() {}
};

class PrinterWatch {
 public:
  using Answer = std::move_only_function<void(Result<std::string>)>;

  struct Bounds {
    // A printer that has no notifications, or a followed job that has not ended, is asked
    // about this often.
    std::chrono::milliseconds poll{1000};
    // ...and this often in the first seconds of a bill, while the spooler is still finding out
    // whether the printer takes it (a backend's first word may come with no notification).
    std::chrono::milliseconds first_poll{250};
    std::chrono::milliseconds first_seconds{5000};
    // How often the source's notifications are renewed.
    std::chrono::milliseconds renew{std::chrono::minutes(10)};
  };

  // Events kept per printer; a page further behind gets the newest and `missed: true`.
  static constexpr std::size_t kKeptEvents = 64;
  // Printers watched at most; more are refused.
  static constexpr std::size_t kMaxPrinters = 16;
  // Pages waiting at most; more are answered at once with no events.
  static constexpr std::size_t kMaxWaiting = 256;

  // The spooler and the source (may be null: no notifications) must outlive the watch.
  PrinterWatch(Spooler& spooler, ChangeSource* source, Bounds bounds);
  PrinterWatch(Spooler& spooler, ChangeSource* source) : PrinterWatch(spooler, source, Bounds{}) {}
  PrinterWatch(const PrinterWatch&) = delete;
  PrinterWatch& operator=(const PrinterWatch&) = delete;
  ~PrinterWatch();  // answers every waiting page with no events

  // A bill print_raw handed to the spooler: followed until it ends, under its job name.
  void track(std::string name, JobNumber job, std::string title);

  // Answers with the events after `after` as soon as there are any, or with none once `wait`
  // has passed. Without `after`, answers at once with the printer's state and no events. The
  // answer is the JSON text
  //   {"printer":"…","next":N,"missed":false,"status":{…printer_status…},"events":[…]}
  // where `next` is what to pass as `after` next time, and each event is
  //   {"seq":N,"type":"printer","state":"unreachable","reasons":["offline"]} or
  //   {"seq":N,"type":"job","id":14,"title":"R-17","state":"waiting"|"printed"|"cancelled"|
  //    "failed","reasons":["offline"]}.
  // A printer the spooler does not know fails with printer_status's refusal.
  void wait(std::string name, std::optional<std::uint64_t> after, std::chrono::milliseconds wait,
            Answer answer);

 private:
  using Clock = std::chrono::steady_clock;

  struct Event {
    std::uint64_t seq = 0;
    std::string json;
  };
  struct KnownJob {
    std::string title;
    bool seen_waiting = false;
    std::vector<std::string> reasons;  // as last told, while it waits
  };
  struct Waiter {
    std::uint64_t after = 0;
    Clock::time_point until;
    Answer answer;
  };
  struct Printer {
    bool subscribed = false;
    bool asked = false;  // the source was asked to watch it
    bool dirty = true;
    bool stale = false;  // changed while nobody asked: asked again once somebody does
    bool known = false;  // the spooler has answered about it at least once
    std::optional<PrinterStatus> status;
    std::map<JobNumber, KnownJob> jobs;
    std::deque<Event> events;
    std::uint64_t next_seq = 1;
    std::vector<Waiter> waiting;
    Clock::time_point next_poll{};
    Clock::time_point fast_until{};  // polls at first_poll until then
  };

  void run();
  // Asks the spooler about `name` (without the lock) and turns the differences into events.
  void refresh(const std::string& name);
  void settle_due(Clock::time_point now);
  static void add_event(Printer& printer, const std::string& json);
  static std::string answer_json(const std::string& name, const Printer& printer,
                                 std::uint64_t after);
  static bool needs_poll(const Printer& printer);
  void on_changed(std::string_view name);

  Spooler& spooler_;
  ChangeSource* source_;
  Bounds bounds_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::map<std::string, Printer, std::less<>> printers_;
  std::size_t waiting_ = 0;
  std::uint64_t pokes_ = 0;  // counts wait/track/notification calls: the thread looks again
  bool stopping_ = false;
  std::thread thread_;  // last: it starts once everything it uses is in place
};

}  // namespace tamsel::print
