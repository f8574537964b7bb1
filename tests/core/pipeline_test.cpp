// Command calls end to end through the real pipeline, grant table and command table, with a
// scripted spooler in place of the system's.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/acl/grants.hpp"
#include "core/config/context.hpp"
#include "core/ipc/arguments.hpp"
#include "core/ipc/call_pipeline.hpp"
#include "core/ipc/worker_pool.hpp"
#include "core/main/command_table.hpp"
#include "core/print/printing.hpp"
#include "tamsel/build_config.hpp"
#include "test_doubles.hpp"

namespace tamsel {
namespace {

using ipc::PayloadKind;
using testing::AnswerBox;

constexpr std::string_view kPrinterList =
    R"([{"name":"Counter","is_default":false},{"name":"Receipt","is_default":true}])";

std::string server_page(std::string_view path) {
  return std::string(build::kServerBaseUrl) + std::string(path);
}

class PipelineTest : public ::testing::Test {
 protected:
  PipelineTest()
      : context_(config::assemble_context().value()),
        commands_(spooler_, pool_),
        pipeline_(
            context_.invoke_key, context_.grants,
            [this](ipc::CommandCall& call) { return commands_.dispatch(call); },
            [this](std::string_view line) { diagnostics_.emplace_back(line); }, test_options()) {}

  ipc::CallPipelineOptions test_options() {
    ipc::CallPipelineOptions options;
    options.clock = [this] { return now(); };
    options.observer = [this](const ipc::CallRequest&, ipc::CallOutcome outcome,
                              std::size_t delivery) { observed_.emplace_back(outcome, delivery); };
    return options;
  }

  std::chrono::steady_clock::time_point now() const {
    return std::chrono::steady_clock::time_point(std::chrono::seconds(seconds_.load()));
  }
  void advance(std::chrono::seconds by) { seconds_ += by.count(); }

  // A fresh identity, as the bridge makes one per call.
  std::string next_identity() {
    return "call-" + std::to_string(1'000'000'000'000 + ++calls_made_);
  }

  ipc::CallRequest request(std::string command, std::string body,
                           PayloadKind kind = PayloadKind::kJson) {
    ipc::CallRequest call;
    call.command = std::move(command);
    call.invoke_key = context_.invoke_key;
    call.window_label = "main";
    call.webview_label = "main";
    call.origin = {false, server_page("billing/new?counter=2#items")};
    call.payload_kind = kind;
    call.body = std::move(body);
    call.call_id = next_identity();
    return call;
  }

  // Sends one call and waits for its answer.
  ipc::Answer call(ipc::CallRequest call) {
    AnswerBox box;
    pipeline_.handle(std::move(call), webview_, box.responder(1));
    auto answers = box.wait_for(1);
    EXPECT_EQ(answers.size(), 1U);
    return answers.empty() ? fail("no answer") : answers.front().answer;
  }
  ipc::Answer call(std::string command, std::string body, PayloadKind kind = PayloadKind::kJson) {
    return call(request(std::move(command), std::move(body), kind));
  }

