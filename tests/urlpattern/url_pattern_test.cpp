// The capability pattern rule and the hot path test(const Url&).
#include <gtest/gtest.h>

#include "core/url/url.hpp"
#include "core/urlpattern/url_pattern.hpp"

namespace tamsel::url {
namespace {

UrlPatternInput address_input(const char* address) {
  UrlPatternInput input;
  input.url = address;
  return input;
}

struct CapabilityCase {
  const char* pattern;
  const char* address;
  bool matches;
};

void PrintTo(const CapabilityCase& c, std::ostream* out) {
  *out << c.pattern << (c.matches ? " matches " : " rejects ") << c.address;
}

class CapabilityPattern : public ::testing::TestWithParam<CapabilityCase> {};

TEST_P(CapabilityPattern, MatchesOnlyTheServerOrigin) {
  const CapabilityCase& c = GetParam();
  const auto pattern = parse_capability_pattern(c.pattern);
  ASSERT_TRUE(pattern) << pattern.error();
  const auto url = Url::parse(c.address);
  ASSERT_TRUE(url) << c.address;
  EXPECT_EQ(pattern->test(*url), c.matches) << c.pattern << " against " << c.address;
  EXPECT_EQ(pattern->test(address_input(c.address)).value_or(!c.matches), c.matches);
}

INSTANTIATE_TEST_SUITE_P(
    ProductEdgeCases, CapabilityPattern,
    ::testing::Values(
        CapabilityCase{"https://server.example:8443/*", "https://server.example:8443/login?x#y",
                       true},
        CapabilityCase{"https://server.example/*", "https://server.example:8443/login?x#y", false},
        CapabilityCase{"https://server.example/*", "https://server.example.evil.test/", false},
        CapabilityCase{"https://server.example/*", "https://evilserver.example/", false},
        CapabilityCase{"https://server.example/*", "http://server.example/", false},
        CapabilityCase{"https://server.example/*", "wss://server.example/", false},
        CapabilityCase{"https://server.example/*", "https://server.example/", true},
        CapabilityCase{"https://server.example/*", "https://SERVER.example:443/a/b/c?q=1&r#frag",
                       true},
        CapabilityCase{"https://server.example/*", "https://user:secret@server.example/login",
                       true},
        CapabilityCase{"https://server.example/*", "https://server.example/%2e%2e/x?%00#%0A", true},
        // The rule turns an empty or "/" path, and a missing query and fragment, into wildcards.
        CapabilityCase{"https://server.example", "https://server.example/any/path?q#f", true},
        CapabilityCase{"https://server.example/", "https://server.example/any/path?q#f", true},
        CapabilityCase{"https://server.example/login", "https://server.example/login?next=1#top",
                       true},
        CapabilityCase{"https://server.example/login", "https://server.example/other", false}));

TEST(CapabilityPatternRule, NormalisesTheComponents) {
  const auto pattern = parse_capability_pattern("https://server.example:8443/*");
  ASSERT_TRUE(pattern);
  EXPECT_EQ(pattern->protocol(), "https");
  EXPECT_EQ(pattern->hostname(), "server.example");
  EXPECT_EQ(pattern->port(), "8443");
  EXPECT_EQ(pattern->pathname(), "/*");
  EXPECT_EQ(pattern->search(), "*");
  EXPECT_EQ(pattern->hash(), "*");
  EXPECT_FALSE(pattern->has_regexp_groups());
}

TEST(CapabilityPatternRule, RejectsRelativeAndMalformedPatterns) {
  EXPECT_FALSE(parse_capability_pattern("/*"));
  EXPECT_FALSE(parse_capability_pattern("https://server example/*"));
  EXPECT_FALSE(parse_capability_pattern("https://server.example:99999/*"));
}

// test(const Url&) skips the regular-expression engine for "*" and plain-text components; it
// must still agree with the full algorithm.
TEST(UrlPatternHotPath, AgreesWithTheStringForm) {
  const char* const patterns[] = {
      "https://server.example/*",     "https://*.example/:id",
      "http{s}?://:host/foo/*",       "https://server.example/a(\\d+)?#(x|y)",
      "https://server.example/Login", "data\\:*"};
  const char* const addresses[] = {
      "https://server.example/",      "https://a.example/7",          "http://x/foo/bar",
      "https://server.example/a12#x", "https://server.example/login", "data:text/plain,hi",
      "https://server.example/a#z"};
  for (const bool ignore_case : {false, true}) {
    for (const char* text : patterns) {
      const auto pattern = UrlPattern::create(text, std::nullopt, {.ignore_case = ignore_case});
      ASSERT_TRUE(pattern) << text << ": " << pattern.error();
      for (const char* address : addresses) {
        const auto url = Url::parse(address);
        ASSERT_TRUE(url);
        const auto executed = pattern->exec(address_input(address));
        ASSERT_TRUE(executed);
        EXPECT_EQ(pattern->test(*url), executed->has_value())
            << text << " against " << address << (ignore_case ? " (ignoreCase)" : "");
      }
    }
  }
}

// Patterns and addresses replace ill-formed UTF-8 the same way (one U+FFFD per maximal
// subpart), so a pattern written with the same bad bytes as an address still matches it.
TEST(UrlPatternInput, IllFormedUtf8IsReplacedAsTheUrlParserReplacesIt) {
  const std::string address = "https://server.example/a\xE6\x94/b\xC0\xAF";
  const auto pattern = UrlPattern::create(address);
  ASSERT_TRUE(pattern) << pattern.error();
  EXPECT_EQ(pattern->pathname(), "/a%EF%BF%BD/b%EF%BF%BD%EF%BF%BD");
  const auto url = Url::parse(address);
  ASSERT_TRUE(url);
  EXPECT_TRUE(pattern->test(*url));
  EXPECT_EQ(pattern->test(address_input(address.c_str())).value_or(false), true);
}

TEST(UrlPatternHotPath, CopiesShareNothingMutable) {
  auto original = UrlPattern::create("https://server.example/:id");
  ASSERT_TRUE(original);
  const UrlPattern copy = *original;
  *original = *UrlPattern::create("https://other.example/*");
  const auto url = Url::parse("https://server.example/42");
  ASSERT_TRUE(url);
  EXPECT_TRUE(copy.test(*url));
  EXPECT_FALSE(original->test(*url));
}

}  // namespace
}  // namespace tamsel::url
