// A document whose engine did not confirm its print in time is looked for among this user's
// jobs from this computer: only a job that was not there before counts.
#include "core/print/document_spooled.hpp"

#include <gtest/gtest.h>

#include "scripted_spooler.hpp"

namespace tamsel::print {
namespace {

using Jobs = std::vector<OwnJob>;

TEST(DocumentSpooled, OnlyANewJobOfOursCountsAndItsEndDecides) {
  const OwnJob old_waiting{7, JobEnd::kWaiting};
  struct Case {
    const char* what;
    std::expected<Jobs, SpoolerErrorNumber> before;
    std::expected<Jobs, SpoolerErrorNumber> after;
    DocumentSpooled found;
  };
  const Case cases[] = {
      {"a new job waiting", Jobs{old_waiting}, Jobs{old_waiting, {9, JobEnd::kWaiting}},
       DocumentSpooled::kQueued},
      {"a new job printed, the old one gone", Jobs{old_waiting}, Jobs{{9, JobEnd::kPrinted}},
       DocumentSpooled::kPrinted},
      {"a new job cancelled", Jobs{}, Jobs{{9, JobEnd::kCancelled}}, DocumentSpooled::kCancelled},
      {"a new job aborted", Jobs{}, Jobs{{9, JobEnd::kAborted}}, DocumentSpooled::kCancelled},
      {"the newest new job decides", Jobs{}, Jobs{{8, JobEnd::kCancelled}, {9, JobEnd::kWaiting}},
       DocumentSpooled::kQueued},
      {"only the old job, printed meanwhile", Jobs{old_waiting}, Jobs{{7, JobEnd::kPrinted}},
       DocumentSpooled::kNotSeen},
      {"nothing at all", Jobs{}, Jobs{}, DocumentSpooled::kNotSeen},
      {"no list before", std::unexpected(kNotSupported), Jobs{{9, JobEnd::kWaiting}},
       DocumentSpooled::kUnknown},
      {"no list after", Jobs{}, std::unexpected(SpoolerErrorNumber{5}), DocumentSpooled::kUnknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::ScriptedSpooler spooler;
    spooler.own = {c.before, c.after};
    const OwnJobsBefore before = own_jobs_before(spooler, "Office");
    EXPECT_EQ(find_document_job(spooler, "Office", before), c.found);
    // A spooler that could not list before is not asked again.
    EXPECT_EQ(spooler.count("own_jobs"), c.before ? 2 : 1);
  }
}

}  // namespace
}  // namespace tamsel::print
