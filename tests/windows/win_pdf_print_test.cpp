// WinSpooler::submit_document with a PDF, against wine's spooler, which maps the private CUPS
// scheduler's office queue "Office" (a PDF driver behind a virtual printer) that the driver
// script starts. The script reads back what reached the printer.
//
// Usage: win_pdf_print_test print <3-page A4 PDF> <1-page PDF> <a file that is not a PDF>
//        win_pdf_print_test without-fonts <PDF naming Helvetica>  (no Arial on the computer)
#include <windows.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "check.hpp"
#include "platform/windows/win_pdf_pages.hpp"
#include "platform/windows/win_spooler.hpp"

namespace {

using tamsel::print::DocumentSubmission;
using tamsel::wintest::Checks;
using tamsel::wintest::visible;

const std::string kOffice = "Office";

std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The name the driver gives A4, as printer_papers hands it out.
std::string a4_name(Checks& checks, tamsel::print::WinSpooler& spooler) {
  const auto papers = spooler.printer_papers(kOffice);
  if (!checks.expect(papers.has_value(), "the office queue's papers")) return {};
  for (const auto& paper : papers->sizes) {
    if (std::abs(paper.width_mm - 210) < 1 && std::abs(paper.height_mm - 297) < 1)
      return paper.name;
  }
  checks.expect(false, "the office queue offers A4");
  return {};
}

void check_page_count(Checks& checks, const std::vector<std::uint8_t>& pdf,
                      const std::vector<std::uint8_t>& not_pdf) {
  const auto pages = tamsel::print::pdf_page_count(pdf);
  checks.expect(pages.has_value() && *pages == 3, "the fixture has 3 pages");
  const auto refused = tamsel::print::pdf_page_count(not_pdf);
  if (checks.expect(!refused.has_value(), "a file that is not a PDF has no page count")) {
    std::printf("not a PDF: %s\n", refused.error().c_str());
    checks.equal(visible(refused.error()), visible("it is damaged or not a PDF"), "its reason");
  }
  checks.expect(!tamsel::print::pdf_page_count({}).has_value(), "nothing is no PDF");
  // A PDF cut short: the pages it still holds are what a renderer can give, or it is refused.
  const auto cut = tamsel::print::pdf_page_count(std::span(pdf).first(pdf.size() / 3));
  checks.expect(!cut.has_value() || (*cut >= 1 && *cut <= 3),
                "a PDF cut short is refused or keeps at most its pages");
}

void check_refusals(Checks& checks, tamsel::print::WinSpooler& spooler,
                    const std::vector<std::uint8_t>& pdf,
                    const std::vector<std::uint8_t>& not_pdf) {
  DocumentSubmission document;
  document.document_name = "refused";
  document.mime_type = "application/pdf";
  document.data = not_pdf;
  const auto not_read = spooler.submit_document(kOffice, document);
  checks.expect(!not_read && not_read.error() == ERROR_INVALID_DATA,
                "a file that is not a PDF is refused with 13 before any job");

  document.data = pdf;
  document.mime_type = "text/html";
  const auto other_type = spooler.submit_document(kOffice, document);
  checks.expect(!other_type && other_type.error() == tamsel::print::kNotSupported,
                "only PDFs are rendered");

  document.mime_type = "application/pdf";
  const auto unknown = spooler.submit_document("No such printer", document);
  checks.expect(!unknown && unknown.error() != 0, "an unknown printer fails with a number");

  document.media = "roll-62mm";
  const auto no_paper = spooler.submit_document(kOffice, document);
  checks.expect(!no_paper && no_paper.error() == ERROR_INVALID_PARAMETER,
                "a paper the driver does not name fails with 87 before any job");
  document.media.clear();

  // Wanted when the job is made, no longer when it would be committed: the job is taken back.
  int asked = 0;
  document.wanted = [&asked] { return ++asked < 2; };
  const auto taken_back = spooler.submit_document(kOffice, document);
  checks.expect(!taken_back && taken_back.error() == ERROR_CANCELLED,
                "a job no longer wanted before its end is aborted (1223)");
  checks.equal(asked, 2, "wanted() is asked before the job and before its end");

  asked = 0;
  document.wanted = [&asked] {
    ++asked;
    return false;
  };
  const auto never = spooler.submit_document(kOffice, document);
  checks.expect(!never && never.error() == ERROR_CANCELLED, "a job not wanted is never made");
  checks.equal(asked, 1, "asked once");
}

void check_printing(Checks& checks, tamsel::print::WinSpooler& spooler,
                    const std::vector<std::uint8_t>& pdf,
                    const std::vector<std::uint8_t>& one_page) {
  DocumentSubmission document;
  document.document_name = "Rechnung 3 Seiten";
  document.mime_type = "application/pdf";
  document.data = pdf;
  document.copies = 2;
  document.media = a4_name(checks, spooler);
  int asked = 0;
  document.wanted = [&asked] {
    ++asked;
    return true;
  };
  // What the driver offers decides who makes the copies (the script checks what arrived).
  const std::wstring office(kOffice.begin(), kOffice.end());
  std::printf("driver: %d copies at most, collates: %d\n",
              DeviceCapabilitiesW(office.c_str(), nullptr, DC_COPIES, nullptr, nullptr),
              DeviceCapabilitiesW(office.c_str(), nullptr, DC_COLLATE, nullptr, nullptr));
  const auto job = spooler.submit_document(kOffice, document);
  if (!checks.expect(job.has_value(), "the PDF is printed")) {
    std::printf("error %u\n", static_cast<unsigned>(job.error()));
    return;
  }
  checks.expect(*job > 0, "the job has a number");
  checks.equal(asked, 2, "wanted() asked twice");

  // One page in 2 copies: the driver makes them (DEVMODE's dmCopies).
  document.document_name = "Beleg";
  document.data = one_page;
  document.wanted = nullptr;
  const auto second = spooler.submit_document(kOffice, document);
  checks.expect(second.has_value() && *second != *job, "the one-page PDF is a job of its own");

  // Landscape paper: the portrait page is turned to lie along it.
  document.document_name = "Quer";
  document.copies = 1;
  document.landscape = true;
  checks.expect(spooler.submit_document(kOffice, document).has_value(), "printed in landscape");
}

}  // namespace

