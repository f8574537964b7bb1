// The words pages test, from each spooler's own state, and the two commands on the seam.
#include "core/print/printer_status.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "core/print/job_follower.hpp"
#include "core/print/printing.hpp"
#include "scripted_spooler.hpp"

namespace tamsel::print {
namespace {

using Words = std::vector<std::string>;

// The -error, -warning and -report endings come off, and "none" becomes no word at all. "-error"
// stays as it is, because removing the ending would leave nothing.
TEST(CupsReasonWords, SeveritySuffixesComeOffAndNoneIsNoWord) {
  const std::pair<std::string_view, std::string_view> table[] = {
      {"media-empty-error", "media-empty"},
      {"media-empty-warning", "media-empty"},
      {"media-jam-error", "media-jam"},
      {"door-open-report", "door-open"},
      {"toner-low-report", "toner-low"},
      {"offline-report", "offline"},
      {"paused", "paused"},
      {"connecting-to-device", "connecting-to-device"},
      {"none", ""},
      {"-error", "-error"},  // nothing left without the suffix: kept as it is
      {"cups-waiting-for-job-completed", "cups-waiting-for-job-completed"},
  };
  for (const auto& [keyword, word] : table) EXPECT_EQ(cups_reason_word(keyword), word) << keyword;
}

// The first number follows the IPP printer states: 3 idle, 4 processing, 5 stopped. From the
// cases, a job stuck for 5 s still counts as printing, while 30 s makes an unknown message or
// connecting count as out of reach. A real reason keeps the printer stopped even after 40 s. The
// last flag, set when the queue has printed since, drops a leftover paper reason but not a pause.
TEST(CupsState, StateAndReasonsFromWhatTheSchedulerSays) {
  constexpr auto kOffMessage = "The printer may not exist or is unavailable at this time.";
  struct Case {
    const char* what;
    CupsPrinterFacts facts;
    PrinterState state;
    Words reasons;
  };
  const Case cases[] = {
      {"idle", {3, {"none"}, "", -1}, PrinterState::kReady, {}},
      {"printing", {4, {"none"}, "", 0}, PrinterState::kPrinting, {}},
      {"disabled queue", {5, {"paused"}, "", -1}, PrinterState::kStopped, {"paused"}},
      {"switched off: processing, no reasons, the backend's message",
       {4, {"none"}, kOffMessage, 2},
       PrinterState::kUnreachable,
       {"offline"}},
      {"an offline report",
       {4, {"offline-report"}, "", 1},
       PrinterState::kUnreachable,
       {"offline"}},
      {"out of paper while a job waits",
       {4, {"media-empty-error"}, "Out of paper", 3},
       PrinterState::kStopped,
       {"media-empty"}},
      {"a warning does not stop it",
       {3, {"toner-low-report"}, "", -1},
       PrinterState::kReady,
       {"toner-low"}},
      {"connecting for a moment",
       {4, {"connecting-to-device"}, "", 2},
       PrinterState::kPrinting,
       {"connecting-to-device"}},
      {"connecting for long",
       {4, {"connecting-to-device"}, "", 30},
       PrinterState::kUnreachable,
       {"connecting-to-device", "offline"}},
      {"repeated words once",
       {4, {"media-jam-error", "media-jam-report"}, "", 1},
       PrinterState::kStopped,
       {"media-jam"}},
      // In another language the message says nothing to us; the job that has not moved does.
      {"switched off, a German job's message, 5 s",
       {4, {"none"}, "Der Drucker existiert nicht oder ist zurzeit nicht verfügbar.", 5, 5},
       PrinterState::kPrinting,
       {}},
      {"switched off, a German job's message, 30 s",
       {4, {"none"}, "Der Drucker existiert nicht oder ist zurzeit nicht verfügbar.", 30, 30},
       PrinterState::kUnreachable,
       {"offline"}},
      {"a long job with a reason is not out of reach",
       {4, {"media-empty-error"}, "", 40, 40},
       PrinterState::kStopped,
       {"media-empty"}},
      {"paper reason left behind by a cancelled job",
       {3, {"media-empty-error"}, "", -1, -1, false},
       PrinterState::kStopped,
       {"media-empty"}},
      {"paper reason left behind, the queue printed since",
       {3, {"media-empty-error", "toner-low-report"}, "", -1, -1, true},
       PrinterState::kReady,
       {"toner-low"}},
      {"a paused queue stays paused after printing",
       {5, {"paused"}, "", -1, -1, true},
       PrinterState::kStopped,
       {"paused"}},
  };
  for (const Case& c : cases) {
    const MappedState mapped = map_cups_state(c.facts);
    // The states are compared as words so that a failure shows readable names rather than enum
    // numbers.
    EXPECT_EQ(state_word(mapped.state), state_word(c.state)) << c.what;
    EXPECT_EQ(mapped.reasons, c.reasons) << c.what;
  }
}

// The second field carries printer attributes such as work-offline, and the third the job's status
// bits. A generic error bit adds "other" before the specific reason, and the order counts because
// the vectors are compared whole. A job error alone stops the printer without any word.
TEST(WinspoolState, StatusBitsAsADriverReportsThem) {
  namespace s = winspool_status;
  namespace j = winspool_job_status;
  struct Case {
    const char* what;
    WinspoolPrinterFacts facts;
    PrinterState state;
    Words reasons;
  };
  const Case cases[] = {
      {"idle", {0, 0, 0, 0}, PrinterState::kReady, {}},
      {"printing", {s::kPrinting, 0, j::kPrinting, 1}, PrinterState::kPrinting, {}},
      {"a job queued, nothing said", {0, 0, j::kSpooling, 1}, PrinterState::kPrinting, {}},
      {"paused", {s::kPaused, 0, 0, 1}, PrinterState::kStopped, {"paused"}},
      {"paper out",
       {s::kPaperOut | s::kError, 0, 0, 1},
       PrinterState::kStopped,
       {"other", "media-empty"}},
      {"paper jam", {s::kPaperJam, 0, 0, 0}, PrinterState::kStopped, {"media-jam"}},
      {"door open", {s::kDoorOpen, 0, 0, 0}, PrinterState::kStopped, {"door-open"}},
      {"toner low only warns", {s::kTonerLow, 0, 0, 0}, PrinterState::kReady, {"toner-low"}},
      {"no toner", {s::kNoToner, 0, 0, 0}, PrinterState::kStopped, {"toner-empty"}},
      {"offline", {s::kOffline, 0, 0, 1}, PrinterState::kUnreachable, {"offline"}},
      {"not available", {s::kNotAvailable, 0, 0, 0}, PrinterState::kUnreachable, {"offline"}},
      {"server offline", {s::kServerOffline, 0, 0, 0}, PrinterState::kUnreachable, {"offline"}},
      {"used offline",
       {0, s::kAttributeWorkOffline, 0, 1},
       PrinterState::kUnreachable,
       {"offline"}},
      {"port monitor marks the job offline",
       {0, 0, j::kError | j::kOffline | j::kPrinting, 1},
       PrinterState::kUnreachable,
       {"offline"}},
      {"port monitor marks the job out of paper",
       {0, 0, j::kPaperOut | j::kPrinting, 1},
       PrinterState::kStopped,
       {"media-empty"}},
      {"job in error", {0, 0, j::kError, 1}, PrinterState::kStopped, {}},
      {"manual feed", {s::kManualFeed, 0, 0, 0}, PrinterState::kStopped, {"media-needed"}},
      {"output bin full",
       {s::kOutputBinFull, 0, 0, 0},
       PrinterState::kStopped,
       {"output-area-full"}},
      {"warming up", {s::kWarmingUp, 0, 0, 0}, PrinterState::kReady, {"warming-up"}},
  };
  for (const Case& c : cases) {
    const MappedState mapped = map_winspool_state(c.facts);
    EXPECT_EQ(state_word(mapped.state), state_word(c.state)) << c.what;
    EXPECT_EQ(mapped.reasons, c.reasons) << c.what;
  }
  // Printed or complete wins over printing, and deleting counts as cancelled.
  EXPECT_EQ(winspool_job_end(j::kPrinting), JobEnd::kWaiting);
  EXPECT_EQ(winspool_job_end(j::kPrinted), JobEnd::kPrinted);
  EXPECT_EQ(winspool_job_end(j::kComplete | j::kPrinting), JobEnd::kPrinted);
  EXPECT_EQ(winspool_job_end(j::kDeleting), JobEnd::kCancelled);
}

TEST(PrinterStatusCommand, AnswersStateReasonsMessageAndWaitingJobs) {
  testing::ScriptedSpooler spooler;
  PrinterStatus status;
  status.state = PrinterState::kUnreachable;
  status.reasons = {"offline"};
  status.message = "The printer \"A\" is off";
  status.jobs = {{41, 7, "R-2024-0017"}, {42, 0, "Tamsel bill"}};
  spooler.status = status;
  // jobs_waiting is the number of jobs listed, and the quotes in the message are escaped in the
  // JSON.
  EXPECT_EQ(printer_status(spooler, "Receipt").value(),
            R"({"state":"unreachable","reasons":["offline"],"message":"The printer \"A\" is off",)"
            R"("jobs_waiting":2,"jobs":[{"id":41,"age_seconds":7,"title":"R-2024-0017"},)"
            R"({"id":42,"age_seconds":0,"title":"Tamsel bill"}]})");
  // Exactly one spooler call was made, a status request for the named printer.
  EXPECT_EQ(spooler.calls, (Words{"status:Receipt"}));

