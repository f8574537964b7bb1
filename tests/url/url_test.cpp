// What the product relies on beyond the conformance data: the host the navigation policy reads,
// and the state-override failures the URL Pattern canonicalisers see.
#include <gtest/gtest.h>

#include <string>

#include "core/url/url.hpp"

namespace tamsel::url {
namespace {

struct HostCase {
  const char* input;
  const char* scheme;
  const char* hostname;
  const char* port;
};

class UrlHost : public testing::TestWithParam<HostCase> {};

// The policy trusts scheme and hostname alone: nothing from the user info, port, path, query
// or fragment may leak into the host, and the host is lower-cased.
TEST_P(UrlHost, SchemeAndHostnameAreClean) {
  const HostCase& c = GetParam();
  const auto url = Url::parse(c.input);
  ASSERT_TRUE(url.has_value()) << c.input;
  EXPECT_EQ(url->scheme(), c.scheme);
  EXPECT_EQ(url->hostname(), c.hostname);
  EXPECT_EQ(url->port(), c.port);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UrlHost,
    testing::Values(
        HostCase{"HTTPS://SERVER.EXAMPLE/x", "https", "server.example", ""},
        HostCase{"https://user:pw@server.example:8443/p?q=1#f", "https", "server.example", "8443"},
        HostCase{"https://server.example@evil.example/", "https", "evil.example", ""},
        HostCase{"https://server.example:pw@evil.example/", "https", "evil.example", ""},
        HostCase{"https://evil.example\\@server.example/", "https", "evil.example", ""},
        HostCase{"https://evil.example?@server.example/", "https", "evil.example", ""},
        HostCase{"https://evil.example#@server.example/", "https", "evil.example", ""},
        HostCase{"https://server.example.evil.example/", "https", "server.example.evil.example",
                 ""},
        HostCase{"https://server.example:443/", "https", "server.example", ""},
        HostCase{"https://SERVER.example./", "https", "server.example.", ""},
        HostCase{" \t https://ser\nver.example/ ", "https", "server.example", ""},
        HostCase{"https://%73erver.example/", "https", "server.example", ""},
        HostCase{"https://0x7f.1/", "https", "127.0.0.1", ""},
        HostCase{"https://Fa\xC3\x9F.example/", "https", "xn--fa-hia.example", ""},
        HostCase{"https://[0:0::1]:8443/", "https", "[::1]", "8443"},
        HostCase{"mailto:user@server.example", "mailto", "", ""}));

TEST(UrlHostRefusals, ForbiddenOrMalformedHostsFail) {
  for (const char* input :
       {"https://", "https://exa mple/", "https://ex%20ample/", "https://server.example:65536/",
        "https://server.example:8x/", "https://[::1/", "https://1.2.3.256/", "https://@/",
        "https://server.example%2F.evil/", "https://\xC3\xA9%3C/", "https://x\xE2\x80\x8Dy/",
        "https://xn--a/", "https://\xEF\xBF\xBD/"}) {
    EXPECT_FALSE(Url::parse(input).has_value()) << input;
  }
}

TEST(UrlInput, IllFormedUtf8BecomesReplacementCharacter) {
  const auto url = Url::parse(
      "https://server.example/a\xFF"
      "b?\xC3");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->href(), "https://server.example/a%EF%BF%BDb?%EF%BF%BD");
}

struct OverrideCase {
  const char* start;
  StateOverride state;
  const char* input;
  bool ok;
  const char* href;  // after the call, success or not
};

class UrlOverride : public testing::TestWithParam<OverrideCase> {};

TEST_P(UrlOverride, ReportsFailureAndLeavesTheRestAlone) {
  const OverrideCase& c = GetParam();
  auto url = Url::parse(c.start);
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->parse_with_override(c.input, c.state), c.ok) << c.input;
  EXPECT_EQ(url->href(), c.href);
}

constexpr const char* kDummy = "https://dummy.test/";

