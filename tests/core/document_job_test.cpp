// print_document: its arguments as the core decodes and checks them, and the command as the
// table runs it against a recording document printer and a scripted spooler.
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/ipc/worker_pool.hpp"
#include "core/main/command_table.hpp"
#include "core/main/document_job.hpp"
#include "tamsel/build_config.hpp"
#include "test_doubles.hpp"

namespace tamsel {
namespace {

using ipc::PayloadKind;

// The decoder judges addresses against this host by scheme and host. A port is accepted, but a
// subdomain is not.
constexpr std::string_view kHost = "pharmacy.test";

// Decodes a body as print_document arguments against kHost, as JSON unless a test passes another
// payload kind.
Result<shell::DocumentJob> decode(std::string body, PayloadKind kind = PayloadKind::kJson) {
  return app::decode_print_document_arguments(kind, body, kHost);
}

// Each body carries exactly one fault, and the expected text is the exact message the page gets
// back.
TEST(DocumentArguments, RefusalsInTheOrderThePageMeetsThem) {
  const std::string refused = "Command print_document refused: ";
  struct Case {
    std::string body;
    std::string message;
  };
  // Type and range faults use the invalid args `key` form. Refusals of the address and of the
  // margins start with refused, and a blank printer gets its own plain message. In the last case a
  // 62 mm roll with 30 mm margins on both sides leaves 62 - 60 = 2 mm, under the 10 mm floor, even
  // though 30 on its own is within 0 to 100.
  const std::vector<Case> cases = {
      {R"({"printer":"Office"})",
       "invalid args `url` for command `print_document`: command print_document missing required "
       "key url"},
      {R"({"url":"https://pharmacy.test/i/1"})",
       "invalid args `printer` for command `print_document`: command print_document missing "
       "required key printer"},
      {R"({"url":7,"printer":"Office"})",
       "invalid args `url` for command `print_document`: invalid type: integer `7`, expected a "
       "string"},
      {R"({"url":"https://pharmacy.test/","printer":"Office","copies":0})",
       "invalid args `copies` for command `print_document`: invalid value: integer `0`, expected a "
       "whole number of copies from 1 to 99"},
      {R"({"url":"https://pharmacy.test/","printer":"Office","copies":"2"})",
       "invalid args `copies` for command `print_document`: invalid type: string \"2\", expected a "
       "whole number of copies from 1 to 99"},
      {R"({"url":"https://pharmacy.test/","printer":"Office","copies":1.5})",
       "invalid args `copies` for command `print_document`: invalid type: floating point `1.5`, "
       "expected a whole number of copies from 1 to 99"},
      {R"({"url":"https://pharmacy.test/","printer":"Office","paper":"B5"})",
       "invalid args `paper` for command `print_document`: invalid value: string \"B5\", expected "
       "\"A4\", \"A5\", \"Letter\", \"roll-62mm\", \"roll-80mm\" or {width_mm, height_mm}"},
      {R"({"url":"https://pharmacy.test/","printer":"Office","paper":{"width_mm":5,"height_mm":50}})",
       "invalid args `paper` for command `print_document`: width_mm: invalid value: integer `5`, "
       "expected a number of millimetres from 10 to 2000"},
      {R"({"url":"https://pharmacy.test/","printer":"Office","paper":{"width_mm":50}})",
       "invalid args `paper` for command `print_document`: paper size missing required key "
       "height_mm"},
      {R"({"url":"https://pharmacy.test/","printer":"Office","orientation":"upright"})",
       "invalid args `orientation` for command `print_document`: invalid value: string "
       "\"upright\", expected \"portrait\" or \"landscape\""},
      {R"({"url":"https://pharmacy.test/","printer":"Office","margins_mm":-1})",
       "invalid args `margins_mm` for command `print_document`: invalid value: integer `-1`, "
       "expected a number of millimetres from 0 to 100"},
      {R"({"url":"https://pharmacy.test/","printer":"Office","margins_mm":[1,2]})",
       "invalid args `margins_mm` for command `print_document`: invalid type: sequence, expected "
       "a number of millimetres or {top, right, bottom, left}"},
      // The address: the server's own https pages only, told by scheme and host.
      {R"({"url":"http://pharmacy.test/invoice/1","printer":"Office"})",
       refused + "only the server's own https pages can be printed, not http://pharmacy.test"},
      {R"({"url":"https://evil.test/invoice/1?patient=x","printer":"Office"})",
       refused + "only the server's own https pages can be printed, not https://evil.test"},
      {R"({"url":"https://shop.pharmacy.test/","printer":"Office"})",
       refused +
           "only the server's own https pages can be printed, not https://shop.pharmacy.test"},
      {R"({"url":"invoice/1","printer":"Office"})",
       refused + "only the server's own https pages can be printed, not (not an address)"},
      {R"({"url":"https://pharmacy.test/","printer":" \t"})",
       "No printer chosen. Set it up in Settings."},
      {R"({"url":"https://pharmacy.test/","printer":"Office","paper":"roll-62mm","margins_mm":30})",
       refused + "the margins leave less than 10 mm of the paper to print on"},
  };
  // ASSERT stops at the first body that decodes, since job.error() would then have no error to
  // read.
  for (const auto& c : cases) {
    const auto job = decode(c.body);
    ASSERT_FALSE(job) << c.body;
    EXPECT_EQ(job.error(), c.message) << c.body;
  }
  // A bytes payload has no keys, so the decoder reports the first required key, url.
  EXPECT_EQ(decode("[1,2]", PayloadKind::kRawBytes).error(),
            "invalid args `url` for command `print_document`: command print_document expected a "
            "value for key url but the IPC call used a bytes payload");
}

TEST(DocumentArguments, OptionsDecodeToTheJob) {
  // Defaults are one copy, A4, portrait and no margins. The port and query stay in the address
  // exactly as given.
  auto plain =
      decode(R"({"url":"https://pharmacy.test:8443/invoice/7?copy=1","printer":"Office"})");
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(plain->address, "https://pharmacy.test:8443/invoice/7?copy=1");
  EXPECT_EQ(plain->printer, "Office");
  EXPECT_EQ(plain->copies, 1);
  EXPECT_EQ(plain->paper.name, "A4");
  EXPECT_EQ(plain->orientation, shell::PageOrientation::kPortrait);
  EXPECT_FALSE(plain->margins);

  // margins_mm as an object fills only the sides it names and leaves the others at 0. roll-80mm
  // gives a width of 80, and the unknown key other is ignored.
  auto label = decode(
      R"({"url":"https://pharmacy.test/label","printer":"Labels","copies":3,"paper":"roll-80mm",)"
      R"("orientation":"landscape","margins_mm":{"top":2,"left":1.5},"other":true})");
  ASSERT_TRUE(label) << label.error();
  EXPECT_EQ(label->copies, 3);
  EXPECT_EQ(label->paper.name, "roll-80mm");
  EXPECT_EQ(label->paper.width_mm, 80);
  EXPECT_EQ(label->orientation, shell::PageOrientation::kLandscape);
  ASSERT_TRUE(label->margins);
  EXPECT_EQ(label->margins->top_mm, 2);
  EXPECT_EQ(label->margins->left_mm, 1.5);
  EXPECT_EQ(label->margins->bottom_mm, 0);

  // A paper object is named custom and keeps fractional millimetres. margins_mm given as a bare
  // number still produces a margins value, here 0 on the right.
  auto custom = decode(
      R"({"url":"https://pharmacy.test/","printer":"Office","paper":{"width_mm":100,"height_mm":150.5},"margins_mm":0})");
  ASSERT_TRUE(custom) << custom.error();
  EXPECT_EQ(custom->paper.name, "custom");
  EXPECT_EQ(custom->paper.height_mm, 150.5);
  EXPECT_EQ(custom->margins->right_mm, 0);
}

// Remembers its jobs and answers each with what the test says.
class RecordingDocumentPrinter final : public shell::DocumentPrinter {
 public:
  // Answers every job at once, on the calling thread, with a fixed result. The 2 and 7 come back
  // in the report's pages and job fields.
  void print(shell::DocumentJob job, shell::DocumentDone done) override {
    const std::lock_guard lock(mutex_);
    jobs.push_back(std::move(job));
    done(shell::DocumentPrinted{2, 7});
  }
  // Guards jobs, since print may be called from a worker thread.
  std::mutex mutex_;
  std::vector<shell::DocumentJob> jobs;
};

// A command table over a scripted spooler and a recording document printer.
class DocumentCommand : public ::testing::Test {
 protected:
  // pool_ is declared before table_, so *pool_ already exists when the table is built here. The
  // report callback appends under mutex_ because reports may arrive off the test thread.
  DocumentCommand()
      : table_(std::make_unique<app::CommandTable>(spooler, *pool_, app::PrintJobObserver{},
                                                   &documents,
                                                   [this](const app::DocumentJobReport& report) {
                                                     const std::lock_guard lock(mutex_);
                                                     reports.push_back(report);
                                                   })) {}

  // Sends one print_document call and waits for its answer.
  void call(const std::string& body) {
    testing::FakeWebView webview;
    ipc::CommandCall call{.command = "print_document",
                          .payload_kind = PayloadKind::kJson,
                          .body = body,
                          .attached = std::nullopt,
                          .webview = webview,
                          .respond = [this](ipc::Answer answer) {
                            const std::lock_guard lock(mutex_);
                            answers.push_back(std::move(answer));
                            changed_.notify_all();
                          }};
    // wanted is fixed before dispatch, so an answer that arrives before the wait still counts. The
    // lock is dropped across dispatch because respond locks mutex_ and may run on this thread.
    std::unique_lock lock(mutex_);
    const std::size_t wanted = answers.size() + 1;
    lock.unlock();
    ASSERT_TRUE(table_->dispatch(call));
    lock.lock();
    // Waits up to 30 seconds for this call's answer. On a timeout it returns, and the later count
    // checks fail instead of the test hanging.
    changed_.wait_for(lock, std::chrono::seconds(30), [&] { return answers.size() == wanted; });
  }

  // Ends the table and its workers: every report is in.
  void finish() {
    // The table is released before the pool it was built on. Only then are the vectors read
    // without the lock.
    table_.reset();
    pool_.reset();
  }

  const std::string server = "https://" + std::string(build::kServerHost) + "/";
  testing::ScriptedSpooler spooler;
  RecordingDocumentPrinter documents;
  std::vector<app::DocumentJobReport> reports;
  std::vector<ipc::Answer> answers;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::unique_ptr<ipc::WorkerPool> pool_ = std::make_unique<ipc::WorkerPool>();
  std::unique_ptr<app::CommandTable> table_;
};

TEST_F(DocumentCommand, KnownPrinterReachesTheDocumentPrinterUnknownOneIsRefused) {
  // Counter opens normally. Setting open_error before the second call makes the spooler refuse
  // Nowhere, so the document printer sees only the first job.
  for (const std::string printer : {"Counter", "Nowhere"}) {
    // The scripted spooler knows every name until it is told to refuse them.
    if (printer == "Nowhere") spooler.open_error = 1801;
    call(R"({"url":")" + server + R"(invoice/1?who=x","printer":")" + printer + R"("})");
  }
  finish();
  ASSERT_EQ(answers.size(), 2U);
  ASSERT_EQ(documents.jobs.size(), 1U);
  EXPECT_EQ(documents.jobs.front().printer, "Counter");
  EXPECT_EQ(documents.jobs.front().address, server + "invoice/1?who=x");
  ASSERT_EQ(reports.size(), 2U);
  for (std::size_t index = 0; index < 2; ++index) {
    const auto& report = reports[index];
    // Reports carry the address cut to scheme and host: the server root without its trailing
    // slash, and without the invoice path or the who=x query.
    EXPECT_EQ(report.address, server.substr(0, server.size() - 1));  // no path, no query
    if (report.printer == "Counter") {
      // A printed job answers with the JSON text null, and its report takes 2 pages from the
      // recording printer.
      EXPECT_EQ(answers[index].value(), "null");
      EXPECT_EQ(report.pages, 2);
      EXPECT_FALSE(report.failure);
    } else {
      EXPECT_EQ(answers[index].error(),
                "Could not open the printer \"Nowhere\" (Windows error 1801)");
      // The report's failure text is the same text the page was sent.
      EXPECT_EQ(report.failure, answers[index].error());
    }
  }
}

TEST_F(DocumentCommand, APaperThePrinterLacksIsRefusedBeforeLoadingOneItHasCarriesItsName) {
  // The printer offers only Letter and A4, and the second list is left empty.
  spooler.papers = print::PrinterPapers{
      {{"na_letter_8.5x11in", 215.9, 279.4}, {"iso_a4_210x297mm", 210, 297}}, {}};
  for (const std::string paper : {"roll-62mm", "A4"}) {
    // roll-62mm matches neither paper and is refused before anything reaches the document printer.
    // A4 is matched to the printer's own media name, which is what the job carries.
    call(R"({"url":")" + server + R"(label","printer":"Office","paper":")" + paper + R"("})");
  }
  finish();
  ASSERT_EQ(answers.size(), 2U);
  // The refusal lists the printer's papers by their short names, in the order the spooler gave
  // them: Letter, then A4.
  EXPECT_EQ(answers[0].error(),
            "Command print_document refused: the printer \"Office\" has no roll-62mm paper "
            "(62 x 100 mm); its papers are Letter, A4");
  EXPECT_EQ(answers[1].value(), "null");
  ASSERT_EQ(documents.jobs.size(), 1U);
  EXPECT_EQ(documents.jobs.front().media, "iso_a4_210x297mm");
  ASSERT_EQ(reports.size(), 2U);
  // reports[1] belongs to the A4 call, and 7 is the job number the recording printer hands back.
  EXPECT_EQ(reports[1].job, 7U) << "the spooler's job, for the job follower";
}

}  // namespace
}  // namespace tamsel
