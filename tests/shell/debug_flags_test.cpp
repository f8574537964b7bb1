// GDK_DEBUG as the program sets it: its own flag added, the user's flags kept.
#include <gtest/gtest.h>

#include <string>

#include "platform/linux/desktop_application.hpp"

namespace tamsel::linux_shell {
namespace {

TEST(DebugFlags, AddsTheFlagAndKeepsTheUsersOwn) {
  struct Case {
    std::string user;
    std::string wanted;
  };
  const Case cases[] = {
      {"", "gl-disable"},
      {" ", "gl-disable"},
      {"events", "events,gl-disable"},
      {"events:misc", "events:misc,gl-disable"},
      {"gl-disable", "gl-disable"},
      {"events, gl-disable", "events, gl-disable"},
      {"gl-disabled", "gl-disabled,gl-disable"},
  };
  for (const auto& [user, wanted] : cases) {
    EXPECT_EQ(with_debug_flag(user, "gl-disable"), wanted) << "GDK_DEBUG='" << user << "'";
  }
}

}  // namespace
}  // namespace tamsel::linux_shell