INSTANTIATE_TEST_SUITE_P(
    Cases, UrlOverride,
    testing::Values(
        OverrideCase{kDummy, StateOverride::kSchemeStart, "http:", true, "http://dummy.test/"},
        OverrideCase{kDummy, StateOverride::kSchemeStart, "ht tp:", false, kDummy},
        OverrideCase{kDummy, StateOverride::kSchemeStart, "1http:", false, kDummy},
        // Special to non-special is refused without being a failure.
        OverrideCase{kDummy, StateOverride::kSchemeStart, "foo:", true, kDummy},
        OverrideCase{kDummy, StateOverride::kHostname, "Example.COM", true, "https://example.com/"},
        OverrideCase{kDummy, StateOverride::kHostname, "a:b", false, kDummy},
        OverrideCase{kDummy, StateOverride::kHostname, "exa mple", false, kDummy},
        OverrideCase{kDummy, StateOverride::kHostname, "", false, kDummy},
        OverrideCase{kDummy, StateOverride::kHost, "example.com:8080", true,
                     "https://example.com:8080/"},
        // The host is set before the port fails.
        OverrideCase{kDummy, StateOverride::kHost, "example.com:99999", false,
                     "https://example.com/"},
        OverrideCase{kDummy, StateOverride::kPort, "8080", true, "https://dummy.test:8080/"},
        OverrideCase{kDummy, StateOverride::kPort, "8080abc", true, "https://dummy.test:8080/"},
        OverrideCase{kDummy, StateOverride::kPort, "443", true, kDummy},
        OverrideCase{kDummy, StateOverride::kPort, "abc", false, kDummy},
        OverrideCase{kDummy, StateOverride::kPort, "65536", false, kDummy},
        // The override appends to the path that is there.
        OverrideCase{"https://dummy.test", StateOverride::kPathStart, "a b/../c?d", true,
                     "https://dummy.test//c%3Fd"},
        OverrideCase{"https://dummy.test/?x", StateOverride::kQuery, "a b#c", true,
                     "https://dummy.test/?xa%20b%23c"},
        OverrideCase{kDummy, StateOverride::kQuery, "q'", true, "https://dummy.test/?q%27"},
        OverrideCase{kDummy, StateOverride::kFragment, "f g", true, "https://dummy.test/#f%20g"},
        OverrideCase{"data:x", StateOverride::kOpaquePath, "y z", true, "data:xy z"},
        // What would leave a URL no string parses to is refused.
        OverrideCase{"sc:opaque", StateOverride::kHost, "h", false, "sc:opaque"},
        OverrideCase{"sc:opaque", StateOverride::kPathStart, "p", false, "sc:opaque"},
        OverrideCase{"file:///x", StateOverride::kPort, "8", false, "file:///x"},
        OverrideCase{kDummy, StateOverride::kOpaquePath, "p", false, kDummy}));

TEST(UrlOverride, PathStartOnAClearedPath) {
  auto url = Url::parse("https://dummy.test/old");
  ASSERT_TRUE(url.has_value());
  url->clear_path();
  EXPECT_TRUE(url->parse_with_override("a/./%2e%2E/b c", StateOverride::kPathStart));
  EXPECT_EQ(url->pathname(), "/b%20c");
}

TEST(UrlSetters, FollowTheUrlApi) {
  auto url = Url::parse("https://user@server.example:8443/a/b?q#f");
  ASSERT_TRUE(url.has_value());
  url->set_protocol("sc");  // special to non-special: ignored
  url->set_port("");
  url->set_username("u s");
  url->set_password("p@ss");
  url->set_pathname("/x/./y/../z");
  url->set_search("?a=1&b");
  url->set_hash("");
  EXPECT_EQ(url->href(), "https://u%20s:p%40ss@server.example/x/z?a=1&b");
  url->set_hostname("other.example");
  url->set_host("[::1]:81");
  EXPECT_EQ(url->host(), "[::1]:81");
  EXPECT_FALSE(url->set_href("not a url"));
  EXPECT_EQ(url->hostname(), "[::1]");

  auto file = Url::parse("file:///C:/dir");
  ASSERT_TRUE(file.has_value());
  file->set_username("u");  // file URLs have no credentials or port
  file->set_port("8");
  EXPECT_EQ(file->href(), "file:///C:/dir");

  auto opaque = Url::parse("mailto:a b?x");
  ASSERT_TRUE(opaque.has_value());
  EXPECT_EQ(opaque->pathname(), "a b");
  opaque->set_pathname("ignored");
  opaque->set_host("ignored");
  opaque->set_search("");
  EXPECT_EQ(opaque->href(), "mailto:a b");
}

}  // namespace
}  // namespace tamsel::url
