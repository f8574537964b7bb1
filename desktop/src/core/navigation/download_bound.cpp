/*
 * User-started downloads pass and are never counted; any other download must take a token from the
 * bucket.
 */
#include "core/navigation/download_bound.hpp"

namespace tamsel::nav {

bool DownloadBound::admit(Clock::time_point now, bool user_started) {
  if (user_started) return true;
  return bucket_.take(now);
}

}  // namespace tamsel::nav
