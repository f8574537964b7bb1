/*
 * Decides whether a printer has the paper asked for. A listed size within kPaperToleranceMm,
 * either way up, is tried first and gives the printer's name for that paper; next, any custom
 * range the size fits. Otherwise the paper is refused with a message naming every size and range
 * offered. check_paper reads the papers from the spooler and passes them to choose_paper.
 * paper_size_text and the helpers turn millimetres into the names and figures those messages use.
 */
#include "core/print/paper_check.hpp"

#include <array>
#include <cmath>
#include <utility>

#include "core/text/concat.hpp"

namespace tamsel::print {
namespace {

struct NamedSheet {
  std::string_view name;
  double width_mm;
  double height_mm;
};

// Standard sheets, portrait side up, in millimetres; a size within tolerance of one of them,
// either way up, is shown by its name.
constexpr std::array<NamedSheet, 6> kSheets = {{
    {"A3", 297, 420},
    {"A4", 210, 297},
    {"A5", 148, 210},
    {"A6", 105, 148},
    {"Letter", 215.9, 279.4},
    {"Legal", 215.9, 355.6},
}};

bool near(double a, double b) { return std::abs(a - b) <= kPaperToleranceMm; }

// The same sheet either way up: some drivers list rolls and envelopes landscape.
bool same_size(double width, double height, double other_width, double other_height) {
  return (near(width, other_width) && near(height, other_height)) ||
         (near(width, other_height) && near(height, other_width));
}

// Each bound is widened by the tolerance and the size is tried both ways up. With a range 50 to
// 100 wide and 30 to 200 high, 150 x 80 fails as given but fits as 80 x 150.
bool within(const CustomPaperRange& range, double width, double height) {
  const auto fits = [&range](double w, double h) {
    return w >= range.min_width_mm - kPaperToleranceMm &&
           w <= range.max_width_mm + kPaperToleranceMm &&
           h >= range.min_height_mm - kPaperToleranceMm &&
           h <= range.max_height_mm + kPaperToleranceMm;
  };
  return fits(width, height) || fits(height, width);
}

std::string millimetres(double value) {
  // Rounds to a tenth and drops a zero tenth: 62.34 gives 623 tenths and "62.3"; 210.02 gives 2100
  // tenths and "210".
  const double tenths = std::round(value * 10);
  if (std::fmod(tenths, 10) == 0) return text::concat(static_cast<long>(tenths / 10));
  return text::concat(static_cast<long>(tenths / 10), ".",
                      static_cast<long>(std::fmod(tenths, 10)));
}

// "Letter, A4, 105 x 148 mm", each size once, in the printer's order; its custom range last.
std::string offered_text(const PrinterPapers& papers) {
  // Holds the sizes already written, so a size the driver lists twice, or once each way up,
  // appears once. It is shown by its readable size, not by the driver's name.
  std::vector<std::pair<double, double>> seen;
  std::string listed;
  const auto add = [&listed](std::string_view item) {
    listed += listed.empty() ? "" : ", ";
    listed += item;
  };
  for (const OfferedPaper& paper : papers.sizes) {
    bool known = false;
    for (const auto& [width, height] : seen)
      known = known || same_size(width, height, paper.width_mm, paper.height_mm);
    if (known) continue;
    seen.emplace_back(paper.width_mm, paper.height_mm);
    add(paper_size_text(paper.width_mm, paper.height_mm));
  }
  for (const CustomPaperRange& range : papers.custom) {
    add(text::concat("any size from ", millimetres(range.min_width_mm), " x ",
                     millimetres(range.min_height_mm), " to ", millimetres(range.max_width_mm),
                     " x ", millimetres(range.max_height_mm), " mm"));
  }
  return listed;
}

}  // namespace

std::string paper_size_text(double width_mm, double height_mm) {
  for (const NamedSheet& sheet : kSheets) {
    if (same_size(width_mm, height_mm, sheet.width_mm, sheet.height_mm)) {
      return std::string(sheet.name);
    }
  }
  return text::concat(millimetres(width_mm), " x ", millimetres(height_mm), " mm");
}

Result<PaperChoice> choose_paper(const PrinterPapers& papers, std::string_view printer,
                                 const AskedPaper& asked) {
  // A printer that lists neither sizes nor ranges gives nothing to refuse by, so the paper passes
  // with an empty choice.
  if (papers.sizes.empty() && papers.custom.empty()) return PaperChoice{};
  for (const OfferedPaper& paper : papers.sizes) {
    if (same_size(asked.width_mm, asked.height_mm, paper.width_mm, paper.height_mm)) {
      // Listed sizes win over custom ranges, so a paper the printer names is sent by that name.
      return PaperChoice{paper.name, false};
    }
  }
  for (const CustomPaperRange& range : papers.custom) {
    if (within(range, asked.width_mm, asked.height_mm)) return PaperChoice{{}, true};
  }
  const std::string size =
      text::concat(millimetres(asked.width_mm), " x ", millimetres(asked.height_mm), " mm");
  // The page's word is left out when it is "custom" or empty: "paper of 62 x 100 mm" against
  // "roll-62mm paper (62 x 100 mm)".
  const std::string what = asked.word == "custom" || asked.word.empty()
                               ? text::concat("paper of ", size)
                               : text::concat(asked.word, " paper (", size, ")");
  return fail(text::concat("the printer \"", printer, "\" has no ", what, "; its papers are ",
                           offered_text(papers)));
}

Result<PaperChoice> check_paper(Spooler& spooler, std::string_view printer,
                                const AskedPaper& asked) {
  auto papers = spooler.printer_papers(printer);
  if (!papers) {
    if (papers.error() == kNotSupported) return PaperChoice{};
    return fail(text::concat("the papers of the printer \"", printer, "\" could not be read (",
                             spooler.error_word(), " error ", papers.error(), ")"));
  }
  return choose_paper(*papers, printer, asked);
}

}  // namespace tamsel::print
