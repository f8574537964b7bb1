// The recovery page's address: only server addresses are handed to it, encoded so the page reads
// them back unchanged.
#include <gtest/gtest.h>

#include "core/navigation/recovery_page.hpp"
#include "core/url/percent_encoding.hpp"

namespace tamsel::nav {
namespace {

// The same constants as the policy test. server_host decides which https addresses count as the
// server's, and only those get a "from" field.
constexpr NavigationConstants kConstants{
    .local_asset_scheme = "tamsel",
    .local_asset_host = "tamsel.localhost",
    .server_host = "server.example",
};

// An address that does not parse is passed as a null pointer, so the builder's no-address case
// runs too. EXPECT_TRUE rather than ASSERT_TRUE lets the call still happen after a parse failure.
std::string path_for(std::string_view failed, RecoveryReason reason) {
  const auto url = url::Url::parse(failed);
  EXPECT_TRUE(url) << failed;
  return recovery_page_path(url ? &*url : nullptr, reason, kConstants);
}

// What the page's URLSearchParams sees.
url::FormPairs query_of(std::string_view path) {
  // With no '?', at is npos. The whole path then fails the prefix check, and at + 1 wraps to 0, so
  // the whole path is parsed as the query.
  const auto at = path.find('?');
  EXPECT_EQ(path.substr(0, at), "recovery.html");
  return url::parse_form_urlencoded(path.substr(at + 1));
}

TEST(RecoveryPage, CarriesServerAddressesUnchanged) {
  for (const char* failed : {
           "https://server.example/till/sale?item=3&q=a+b%20c#total",
           "https://server.example:8443/reports/stock?from=2026-01-01&to=2026-02-01",
           "https://user@server.example/x?y=%26&z=%23#frag&more",
           "HTTPS://SERVER.EXAMPLE/caps",
       }) {
    const auto parsed = url::Url::parse(failed);
    ASSERT_TRUE(parsed);
    // The expected "from" is the parsed href, not the raw text, so the uppercase case is compared
    // with its normalised form. The expected pairs list reason before from.
    const url::FormPairs want{{"reason", "network"}, {"from", parsed->href()}};
    EXPECT_EQ(query_of(path_for(failed, RecoveryReason::kServerUnreachable)), want) << failed;
  }
}

TEST(RecoveryPage, NeverCarriesAnAddressThePolicyWouldNotShowFromTheServer) {
  for (const char* failed : {
           "http://server.example/login",
           "https://other.example/login",
           "https://server.example.other.example/",
           "tamsel://localhost/index.html",
           "javascript:alert(1)",
           "data:text/html,<p>x</p>",
           "file:///etc/passwd",
           "about:blank",
       }) {
    // Each of these gets only the reason: http on the server host, look-alike hosts, the local
    // scheme, and documents without a host.
    const url::FormPairs want{{"reason", "network"}};
    EXPECT_EQ(query_of(path_for(failed, RecoveryReason::kServerUnreachable)), want) << failed;
  }
  // With no address at all, the path is just the reason, checked as the exact string.
  EXPECT_EQ(recovery_page_path(nullptr, RecoveryReason::kServerUnreachable, kConstants),
            "recovery.html?reason=network");
}

TEST(RecoveryPage, NamesTheReason) {
  // The URL parser encodes the space as %20. Form-encoding the whole href then turns ':' into %3A,
  // '/' into %2F and the '%' of %20 into %25, which gives %2520. kPageStopped is written as
  // "stopped".
  EXPECT_EQ(path_for("https://server.example/a b", RecoveryReason::kPageStopped),
            "recovery.html?reason=stopped&from=https%3A%2F%2Fserver.example%2Fa%2520b");
}

TEST(RecoveryPage, ServerAddressesAreThoseThePolicyKeepsInTheWindow) {
  for (const char* address :
       {"https://server.example/", "https://server.example:1/x", "http://server.example/",
        "https://other.example/", "tamsel://localhost/", "mailto:a@server.example"}) {
    const auto url = url::Url::parse(address);
    ASSERT_TRUE(url);
    // The expected answer comes from decide_navigation, so is_server_address must agree with the
    // policy. Of the six addresses, only the two https ones on server.example qualify. http on the
    // server host is handed off, and the local scheme is allowed but is not https.
    const bool allowed_https = url->scheme() == "https" &&
                               decide_navigation(*url, kConstants) == NavigationVerdict::kAllow;
    EXPECT_EQ(is_server_address(*url, kConstants), allowed_https) << address;
  }
}

}  // namespace
}  // namespace tamsel::nav
