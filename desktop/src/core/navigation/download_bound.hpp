// How many downloads the window takes that no user action started. A page's script (or a
// navigation it makes without a click) can ask for an attachment as fast as it runs; each one
// is a file in the user's Downloads folder, so past a few a minute they are refused.
#pragma once

#include <chrono>

#include "core/token_bucket.hpp"

namespace tamsel::nav {

class DownloadBound {
 public:
  using Clock = std::chrono::steady_clock;

  // At most kBurst downloads without a user action back to back (a screen that saves a few
  // reports at once), then kPerMinute a minute. A download the user started is never counted.
  static constexpr int kBurst = 10;
  static constexpr int kPerMinute = 5;

  // True when the download may go ahead now. The time comes from the caller.
  bool admit(Clock::time_point now, bool user_started);

 private:
  static constexpr Clock::duration kInterval =
      std::chrono::duration_cast<Clock::duration>(std::chrono::minutes(1)) / kPerMinute;

  TokenBucket bucket_{kBurst, kInterval};
};

}  // namespace tamsel::nav