  testing::ScriptedSpooler spooler_;
  testing::FakeWebView webview_;
  config::Context context_;
  ipc::WorkerPool pool_;
  app::CommandTable commands_;
  std::vector<std::string> diagnostics_;
  // What the observer was told of each delivery, in order (it is told on the caller's thread).
  std::vector<std::pair<ipc::CallOutcome, std::size_t>> observed_;
  std::atomic<std::int64_t> seconds_{1'000};  // read from worker threads too
  std::uint64_t calls_made_ = 0;
  ipc::CallPipeline pipeline_;
};

TEST_F(PipelineTest, NamesWithoutGrantAreRefusedAsSent) {
  for (const std::string name :
       {"print", "List_printers", "PRINT_RAW", " list_printers", "print_page ", "",
        "plugin:opener|open_url", "plugin:opener|open_path", "plugin:opener|reveal_item_in_dir",
        "plugin:window|set_title", "plugin:event|listen", "plugin:app|version"}) {
    EXPECT_EQ(call(name, "{}").error(), "Command " + name + " not allowed by ACL") << name;
  }
  EXPECT_TRUE(spooler_.jobs().empty());
  EXPECT_EQ(webview_.print_requests, 0);
}

TEST_F(PipelineTest, CallerOutsideTheGrantIsRefused) {
  auto from_http = request("list_printers", "{}");
  from_http.origin.page_url = "http://" + std::string(build::kServerHost) + "/";
  EXPECT_EQ(call(std::move(from_http)).error(), "Command list_printers not allowed by ACL");

  auto other_window = request("print_page", "{}");
  other_window.window_label = "main2";
  EXPECT_EQ(call(std::move(other_window)).error(), "Command print_page not allowed by ACL");

  auto local = request("list_printers", "{}");
  local.origin = {true, ""};
  EXPECT_EQ(call(std::move(local)).value(), kPrinterList);
}

// Over-size arguments are refused whole, before a command decodes anything: the platform's
// mark (it stopped reading) and a body over the limit count alike; the permission test comes
// first.
TEST_F(PipelineTest, OverSizeArgumentsAreRefusedBeforeDecoding) {
  const std::string too_large = " refused: its arguments are larger than 16 MiB";
  auto marked = request("print_raw", "");
  marked.body_too_large = true;
  EXPECT_EQ(call(std::move(marked)).error(), "Command print_raw" + too_large);
  std::string raw(ipc::kMaxArgumentBodyBytes + 1, '\x1b');
  EXPECT_EQ(call("print_raw", std::move(raw), PayloadKind::kRawBytes).error(),
            "Command print_raw" + too_large);
  auto listing = request("list_printers", "");
  listing.body_too_large = true;
  EXPECT_EQ(call(std::move(listing)).error(), "Command list_printers" + too_large);
  std::string json =
      R"({"printer":"Receipt","data":[1],"pad":")" + std::string(17 << 20, 'a') + "\"}";
  EXPECT_EQ(call("print_raw", std::move(json)).error(), "Command print_raw" + too_large);
  auto unlisted = request("List_Printers", "");
  unlisted.body_too_large = true;
  EXPECT_EQ(call(std::move(unlisted)).error(), "Command List_Printers not allowed by ACL");
  EXPECT_TRUE(spooler_.jobs().empty());
}

TEST_F(PipelineTest, GrantedNameOutsideTheCommandTableIsNotFound) {
  acl::PermissionTable permissions;
  ASSERT_TRUE(acl::load_permission_file(
      R"({"groups":[{"key":"__app-acl__","permissions":[{"identifier":"allow-shred","allow":["shred"]}]}]})",
      permissions));
  const acl::Capability capability{"test", true, {}, {"main"}, {}, {"allow-shred"}, std::nullopt};
  const auto grants = acl::build_grant_table(permissions, {&capability, 1}).value();
  ipc::CallPipeline pipeline(context_.invoke_key, grants,
                             [this](ipc::CommandCall& c) { return commands_.dispatch(c); }, {});
  auto shred = request("shred", "{}");
  shred.origin = {true, ""};
  AnswerBox box;
  pipeline.handle(std::move(shred), webview_, box.responder(1));
  ASSERT_EQ(box.size(), 1U);
  EXPECT_EQ(box.wait_for(1).front().answer.error(), "Command shred not found");
}

TEST_F(PipelineTest, PrintRawArgumentRefusals) {
  struct Case {
    std::string body;
    std::string expected;
  };
  const std::string printer = "invalid args `printer` for command `print_raw`: ";
  const std::string data = "invalid args `data` for command `print_raw`: ";
  const std::vector<Case> cases = {
      {R"({"printer":"Receipt"})", data + "command print_raw missing required key data"},
      {R"({"Printer":"Receipt","data":[1]})",
       printer + "command print_raw missing required key printer"},
      {"null", printer + "command print_raw missing required key printer"},
      {"[1,2,3]", printer + "command print_raw missing required key printer"},
      {R"("Receipt")", printer + "command print_raw missing required key printer"},
      // printer fails first; data is not looked at
      {R"({"printer":5,"data":"not bytes"})",
       printer + "invalid type: integer `5`, expected a string"},
      {R"({"data":{"0":1},"printer":null})", printer + "invalid type: null, expected a string"},
      {R"({"printer":["R"],"data":[1]})", printer + "invalid type: sequence, expected a string"},
      {R"({"printer":"Receipt","data":5})",
       data + "invalid type: integer `5`, expected a sequence"},
      {R"({"printer":"Receipt","data":{"0":1,"1":2}})",
       data + "invalid type: map, expected a sequence"},
      {R"({"printer":"Receipt","data":[-1]})", data + "invalid value: integer `-1`, expected u8"},
      {R"({"printer":"Receipt","data":[1,256]})",
       data + "invalid value: integer `256`, expected u8"},
      {R"({"printer":"Receipt","data":[18446744073709551616]})",
       data + "invalid value: integer `18446744073709551616`, expected u8"},
      {R"({"printer":"Receipt","data":[1.5]})",
       data + "invalid type: floating point `1.5`, expected u8"},
      {R"({"printer":"Receipt","data":[1e2]})",
       data + "invalid type: floating point `1e2`, expected u8"},
      {R"({"printer":"Receipt","data":[255.0]})",
       data + "invalid type: floating point `255.0`, expected u8"},
      {R"({"printer":"Receipt","data":[1,"2"]})", data + "invalid type: string \"2\", expected u8"},
      {R"({"printer":"Receipt","data":[true]})",
       data + "invalid type: boolean `true`, expected u8"},
      {R"({"printer":"Receipt","data":[[1]]})", data + "invalid type: sequence, expected u8"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call("print_raw", c.body).error(), c.expected) << c.body;
  }
  EXPECT_TRUE(spooler_.jobs().empty());
}

TEST_F(PipelineTest, UnreadableArgumentsFailOnThePrinterKey) {
  const std::string prefix = "invalid args `printer` for command `print_raw`: ";
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  for (const std::string& body :
       {std::string(R"({"printer":"Receipt","data":[1,2)"), std::string(R"({"printer":"Receipt",)"),
        std::string(R"({"printer":"Receipt","data":[1]} trailing)"),
        std::string(R"({"printer":"Receipt","data":[1],"x":[1,,2]})"),
        std::string(R"({"printer":"Receipt","data":[01]})"),
        std::string(R"({"printer":"Receipt","data":[1.]})"),
        std::string("{\"printer\":\"Rec\xff\xfeipt\",\"data\":[1]}"),
        std::string(R"({"printer":"Receipt","data":[1],"deep":)") + deep + "}", std::string(""),
        std::string(R"({"printer":5,"data":[1],"x":tru})")}) {
    const auto answer = call("print_raw", body);
    ASSERT_FALSE(answer.has_value()) << body;
    EXPECT_TRUE(answer.error().starts_with(prefix)) << body << " -> " << answer.error();
    EXPECT_GT(answer.error().size(), prefix.size());
  }
  EXPECT_TRUE(spooler_.jobs().empty());
}

TEST_F(PipelineTest, BytesPayloadIsRefusedOnTheFirstKey) {
  EXPECT_EQ(call("print_raw", std::string("\x1b\x40", 2), PayloadKind::kRawBytes).error(),
            "invalid args `printer` for command `print_raw`: command print_raw expected a value "
            "for key printer but the IPC call used a bytes payload");
}

TEST_F(PipelineTest, PrintRawSendsTheDecodedBytes) {
  EXPECT_EQ(call("print_raw", R"({ "data" : [ 27 , 64, 0,255 , -0 ], "printer" : "Receipt",
                                   "extra": {"nested": [1, {"a": null}]}, "printer2": 7 })")
                .value(),
            "null");
  // Repeated keys: the last one counts.
  EXPECT_EQ(call("print_raw", R"({"printer":"Counter","data":[9],"data":[1,2]})").value(), "null");
  const auto jobs = spooler_.jobs();
  ASSERT_EQ(jobs.size(), 2U);
  EXPECT_EQ(jobs[0].printer, "Receipt");
  EXPECT_EQ(jobs[0].bytes, (std::vector<std::uint8_t>{27, 64, 0, 255, 0}));
  EXPECT_EQ(jobs[1].printer, "Counter");
  EXPECT_EQ(jobs[1].bytes, (std::vector<std::uint8_t>{1, 2}));
}

TEST_F(PipelineTest, PrintRawLimitsReachTheCommandsOwnMessage) {
  const auto array_of = [](std::size_t count, std::string_view element) {
    std::string body = R"({"printer":"Receipt","data":[)";
    for (std::size_t i = 0; i < count; ++i) {
      if (i != 0) body += ',';
      body += element;
    }
    return body + "]}";
  };
  EXPECT_EQ(call("print_raw", array_of(0, "1")).error(), "Nothing sensible to print");
  EXPECT_EQ(call("print_raw", array_of(1'000'001, "7")).error(), "Nothing sensible to print");
  EXPECT_EQ(call("print_raw", array_of(3'000'000, "0")).error(), "Nothing sensible to print");
  // Elements past the limit are not decoded, so a late non-byte does not change the answer.
  auto late_string = array_of(1'000'001, "-0");
  late_string.insert(late_string.size() - 2, R"(,"x")");
  EXPECT_EQ(call("print_raw", late_string).error(), "Nothing sensible to print");
  EXPECT_EQ(call("print_raw", R"({"printer":"  ","data":[1]})").error(),
            "No printer chosen. Set it up in Settings.");
  EXPECT_EQ(call("print_raw", array_of(1'000'000, "255")).value(), "null");
  ASSERT_EQ(spooler_.jobs().size(), 1U);
  EXPECT_EQ(spooler_.jobs().front().bytes.size(), 1'000'000U);
}

// Long arrays of bytes are read many elements at a time; these put every element length at every
// offset of that reading, and a bad element anywhere, and check nothing differs from one element.
TEST_F(PipelineTest, LongByteArraysDecodeElementByElement) {
  const auto bill = [](std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(i * 37 + 11);
    return bytes;
  };
  const auto elements = [](const std::vector<std::uint8_t>& bytes) {
    std::vector<std::string> texts;
    for (const auto byte : bytes) texts.push_back(std::to_string(byte));
    return texts;
  };
  const auto body_of = [](const std::vector<std::string>& texts, std::string_view after = "}") {
    std::string body = R"({"printer":"Receipt","data":[)";
    for (std::size_t i = 0; i < texts.size(); ++i) body += (i == 0 ? "" : ",") + texts[i];
    return body + "]" + std::string(after);
  };

  // Every array length up to a few blocks, so the array ends at every offset near the body's end.
  std::size_t jobs = 0;
  for (std::size_t count = 1; count <= 200; ++count) {
    ASSERT_EQ(call("print_raw", body_of(elements(bill(count)))).value(), "null") << count;
    EXPECT_EQ(spooler_.jobs().at(jobs++).bytes, bill(count)) << count;
  }
  // Spaces and "-0" between compact runs.
  auto mixed = elements(bill(3000));
  for (std::size_t i = 5; i < mixed.size(); i += 97) mixed[i] = " \n" + mixed[i] + "\t";
  for (std::size_t i = 40; i < mixed.size(); i += 131) mixed[i] = "-0";
  auto expected = bill(3000);
  for (std::size_t i = 40; i < expected.size(); i += 131) expected[i] = 0;
  ASSERT_EQ(call("print_raw", body_of(mixed)).value(), "null");
  EXPECT_EQ(spooler_.jobs().at(jobs++).bytes, expected);

  // A bad element gets the answer it gets in a short array, wherever it is.
  for (const std::string bad :
       {"256", "999", "1000", "01", "00", "1.5", "1e2", "-1", "\"7\"", ""}) {
    const auto in_short_array = call("print_raw", body_of({"1", bad, "2"})).error();
    for (const std::size_t at : {0, 1, 30, 31, 32, 63, 64, 65, 2999}) {
      auto texts = elements(bill(3000));
      texts[at] = bad;
      EXPECT_EQ(call("print_raw", body_of(texts)).error(), in_short_array) << bad << " at " << at;
    }
  }
  EXPECT_EQ(spooler_.jobs().size(), jobs);
}

// After a long array the rest of the arguments are still read and checked.
TEST_F(PipelineTest, WhatFollowsALongByteArrayStillCounts) {
  std::string long_array = "[";
  for (int i = 0; i < 5000; ++i) {
    if (i != 0) long_array += ',';
    long_array += std::to_string(i % 256);
  }
  long_array += "]";
  const std::string printer = "invalid args `printer` for command `print_raw`: ";
  struct Case {
    std::string after;
    std::string printer;    // of the job, when one is printed
    std::size_t bytes = 0;  // in the job
    std::string refusal;    // the whole answer, or the prefix of an unreadable-body answer
  };
  const std::vector<Case> cases = {
      {"}", "Receipt", 5000, ""},
      {R"(,"printer":"Counter"})", "Counter", 5000, ""},
      {R"(,"data":[1,2]})", "Receipt", 2, ""},
      {R"( , "x" : {"y":[1,{"z":null}]} })", "Receipt", 5000, ""},
      {R"(,"printer":5})", "", 0, printer + "invalid type: integer `5`, expected a string"},
      {R"(,"data":[1,256]})", "", 0,
       "invalid args `data` for command `print_raw`: invalid value: integer `256`, expected u8"},
      {R"(,"x":[1,,2]})", "", 0, printer},
      {R"(,"x":tru})", "", 0, printer},
      {"} trailing", "", 0, printer},
      {",}", "", 0, printer},
      {"", "", 0, printer},
      {R"(,"deep":)" + std::string(200, '[') + std::string(200, ']') + "}", "", 0, printer},
  };
  for (const auto& c : cases) {
    const auto answer = call("print_raw", R"({"printer":"Receipt","data":)" + long_array + c.after);
    if (c.refusal.empty()) {
      ASSERT_EQ(answer.value(), "null") << c.after;
      EXPECT_EQ(spooler_.jobs().back().printer, c.printer) << c.after;
      EXPECT_EQ(spooler_.jobs().back().bytes.size(), c.bytes) << c.after;
    } else {
      ASSERT_FALSE(answer.has_value()) << c.after;
      EXPECT_TRUE(answer.error().starts_with(c.refusal)) << c.after << " -> " << answer.error();
      EXPECT_GT(answer.error().size(), printer.size()) << c.after;
    }
  }
}

TEST_F(PipelineTest, CommandsWithoutParametersIgnoreWhatIsPassed) {
  for (const auto& [body, kind] : std::vector<std::pair<std::string, PayloadKind>>{
           {R"({"printer":5})", PayloadKind::kJson},
           {"not json at all", PayloadKind::kJson},
           {std::string("\x00\xff", 2), PayloadKind::kRawBytes}}) {
    EXPECT_EQ(call("list_printers", body).value(), kPrinterList);
    EXPECT_EQ(call("print_page", body).value(), "null");
  }
  EXPECT_EQ(webview_.print_requests, 3);
}

TEST_F(PipelineTest, PrintPageAnswersBeforeReturning) {
  AnswerBox box;
  pipeline_.handle(request("print_page", "{}"), webview_, box.responder(1));
  ASSERT_EQ(box.size(), 1U);
  EXPECT_EQ(box.wait_for(1).front().answer.value(), "null");

  webview_.print_error = "The page could not be printed.";
  EXPECT_EQ(call("print_page", "{}").error(), "The page could not be printed.");

  webview_.own = false;
  EXPECT_EQ(call("print_page", "{}").error(), app::kNotAWebViewWindow);
  EXPECT_EQ(webview_.print_requests, 2);
}

TEST_F(PipelineTest, SpoolerTasksAnswerInTheOrderTheyEnd) {
  spooler_.held_printer = "Slow";
  AnswerBox box;
  pipeline_.handle(request("print_raw", R"({"printer":"Slow","data":[1]})"), webview_,
                   box.responder(1));
  EXPECT_EQ(box.size(), 0U);  // the table returned before the task answered
  pipeline_.handle(request("print_raw", R"({"printer":"Fast","data":[2]})"), webview_,
                   box.responder(2));
  ASSERT_EQ(box.wait_for(1).size(), 1U);
  EXPECT_EQ(box.wait_for(1).front().call_id, 2);
  spooler_.release();
  const auto answers = box.wait_for(2);
  ASSERT_EQ(answers.size(), 2U);
  EXPECT_EQ(answers[1].call_id, 1);
  EXPECT_EQ(answers[0].answer.value(), "null");
  EXPECT_EQ(answers[1].answer.value(), "null");
}

// A call is delivered a second time when its request failed after the program had read it (the
// page's fetches were cancelled) and the bridge sent it again by message: a bill must not print
// twice. Both deliveries are answered with the one run's answer.
TEST_F(PipelineTest, AnIdentityRunsOnceWhileItsFirstRunIsUnderWay) {
  spooler_.held_printer = "Receipt";
  const auto bill = request("print_raw", R"({"printer":"Receipt","data":[27,64]})");
  AnswerBox box;
  pipeline_.handle(ipc::CallRequest(bill), webview_, box.responder(1));
  auto again = bill;
  again.origin = {false, server_page("elsewhere")};  // the page has moved on meanwhile
  pipeline_.handle(std::move(again), webview_, box.responder(2));
  EXPECT_EQ(box.size(), 0U);  // the second waits for the first run
  spooler_.release();
  const auto answers = box.wait_for(2);
  ASSERT_EQ(answers.size(), 2U);
  for (const auto& answer : answers) EXPECT_EQ(answer.answer.value(), "null");
  EXPECT_EQ(spooler_.jobs().size(), 1U);
  // The support log is told of both deliveries, the second by its number.
  using enum ipc::CallOutcome;
  const std::vector<std::pair<ipc::CallOutcome, std::size_t>> wanted{{kTaken, 1},
                                                                     {kDeliveredAgain, 2}};
  EXPECT_EQ(observed_, wanted);
}

TEST_F(PipelineTest, ALaterDeliveryGetsTheFirstRunsAnswerWithoutRunning) {
  // Table: the first run's answer, success or failure, is what every later delivery gets.
  struct Case {
    std::string command;
    std::string body;
    ipc::Answer wanted;
  };
  const std::vector<Case> cases{
      {"print_raw", R"({"printer":"Receipt","data":[1,2]})", "null"},
      {"print_raw", R"({"printer":" ","data":[1]})",
       fail("No printer chosen. Set it up in Settings.")},
      {"print_raw", R"({"data":[1]})",
       fail("invalid args `printer` for command `print_raw`: command print_raw missing required "
            "key printer")},
      {"list_printers", "{}", std::string(kPrinterList)},
      {"print_page", "{}", "null"},
  };
  for (const auto& c : cases) {
    const auto first = request(c.command, c.body);
    const auto jobs_before = spooler_.jobs().size();
    const auto prints_before = webview_.print_requests;
    const auto answered = call(ipc::CallRequest(first));
    ASSERT_EQ(answered.has_value(), c.wanted.has_value()) << c.body;
    const auto jobs_after_first = spooler_.jobs().size();
    const auto prints_after_first = webview_.print_requests;
    for (int delivery = 0; delivery < 3; ++delivery) {
      EXPECT_EQ(call(ipc::CallRequest(first)), answered) << c.command << " " << c.body;
    }
    EXPECT_EQ(spooler_.jobs().size(), jobs_after_first);
    EXPECT_EQ(webview_.print_requests, prints_after_first);
    EXPECT_LE(spooler_.jobs().size(), jobs_before + 1);
    EXPECT_LE(webview_.print_requests, prints_before + 1);
  }
  // An identity belongs to one call: the same identity naming another command runs nothing.
  auto bill = request("print_raw", R"({"printer":"Receipt","data":[9]})");
  ASSERT_TRUE(call(ipc::CallRequest(bill)).has_value());
  auto page = request("print_page", "{}");
  page.call_id = bill.call_id;
  const auto prints = webview_.print_requests;
  observed_.clear();
  EXPECT_EQ(call(std::move(page)).error(),
            "Command print_page refused: its call identity belongs to another call");
  EXPECT_EQ(webview_.print_requests, prints);
  EXPECT_TRUE(observed_.empty());  // another call's, not a delivery of this one
}

TEST_F(PipelineTest, CallsWithoutAnIdentityAreRefused) {
  // Long enough, so only the NUL inside makes it no identity (a literal alone stops at the NUL).
  constexpr char kWithNul[] = "call-\0-0000000000";
  for (const std::string& identity :
       {std::string(), std::string("short"), std::string(129, 'a'),
        std::string("call id with spaces"), std::string(kWithNul, sizeof kWithNul - 1)}) {
    auto bill = request("print_raw", R"({"printer":"Receipt","data":[1]})");
    bill.call_id = identity;
    EXPECT_EQ(call(std::move(bill)).error(),
              "Command print_raw refused: the call carries no call identity")
        << identity;
  }
  EXPECT_TRUE(spooler_.jobs().empty());
}

TEST_F(PipelineTest, IdentitiesAreForgottenAfterFiveMinutes) {
  const auto bill = request("print_raw", R"({"printer":"Receipt","data":[1]})");
  ASSERT_TRUE(call(ipc::CallRequest(bill)).has_value());
  advance(std::chrono::seconds(299));
  ASSERT_TRUE(call(ipc::CallRequest(bill)).has_value());
  EXPECT_EQ(spooler_.jobs().size(), 1U);
  advance(std::chrono::seconds(1));
  ASSERT_TRUE(call(ipc::CallRequest(bill)).has_value());  // a new call by now
  EXPECT_EQ(spooler_.jobs().size(), 2U);
}

// A till that runs for days: what the pipeline remembers stays bounded however many calls pass.
TEST_F(PipelineTest, ASoakOfCallsKeepsTheRememberedIdentitiesBounded) {
  AnswerBox box;
  constexpr int kCalls = 20'000;
  for (int i = 0; i < kCalls; ++i) {
    pipeline_.handle(request("list_printers", "{}"), webview_, box.responder(i));
  }
  EXPECT_EQ(box.wait_for(kCalls).size(), static_cast<std::size_t>(kCalls));
  EXPECT_LE(pipeline_.remembered_calls(), 10'000U);
  EXPECT_GE(pipeline_.remembered_calls(), 9'000U);  // the recent ones still count
}

TEST(CallLedger, AFirstRunDroppedUnansweredLetsTheIdentityRunLater) {
  auto ledger = ipc::CallLedger::create();
  const std::string identity = "0123456789abcdef0123";
  bool later_answered = false;
  {
    auto first = ledger->admit_delivery(identity, "print_raw", 0, [](ipc::Answer) {}).first_run;
    ASSERT_TRUE(first.has_value());
    EXPECT_FALSE(ledger
                     ->admit_delivery(identity, "print_raw", 0,
                                      [&later_answered](ipc::Answer) { later_answered = true; })
                     .first_run);
  }  // the first run's responder goes without an answer: the call never ran
  EXPECT_FALSE(later_answered);
  EXPECT_EQ(ledger->size(), 0U);
  EXPECT_TRUE(
      ledger->admit_delivery(identity, "print_raw", 0, [](ipc::Answer) {}).first_run.has_value());
}

TEST(CallLedger, KeepsAtMostTheNewestAnswered) {
  auto ledger = ipc::CallLedger::create({.most_answered_kept = 3});
  for (int i = 0; i < 5; ++i) {
    auto first = ledger
                     ->admit_delivery("identity-00000000" + std::to_string(i), "list_printers", 0,
                                      [](ipc::Answer) {})
                     .first_run;
    ASSERT_TRUE(first.has_value());
    (*first)(std::string("[]"));
  }
  EXPECT_EQ(ledger->size(), 3U);
  EXPECT_TRUE(ledger->admit_delivery("identity-000000000", "list_printers", 0, [](ipc::Answer) {})
                  .first_run);
  EXPECT_FALSE(ledger->admit_delivery("identity-000000004", "list_printers", 0, [](ipc::Answer) {})
                   .first_run);
}

// A byte buffer among the arguments may come as bytes beside the rest of the arguments' JSON:
// every answer, success or refusal, is the one the same arguments written whole as JSON get.
TEST_F(PipelineTest, AttachedBytesAnswerAsTheirJsonWould) {
  struct Case {
    std::string rest_json;  // the arguments without `key`
    std::string key;
    std::string bytes;
  };
  const std::string bill = "\x1b@Tamsel\n\x00\xff";
  // {"printer":"Receipt","data":[200,...,200,7]} is 30 + 4 * 4,194,296 + 2 characters.
  const std::string kSixteenMiBAsJson = std::string(4'194'296, '\xc8') + '\x07';
  const std::vector<Case> cases{
      {R"({"printer":"Receipt"})", "data", bill},
      {R"({"printer":"Receipt","copies":2})", "data", bill},
      {R"({})", "data", bill},                                // printer missing
      {R"({"printer":7})", "data", bill},                     // printer of the wrong type
      {R"({"Printer":"Receipt"})", "data", bill},             // key in other letter case
      {R"({"printer":"Receipt"})", "Data", bill},             // data missing
      {R"({"printer":"Receipt"})", "printer", bill},          // bytes where a string belongs
      {R"({"printer":"Receipt","data":"x"})", "data", bill},  // the attached one counts
      {R"({"printer":"Receipt"})", "data", ""},               // nothing to print
      {R"({"printer":"Receipt"})", "data", std::string(print::kMaxBillBytes + 1, '\x01')},
      // Bytes of three digits take four characters each as JSON: these are within 16 MiB as
      // bytes and over it as JSON, but the first, exactly 16 MiB as JSON with the rest of the
      // arguments, which passes the size rule and meets the bill's.
      {R"({"printer":"Receipt"})", "data", kSixteenMiBAsJson},
      {R"({"printer":"Receipt1"})", "data", kSixteenMiBAsJson},  // one character over
      {R"({"printer":"Receipt"})", "data", std::string(4'200'000, '\xc8')},
  };
  for (const auto& c : cases) {
    std::string numbers;
    for (const char byte : c.bytes) {
      if (!numbers.empty()) numbers += ',';
      numbers += std::to_string(static_cast<unsigned char>(byte));
    }
    std::string whole = c.rest_json;
    whole.pop_back();
    if (whole.size() > 1) {
      // The bridge's whole JSON keeps the later member: drop an earlier one of the same key.
      const auto earlier = whole.find("\"" + c.key + "\":");
      if (earlier != std::string::npos) whole.erase(earlier);
      if (whole.back() == ',') whole.pop_back();
      if (whole.size() > 1) whole += ",";
    }
    whole += "\"" + c.key + "\":[" + numbers + "]}";

    const auto jobs_before = spooler_.jobs().size();
    const auto as_json = call("print_raw", whole);
    auto with_bytes = request("print_raw", c.rest_json);
    with_bytes.attached = ipc::AttachedBytes{c.key, c.bytes};
    const auto answered = call(std::move(with_bytes));
    EXPECT_EQ(answered, as_json) << c.rest_json << " " << c.key << ": "
                                 << (answered ? *answered : answered.error()) << " / "
                                 << (as_json ? *as_json : as_json.error());
    if (whole.size() > ipc::kMaxArgumentBodyBytes) {
      EXPECT_EQ(answered.error(),
                "Command print_raw refused: its arguments are larger than 16 MiB");
    } else if (whole.size() == ipc::kMaxArgumentBodyBytes) {
      EXPECT_EQ(answered.error(), "Nothing sensible to print");
    }
    const auto jobs = spooler_.jobs();
    if (as_json.has_value()) {
      ASSERT_EQ(jobs.size(), jobs_before + 2);
      EXPECT_EQ(jobs.back().bytes, jobs[jobs.size() - 2].bytes);
      EXPECT_EQ(std::string(jobs.back().bytes.begin(), jobs.back().bytes.end()), c.bytes);
    }
  }
}

TEST_F(PipelineTest, ListingsUnderWayAreSharedAndTheNextCallAsksAgain) {
  spooler_.hold_listings = true;
  AnswerBox box;
  pipeline_.handle(request("list_printers", "{}"), webview_, box.responder(0));
  ASSERT_EQ(spooler_.wait_for_fetches(1), 1);
  // These arrive while the first listing waits for the spooler: they get its answer.
  for (int id = 1; id <= 5; ++id) {
    pipeline_.handle(request("list_printers", "{}"), webview_, box.responder(id));
  }
  EXPECT_EQ(box.size(), 0U);
  spooler_.release_listings();
  const auto answers = box.wait_for(6);
  ASSERT_EQ(answers.size(), 6U);
  for (const auto& entry : answers) EXPECT_EQ(entry.answer.value(), kPrinterList);
  EXPECT_EQ(spooler_.fetches(), 1);

  // The listing has ended: a later call asks the spooler again, and sees what changed.
  spooler_.printers = {"Receipt"};
  EXPECT_EQ(call("list_printers", "{}").value(), R"([{"name":"Receipt","is_default":true}])");
  EXPECT_EQ(spooler_.fetches(), 2);
}

TEST_F(PipelineTest, ABillDoesNotWaitBehindListings) {
  spooler_.hold_listings = true;
  AnswerBox box;
  // More listing calls than the pool has workers, all while the spooler keeps the listing.
  constexpr int kListings = static_cast<int>(ipc::WorkerPool::kDefaultThreads) * 3;
  for (int id = 0; id < kListings; ++id) {
    pipeline_.handle(request("list_printers", "{}"), webview_, box.responder(id));
  }
  ASSERT_EQ(spooler_.wait_for_fetches(1), 1);
  pipeline_.handle(request("print_raw", R"({"printer":"Receipt","data":[7]})"), webview_,
                   box.responder(-1));
  // The bill's answer comes while every listing is still waiting for the spooler.
  const auto first = box.wait_for(1);
  ASSERT_EQ(first.size(), 1U);
  EXPECT_EQ(first.front().call_id, -1);
  EXPECT_EQ(first.front().answer.value(), "null");
  ASSERT_EQ(spooler_.jobs().size(), 1U);
  spooler_.release_listings();
  EXPECT_EQ(box.wait_for(kListings + 1).size(), static_cast<std::size_t>(kListings) + 1);
  EXPECT_EQ(spooler_.fetches(), 1);
}

TEST_F(PipelineTest, WrongKeyGetsNoAnswerAndOneDiagnosticWithoutTheRunsKey) {
  bool called = false;
  auto forged = request("print_raw", R"({"printer":"Receipt","data":[1]})");
  forged.invoke_key = "0123456789abcdef0123456789abcdef";
  pipeline_.handle(std::move(forged), webview_, [&called](ipc::Answer) { called = true; });

  auto missing = request("list_printers", "{}");
  missing.invoke_key = context_.invoke_key.substr(0, 31);  // one digit short
  pipeline_.handle(std::move(missing), webview_, [&called](ipc::Answer) { called = true; });

  // A flood of them is counted, not logged line by line.
  for (int i = 0; i < 10'000; ++i) {
    auto flood = request("list_printers", "{}");
    flood.invoke_key.assign(1, 'f');
    pipeline_.handle(std::move(flood), webview_, [&called](ipc::Answer) { called = true; });
  }
  advance(std::chrono::seconds(10));
  auto after_quiet = request("list_printers", "{}");
  after_quiet.invoke_key = "after";
  pipeline_.handle(std::move(after_quiet), webview_, [&called](ipc::Answer) { called = true; });

  EXPECT_FALSE(called);
  ASSERT_EQ(diagnostics_.size(), 2U);
  EXPECT_NE(diagnostics_[0].find("0123456789abcdef0123456789abcdef"), std::string::npos);
  EXPECT_NE(diagnostics_[0].find("not this run's key"), std::string::npos);
  EXPECT_NE(diagnostics_[1].find("\"after\""), std::string::npos);
  EXPECT_NE(diagnostics_[1].find("10001 more dropped before it, not logged"), std::string::npos);
  for (const auto& line : diagnostics_) {
    EXPECT_EQ(line.find(context_.invoke_key), std::string::npos) << line;
    EXPECT_EQ(line.find('\n'), std::string::npos);
  }
  EXPECT_TRUE(spooler_.jobs().empty());
}

}  // namespace
}  // namespace tamsel
