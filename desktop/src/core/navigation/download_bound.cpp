#include "core/navigation/download_bound.hpp"

#include <algorithm>

namespace tamsel::nav {

bool DownloadBound::admit(Clock::time_point now, bool user_started) {
  if (user_started) return true;
  const Clock::time_point full_at = std::max(full_at_, now);
  if (full_at - now > kInterval * (kBurst - 1)) return false;
  full_at_ = full_at + kInterval;
  return true;
}

}  // namespace tamsel::nav
