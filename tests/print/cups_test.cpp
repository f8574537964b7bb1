// The CUPS backend under the printing commands, on a private scheduler per test with virtual
// receipt printers on loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <thread>

#include "core/print/printing.hpp"
#include "platform/linux/cups_spooler.hpp"
#include "sandbox.hpp"

namespace tamsel::print {
namespace {

using testing::Sandbox;
using Bytes = std::vector<std::uint8_t>;

// Builds a bill of pseudo-random bytes that is the same for the same size and seed, so a test can
// compare what arrives byte for byte and a failing run can be repeated. Each byte is the low eight
// bits of one Mersenne Twister draw.
Bytes random_bill(std::size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  Bytes bytes(size);
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(generator());
  return bytes;
}

// Gives every test its own scheduler: SetUp starts a sandbox in a directory named after the test
// and connects a CupsSpooler to that sandbox's socket, and TearDown stops it. Both members are
// optional because they can only be built in SetUp, where the test name is known, and the spooler
// needs the sandbox first.
class CupsPrinting : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    // The per-test directory keeps the schedulers of different tests apart, so printers or jobs
    // left by one test cannot show up in another.
    sandbox_.emplace(std::filesystem::path(TAMSEL_PRINT_TEST_ROOT) / test->name());
    const auto started = sandbox_->sandbox("start", "--fresh");
    // A failed start ends SetUp here, and gtest then skips the test body, so no test runs with an
    // empty spooler. The sandbox's output is printed to show why the start failed.
    ASSERT_EQ(started.status, 0) << started.output;
    spooler_.emplace(sandbox_->socket());
  }
  void TearDown() override {
    // Guarded because the sandbox may never have been built. Stop is sent even when the start
    // failed or a test already stopped or paused the scheduler itself.
    if (sandbox_) sandbox_->sandbox("stop");
  }

  const Sandbox& sandbox() const { return *sandbox_; }
  CupsSpooler& spooler() { return *spooler_; }
  // Lists the jobs of every state via lpstat. An empty answer proves that a refused call left no
  // job anywhere in the scheduler, not even a finished one.
  std::string all_jobs() const { return sandbox_->lpstat("-W all -o"); }

 private:
  std::optional<Sandbox> sandbox_;
  std::optional<CupsSpooler> spooler_;
};

TEST_F(CupsPrinting, BillsArriveByteIdentical) {
  // add_printer returns where the virtual printer stores what it receives. With true, the queue
  // becomes the default, as the listing after the restart below shows.
  const auto jobs = sandbox().add_printer("receipt", true);
  Bytes esc_pos = {0x1B, 0x40, 0x1B, 0x61, 0x01};  // initialise, centre
  for (const char c : std::string_view("APOTHEKE\n2x Ibuprofen 400  4,99\n")) esc_pos.push_back(c);
  // The zero and 0xFF bytes would be lost if anything on the way treated the bill as text, for
  // example by ending it at a zero or by re-encoding high bytes.
  esc_pos.insert(esc_pos.end(), {0x00, 0xFF, 0x1D, 0x56, 0x42, 0x00, 0xFF});  // cut
  // Covers both ends of the allowed size: one byte, and kMaxBillBytes, which is the largest size
  // print_raw accepts, since one byte more is refused in RefusalsBeforeTheSpoolerMakeNoJob.
  const std::vector<Bytes> bills = {{0x42}, esc_pos, random_bill(kMaxBillBytes, 7)};

  for (const Bytes& bill : bills) {
    ASSERT_EQ(print_raw(spooler(), "receipt", bill), Result<void>{});
  }
  // The results are compared by index, which holds only because the calls above run one after
  // another. file_count afterwards catches an extra job, such as a split bill or a repeat.
  const auto arrived = Sandbox::wait_for_jobs(jobs, bills.size());
  ASSERT_EQ(arrived.size(), bills.size());
  for (std::size_t i = 0; i < bills.size(); ++i) {
    EXPECT_TRUE(arrived[i] == bills[i])
        << "bill " << i << " of " << bills[i].size() << " bytes arrived as " << arrived[i].size();
  }
  EXPECT_EQ(Sandbox::file_count(jobs), bills.size()) << "one job per bill, nothing left over";
}

