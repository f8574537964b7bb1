// How often the window may hand an address to the default handler. A page (or a frame inside
// it) can ask for hand-offs as fast as its script runs; each one opens a browser tab or a mail
// window, so past a few a second they are dropped and counted.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>

#include "core/token_bucket.hpp"

namespace tamsel::nav {

class HandOffLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  // At most `per_second` hand-offs a second on average, `burst` of them back to back.
  static constexpr int kPerSecond = 3;
  static constexpr int kBurst = 3;

  enum class Outcome {
    kSend,           // hand it off
    kDrop,           // drop it
    kDropAndReport,  // drop it, and say so in the log (at most once a second)
  };

  // The time comes from the caller: the limiter reads no clock of its own.
  Outcome admit(Clock::time_point now);

  // True when a hand-off may go now. A dropped one is counted, and at most once a second the
  // line that says so goes to `report` (no line end).
  bool admit_or_report(Clock::time_point now, const std::function<void(std::string_view)>& report);

  // Hand-offs dropped since the limiter was made.
  std::uint64_t dropped() const { return dropped_; }

 private:
  static constexpr Clock::duration kInterval = std::chrono::duration_cast<Clock::duration>(
      std::chrono::nanoseconds(std::chrono::seconds(1)) / kPerSecond);
  static constexpr Clock::duration kReportEvery = std::chrono::seconds(1);

  TokenBucket bucket_{kBurst, kInterval};
  Clock::time_point next_report_{};
  bool reported_ = false;
  std::uint64_t dropped_ = 0;
};

}  // namespace tamsel::nav
