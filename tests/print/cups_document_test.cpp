// Documents through the CUPS spooler seam on a private scheduler: the papers a queue offers, a
// PDF handed over as a PDF with its options, and this user's newest job.
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/linux/cups_spooler.hpp"
#include "sandbox.hpp"

namespace tamsel::print {
namespace {

using testing::Sandbox;

// A one-page A4 PDF with a line of text.
std::string one_page_pdf() {
  // The page's content stream. Its byte length is written into /Length below, so the text can
  // change and the PDF stays consistent.
  const std::string content = "BT /F1 24 Tf 72 700 Td (SEAM DOCUMENT) Tj ET";
  // Objects 1 to 5, numbered by position: catalog, pages, page (using font 4 and contents 5),
  // font, contents. The MediaBox of 595.28 x 841.89 points is A4.
  const std::string objects[] = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595.28 841.89] /Resources << /Font << /F1 4 "
      "0 R >> >> /Contents 5 0 R >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
  };
  std::string pdf = "%PDF-1.4\n";
  // The table declares 6 entries, objects 0 to 5, and starts with the free entry for object 0.
  std::string xref = "xref\n0 6\n0000000000 65535 f \n";
  for (std::size_t i = 0; i < std::size(objects); ++i) {
    char line[32];
    // Each entry records the byte offset where its object begins, taken before the object is
    // appended. The format gives each entry line exactly 20 bytes.
    std::snprintf(line, sizeof(line), "%010zu 00000 n \n", pdf.size());
    xref += line;
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  // startxref must point at the "xref" keyword, which begins right after the last object.
  const std::size_t at = pdf.size();
  return pdf + xref + "trailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n" + std::to_string(at) +
         "\n%%EOF\n";
}

class CupsDocuments : public ::testing::Test {
 protected:
  void SetUp() override {
    // A scheduler of its own per test: ctest runs them side by side.
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    sandbox_.emplace(std::filesystem::path(TAMSEL_PRINT_TEST_ROOT) / test->name());
    const auto started = sandbox_->sandbox("start", "--fresh");
    ASSERT_EQ(started.status, 0) << started.output;
    const auto office = sandbox_->sandbox("add-office-printer", "office");
    ASSERT_EQ(office.status, 0) << office.output;
    // The spooler is made only after the scheduler and the queue exist. It reaches that scheduler
    // through the sandbox's socket, not through the environment.
    spooler_.emplace(sandbox_->socket());
  }
  void TearDown() override {
    // TearDown runs even when an ASSERT in SetUp failed, so stop is sent only if a sandbox was
    // created.
    if (sandbox_) sandbox_->sandbox("stop");
  }

