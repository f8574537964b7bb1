// The shared `cups` fixture as other areas see it: CUPS_SERVER from the environment.
#include <gtest/gtest.h>

#include "core/print/printing.hpp"
#include "platform/linux/cups_spooler.hpp"

namespace tamsel::print {
namespace {

TEST(SharedCupsFixture, OffersReceiptAsDefaultAndCounter) {
  CupsSpooler spooler;  // the scheduler libcups finds through CUPS_SERVER
  const auto listed = list_printers(spooler);
  ASSERT_TRUE(listed.has_value()) << listed.error();
  // Other areas may add queues of their own; these two are always there.
  EXPECT_NE(listed->find(R"({"name":"receipt","is_default":true})"), std::string::npos) << *listed;
  EXPECT_NE(listed->find(R"({"name":"counter","is_default":false})"), std::string::npos) << *listed;
}

}  // namespace
}  // namespace tamsel::print
