// printer_events' watch: answers waiting pages from the spooler's notifications, asks the
// spooler only when told (or, without notifications, while a page waits), names bills.
#include "core/print/printer_watch.hpp"

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <mutex>

#include "core/print/printing.hpp"

namespace tamsel::print {
namespace {

using namespace std::chrono_literals;

// A spooler whose answers the test changes while the watch's thread asks.
class ChangingSpooler final : public Spooler {
 public:
  // Replaces the status and the job ends together under one lock, so the watch's thread never
  // reads a status from one call alongside ends from another.
  void set(PrinterStatus status, std::map<JobNumber, JobEnd> ends = {}) {
    const std::lock_guard lock(mutex_);
    status_ = std::move(status);
    ends_ = std::move(ends);
  }
  // Counts only printer_status calls, because job_end never increments the counter; the "asks
  // nothing" checks therefore measure status questions alone.
  int questions() {
    const std::lock_guard lock(mutex_);
    return questions_;
  }

  std::string_view error_word() const override { return "CUPS"; }
  std::string default_printer_name() override { return {}; }
  std::size_t printer_list_size() override { return 0; }
  std::expected<std::vector<std::string>, SpoolerErrorNumber> fetch_printer_list(
      std::size_t /*size*/) override {
    return std::vector<std::string>{};
  }
  std::expected<std::unique_ptr<PrinterHandle>, SpoolerErrorNumber> open_printer(
      std::string_view /*printer_name*/) override {
    return std::unexpected(1030U);
  }
  std::expected<PrinterStatus, SpoolerErrorNumber> printer_status(
      std::string_view printer_name) override {
    const std::lock_guard lock(mutex_);
    ++questions_;
    // Only "receipt" is known here, and any other name is refused with 1030; the unknown-printer
    // test expects this same number to come back inside open_refusal's message.
    if (printer_name != "receipt") return std::unexpected(1030U);
    return status_;
  }
  std::expected<JobEnd, SpoolerErrorNumber> job_end(std::string_view /*printer_name*/,
                                                    JobNumber job) override {
    const std::lock_guard lock(mutex_);
    const auto found = ends_.find(job);
    // A job missing from the map answers kWaiting, so a tracked bill stays waiting until a set()
    // call gives it an end.
    return found == ends_.end() ? JobEnd::kWaiting : found->second;
  }

 private:
  std::mutex mutex_;
  PrinterStatus status_;
  std::map<JobNumber, JobEnd> ends_;
  int questions_ = 0;
};

// Keeps the callback the watch hands to start and runs it on tell, and watch accepts any printer;
// tell is only meaningful after start, because changed_ is empty until then.
class TellingSource final : public ChangeSource {
 public:
  void start(std::function<void(std::string_view)> changed) override {
    changed_ = std::move(changed);
  }
  bool watch(std::string_view /*printer*/) override { return true; }
  void tell(std::string_view printer) { changed_(printer); }

