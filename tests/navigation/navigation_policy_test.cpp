// The navigation decision, step by step, on the addresses the main window meets.
#include <gtest/gtest.h>

#include <string>

#include <utility>

#include "core/navigation/navigation_policy.hpp"

namespace tamsel::nav {
namespace {

constexpr NavigationConstants kConstants{
    .local_asset_scheme = "tamsel",
    .local_asset_host = "tamsel.localhost",
    .server_host = "server.example",
};

struct NavigationCase {
  const char* address;
  NavigationVerdict verdict;
};

void PrintTo(const NavigationCase& c, std::ostream* out) {
  static constexpr const char* kNames[] = {"allow", "hand off", "refuse"};
  *out << '"' << c.address << "\" -> " << kNames[static_cast<int>(c.verdict)];
}

class NavigationDecision : public ::testing::TestWithParam<NavigationCase> {};

TEST_P(NavigationDecision, FollowsThePolicy) {
  const NavigationCase& c = GetParam();
  EXPECT_EQ(decide_navigation(std::string_view(c.address), kConstants), c.verdict) << c.address;
}

using enum NavigationVerdict;

INSTANTIATE_TEST_SUITE_P(
    EdgeCases, NavigationDecision,
    ::testing::Values(
        // The server over https, whatever the port, user info, path, query or fragment.
        NavigationCase{"https://server.example/login", kAllow},
        NavigationCase{"https://server.example:8443/a/b?q=1#f", kAllow},
        NavigationCase{"https://user:pw@server.example/", kAllow},
        NavigationCase{"HTTPS://SERVER.EXAMPLE/x", kAllow},
        // The server over http, other hosts, and the local-asset host over https: handed off.
        NavigationCase{"http://server.example/", kHandOff},
        NavigationCase{"https://server.example.evil.test/", kHandOff},
        NavigationCase{"https://evilserver.example/", kHandOff},
        NavigationCase{"http://other.example/", kHandOff},
        NavigationCase{"https://tamsel.localhost/index.html", kHandOff},
        // The local-asset host over http, any port or path.
        NavigationCase{"http://tamsel.localhost/", kAllow},
        NavigationCase{"http://tamsel.localhost:8080/offline/index.html?x#y", kAllow},
        // Mail and telephone addresses are handed off.
        NavigationCase{"mailto:desk@pharmacy.example", kHandOff},
        NavigationCase{"tel:+15550100", kHandOff},
        // Schemes allowed whatever follows them.
        NavigationCase{"about:blank", kAllow}, NavigationCase{"about:srcdoc", kAllow},
        NavigationCase{"data:text/html,<p>hi</p>", kAllow},
        NavigationCase{"blob:https://server.example/7c1e", kAllow},
        NavigationCase{"tamsel://localhost/index.html", kAllow},
        // Everything else is refused without a hand-off.
        NavigationCase{"file:///etc/passwd", kRefuse},
        NavigationCase{"javascript:alert(1)", kRefuse},
        NavigationCase{"ftp://server.example/", kRefuse},
        NavigationCase{"ws://server.example/", kRefuse}, NavigationCase{"custom-app:open", kRefuse},
        // Comparisons are exact bytes on the parsed parts: a scheme that only looks alike is
        // another scheme.
        NavigationCase{"https+x://server.example/", kRefuse},
        // An address that does not parse.
        NavigationCase{"https://", kRefuse}, NavigationCase{"not an address", kRefuse},
        NavigationCase{"", kRefuse}));

// The window's own page: documents a page can make up are refused there, whatever else the
// table says of them; the rest of the table stands.
TEST(TopNavigationDecision, RefusesDocumentsPagesMakeAndKeepsTheRestOfTheTable) {
  const std::pair<const char*, NavigationVerdict> cases[] = {
      {"about:blank", kRefuse},
      {"about:srcdoc", kRefuse},
      {"ABOUT:blank", kRefuse},
      {"data:text/html,<p>Session expired</p>", kRefuse},
      {"blob:https://server.example/7c1e", kRefuse},
      {"blob:https://widget.example/7c1e", kRefuse},
      {"javascript:alert(1)", kRefuse},
      {"file:///etc/passwd", kRefuse},
      {"https://server.example/login", kAllow},
      {"tamsel://localhost/index.html", kAllow},
      {"https://widget.example/frame", kHandOff},
      {"mailto:desk@pharmacy.example", kHandOff},
      {"not an address", kRefuse},
  };
  for (const auto& [address, verdict] : cases) {
    EXPECT_EQ(decide_top_navigation(std::string_view(address), kConstants), verdict) << address;
  }
}

// A frame loads web content in its frame and nothing else; nothing it does is handed off.
TEST(FrameNavigation, LoadsWebContentOnly) {
  for (const char* address :
       {"https://widget.example/frame", "http://widget.example/", "https://server.example/x",
        "about:blank", "about:srcdoc", "data:text/html,x", "blob:https://widget.example/1"}) {
    EXPECT_TRUE(frame_may_navigate(std::string_view(address))) << address;
  }
  for (const char* address : {"mailto:desk@pharmacy.example", "tel:+15550100", "file:///etc/passwd",
                              "javascript:alert(1)", "tamsel://localhost/index.html",
                              "custom-app:open", "not an address"}) {
    EXPECT_FALSE(frame_may_navigate(std::string_view(address))) << address;
  }
}

TEST(NavigationDecision, ParsedOverloadReadsOnlySchemeAndHost) {
  const auto url = url::Url::parse("https://server.example:1/%7Euser?a=b#c");
  ASSERT_TRUE(url);
  EXPECT_EQ(decide_navigation(*url, kConstants), kAllow);
  constexpr NavigationConstants kNoLocalScheme{.local_asset_scheme = "",
                                               .local_asset_host = "tamsel.localhost",
                                               .server_host = "server.example"};
  const auto custom = url::Url::parse("tamsel://localhost/");
  ASSERT_TRUE(custom);
  EXPECT_EQ(decide_navigation(*custom, kNoLocalScheme), kRefuse);
}

// Who asked for a top-level navigation, by the Referer the engine set: the page's own documents
// (any path, same scheme, host and port) are not another origin; a frame of another port, host or
// scheme is; no Referer says nothing.
TEST(NavigationDecision, TellsAnotherOriginByTheReferer) {
  const std::string shown = "https://server.example:8502/till?bill=1";
  struct Case {
    const char* referrer;
    bool another;
  };
  for (const Case& c :
       {Case{"https://server.example:8502/", false},
        Case{"https://server.example:8502/stock#x", false},
        Case{"https://server.example:8503/", true}, Case{"https://widget.example/", true},
        Case{"http://server.example:8502/", true}, Case{"", false},
        Case{"not an address", false}}) {
    EXPECT_EQ(asked_by_another_origin(c.referrer, shown), c.another) << c.referrer;
  }
  // A page the window shows from its own scheme (the local pages).
  EXPECT_FALSE(
      asked_by_another_origin("tamsel://localhost/index.html", "tamsel://localhost/recovery.html"));
  EXPECT_TRUE(asked_by_another_origin("https://widget.example/", "tamsel://localhost/index.html"));
}

}  // namespace
}  // namespace tamsel::nav
