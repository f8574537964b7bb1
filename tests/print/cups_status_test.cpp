// printer_status and clear_print_jobs on a private scheduler whose virtual receipt printer is
// switched off and on and runs out of paper.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>

#include "core/print/printer_status.hpp"
#include "core/print/printing.hpp"
#include "platform/linux/cups_spooler.hpp"
#include "sandbox.hpp"

namespace tamsel::print {
namespace {

using testing::Sandbox;
using Bytes = std::vector<std::uint8_t>;

// A private scheduler with one default queue, receipt, whose virtual device has a paper sensor.
// Each job the device prints lands as a file in jobs_.
class CupsStatus : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    sandbox_.emplace(std::filesystem::path(TAMSEL_PRINT_TEST_ROOT) / test->name());
    const auto started = sandbox_->sandbox("start", "--fresh");
    ASSERT_EQ(started.status, 0) << started.output;
    const auto added = sandbox_->sandbox("add-printer", "receipt --default --paper-sensor");
    ASSERT_EQ(added.status, 0) << added.output;
    // The tests read this directory to see the bytes the device received and to count how many
    // jobs it printed.
    jobs_ = sandbox_->dir() / "printers" / "receipt" / "jobs";
    spooler_.emplace(sandbox_->socket());
  }
  void TearDown() override {
    if (sandbox_) sandbox_->sandbox("stop");
  }

  // which is the sandbox command ("power" or "paper") and value is its setting, applied to the
  // receipt queue.
  void switch_printer(const std::string& which, const std::string& value) {
    const auto switched = sandbox_->sandbox(which, "receipt " + value);
    ASSERT_EQ(switched.status, 0) << switched.output;
  }