  spooler.status = PrinterStatus{};
  // A default-built status maps to ready, with every list and text empty.
  EXPECT_EQ(printer_status(spooler, "Receipt").value(),
            R"({"state":"ready","reasons":[],"message":"","jobs_waiting":0,"jobs":[]})");
}

// Every spooler call is scripted to fail with error 1030, so the blank name (refused before the
// spooler) and the two other names (refused by it) must give status and clear the same errors
// print_raw gives.
TEST(PrinterStatusCommand, RefusalsAreThoseOfPrintRaw) {
  const std::uint8_t bill[] = {0x1B, 0x40};
  for (const char* printer : {" \t", "Nope", " Receipt"}) {
    testing::ScriptedSpooler spooler;
    spooler.word = "CUPS";
    spooler.open_error = 1030;
    spooler.status = std::unexpected(1030U);
    spooler.cleared = std::unexpected(1030U);
    const auto printed = print_raw(spooler, printer, bill);
    ASSERT_FALSE(printed);
    EXPECT_EQ(printer_status(spooler, printer).error(), printed.error()) << printer;
    EXPECT_EQ(clear_print_jobs(spooler, printer).error(), printed.error()) << printer;
  }
}

TEST(ClearPrintJobsCommand, AnswersHowManyWereTakenOff) {
  testing::ScriptedSpooler spooler;
  spooler.cleared = std::size_t{3};
  // The number of jobs cleared comes back as a decimal string.
  EXPECT_EQ(clear_print_jobs(spooler, "Receipt").value(), "3");
  EXPECT_EQ(spooler.calls, (Words{"clear:Receipt"}));
}

TEST(BillJobName, TheTitleAsTheQueueShowsItOrTheOldName) {
  // Blank titles get the default name. Surrounding space is trimmed. Control characters are
  // dropped, but the printable rest of an escape sequence stays. NEL and bidi controls go, an
  // ill-formed byte becomes U+FFFD, and well-formed accented letters stay as they are.
  const std::pair<std::string_view, std::string_view> table[] = {
      {"", "Tamsel bill"},
      {" \t ", "Tamsel bill"},
      {"R-2024-0017", "R-2024-0017"},
      {"  R-17  ", "R-17"},
      {"R-\n17\r\x1b[2J", "R-17[2J"},
      {"Rechnung\xc2\x85 Nr. 5", "Rechnung Nr. 5"},  // NEL
      {"\xe2\x80\xaeR-71\xe2\x80\xac", "R-71"},      // right-to-left override
      {"R\xff-1", "R\xef\xbf\xbd-1"},                // ill-formed: U+FFFD
      {"Beleg \xc3\xa4\xc3\xb6\xc3\xbc", "Beleg \xc3\xa4\xc3\xb6\xc3\xbc"},
  };
  for (const auto& [title, name] : table) EXPECT_EQ(bill_job_name(title), name) << title;
  // Cut to the bound, never inside a character.
  std::string long_title;
  // 40 two-byte characters make 80 bytes. The cut must be exactly kMaxBillTitleBytes long, and
  // with 63 + 2 bytes cut back to 63, the bound is 64.
  for (int i = 0; i < 40; ++i) long_title += "\xc3\xa9";  // é, 2 bytes each
  const std::string cut = bill_job_name(long_title);
  EXPECT_EQ(cut.size(), kMaxBillTitleBytes);
  EXPECT_EQ(cut, long_title.substr(0, kMaxBillTitleBytes));
  EXPECT_EQ(bill_job_name(std::string(63, 'a') + "\xc3\xa9").size(), 63U);
}

TEST(PrintRawJob, NamesTheJobAfterTheBill) {
  const std::uint8_t bill[] = {1, 2, 3};
  testing::ScriptedSpooler spooler;
  ASSERT_TRUE(print_raw(spooler, "Receipt", bill, "R-\n9"));
  ASSERT_TRUE(print_raw(spooler, "Receipt", bill));
  Words starts;
  for (const std::string& call : spooler.calls) {
    if (call.starts_with("start_document:")) starts.push_back(call);
  }
  // A title goes through bill_job_name, so "R-\n9" becomes R-9. No title gives the default name,
  // and both jobs have the type RAW.
  EXPECT_EQ(starts, (Words{"start_document:R-9:RAW", "start_document:Tamsel bill:RAW"}));
}

TEST(PrintRawJob, GivesTheSpoolersJobNumberAlsoWhenAWriteFailed) {
  const std::uint8_t bill[] = {1, 2, 3};
  testing::ScriptedSpooler spooler;
  spooler.job = 17;
  auto printed = print_raw_job(spooler, "Receipt", bill);
  EXPECT_TRUE(printed.result);
  EXPECT_EQ(printed.job, 17U);

  // A scripted failing write makes the print fail, yet the job number the spooler gave is still
  // reported.
  spooler.writes.push_back({false, 0, 5});
  printed = print_raw_job(spooler, "Receipt", bill);
  EXPECT_FALSE(printed.result);
  EXPECT_EQ(printed.job, 17U);

  spooler.document_error = 5;
  // When starting the document fails, there is no job, so no number is given.
  EXPECT_EQ(print_raw_job(spooler, "Receipt", bill).job, std::nullopt);
}

// Reports collected from the follower's thread.
struct Reports {
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<FollowedJobReport> list;

