// The bounds a page's calls meet before they can cost the program: a bill that cannot start in
// time is refused as not printed and never printed later; an identity belongs to one call's
// arguments; names and the ledger's memory are bounded.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/config/context.hpp"
#include "core/ipc/call_ledger.hpp"
#include "core/ipc/call_pipeline.hpp"
#include "core/ipc/worker_pool.hpp"
#include "core/main/command_table.hpp"
#include "tamsel/build_config.hpp"
#include "test_doubles.hpp"

namespace tamsel {
namespace {

using namespace std::chrono_literals;
using testing::AnswerBox;

class CallBoundsTest : public ::testing::Test {
 protected:
  CallBoundsTest()
      : context_(config::assemble_context().value()),
        commands_(spooler_, pool_, {}, nullptr, {}, {.bill_start = 300ms}),
        pipeline_(
            context_.invoke_key, context_.grants,
            [this](ipc::CommandCall& call) { return commands_.dispatch(call); },
            [](std::string_view) {}) {}

  ipc::CallRequest bill(std::string identity, int mark) {
    ipc::CallRequest call;
    call.command = "print_raw";
    call.invoke_key = context_.invoke_key;
    call.window_label = "main";
    call.webview_label = "main";
    call.origin = {false, std::string(build::kServerBaseUrl) + "billing/new"};
    call.body = R"({"printer":"Receipt"})";
    call.attached = ipc::AttachedBytes{"data", std::string{static_cast<char>(mark), 'x'}};
    call.call_id = std::move(identity);
    return call;
  }
  static std::string identity(int n) { return "bill-identity-" + std::to_string(100000 + n); }

  testing::ScriptedSpooler spooler_;
  testing::FakeWebView webview_;
  config::Context context_;
  ipc::WorkerPool pool_;
  app::CommandTable commands_;
  ipc::CallPipeline pipeline_;
};

// The print system stops answering with 50 bills on their way: the four workers hang on the
// first bills, the others wait past their bound. Every call answers; a bill answered "not
// printed" never reaches the printer, even once the print system answers again.
TEST_F(CallBoundsTest, ABillThatCannotStartInTimeIsRefusedAndNeverPrintedLater) {
  spooler_.held_printer = "Receipt";
  constexpr int kBills = 50;
  AnswerBox box;
  for (int n = 0; n < kBills; ++n)
    pipeline_.handle(bill(identity(n), n), webview_, box.responder(n));
  // At most the four on a worker are still unanswered while the print system hangs.
  const auto refused = box.wait_for(kBills - ipc::WorkerPool::kDefaultThreads);
  ASSERT_GE(refused.size(), kBills - ipc::WorkerPool::kDefaultThreads);
  for (const auto& entry : refused) {
    ASSERT_FALSE(entry.answer) << entry.call_id;
    EXPECT_EQ(entry.answer.error(), app::kBillNotStarted);
  }
  spooler_.release();
  const auto answers = box.wait_for(kBills);
  ASSERT_EQ(answers.size(), static_cast<std::size_t>(kBills));

  std::set<int> printed_marks;
  std::set<int> answered_printed;
  for (const auto& job : spooler_.jobs()) {
    EXPECT_TRUE(printed_marks.insert(job.bytes.at(0)).second) << "printed twice";
  }
  for (const auto& entry : answers) {
    if (entry.answer) {
      answered_printed.insert(entry.call_id);
    } else {
      EXPECT_EQ(entry.answer.error(), app::kBillNotStarted);
      EXPECT_FALSE(printed_marks.contains(entry.call_id)) << "a refused bill printed";
    }
  }
  EXPECT_EQ(printed_marks, answered_printed);
  EXPECT_LE(printed_marks.size(), ipc::WorkerPool::kDefaultThreads);
}

// An identity stands for one call: its command and its arguments. The same call delivered again
// gets the first answer; another bill under it is refused, whether the first has ended or not.
TEST_F(CallBoundsTest, AnotherBillUnderAUsedIdentityIsRefused) {
  const std::string belongs =
      "Command print_raw refused: its call identity belongs to another call";
  AnswerBox first;
  pipeline_.handle(bill(identity(1), 1), webview_, first.responder(1));
  pipeline_.handle(bill(identity(1), 1), webview_, first.responder(2));
  const auto both = first.wait_for(2);
  ASSERT_EQ(both.size(), 2U);
  EXPECT_TRUE(both[0].answer && both[1].answer);

  AnswerBox later;
  pipeline_.handle(bill(identity(1), 2), webview_, later.responder(3));
  ASSERT_EQ(later.wait_for(1).size(), 1U);
  EXPECT_EQ(later.wait_for(1)[0].answer.error(), belongs);

  // Two bills at once under one identity: the first prints, the second is refused.
  spooler_.held_printer = "Receipt";
  AnswerBox at_once;
  pipeline_.handle(bill(identity(2), 3), webview_, at_once.responder(4));
  pipeline_.handle(bill(identity(2), 4), webview_, at_once.responder(5));
  const auto refused = at_once.wait_for(1);
  ASSERT_EQ(refused.size(), 1U);
  EXPECT_EQ(refused[0].call_id, 5);
  EXPECT_EQ(refused[0].answer.error(), belongs);
  spooler_.release();
  const auto answers = at_once.wait_for(2);
  ASSERT_EQ(answers.size(), 2U);
  EXPECT_TRUE(answers[1].answer);

  std::map<int, int> prints;
  for (const auto& job : spooler_.jobs()) ++prints[job.bytes.at(0)];
  EXPECT_EQ(prints, (std::map<int, int>{{1, 1}, {3, 1}}));
}

// A page that calls with huge names is refused before anything keeps the name: the refusal
// shows its start, and the ledger holds nothing for it.
TEST_F(CallBoundsTest, LongNamesAreRefusedBeforeAnythingKeepsThem) {
  const std::string name(1024 * 1024, 'n');
  AnswerBox box;
  for (int n = 0; n < 20; ++n) {
    auto call = bill(identity(n), n);
    call.command = name;
    pipeline_.handle(std::move(call), webview_, box.responder(n));
  }
  const auto answers = box.wait_for(20);
  ASSERT_EQ(answers.size(), 20U);
  EXPECT_EQ(answers[0].answer.error(),
            "Command " + std::string(64, 'n') + "... refused: its name is longer than 256 bytes");
  EXPECT_EQ(pipeline_.remembered_calls(), 0U);
  EXPECT_TRUE(spooler_.jobs().empty());
}

TEST(CallLedgerBytes, AnsweredCallsAreForgottenPastTheByteBound) {
  auto ledger = ipc::CallLedger::create({.most_answered_bytes = 1024 * 1024});
  const std::string answer(100 * 1024, 'a');
  for (int n = 0; n < 100; ++n) {
    auto first = ledger
                     ->admit_delivery("identity-" + std::to_string(1000000 + n), "list_printers", 0,
                                      [](ipc::Answer) {})
                     .first_run;
    ASSERT_TRUE(first);
    (*first)(ipc::Answer(answer));
  }
  EXPECT_LE(ledger->size(), 10U);
  EXPECT_GE(ledger->size(), 8U);  // the newest are still known
}

}  // namespace
}  // namespace tamsel
