/*
 * Tests LabelPattern::compile and matches on window-label patterns. * matches any run of
 * characters, ? matches one character, bracket sets take ranges and ! or ^ negation, and a
 * backslash escapes the next character. Matching is exact and case sensitive, and ? and bracket
 * ranges take a whole multi-byte character. Malformed patterns fail to compile instead of matching
 * nothing.
 */
#include <gtest/gtest.h>

#include "core/acl/label_pattern.hpp"

namespace tamsel::acl {
namespace {

TEST(LabelPattern, Matches) {
  struct Case {
    const char* pattern;
    const char* label;
    bool matches;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"main", "main", true},     {"main", "main2", false},   {"main", "Main", false},
           {"main", "mai", false},     {"main", "", false},        {"*", "", true},
           {"*", "anything", true},    {"ma*", "main", true},      {"*in", "main", true},
           {"m*n", "mn", true},        {"m*n", "mainwin", true},   {"m*n", "mainw", false},
           {"*a*a*", "banana", true},  {"*a*a*", "ban", false},    {"ma?n", "main", true},
           {"ma?n", "man", false},     {"?", "é", true},           {"[mn]ain", "nain", true},
           {"[a-c]x", "bx", true},     {"[a-c]x", "dx", false},    {"[!a-c]x", "dx", true},
           {"[!a-c]x", "ax", false},   {"[^m]ain", "main", false}, {"[]]", "]", true},
           {"[a-]", "-", true},        {"\\*", "*", true},         {"\\*", "a", false},
           {"main-*", "main-2", true}, {"***", "x", true},         {"[é-ê]", "ê", true},
       }) {
    const auto pattern = LabelPattern::compile(c.pattern);
    ASSERT_TRUE(pattern.has_value()) << c.pattern;
    EXPECT_EQ(pattern->matches(c.label), c.matches) << c.pattern << " vs " << c.label;
  }
}

TEST(LabelPattern, RefusesMalformedPatterns) {
  // An unclosed set, a reversed range and a trailing backslash each refuse to compile.
  for (const auto* text : {"[main", "[!", "[z-a]", "main\\"}) {
    EXPECT_FALSE(LabelPattern::compile(text).has_value()) << text;
  }
}

TEST(LabelPattern, ManyStarsStayFast) {
  // A backtracking matcher would take exponential time here.
  const auto pattern = LabelPattern::compile("*a*a*a*a*a*a*a*a*a*a*b").value();
  // 5000 letters a with no b can never match. The test only passes in reasonable time if matching
  // does not retry each star.
  EXPECT_FALSE(pattern.matches(std::string(5000, 'a')));
}

}  // namespace
}  // namespace tamsel::acl