  void add(const FollowedJobReport& report) {
    const std::lock_guard lock(mutex);
    list.push_back(report);
    arrived.notify_all();
  }
  std::vector<FollowedJobReport> wait_for(std::size_t count) {
    std::unique_lock lock(mutex);
    arrived.wait_for(lock, std::chrono::seconds(30), [&] { return list.size() >= count; });
    return list;
  }
};

TEST(JobFollower, ReportsStillWaitingWithTheReasonsOnceThenTheEnd) {
  testing::ScriptedSpooler spooler;
  PrinterStatus status;
  status.reasons = {"media-empty"};
  spooler.status = status;
  Reports reports;
  JobFollower follower(
      spooler, [&](const FollowedJobReport& report) { reports.add(report); },
      std::chrono::milliseconds(10), std::chrono::seconds(0));
  // The first report must be the waiting state, carrying the reasons from the scripted status.
  follower.follow("Receipt", 9);
  auto seen = reports.wait_for(1);
  ASSERT_EQ(seen.size(), 1U);
  EXPECT_EQ(seen[0].job, 9U);
  EXPECT_EQ(seen[0].end, JobEnd::kWaiting);
  EXPECT_EQ(seen[0].reasons, (Words{"media-empty"}));

  // Asked again, still waiting: no second "waiting" report.
  const int asked = spooler.job_end_questions();
  while (spooler.job_end_questions() < asked + 3) std::this_thread::yield();
  spooler.set_job_end(JobEnd::kCancelled);
  seen = reports.wait_for(2);
  ASSERT_EQ(seen.size(), 2U);
  EXPECT_EQ(seen[1].end, JobEnd::kCancelled);
  EXPECT_EQ(seen[1].printer, "Receipt");
}

// The program ends right after its last bill: the follower must end whether its thread is
// waiting for a job, between two asks, or asking.
TEST(JobFollower, EndsAtOnceWhateverItsThreadIsDoing) {
  testing::ScriptedSpooler spooler;
  // Even rounds destroy a follower that never got a job. Odd rounds destroy it right after its
  // thread has asked at least once. The test passes if no round hangs.
  for (int round = 0; round < 200; ++round) {
    JobFollower follower(
        spooler, [](const FollowedJobReport&) {}, std::chrono::milliseconds(1));
    if (round % 2 == 0) continue;
    const int asked = spooler.job_end_questions();
    follower.follow("Receipt", static_cast<JobNumber>(round));
    while (spooler.job_end_questions() == asked) std::this_thread::yield();
  }
}

// A print server that stops answering: every question about a job waits until the test lets
// it go.
class SilentSpooler final : public Spooler {
 public:
  std::string_view error_word() const override { return "CUPS"; }
  std::string default_printer_name() override { return {}; }
  std::size_t printer_list_size() override { return 0; }
  std::expected<std::vector<std::string>, SpoolerErrorNumber> fetch_printer_list(
      std::size_t) override {
    return std::vector<std::string>{};
  }
  std::expected<std::unique_ptr<PrinterHandle>, SpoolerErrorNumber> open_printer(
      std::string_view) override {
    return std::unexpected(kNotSupported);
  }
  // Every question blocks until answer_again is called, and counts itself as asked and then as
  // answered. Once answering_ is set, later questions pass straight through.
  std::expected<JobEnd, SpoolerErrorNumber> job_end(std::string_view, JobNumber) override {
    std::unique_lock lock(mutex_);
    ++asked_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return answering_; });
    ++answered_;
    changed_.notify_all();
    return JobEnd::kPrinted;
  }
  // Waits at most 30 s, so a follower that never asks fails the test instead of hanging it.
  void wait_until_asked() {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(30), [this] { return asked_ > 0; });
  }
  int answered() {
    const std::lock_guard lock(mutex_);
    return answered_;
  }
  void answer_again() {
    {
      const std::lock_guard lock(mutex_);
      answering_ = true;
    }
    changed_.notify_all();
  }
  void wait_until_answered() {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(30), [this] { return answered_ > 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool answering_ = false;
  int asked_ = 0;
  int answered_ = 0;
};

// Closing the window must not wait for a print server that does not answer: with 50 bills
// followed and the follower waiting for the spooler's answer about the first, the follower
// ends at once and never reports afterwards, not even once the answer comes.
TEST(JobFollower, EndsWithoutWaitingForASpoolerThatDoesNotAnswer) {
  // Outlives the test: the thread left waiting for the answer returns through it.
  static SilentSpooler spooler;
  Reports reports;
  {
    JobFollower follower(
        spooler, [&](const FollowedJobReport& report) { reports.add(report); },
        std::chrono::milliseconds(1));
    // Fifty jobs are queued, but the first question already blocks, so the follower is destroyed
    // while it waits on that one.
    for (JobNumber job = 1; job <= 50; ++job) follower.follow("Receipt", job);
    spooler.wait_until_asked();
  }
  // The follower is gone while the spooler has not answered yet.
  EXPECT_EQ(spooler.answered(), 0);
  spooler.answer_again();
  spooler.wait_until_answered();
  EXPECT_EQ(spooler.answered(), 1);
  // Locked because any late report would be written from the follower's thread. The list must stay
  // empty even after the answer has come.
  const std::lock_guard lock(reports.mutex);
  EXPECT_TRUE(reports.list.empty());
}

// Closing gives the follower the closing grace: an answer within it lets the thread end and be
// joined; none within it leaves the thread in the spooler call, and says so.
TEST(JobFollower, StopWaitsForTheSpoolerUntilTheDeadlineOnly) {
  {
    // Outlives the test: the thread left waiting for the answer returns through it.
    static SilentSpooler silent;
    {
      JobFollower follower(
          silent, [](const FollowedJobReport&) {}, std::chrono::milliseconds(1));
      follower.follow("Receipt", 1);
      silent.wait_until_asked();
      // There is no answer within the 50 ms deadline, so stop_by reports that it left the thread
      // inside the spooler call.
      EXPECT_TRUE(
          follower.stop_by(std::chrono::steady_clock::now() + std::chrono::milliseconds(50)));
    }
    // Releases the blocked thread so it can return through the static spooler.
    silent.answer_again();
    silent.wait_until_answered();
  }
  SilentSpooler answering;
  JobFollower follower(
      answering, [](const FollowedJobReport&) {}, std::chrono::milliseconds(1));
  follower.follow("Receipt", 1);
  answering.wait_until_asked();
  // The answer is given from another thread while stop_by waits, well inside the 30 s deadline.
  // The thread is then joined, and stop_by reports false.
  std::thread answer([&answering] { answering.answer_again(); });
  EXPECT_FALSE(follower.stop_by(std::chrono::steady_clock::now() + std::chrono::seconds(30)));
  answer.join();
  EXPECT_EQ(answering.answered(), 1);
}

}  // namespace
}  // namespace tamsel::print