 private:
  std::function<void(std::string_view)> changed_;
};

// Turns the watch's callback into a future; the promise is held by a shared_ptr because the
// callback may run on the watch's thread after this function has returned. A nullopt `after` asks
// for the current state, as the first answer shows, and a number asks for the events after it.
std::future<Result<std::string>> wait_on(PrinterWatch& watch, std::optional<std::uint64_t> after,
                                         std::chrono::milliseconds wait = 5s,
                                         std::string printer = "receipt") {
  auto promise = std::make_shared<std::promise<Result<std::string>>>();
  auto future = promise->get_future();
  watch.wait(std::move(printer), after, wait,
             [promise](Result<std::string> answer) { promise->set_value(std::move(answer)); });
  return future;
}

std::uint64_t next_of(const std::string& answer) {
  // Reads the number that follows `"next":`, and stoull stops at the comma; for example,
  // `..."next":0,"missed"...` gives 0.
  return std::stoull(answer.substr(answer.find("\"next\":") + 7));
}

TEST(PrinterWatch, TellsStateAndBillsAsTheSpoolerChangesAndAsksNothingMeanwhile) {
  ChangingSpooler spooler;
  TellingSource source;
  PrinterWatch watch(spooler, &source, {20ms, 20ms, 0ms});

  // A wait with no sequence comes back at once with a full status snapshot, next 0 and no events.
  const std::string first = wait_on(watch, std::nullopt).get().value();
  EXPECT_EQ(first, R"({"printer":"receipt","next":0,"missed":false,"status":{"state":"ready",)"
                   R"("reasons":[],"message":"","jobs_waiting":0,"jobs":[]},"events":[]})");

  // A page waits; nothing changes: its wait ends empty, and the spooler is not asked.
  const int asked = spooler.questions();
  // With nothing told, this wait runs its full 200ms and ends empty; the unchanged question count
  // shows the watch does not poll while a change source is present.
  const std::string quiet = wait_on(watch, 0, 200ms).get().value();
  EXPECT_NE(quiet.find(R"("events":[])"), std::string::npos) << quiet;
  EXPECT_EQ(spooler.questions(), asked);

  // A bill goes to a printer that is off.
  auto waiting = wait_on(watch, 0);
  // The job is tracked before the change is told, so the job event can carry the bill's title.
  watch.track("receipt", 7, "R-2024-0017");
  PrinterStatus off;
  off.state = PrinterState::kUnreachable;
  off.reasons = {"offline"};
  off.jobs = {{7, 0, "R-2024-0017"}};
  spooler.set(off);
  // Runs the callback the watch registered; only after this does the watch ask the spooler.
  source.tell("receipt");
  std::string answer = waiting.get().value();
  // The printer and job events may arrive in separate answers, so the test waits again from 0, up
  // to 50 times, until the printer's reason shows up.
  for (int i = 0; i < 50 && answer.find(R"("reasons":["offline"])") == std::string::npos; ++i) {
    answer = wait_on(watch, 0).get().value();  // the events came in two answers
  }
  EXPECT_NE(
      answer.find(R"({"seq":1,"type":"printer","state":"unreachable","reasons":["offline"]})"),
      std::string::npos)
      << answer;
  EXPECT_NE(answer.find(R"("type":"job","id":7,"title":"R-2024-0017","state":"waiting",)"
                        R"("reasons":["offline"]})"),
            std::string::npos)
      << answer;

  // Power back: the bill prints.
  const std::uint64_t after = next_of(answer);
  auto printed = wait_on(watch, after);
  // A default status is the ready state with no reasons, as the first answer shows, and job 7 now
  // ends as printed.
  spooler.set(PrinterStatus{}, {{7, JobEnd::kPrinted}});
  source.tell("receipt");
  answer = printed.get().value();
  for (int i = 0; i < 50 && answer.find("printed") == std::string::npos; ++i) {
    answer = wait_on(watch, after).get().value();
  }
  EXPECT_NE(answer.find(R"("type":"job","id":7,"title":"R-2024-0017","state":"printed")"),
            std::string::npos)
      << answer;
  EXPECT_NE(answer.find(R"("type":"printer","state":"ready","reasons":[]})"), std::string::npos)
      << answer;
}

TEST(PrinterWatch, WithoutNotificationsItAsksWhileAPageWaits) {
  ChangingSpooler spooler;
  // With no change source there are no notifications, so the stopped status set below can only
  // reach the answer through the watch asking the spooler while this wait is pending.
  PrinterWatch watch(spooler, nullptr, {20ms, 20ms, 0ms});
  const std::uint64_t after = next_of(wait_on(watch, std::nullopt).get().value());
  auto waiting = wait_on(watch, after);
  PrinterStatus paper_out;
  paper_out.state = PrinterState::kStopped;
  paper_out.reasons = {"media-empty"};
  spooler.set(paper_out);
  const std::string answer = waiting.get().value();
  EXPECT_NE(answer.find(R"("type":"printer","state":"stopped","reasons":["media-empty"]})"),
            std::string::npos)
      << answer;
  // Nobody waits: nobody asks.
  const int asked = spooler.questions();
  // Once the wait is answered nothing is pending, so a pause must leave the question count
  // unchanged.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(spooler.questions(), asked);
}

TEST(PrinterWatch, AnUnknownPrinterIsRefusedAsPrintRawRefusesIt) {
  ChangingSpooler spooler;
  TellingSource source;
  PrinterWatch watch(spooler, &source);
  const auto answer = wait_on(watch, std::nullopt, 5s, "Nope").get();
  ASSERT_FALSE(answer);
  // The refusal must be exactly open_refusal's text for the same name and number, so the watch and
  // print_raw word an unknown printer alike.
  EXPECT_EQ(answer.error(), open_refusal(spooler, "Nope", 1030));
}

TEST(PrinterWatch, PagesStillWaitingAreAnsweredWhenItEnds) {
  ChangingSpooler spooler;
  TellingSource source;
  std::future<Result<std::string>> waiting;
  {
    PrinterWatch watch(spooler, &source);
    const std::uint64_t after = next_of(wait_on(watch, std::nullopt).get().value());
    // This 60s wait is still pending when the block ends and the watch is destroyed.
    waiting = wait_on(watch, after, 60s);
  }
  // The zero wait proves that destruction itself answered the pending wait, with an empty event
  // list.
  ASSERT_EQ(waiting.wait_for(0s), std::future_status::ready);
  EXPECT_NE(waiting.get().value().find(R"("events":[])"), std::string::npos);
}

}  // namespace
}  // namespace tamsel::print
