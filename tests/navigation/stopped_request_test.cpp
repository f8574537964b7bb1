// What the Linux web-process module and the window say to each other about a top-frame request
// the module stopped: the address written into the stopped scheme comes back byte for byte, and
// only the server's https pages and the local scheme may leave for the top frame.
#include <gtest/gtest.h>

#include <string>

#include "platform/linux/web_extension/navigation_messages.hpp"

namespace tamsel::linux_shell {
namespace {

TEST(StoppedRequest, TheAddressAndReasonComeBackAsTheyWere) {
  for (const std::string address : {"https://127.0.0.1:4443/claim?member=4711&x=%41#frag",
                                    "mailto:desk@pharmacy.invalid?subject=Hi",
                                    "http://bücher.example/ä ö", "data:text/html,<p>x</p>", ""}) {
    for (const auto reason : {kStoppedNotShown, kStoppedForeignFrame}) {
      const std::string written = stopped_request_address(address, reason);
      EXPECT_TRUE(written.starts_with("tamsel-stopped:"));
      // Nothing in it that a URL parser would change or cut (no '#', no spaces, no '%' of the
      // address's own).
      EXPECT_EQ(written.find_first_of("# "), std::string::npos) << written;
      const auto read = read_stopped_request(written);
      ASSERT_TRUE(read.has_value()) << written;
      EXPECT_EQ(read->address, address);
      EXPECT_EQ(read->reason, reason);
    }
  }
}

TEST(StoppedRequest, OtherAddressesAreNotStoppedOnes) {
  for (const char* address : {"https://localhost/login", "tamsel-stopped", "tamsel-stopped:x",
                              "about:blank", "xtamsel-stopped:not-shown?a"}) {
    EXPECT_FALSE(read_stopped_request(address).has_value()) << address;
  }
}

TEST(StoppedRequest, OnlyTheServerOverHttpsAndTheLocalSchemeLeaveForTheTop) {
  struct Case {
    const char* scheme;
    const char* host;
    bool leaves;
  };
  for (const Case& c :
       {Case{"https", "pharmacy.example", true}, Case{"tamsel", "localhost", true},
        Case{"http", "pharmacy.example", false}, Case{"https", "other.example", false},
        Case{"https", "", false}, Case{"mailto", "", false}, Case{"data", "", false},
        Case{"https", "PHARMACY.example", false}}) {
    EXPECT_EQ(top_request_may_leave(c.scheme, c.host, "pharmacy.example", "tamsel"), c.leaves)
        << c.scheme << "://" << c.host;
  }
}

}  // namespace
}  // namespace tamsel::linux_shell
