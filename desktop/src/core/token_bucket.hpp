// The one rate limiter: a bucket of `burst` tokens, one more earned each `interval`; each event
// takes one and is refused when none is left. Kept as the time at which the bucket is full
// again, so it needs no clock of its own: the time comes from the caller.
#pragma once

#include <algorithm>
#include <chrono>

namespace tamsel {

class TokenBucket {
 public:
  using Clock = std::chrono::steady_clock;

  // A new bucket is full.
  constexpr TokenBucket(double burst, Clock::duration interval)
      : interval_(interval), ahead_(slack(burst, interval)) {}

  // Takes a token at `now`; false when there is none.
  constexpr bool take(Clock::time_point now) {
    const Clock::time_point full_at = std::max(full_at_, now);
    // Each token taken moves the full time one interval on; with fewer than one token left it
    // is more than burst - 1 intervals ahead of now.
    if (full_at - now > ahead_) return false;
    full_at_ = full_at + interval_;
    return true;
  }

 private:
  static constexpr Clock::duration slack(double burst, Clock::duration interval) {
    const double ticks = std::max(0.0, burst - 1) * static_cast<double>(interval.count());
    // A bucket too large to empty within the clock's range never refuses.
    constexpr double kMostTicks = static_cast<double>(Clock::duration::max().count()) / 4;
    return Clock::duration(static_cast<Clock::rep>(std::min(ticks, kMostTicks)));
  }

  Clock::duration interval_;
  Clock::duration ahead_;  // how far ahead of now the full time may be for a take
  Clock::time_point full_at_{};
};

}  // namespace tamsel