  std::optional<Sandbox> sandbox_;
  std::optional<CupsSpooler> spooler_;
};

TEST_F(CupsDocuments, PapersComeFromTheDriverAndAQueueWithoutOneNamesNone) {
  // The same in locales that write a decimal comma (the toolkit sets the user's).
  for (const char* locale : {"C", "de_DE.UTF-8", "fr_FR.UTF-8"}) {
    // Locales missing on the machine are skipped rather than failed. "C" is restored after the
    // loop so the rest of the test is not parsed under a decimal comma.
    if (std::setlocale(LC_ALL, locale) == nullptr) continue;
    const auto office = spooler_->printer_papers("office");
    ASSERT_TRUE(office.has_value()) << office.error();
    const auto a4 =
        std::ranges::find(office->sizes, std::string("iso_a4_210x297mm"), &OfferedPaper::name);
    ASSERT_NE(a4, office->sizes.end()) << locale;
    EXPECT_NEAR(a4->width_mm, 210, 0.01) << locale;
    EXPECT_NEAR(a4->height_mm, 297, 0.01) << locale;
    const auto letter =
        std::ranges::find(office->sizes, std::string("na_letter_8.5x11in"), &OfferedPaper::name);
    ASSERT_NE(letter, office->sizes.end()) << locale;
    EXPECT_NEAR(letter->width_mm, 215.9, 0.01) << locale;
    EXPECT_TRUE(office->custom.empty()) << "the generic driver takes no sizes of its own";
  }
  std::setlocale(LC_ALL, "C");

  // A queue added without the office printer's setup offers no paper: printer_papers still
  // succeeds, with both lists empty.
  sandbox_->add_printer("labels");
  const auto labels = spooler_->printer_papers("labels");
  ASSERT_TRUE(labels.has_value()) << labels.error();
  EXPECT_TRUE(labels->sizes.empty() && labels->custom.empty());
  // Queue names are compared exactly, so "Office" is not "office" and gives an error.
  EXPECT_FALSE(spooler_->printer_papers("Office").has_value()) << "names are exact";
}

TEST_F(CupsDocuments, APdfIsOneJobOfThisUserWithItsCopiesAndNeitherABillNorAnotherUsersJobIsIt) {
  // A fresh queue has no job of this user, reported as 0. value_or(99) makes an error fail the
  // check instead of passing it.
  EXPECT_EQ(spooler_->newest_job("office").value_or(99), 0U);
  const std::string pdf = one_page_pdf();
  DocumentSubmission document;
  document.document_name = "seam document";
  document.mime_type = "application/pdf";
  document.data = std::span(reinterpret_cast<const std::uint8_t*>(pdf.data()), pdf.size());
  document.copies = 2;
  document.media = "iso_a4_210x297mm";
  const auto job = spooler_->submit_document("office", document);
  ASSERT_TRUE(job.has_value()) << job.error();
  // The number submit_document returns is the one newest_job reports.
  EXPECT_EQ(spooler_->newest_job("office").value_or(0), *job);

  // Another user's job, newer than ours, is not this user's.
  const auto other =
      testing::run_command("CUPS_SERVER=" + testing::shell_quote(sandbox_->socket()) +
                           " lp -U someone-else -d office -t other /etc/hostname");
  ASSERT_EQ(other.status, 0) << other.output;
  EXPECT_EQ(spooler_->newest_job("office").value_or(0), *job);
  // Nor is this user's bill: raw data, sent after the document.
  const auto bill = testing::run_command("CUPS_SERVER=" + testing::shell_quote(sandbox_->socket()) +
                                         " lp -d office -o raw -t bill /etc/hostname");
  ASSERT_EQ(bill.status, 0) << bill.output;
  EXPECT_EQ(spooler_->newest_job("office").value_or(0), *job);

  // An error from job_end counts as still waiting, so polling goes on. 600 tries 100 ms apart give
  // up after about a minute.
  const auto ended = [&] { return spooler_->job_end("office", *job).value_or(JobEnd::kWaiting); };
  for (int i = 0; i < 600 && ended() == JobEnd::kWaiting; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(ended(), JobEnd::kPrinted);
  // The scheduler's completed list names the job as queue-number, so "office-" plus the job number
  // must appear in it.
  EXPECT_NE(sandbox_->lpstat("-W completed -o office").find("office-" + std::to_string(*job)),
            std::string::npos);
}

TEST_F(CupsDocuments, AQueueThatTakesNoJobsRefusesTheDocument) {
  // cupsreject makes the queue refuse new jobs. Submitting then fails, and newest_job still finds
  // no job of this user.
  ASSERT_EQ(testing::run_command("CUPS_SERVER=" + testing::shell_quote(sandbox_->socket()) +
                                 " cupsreject office")
                .status,
            0);
  const std::string pdf = one_page_pdf();
  DocumentSubmission document;
  document.document_name = "seam document";
  document.mime_type = "application/pdf";
  document.data = std::span(reinterpret_cast<const std::uint8_t*>(pdf.data()), pdf.size());
  EXPECT_FALSE(spooler_->submit_document("office", document).has_value());
  EXPECT_EQ(spooler_->newest_job("office").value_or(99), 0U);
}

TEST_F(CupsDocuments, ADocumentNoLongerWantedIsTakenBackBeforeItIsCommitted) {
  const std::string pdf = one_page_pdf();
  DocumentSubmission document;
  document.document_name = "seam document";
  document.mime_type = "application/pdf";
  document.data = std::span(reinterpret_cast<const std::uint8_t*>(pdf.data()), pdf.size());
  int asked = 0;
  // The first ask returns true (1 < 2) and the second false (2 < 2), so the document is dropped at
  // its second check.
  document.wanted = [&asked] { return ++asked < 2; };  // answered while it was sent
  EXPECT_FALSE(spooler_->submit_document("office", document).has_value());
  // Exactly two asks shows the send stopped at the first false answer.
  EXPECT_EQ(asked, 2);
  // The job made before the document went (a fresh scheduler's first) is cancelled, not left
  // waiting.
  EXPECT_EQ(spooler_->job_end("office", 1).value_or(JobEnd::kWaiting), JobEnd::kCancelled);
}

}  // namespace
}  // namespace tamsel::print
