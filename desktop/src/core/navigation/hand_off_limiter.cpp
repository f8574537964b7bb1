#include "core/navigation/hand_off_limiter.hpp"

#include <algorithm>

#include "core/text/concat.hpp"

namespace tamsel::nav {

HandOffLimiter::Outcome HandOffLimiter::admit(Clock::time_point now) {
  const Clock::time_point full_at = std::max(full_at_, now);
  if (full_at - now <= kInterval * (kBurst - 1)) {
    full_at_ = full_at + kInterval;
    return Outcome::kSend;
  }
  ++dropped_;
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