  // Asks until `wanted` holds (at most `limit`), and gives the last status.
  PrinterStatus status_when(const std::function<bool(const PrinterStatus&)>& wanted,
                            std::chrono::seconds limit = std::chrono::seconds(60)) {
    // Polls every 100 ms until wanted holds or the limit passes. It returns the last status seen
    // even when the condition never held, so the caller's checks show what was actually reported.
    // A failed query records a failure and stops polling.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    PrinterStatus last;
    while (std::chrono::steady_clock::now() < deadline) {
      auto status = spooler_->printer_status("receipt");
      EXPECT_TRUE(status) << (status ? 0 : status.error());
      if (!status) break;
      last = *status;
      if (wanted(last)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return last;
  }

  JobNumber print_bill(const Bytes& bill) {
    auto printed = print_raw_job(*spooler_, "receipt", bill);
    EXPECT_TRUE(printed.result);
    EXPECT_TRUE(printed.job.has_value());
    // If no job number came back, 0 is returned after the failures above are recorded.
    return printed.job.value_or(0);
  }

  const Sandbox& sandbox() const { return *sandbox_; }
  CupsSpooler& spooler() { return *spooler_; }
  const std::filesystem::path& jobs() const { return jobs_; }

 private:
  std::optional<Sandbox> sandbox_;
  std::optional<CupsSpooler> spooler_;
  std::filesystem::path jobs_;
};

bool has_reason(const PrinterStatus& status, std::string_view word) {
  // Reasons are matched as whole, exact words.
  return std::ranges::find(status.reasons, word) != status.reasons.end();
}

TEST_F(CupsStatus, SwitchedOffIsUnreachableWithTheBillWaitingThenItPrintsOnce) {
  // Before anything changes, the JSON reports ready with no reasons and no jobs.
  EXPECT_EQ(printer_status(spooler(), "receipt").value(),
            R"({"state":"ready","reasons":[],"message":"","jobs_waiting":0,"jobs":[]})");

  switch_printer("power", "off");
  // The bill's bytes are compared byte for byte with what the device receives below.
  const Bytes bill = {0x1B, 0x40, 'b', 'i', 'l', 'l', '\n'};
  const JobNumber job = print_bill(bill);
  auto status =
      status_when([](const PrinterStatus& s) { return s.state == PrinterState::kUnreachable; });
  EXPECT_EQ(state_word(status.state), "unreachable");
  EXPECT_TRUE(has_reason(status, "offline"));
  EXPECT_EQ(status.message, "The printer may not exist or is unavailable at this time.");
  ASSERT_EQ(status.jobs.size(), 1U);
  EXPECT_EQ(status.jobs[0].id, job);
  // While the printer is off, the job is held as waiting, not failed.
  EXPECT_EQ(spooler().job_end("receipt", job), JobEnd::kWaiting);

  switch_printer("power", "on");
  const auto arrived = Sandbox::wait_for_jobs(jobs(), 1);
  ASSERT_EQ(arrived.size(), 1U);
  EXPECT_EQ(arrived[0], bill);
  status = status_when(
      [](const PrinterStatus& s) { return s.state == PrinterState::kReady && s.jobs.empty(); });
  EXPECT_EQ(state_word(status.state), "ready");
  EXPECT_TRUE(status.jobs.empty());
  EXPECT_EQ(spooler().job_end("receipt", job), JobEnd::kPrinted);
  // A single file shows the held job was printed once, not repeated after the outage.
  EXPECT_EQ(Sandbox::file_count(jobs()), 1U) << "printed once";
}

TEST_F(CupsStatus, OutOfPaperIsMediaEmptyAndClearingTakesOnlyThisUsersJobs) {
  switch_printer("paper", "out");
  const JobNumber mine = print_bill({'m', 'i', 'n', 'e', '\n'});
  const auto other = sandbox().run(
      "true; printf 'other\\n' | CUPS_SERVER=" + testing::shell_quote(sandbox().socket()) +
      " lp -U someone-else -d receipt -o raw");
  ASSERT_EQ(other.status, 0) << other.output;

  auto status = status_when([](const PrinterStatus& s) { return has_reason(s, "media-empty"); });
  EXPECT_EQ(state_word(status.state), "stopped");
  EXPECT_TRUE(has_reason(status, "media-empty"));
  EXPECT_EQ(status.message, "The printer is out of paper.");
  // The other user's job is on the queue too, but the status lists only this user's jobs.
  ASSERT_EQ(status.jobs.size(), 1U) << "another user's job is not this user's";
  EXPECT_EQ(status.jobs[0].id, mine);

  // The count of cancelled jobs comes back as a string. A second clear finds none of ours, while
  // the other user's job stays unfinished.
  EXPECT_EQ(clear_print_jobs(spooler(), "receipt").value(), "1");
  EXPECT_EQ(spooler().job_end("receipt", mine), JobEnd::kCancelled);
  EXPECT_NE(sandbox().lpstat("-W not-completed -o"), "") << "the other user's job stays";
  EXPECT_EQ(clear_print_jobs(spooler(), "receipt").value(), "0");

  switch_printer("paper", "in");
  const auto arrived = Sandbox::wait_for_jobs(jobs(), 1);
  ASSERT_EQ(arrived.size(), 1U);
  // Once paper is back, only the other user's job prints, because ours was cancelled.
  EXPECT_EQ(std::string(arrived[0].begin(), arrived[0].end()), "other\n");
  status = status_when([](const PrinterStatus& s) { return s.state == PrinterState::kReady; });
  EXPECT_EQ(state_word(status.state), "ready");
  EXPECT_TRUE(status.reasons.empty());
}

TEST_F(CupsStatus, APrinterThatIsNotThereGetsPrintRawsRefusal) {
  const Bytes bill = {'x'};
  // Case and a leading space matter, so all three names are queues that do not exist.
  for (const char* name : {"nope", "RECEIPT", " receipt"}) {
    const auto printed = print_raw(spooler(), name, bill);
    ASSERT_FALSE(printed) << name;
    // All three calls give the same refusal text for a missing queue.
    EXPECT_EQ(printer_status(spooler(), name).error(), printed.error()) << name;
    EXPECT_EQ(clear_print_jobs(spooler(), name).error(), printed.error()) << name;
  }
}

}  // namespace
}  // namespace tamsel::print
