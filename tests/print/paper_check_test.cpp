// The paper a page asks for, against the papers a printer offers.
#include <gtest/gtest.h>

#include "core/print/paper_check.hpp"

namespace tamsel::print {
namespace {

// What a generic driver lists: each size twice (with and without margins), A4 a little off.
PrinterPapers office_papers() {
  // The second brace holds no size ranges. The refusals below name these papers as Letter, A4, A6,
  // each only once, so the margin and full-bleed copies are shown as a single paper.
  return {{{"na_letter_8.5x11in", 215.9, 279.4},
           {"oe_letter-fullbleed_8.5x11in", 215.9, 279.4},
           {"iso_a4_210x297mm", 210, 297},
           {"om_a-4-fullbleed_209.9x297.04mm", 209.9, 297.04},
           {"iso_a6_105x148mm", 105, 148}},
          {}};
}

// Each case gives the printer's papers and the paper asked for. It expects either the printer's
// media name and the custom flag, or the exact refusal text.
TEST(PaperCheck, ChoosesThePrintersOwnNameOrRefusesNamingItsPapers) {
  struct Case {
    const char* what;
    PrinterPapers papers;
    AskedPaper asked;
    std::string media;  // empty with `refusal`: refused
    bool custom = false;
    std::string refusal;
  };
  // No named papers, one range. The refusal text shows how its four numbers are read: {25, 104,
  // 10, 3000} reads as any size from 25 x 10 to 104 x 3000 mm.
  const PrinterPapers roll_range{{}, {{25, 104, 10, 3000}}};
  // A Windows driver's papers: its own names, sizes rounded to a tenth of a millimetre.
  const PrinterPapers windows_driver{
      {{"Letter", 215.9, 279.4}, {"A4", 209.9, 297}, {"A5", 148.5, 209.9}}, {}};
  // Asked 148 x 210 matches A5 at 148.5 x 209.9, and 297 x 210 matches A4 turned, so sizes within
  // about half a millimetre match in either orientation. A size inside a range gives custom with
  // no media name. A printer that names no papers accepts anything.
  const Case cases[] = {
      {"A4 by its name", office_papers(), {"A4", 210, 297}, "iso_a4_210x297mm", false, ""},
      {"a size in millimetres the printer has",
       office_papers(),
       {"custom", 105, 148},
       "iso_a6_105x148mm",
       false,
       ""},
      {"a sheet listed landscape",
       {{{"custom_100x62mm_100x62mm", 100, 62}}, {}},
       {"roll-62mm", 62, 100},
       "custom_100x62mm_100x62mm",
       false,
       ""},
      {"a roll the driver lacks",
       office_papers(),
       {"roll-62mm", 62, 100},
       "",
       false,
       "the printer \"office\" has no roll-62mm paper (62 x 100 mm); its papers are Letter, A4, "
       "A6"},
      {"a size in millimetres the driver lacks",
       office_papers(),
       {"custom", 62, 29.5},
       "",
       false,
       "the printer \"office\" has no paper of 62 x 29.5 mm; its papers are Letter, A4, A6"},
      {"a size the driver rounds", windows_driver, {"A5", 148, 210}, "A5", false, ""},
      {"A4 asked landscape", windows_driver, {"custom", 297, 210}, "A4", false, ""},
      {"a roll a Windows driver lacks",
       windows_driver,
       {"roll-62mm", 62, 100},
       "",
       false,
       "the printer \"office\" has no roll-62mm paper (62 x 100 mm); its papers are Letter, A4, "
       "A5"},
      {"within a driverless printer's range", roll_range, {"roll-62mm", 62, 100}, "", true, ""},
      {"outside it",
       roll_range,
       {"A4", 210, 297},
       "",
       false,
       "the printer \"office\" has no A4 paper (210 x 297 mm); its papers are any size from "
       "25 x 10 to 104 x 3000 mm"},
      {"a printer that names no papers", {}, {"roll-62mm", 62, 100}, "", false, ""},
  };
  for (const Case& one : cases) {
    const auto chosen = choose_paper(one.papers, "office", one.asked);
    // Only a refusal text marks a refusal, because an empty media name is also expected for the
    // range and no-papers cases.
    if (!one.refusal.empty()) {
      ASSERT_FALSE(chosen.has_value()) << one.what;
      EXPECT_EQ(chosen.error(), one.refusal) << one.what;
      continue;
    }
    // gtest streams the message only on failure, so chosen.error() is read only when there is no
    // value.
    ASSERT_TRUE(chosen.has_value()) << one.what << ": " << chosen.error();
    EXPECT_EQ(chosen->media, one.media) << one.what;
    EXPECT_EQ(chosen->custom, one.custom) << one.what;
  }
}

// Only printer_papers matters here. answer starts as kNotSupported, and the test changes it.
class PaperSpooler final : public Spooler {
 public:
  std::expected<PrinterPapers, SpoolerErrorNumber> answer = std::unexpected(kNotSupported);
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
  std::expected<PrinterPapers, SpoolerErrorNumber> printer_papers(std::string_view) override {
    return answer;
  }
};

TEST(PaperCheck, ASpoolerThatCannotTellLeavesThePaperAndOneThatFailsRefusesIt) {
  PaperSpooler spooler;
  // kNotSupported means the spooler cannot tell, so the paper passes unchecked. Any other error
  // refuses it, with the spooler's error word in the message.
  EXPECT_TRUE(check_paper(spooler, "office", {"A4", 210, 297}).has_value());
  spooler.answer = std::unexpected(1282);
  const auto refused = check_paper(spooler, "office", {"A4", 210, 297});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(),
            "the papers of the printer \"office\" could not be read (CUPS error 1282)");
}

}  // namespace
}  // namespace tamsel::print
