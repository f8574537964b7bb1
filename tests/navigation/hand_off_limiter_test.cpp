// The hand-off limit on an injected clock: a burst of three, then one every third of a second.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "core/navigation/hand_off_limiter.hpp"

namespace tamsel::nav {
namespace {

using Outcome = HandOffLimiter::Outcome;
using std::chrono::milliseconds;

const HandOffLimiter::Clock::time_point kStart{std::chrono::hours(100)};

TEST(HandOffLimiter, LetsABurstThroughThenDropsAndCounts) {
  HandOffLimiter limiter;
  std::vector<Outcome> outcomes;
  // A frame asking every 20 ms for two seconds (the attack's pace): 100 asks.
  for (int i = 0; i < 100; ++i) outcomes.push_back(limiter.admit(kStart + milliseconds(20 * i)));
  const auto sent = std::count(outcomes.begin(), outcomes.end(), Outcome::kSend);
  // Three at once, then one per 333 ms over the 1.98 s that follow.
  EXPECT_EQ(sent, 3 + 5);
  EXPECT_EQ(limiter.dropped(), 100U - static_cast<std::uint64_t>(sent));
  EXPECT_EQ(outcomes[0], Outcome::kSend);
  EXPECT_EQ(outcomes[2], Outcome::kSend);
  // The first drop is reported, the next ones in the same second are not; one line a second.
  EXPECT_EQ(outcomes[3], Outcome::kDropAndReport);
  EXPECT_EQ(outcomes[4], Outcome::kDrop);
  const auto reports = std::count(outcomes.begin(), outcomes.end(), Outcome::kDropAndReport);
  EXPECT_EQ(reports, 2);
}

TEST(HandOffLimiter, RefillsAtThreeASecondUpToTheBurst) {
  HandOffLimiter limiter;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(limiter.admit(kStart), Outcome::kSend);
  EXPECT_NE(limiter.admit(kStart), Outcome::kSend);
  // A third of a second gives back one.
  EXPECT_EQ(limiter.admit(kStart + milliseconds(334)), Outcome::kSend);
  EXPECT_NE(limiter.admit(kStart + milliseconds(334)), Outcome::kSend);
  // A long quiet time gives back the whole burst, never more.
  const auto later = kStart + std::chrono::minutes(5);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(limiter.admit(later), Outcome::kSend);
  EXPECT_NE(limiter.admit(later), Outcome::kSend);
  EXPECT_EQ(limiter.dropped(), 3U);
}

TEST(HandOffLimiter, ReportsDropsInOneLineASecond) {
  HandOffLimiter limiter;
  std::vector<std::string> lines;
  const auto report = [&lines](std::string_view line) { lines.emplace_back(line); };
  int sent = 0;
  for (int i = 0; i < 6; ++i) sent += limiter.admit_or_report(kStart, report) ? 1 : 0;
  EXPECT_EQ(sent, 3);
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_EQ(lines[0], "more than 3 hand-offs a second to the default handler; 1 dropped so far");
}

}  // namespace
}  // namespace tamsel::nav