TEST_F(CupsPrinting, ConcurrentCallsMakeSeparateIntactJobs) {
  const auto jobs = sandbox().add_printer("receipt", true);
  constexpr std::size_t kCalls = 20;
  std::vector<Bytes> bills;
  // Sizes run from 20,000 bytes (i = 0) to 38,943 bytes (i = 19), each with its own seed, so each
  // bill is distinct and a mixed or cut-off job matches none of them.
  for (unsigned i = 0; i < kCalls; ++i) bills.push_back(random_bill(20'000 + i * 997, i));

  std::vector<Result<void>> results(kCalls);
  {
    std::vector<std::jthread> callers;
    for (std::size_t i = 0; i < kCalls; ++i) {
      // i is captured by value because the loop variable keeps changing. Each thread writes only
      // its own results[i], so no lock is needed.
      callers.emplace_back([&, i] { results[i] = print_raw(spooler(), "receipt", bills[i]); });
    }
  }
  for (const auto& result : results) EXPECT_EQ(result, Result<void>{});

  auto arrived = Sandbox::wait_for_jobs(jobs, kCalls);
  ASSERT_EQ(arrived.size(), kCalls);
  // Concurrent jobs can arrive in any order, so both sides are sorted. If the sorted vectors are
  // equal, every bill arrived exactly once, whole, and in a job of its own.
  std::ranges::sort(arrived);
  std::ranges::sort(bills);
  EXPECT_TRUE(arrived == bills) << "every bill arrives once, whole, in a job of its own";
}

TEST_F(CupsPrinting, OpenRefusesNamesThatAreNotExactlyAQueue) {
  sandbox().add_printer("receipt", true);
  const Bytes bill = {0x1B, 0x40};
  // The names with a space are refused with the scheduler's open error, so spaces around a real
  // name are passed on rather than trimmed. Only a name that is all whitespace is caught earlier,
  // as the next test shows.
  for (const std::string name : {"nosuch", "receipt ", " receipt", "Receipt", "receipt/copy"}) {
    EXPECT_EQ(print_raw(spooler(), name, bill),
              Result<void>(std::unexpected("Could not open the printer \"" + name +
                                           "\" (CUPS error 1030)")));
  }
  EXPECT_EQ(all_jobs(), "") << "no job exists";
}

TEST_F(CupsPrinting, RefusalsBeforeTheSpoolerMakeNoJob) {
  const auto jobs = sandbox().add_printer("receipt", true);
  // These refusals come from print_raw before the spooler is reached. A name made only of a space,
  // a tab and U+3000 counts as no printer. An empty bill and a bill one byte over kMaxBillBytes
  // get the same message.
  EXPECT_EQ(print_raw(spooler(), " \t\u3000", Bytes{1}).error(),
            "No printer chosen. Set it up in Settings.");
  EXPECT_EQ(print_raw(spooler(), "receipt", Bytes{}).error(), "Nothing sensible to print");
  EXPECT_EQ(print_raw(spooler(), "receipt", Bytes(kMaxBillBytes + 1)).error(),
            "Nothing sensible to print");
  EXPECT_EQ(all_jobs(), "");
  EXPECT_EQ(Sandbox::file_count(jobs), 0U);
}

TEST_F(CupsPrinting, ListFollowsTheSchedulerOrderAndDefault) {
  // The queues are added in an order that differs from the expected listing, so the listing cannot
  // simply repeat the order in which they were added.
  for (const std::string queue : {"zeta", "Alpha", "mid_2"}) sandbox().add_printer(queue);
  // beta is added through the sandbox command with --default, so it is the only queue marked as
  // default.
  ASSERT_EQ(sandbox().sandbox("add-printer", "beta --default").status, 0);
  const auto listed = list_printers(spooler());
  EXPECT_EQ(listed, R"([{"name":"Alpha","is_default":false},{"name":"beta","is_default":true},)"
                    R"({"name":"mid_2","is_default":false},{"name":"zeta","is_default":false}])");

  // The same as lpstat shows: its destinations in its order, its default marked.
  std::string expected = "[";
  // lpstat -e prints one destination per line. The -d answer is compared whole, newline included,
  // against each name, so at most one entry is marked.
  const std::string destinations = sandbox().lpstat("-e");
  const std::string default_line = sandbox().lpstat("-d");
  std::istringstream lines(destinations);
  for (std::string name; std::getline(lines, name);) {
    // A comma goes before every entry but the first, because expected holds only "[" until the
    // first entry is added.
    if (expected.size() > 1) expected += ",";
    const bool is_default = default_line == "system default destination: " + name + "\n";
    expected += R"({"name":")" + name + R"(","is_default":)" + (is_default ? "true}" : "false}");
  }
  EXPECT_EQ(listed, expected + "]");
}

// With no queues the answer is an empty JSON array, not an error.
TEST_F(CupsPrinting, NoPrintersIsTheEmptyList) { EXPECT_EQ(list_printers(spooler()), "[]"); }

TEST_F(CupsPrinting, WithoutDefaultNothingIsMarked) {
  sandbox().add_printer("receipt");
  // Both queues are added without the default flag. The listing puts counter first although it was
  // added second.
  sandbox().add_printer("counter");
  EXPECT_EQ(list_printers(spooler()), R"([{"name":"counter","is_default":false},)"
                                      R"({"name":"receipt","is_default":false}])");
}

// Stopped, not frozen: both calls fail at once with the scheduler's error number in the message.
// The same spooler object works again after the restart without being rebuilt.
TEST_F(CupsPrinting, StoppedSchedulerFailsTheCallsAndALaterCallWorks) {
  const auto jobs = sandbox().add_printer("receipt", true);
  ASSERT_EQ(sandbox().sandbox("stop").status, 0);

  EXPECT_EQ(list_printers(spooler()),
            Result<std::string>(std::unexpected("Could not list printers (CUPS error 1282)")));
  EXPECT_EQ(
      print_raw(spooler(), "receipt", Bytes{0x42}),
      Result<void>(std::unexpected("Could not open the printer \"receipt\" (CUPS error 1282)")));

  // Started without --fresh: the receipt queue and its default mark are still there, as the
  // listing shows.
  ASSERT_EQ(sandbox().sandbox("start").status, 0);
  EXPECT_EQ(list_printers(spooler()), R"([{"name":"receipt","is_default":true}])");
  const Bytes bill = random_bill(4096, 3);
  EXPECT_EQ(print_raw(spooler(), "receipt", bill), Result<void>{});
  const auto arrived = Sandbox::wait_for_jobs(jobs, 1);
  ASSERT_EQ(arrived.size(), 1U);
  EXPECT_TRUE(arrived[0] == bill);
}

TEST_F(CupsPrinting, OfflinePrinterGetsTheJobOnceItIsBack) {
  const auto jobs = sandbox().add_printer("receipt", true);
  // The printer is taken down after it is added, so the job below can only be queued, not
  // delivered.
  ASSERT_EQ(sandbox().sandbox("printer-down", "receipt").status, 0);

  const Bytes bill = random_bill(50'000, 11);
  // print_raw succeeds once the scheduler has queued the job, even though the printer cannot take
  // it yet.
  EXPECT_EQ(print_raw(spooler(), "receipt", bill), Result<void>{});
  // Gives the scheduler a second to deliver the job if it were going to. Zero files plus a job
  // that has not completed show the job is being held.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_EQ(Sandbox::file_count(jobs), 0U);
  EXPECT_NE(sandbox().lpstat("-W not-completed -o"), "") << "the job waits in the queue";

  ASSERT_EQ(sandbox().sandbox("printer-up", "receipt").status, 0);
  const auto arrived = Sandbox::wait_for_jobs(jobs, 1);
  ASSERT_EQ(arrived.size(), 1U);
  EXPECT_TRUE(arrived[0] == bill);
}

TEST_F(CupsPrinting, ABillTheSchedulerRefusesAtTheEndIsNotReportedAsPrinted) {
  // libcups sends a small job's data, and hears the scheduler's verdict, only as the document
  // ends. This scheduler refuses requests over 2 KiB there ("Request Entity Too Large").
  ASSERT_EQ(sandbox().sandbox("start", "--conf 'MaxRequestSize 2048'").status, 0);
  const auto jobs = sandbox().add_printer("receipt", true);

  const std::string refused = R"(The printer "receipt" did not accept the bill (CUPS error 1033))";
  // 4096 bytes is over the 2048-byte limit and 100 bytes is under it. The small bill afterwards
  // shows that the queue still works after a refusal.
  EXPECT_EQ(print_raw(spooler(), "receipt", random_bill(4096, 5)),
            Result<void>(std::unexpected(refused)));
  const Bytes small = random_bill(100, 6);
  EXPECT_EQ(print_raw(spooler(), "receipt", small), Result<void>{});

  const auto arrived = Sandbox::wait_for_jobs(jobs, 1);
  ASSERT_EQ(arrived.size(), 1U);
  EXPECT_TRUE(arrived[0] == small) << "only the accepted bill arrives";
  // The refused job is ended, not left waiting for a document in the queue.
  for (int i = 0; i < 100 && sandbox().lpstat("-W not-completed -o") != ""; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(sandbox().lpstat("-W not-completed -o"), "");
  EXPECT_EQ(Sandbox::file_count(jobs), 1U);
}

// Freezes the scheduler once a job's page has started, so the rest of the job meets a
// scheduler that accepts the bytes into its socket and never answers.
class FreezeAfterPageStart final : public PrinterHandle {
 public:
  // Forwards every call to the wrapped handle. start_page pauses the sandbox only after the real
  // page start has its answer, so the write, end_page and end_document that follow all meet a
  // frozen scheduler. EXPECT is used here because ASSERT cannot be used in a function that returns
  // a value.
  FreezeAfterPageStart(std::unique_ptr<PrinterHandle> handle, const Sandbox& sandbox)
      : handle_(std::move(handle)), sandbox_(sandbox) {}
  std::expected<void, SpoolerErrorNumber> start_document(std::string_view name,
                                                         std::string_view type) override {
    return handle_->start_document(name, type);
  }
  std::expected<void, SpoolerErrorNumber> start_page() override {
    auto started = handle_->start_page();
    EXPECT_EQ(sandbox_.sandbox("pause").status, 0);
    return started;
  }
  WriteOutcome write(std::span<const std::uint8_t> bytes) override { return handle_->write(bytes); }
  std::expected<void, SpoolerErrorNumber> end_page() override { return handle_->end_page(); }
  std::expected<void, SpoolerErrorNumber> end_document() override {
    return handle_->end_document();
  }
  void close() override { handle_->close(); }

 private:
  std::unique_ptr<PrinterHandle> handle_;
  // Held by reference, so the sandbox must outlive the handle; the fixture's sandbox does.
  const Sandbox& sandbox_;
};

// Forwards everything to a CupsSpooler, but wraps each opened handle in FreezeAfterPageStart. A
// failed open is returned unchanged, so open errors look the same as without the wrapper.
class FreezingSpooler final : public Spooler {
 public:
  FreezingSpooler(CupsSpooler& cups, const Sandbox& sandbox) : cups_(cups), sandbox_(sandbox) {}
  std::string_view error_word() const override { return cups_.error_word(); }
  std::string default_printer_name() override { return cups_.default_printer_name(); }
  std::size_t printer_list_size() override { return cups_.printer_list_size(); }
  std::expected<std::vector<std::string>, SpoolerErrorNumber> fetch_printer_list(
      std::size_t size) override {
    return cups_.fetch_printer_list(size);
  }
  std::expected<std::unique_ptr<PrinterHandle>, SpoolerErrorNumber> open_printer(
      std::string_view name) override {
    auto opened = cups_.open_printer(name);
    if (!opened) return opened;
    return std::make_unique<FreezeAfterPageStart>(std::move(*opened), sandbox_);
  }

 private:
  CupsSpooler& cups_;
  const Sandbox& sandbox_;
};

TEST_F(CupsPrinting, AHungSchedulerEndsEachCallWithItsFailureAndALaterCallWorks) {
  // Frozen, not stopped: the scheduler's socket still accepts connections, nothing answers.
  // The bound is short here; the program's is kSchedulerAnswerBound.
  const auto jobs = sandbox().add_printer("receipt", true);
  // An answer bound of 1500 ms keeps the failing calls short.
  CupsSpooler impatient(sandbox().socket(), std::chrono::milliseconds(1500));
  const auto unavailable = [](std::string message) {
    // Builds the expected error for a call that got no answer: the call's own message plus the
    // same error suffix.
    return std::unexpected(std::move(message) + " (CUPS error 1282)");
  };

  // Twelve threads, six listing and six printing, all call into the paused scheduler at once.
  // Every call must end with the no-answer error; for printing, that error comes at the open step.
  ASSERT_EQ(sandbox().sandbox("pause").status, 0);
  // More calls at once than the program has workers: none waits for ever.
  std::vector<Result<std::string>> listed(6);
  std::vector<Result<void>> printed(6);
  {
    std::vector<std::jthread> callers;
    for (std::size_t i = 0; i < listed.size(); ++i) {
      callers.emplace_back([&, i] { listed[i] = list_printers(impatient); });
      callers.emplace_back(
          [&, i] { printed[i] = print_raw(impatient, "receipt", random_bill(100, 1)); });
    }
  }
  for (const auto& result : listed) {
    EXPECT_EQ(result, Result<std::string>(unavailable("Could not list printers")));
  }
  for (const auto& result : printed) {
    EXPECT_EQ(result, Result<void>(unavailable("Could not open the printer \"receipt\"")));
  }

  // The scheduler answers again: so do the calls, at once.
  ASSERT_EQ(sandbox().sandbox("resume").status, 0);
  // Once the scheduler resumes, the same impatient spooler lists and prints without being rebuilt.
  EXPECT_EQ(list_printers(impatient), R"([{"name":"receipt","is_default":true}])");
  const Bytes bill = random_bill(3000, 2);
  EXPECT_EQ(print_raw(impatient, "receipt", bill), Result<void>{});
  const auto arrived = Sandbox::wait_for_jobs(jobs, 1);
  ASSERT_EQ(arrived.size(), 1U);
  EXPECT_TRUE(arrived[0] == bill);
}

TEST_F(CupsPrinting, ASchedulerThatHangsInTheMiddleOfAJobFailsIt) {
  sandbox().add_printer("receipt", true);
  CupsSpooler impatient(sandbox().socket(), std::chrono::milliseconds(1500));
  FreezingSpooler freezing(impatient, sandbox());
  // A large bill stalls while it is written; a small one is held by libcups and stalls as the
  // page ends, where libcups would otherwise report the missing verdict as success.
  EXPECT_EQ(print_raw(freezing, "receipt", random_bill(kMaxBillBytes, 3)),
            Result<void>(std::unexpected("Printing stopped part way (CUPS error 1282)")));
  // Every start_page pauses the scheduler again, so it is resumed after each print. The final
  // resume leaves the scheduler running for TearDown.
  ASSERT_EQ(sandbox().sandbox("resume").status, 0);
  EXPECT_EQ(print_raw(freezing, "receipt", random_bill(100, 4)),
            Result<void>(std::unexpected(
                R"(The printer "receipt" did not accept the bill (CUPS error 1282))")));
  ASSERT_EQ(sandbox().sandbox("resume").status, 0);
}

}  // namespace
}  // namespace tamsel::print