// Without the font the PDF names, its text would be missing: the PDF is refused, no job made.
void check_missing_font(Checks& checks, const std::vector<std::uint8_t>& pdf) {
  const auto pages = tamsel::print::pdf_page_count(pdf);
  if (checks.expect(!pages.has_value(), "a PDF whose font this computer lacks is refused")) {
    checks.equal(visible(pages.error()),
                 visible("it uses the font Helvetica, which this computer does not have"),
                 "the reason names the font");
  }
  DocumentSubmission document;
  document.document_name = "without fonts";
  document.mime_type = "application/pdf";
  document.data = pdf;
  tamsel::print::WinSpooler spooler;
  const auto job = spooler.submit_document(kOffice, document);
  checks.expect(!job && job.error() == ERROR_INVALID_DATA, "no job for it (13)");
}

int wmain(int argc, wchar_t** argv) {
  Checks checks;
  const std::wstring mode = argc > 1 ? argv[1] : L"";
  if (mode == L"without-fonts" && argc == 3) {
    check_missing_font(checks, read_file(argv[2]));
    return checks.finish("win_pdf_print_test without-fonts");
  }
  if (mode != L"print" || argc != 5) {
    checks.expect(false, "usage: win_pdf_print_test print|without-fonts ...");
    return checks.finish("win_pdf_print_test");
  }
  const std::vector<std::uint8_t> pdf = read_file(argv[2]);
  const std::vector<std::uint8_t> one_page = read_file(argv[3]);
  const std::vector<std::uint8_t> not_pdf = read_file(argv[4]);
  tamsel::print::WinSpooler spooler;
  check_page_count(checks, pdf, not_pdf);
  check_refusals(checks, spooler, pdf, not_pdf);
  check_printing(checks, spooler, pdf, one_page);
  return checks.finish("win_pdf_print_test");
}
