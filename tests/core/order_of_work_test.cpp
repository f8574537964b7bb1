// The order of work: a bill never waits behind queries or documents; the same question asked
// while it is under way shares its answer; a flood of questions is answered, past a bound with
// a refusal; a document that could not start in time is refused and never printed afterwards;
// a document under way when the window closes is abandoned and said so.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/ipc/worker_pool.hpp"
#include "core/main/command_table.hpp"
#include "tamsel/build_config.hpp"
#include "test_doubles.hpp"

namespace tamsel {
namespace {

using namespace std::chrono_literals;
using testing::AnswerBox;

// Bills go to the scripted spooler; every question about a printer's state waits until the
// test lets the print system answer.
class SlowQuestionsSpooler final : public print::Spooler {
 public:
  testing::ScriptedSpooler bills;

  std::string_view error_word() const override { return bills.error_word(); }
  std::string default_printer_name() override { return bills.default_printer_name(); }
  std::size_t printer_list_size() override { return bills.printer_list_size(); }
  std::expected<std::vector<std::string>, print::SpoolerErrorNumber> fetch_printer_list(
      std::size_t size) override {
    return bills.fetch_printer_list(size);
  }
  std::expected<std::unique_ptr<print::PrinterHandle>, print::SpoolerErrorNumber> open_printer(
      std::string_view name) override {
    return bills.open_printer(name);
  }
  std::expected<print::PrinterStatus, print::SpoolerErrorNumber> printer_status(
      std::string_view name) override {
    std::unique_lock lock(mutex_);
    ++asked_[std::string(name)];
    ++asked_total_;
    changed_.notify_all();
    changed_.wait_for(lock, 30s, [this] { return answering_; });
    return print::PrinterStatus{};
  }

