// The bound on downloads no user action started, on an injected clock.
#include <gtest/gtest.h>

#include "core/navigation/download_bound.hpp"

namespace tamsel::nav {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

const DownloadBound::Clock::time_point kStart{std::chrono::hours(100)};

TEST(DownloadBound, AFloodWithoutUserActionLeavesOnlyTheAllowance) {
  DownloadBound bound;
  int taken = 0;
  // A script asking every 20 ms for 20 s: 1,000 asks.
  for (int i = 0; i < 1000; ++i) taken += bound.admit(kStart + milliseconds(20 * i), false) ? 1 : 0;
  // The burst at once, then one every 12 s.
  EXPECT_EQ(taken, DownloadBound::kBurst + 1);
}

TEST(DownloadBound, UserStartedDownloadsAreNeitherBoundNorCounted) {
  DownloadBound bound;
  for (int i = 0; i < 50; ++i) EXPECT_TRUE(bound.admit(kStart, true));
  for (int i = 0; i < DownloadBound::kBurst; ++i) EXPECT_TRUE(bound.admit(kStart, false));
  EXPECT_FALSE(bound.admit(kStart, false));
  EXPECT_TRUE(bound.admit(kStart, true));
  // The allowance comes back with time, one every twelve seconds.
  EXPECT_FALSE(bound.admit(kStart + seconds(11), false));
  EXPECT_TRUE(bound.admit(kStart + seconds(12), false));
}

}  // namespace
}  // namespace tamsel::nav
