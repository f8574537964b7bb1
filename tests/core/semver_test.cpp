/*
 * Checks that parse_semantic_version splits pre-release and build parts on dots, and that it
 * returns no value for any text outside the grammar.
 */
#include <gtest/gtest.h>

#include "core/config/semver.hpp"

namespace tamsel::config {
namespace {

TEST(SemanticVersion, ParsesAllParts) {
  const auto plain = parse_semantic_version("0.1.2").value();
  EXPECT_EQ(plain, (SemanticVersion{0, 1, 2, {}, {}}));

  // Build identifiers may keep leading zeros ("007"), though "0.1.2-01" below is refused, and a
  // hyphen may sit inside any identifier.
  const auto full = parse_semantic_version("10.20.30-rc.1.x-y+build.007.sha-5").value();
  EXPECT_EQ(full, (SemanticVersion{10, 20, 30, {"rc", "1", "x-y"}, {"build", "007", "sha-5"}}));
}

TEST(SemanticVersion, RefusesWhatTheGrammarDoesNot) {
  // The major version 18446744073709551616 is 2^64, so this case expects a too-large part to be
  // refused rather than wrapped.
  for (const auto* text : {"", "0.1", "0.1.2.3", "v0.1.2", "01.1.2", "0.01.2", "0.1.02", "0.1.2-",
                           "0.1.2+", "0.1.2-rc..1", "0.1.2-01", "0.1.2-rc_1", " 0.1.2", "0.1.2 ",
                           "0.-1.2", "a.b.c", "18446744073709551616.0.0", "0.1.2+meta+more"}) {
    EXPECT_FALSE(parse_semantic_version(text).has_value()) << '"' << text << '"';
  }
}

}  // namespace
}  // namespace tamsel::config
