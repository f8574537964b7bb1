// The ECMAScript-to-PCRE2 layer: what ECMAScript ("v" flag) accepts or rejects, and where its
// meaning differs from PCRE2's defaults.
#include <gtest/gtest.h>

#include "core/urlpattern/ecma_regex.hpp"

namespace tamsel::url::detail {
namespace {

struct MatchCase {
  const char* pattern;
  std::string_view subject;
  bool matches;
};

void PrintTo(const MatchCase& c, std::ostream* out) {
  *out << c.pattern << (c.matches ? " matches " : " rejects ")
       << testing::PrintToString(std::string(c.subject));
}

class EcmaRegexMatch : public ::testing::TestWithParam<MatchCase> {};

TEST_P(EcmaRegexMatch, AgreesWithEcmaScript) {
  const MatchCase& c = GetParam();
  const auto regex = EcmaRegex::compile(c.pattern, false);
  ASSERT_TRUE(regex) << c.pattern << ": " << regex.error();
  EXPECT_EQ(regex->matches(c.subject), c.matches) << c.pattern << " on \"" << c.subject << "\"";
}

INSTANTIATE_TEST_SUITE_P(
    Semantics, EcmaRegexMatch,
    ::testing::Values(
        // "." stops at every ECMAScript line terminator, not only "\n".
        MatchCase{"^.$", "\r", false}, MatchCase{"^.$", "\xE2\x80\xA8", false},
        MatchCase{"^.$", "\xC3\xA9", true},
        // "$" is the end of input only, never before a final newline.
        MatchCase{"^a$", "a\n", false},
        // "\s" is Unicode white space; "\d" and "\w" stay ASCII.
        MatchCase{"^\\s$", "\xE3\x80\x80", true}, MatchCase{"^\\s$", "\xEF\xBB\xBF", true},
        MatchCase{"^\\d$", "\xD9\xA3", false}, MatchCase{"^\\w$", "\xC3\xA9", false},
        // A back reference to a group that took no part matches the empty string.
        MatchCase{"^(?:(a)|b)\\1$", "b", true},
        // Escapes that PCRE2 would read differently.
        MatchCase{"^\\u{1F600}$", "\xF0\x9F\x98\x80", true},
        MatchCase{"^\\uD83D\\uDE00$", "\xF0\x9F\x98\x80", true}, MatchCase{"^\\cJ$", "\n", true},
        MatchCase{"^[\\b]$", "\b", true}, MatchCase{"^\\0$", std::string_view("\0", 1), true},
        // Class set operations and strings of the "v" flag.
        MatchCase{"^[[a-z]--[aeiou]]$", "e", false}, MatchCase{"^[[a-z]--[aeiou]]$", "x", true},
        MatchCase{"^[\\w&&\\d]$", "7", true}, MatchCase{"^[\\w&&\\d]$", "x", false},
        MatchCase{"^[^\\d&&[0-4]]$", "3", false}, MatchCase{"^[^\\d&&[0-4]]$", "7", true},
        MatchCase{"^[\\q{abc|d}x]$", "abc", true}, MatchCase{"^[\\q{abc|d}x]$", "ab", false},
        MatchCase{"^[]$", "a", false}, MatchCase{"^[^]$", "\n", true},
        MatchCase{"^\\p{Lu}+$", "\xC3\x89T\xC3\x89", true},
        MatchCase{"^(?<=a)b|^ab$", "ab", true}));

TEST(EcmaRegex, RejectsWhatEcmaScriptRejects) {
  for (const char* pattern : {"\\m",         // identity escape of a letter
                              "\\-",         // "-" may be escaped only inside a class
                              "a{",          // lone brace
                              "a]",          // lone bracket
                              "*a",          // nothing to repeat
                              "a**",         // a quantifier cannot repeat a quantifier
                              "a++",         // possessive quantifiers are PCRE2's
                              "(?=a)*",      // lookarounds are not quantifiable with "u"/"v"
                              "^*",          // nor are assertions
                              "a{2,1}",      // numbers out of order
                              "(?i)a",       // inline flags
                              "(?>a)",       // atomic group
                              "\\Qa\\E",     // PCRE2 quoting
                              "(a)\\2",      // reference to a missing group
                              "\\k<x>",      // reference to a missing name
                              "[a-]",        // "-" is syntax inside a "v" class
                              "[(]",         // so are brackets and parentheses
                              "[a&&&b]",     // reserved double punctuator
                              "[a&&b--c]",   // mixed set operators
                              "[^\\q{ab}]",  // a negated class may not contain strings
                              "[z-a]",       // range out of order
                              "\\u{110000}", "\\p{Nope}"}) {
    EXPECT_FALSE(EcmaRegex::compile(pattern, false)) << pattern;
  }
}

TEST(EcmaRegex, IgnoreCaseFoldsUnicode) {
  const auto regex = EcmaRegex::compile("^caf\\u00e9$", true);
  ASSERT_TRUE(regex);
  EXPECT_TRUE(regex->matches("CAF\xC3\x89"));
}

TEST(EcmaRegex, ExecReportsUnmatchedGroupsAsAbsent) {
  const auto regex = EcmaRegex::compile("^(a)?(b)$", false);
  ASSERT_TRUE(regex);
  const auto groups = regex->exec("b");
  ASSERT_TRUE(groups);
  ASSERT_EQ(groups->size(), 2u);
  EXPECT_FALSE((*groups)[0].has_value());
  EXPECT_EQ((*groups)[1], "b");
}

TEST(EcmaRegex, EmptyIterationOfAnOptionalGroupLeavesItUndefined) {
  for (const char* pattern : {"^(.*)(.*)?$", "^(.*)(a*)*$", "^(.*)(a*){0,3}$"}) {
    const auto regex = EcmaRegex::compile(pattern, false);
    ASSERT_TRUE(regex) << pattern;
    const auto groups = regex->exec("foo");
    ASSERT_TRUE(groups) << pattern;
    EXPECT_EQ((*groups)[0], "foo") << pattern;
    EXPECT_FALSE((*groups)[1].has_value()) << pattern;
  }
  // An iteration that consumes something still captures.
  const auto regex = EcmaRegex::compile("^(a)?(b*)?$", false);
  ASSERT_TRUE(regex);
  const auto groups = regex->exec("ab");
  ASSERT_TRUE(groups);
  EXPECT_EQ((*groups)[0], "a");
  EXPECT_EQ((*groups)[1], "b");
}

TEST(EcmaRegex, CatastrophicBacktrackingFailsClosed) {
  const auto regex = EcmaRegex::compile("^(a+)+b$", false);
  ASSERT_TRUE(regex);
  EXPECT_FALSE(regex->matches(std::string(4096, 'a') + "c"));
}

}  // namespace
}  // namespace tamsel::url::detail
