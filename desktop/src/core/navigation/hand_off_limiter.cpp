/*
 * Hand-offs are rate-limited with a token bucket. Each drop is counted, and at most one drop per
 * report interval becomes a log line; admit_or_report wraps admit and builds that line.
 */
#include "core/navigation/hand_off_limiter.hpp"

#include "core/text/concat.hpp"

namespace tamsel::nav {

HandOffLimiter::Outcome HandOffLimiter::admit(Clock::time_point now) {
  if (bucket_.take(now)) return Outcome::kSend;
  ++dropped_;
  // The first drop always reports. Later drops report once now reaches next_report_: drops at 0 s
  // and 0.4 s give one line, and a drop at 1.0 s gives the next.
  if (reported_ && now < next_report_) return Outcome::kDrop;
  reported_ = true;
  next_report_ = now + kReportEvery;
  return Outcome::kDropAndReport;
}

bool HandOffLimiter::admit_or_report(Clock::time_point now,
                                     const std::function<void(std::string_view)>& report) {
  const Outcome outcome = admit(now);
  if (outcome == Outcome::kDropAndReport && report) {
    report(text::concat("more than ", kPerSecond, " hand-offs a second to the default handler; ",
                        dropped_, " dropped so far"));
  }
  return outcome == Outcome::kSend;
}

}  // namespace tamsel::nav