  void wait_until_asked(int count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 30s, [&] { return asked_total_ >= count; });
  }
  int asked(const std::string& printer) {
    const std::lock_guard lock(mutex_);
    return asked_[printer];
  }
  void answer() {
    {
      const std::lock_guard lock(mutex_);
      answering_ = true;
    }
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, int> asked_;
  int asked_total_ = 0;
  bool answering_ = false;
};

ipc::CommandCall call(testing::FakeWebView& webview, std::string command, std::string body,
                      ipc::Responder respond) {
  return {.command = std::move(command),
          .payload_kind = ipc::PayloadKind::kJson,
          .body = std::move(body),
          .attached = std::nullopt,
          .webview = webview,
          .respond = std::move(respond)};
}

// A page asks for the state of many printers, and of one printer thousands of times, while the
// print system does not answer; then a bill. The bill prints at once; each question about the
// same printer is asked of the print system once; past the bound the rest are refused at once.
TEST(OrderOfWork, ABillPrintsWhileAFloodOfQuestionsWaits) {
  SlowQuestionsSpooler spooler;
  testing::FakeWebView webview;
  ipc::WorkerPool pool;
  app::WorkBounds bounds;
  bounds.most_waiting_queries = 100;
  app::CommandTable table(spooler, pool, {}, nullptr, {}, bounds);

  AnswerBox questions;
  int sent = 0;
  // More printers than the workers queries may hold: some runs wait in the queue.
  for (int printer = 0; printer < 10; ++printer) {
    auto asked =
        call(webview, "printer_status", R"({"printer":"Shelf )" + std::to_string(printer) + R"("})",
             questions.responder(sent++));
    ASSERT_TRUE(table.dispatch(asked));
  }
  constexpr int kSamePrinter = 3000;
  for (int n = 0; n < kSamePrinter; ++n) {
    auto asked =
        call(webview, "printer_status", R"({"printer":"Receipt"})", questions.responder(sent++));
    ASSERT_TRUE(table.dispatch(asked));
  }
  // Everything past the bound is answered already, the rest wait for the print system.
  const auto refused = questions.wait_for(sent - 100);
  ASSERT_EQ(refused.size(), static_cast<std::size_t>(sent - 100));
  for (const auto& entry : refused) {
    ASSERT_FALSE(entry.answer);
    EXPECT_EQ(entry.answer.error(),
              "Command printer_status refused: too many calls are waiting for the print system; "
              "ask again once they are answered");
  }
  spooler.wait_until_asked(static_cast<int>(pool.lane_cap(ipc::Lane::kQuery)));

  AnswerBox bill;
  auto printed =
      call(webview, "print_raw", R"({"printer":"Counter","data":[27,64]})", bill.responder(0));
  ASSERT_TRUE(table.dispatch(printed));
  const auto answer = bill.wait_for(1);
  ASSERT_EQ(answer.size(), 1U);
  EXPECT_EQ(answer.front().answer.value(), "null");
  EXPECT_EQ(spooler.bills.jobs().size(), 1U);
  EXPECT_EQ(questions.size(), static_cast<std::size_t>(sent - 100));  // still waiting

  spooler.answer();
  const auto all = questions.wait_for(sent);
  ASSERT_EQ(all.size(), static_cast<std::size_t>(sent));
  EXPECT_EQ(spooler.asked("Receipt"), 1);
  for (int printer = 0; printer < 10; ++printer) {
    EXPECT_EQ(spooler.asked("Shelf " + std::to_string(printer)), 1);
  }
}

// A document printer whose documents never finish loading on their own: each job stays with
// it until the test ends it.
class NeverLoadingDocuments final : public shell::DocumentPrinter {
 public:
  void print(shell::DocumentJob job, shell::DocumentDone done) override {
    const std::lock_guard lock(mutex_);
    addresses_.push_back(job.address);
    holding_.push_back(std::move(done));
    changed_.notify_all();
  }
  // Ends the job it holds as a document that did not load.
  void fail_loading() {
    shell::DocumentDone done;
    {
      const std::lock_guard lock(mutex_);
      done = std::move(holding_.front());
      holding_.erase(holding_.begin());
    }
    done(fail(app::document_refusal("the document did not finish loading within 30 s")));
  }
  std::vector<std::string> wait_for_jobs(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 30s, [&] { return addresses_.size() >= count; });
    return addresses_;
  }
  std::vector<std::string> addresses() {
    const std::lock_guard lock(mutex_);
    return addresses_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> addresses_;
  std::vector<shell::DocumentDone> holding_;
};

// Ten documents that never finish loading, then one more: the page hears within the start
// bound that the last one was not printed, and it never reaches the printer afterwards, not
// when the documents before it end, nor when later documents print. A document under way as
// the window closes is abandoned and said so, to the page and to the log.
TEST(OrderOfWork, ADocumentNotStartedInTimeNeverPrints) {
  testing::ScriptedSpooler spooler;
  testing::FakeWebView webview;
  NeverLoadingDocuments documents;
  std::mutex mutex;
  std::vector<app::DocumentJobReport> reports;
  const std::string server = "https://" + std::string(build::kServerHost) + "/";
  const auto document = [&](int n) {
    return R"({"url":")" + server + "invoice/" + std::to_string(n) + R"(","printer":"Counter"})";
  };
  AnswerBox answers;
  {
    ipc::WorkerPool pool;
    app::WorkBounds bounds;
    bounds.document_start = 2s;
    app::CommandTable table(
        spooler, pool, {}, &documents,
        [&](const app::DocumentJobReport& report) {
          const std::lock_guard lock(mutex);
          reports.push_back(report);
        },
        bounds);
    for (int n = 1; n <= 11; ++n) {
      auto printing = call(webview, "print_document", document(n), answers.responder(n));
      ASSERT_TRUE(table.dispatch(printing));
    }
    // The first is loading; the other ten are refused at their bound.
    const auto refused = answers.wait_for(10);
    ASSERT_EQ(refused.size(), 10U);
    for (const auto& entry : refused) {
      EXPECT_NE(entry.call_id, 1);
      ASSERT_FALSE(entry.answer);
      EXPECT_EQ(entry.answer.error(), app::kDocumentNotStarted);
    }
    EXPECT_EQ(documents.addresses(), std::vector<std::string>{server + "invoice/1"});

    // The first one ends; the next document asked for is the next one printed.
    documents.fail_loading();
    auto later = call(webview, "print_document", document(12), answers.responder(12));
    ASSERT_TRUE(table.dispatch(later));
    EXPECT_EQ(documents.wait_for_jobs(2),
              (std::vector<std::string>{server + "invoice/1", server + "invoice/12"}));
    EXPECT_EQ(answers.wait_for(11).size(), 11U);
  }  // the window closes with the twelfth document under way
  const auto all = answers.wait_for(12);
  ASSERT_EQ(all.size(), 12U);
  EXPECT_EQ(all.back().call_id, 12);
  EXPECT_EQ(all.back().answer.error(), app::kDocumentAbandoned);
  EXPECT_EQ(documents.addresses().size(), 2U);
  const std::lock_guard lock(mutex);
  ASSERT_EQ(reports.size(), 12U);
  EXPECT_EQ(reports.back().failure, std::string(app::kDocumentAbandoned));
}

}  // namespace
}  // namespace tamsel
