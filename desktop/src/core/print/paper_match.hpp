// Whether a printer offers the paper a document asks for, by the sizes of the papers its driver
// lists; a paper it lacks is refused by name, never replaced by another.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace tamsel::print {

// One paper a printer's driver lists, portrait side up.
struct PrinterPaper {
  std::string name;  // as the driver names it ("A4", "62 x 100 mm")
  double width_mm = 0;
  double height_mm = 0;
};

// Sizes this close (in millimetres) are the same paper: drivers round to a tenth of a
// millimetre or to a point.
inline constexpr double kPaperMatchToleranceMm = 1.0;

// True when one of `papers` has the size asked for, either side up.
bool has_paper(std::span<const PrinterPaper> papers, double width_mm, double height_mm);

// "the printer "<printer>" has no <paper> paper (W x H mm); its papers: A4, Letter, ..."
std::string missing_paper_text(std::string_view printer, std::string_view paper, double width_mm,
                               double height_mm, std::span<const PrinterPaper> papers);

}  // namespace tamsel::print
