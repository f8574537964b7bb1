// Checks the paper a page asks for against the papers the printer itself offers, before
// anything is loaded or sent: a size the printer lacks would otherwise be replaced by its
// driver's default without a word.
#pragma once

#include <string>
#include <string_view>

#include "core/print/spooler.hpp"
#include "core/result.hpp"

namespace tamsel::print {

// Sizes closer than this on each side are the same paper (drivers round A4 to 209.9 x 297.04).
inline constexpr double kPaperToleranceMm = 1.0;

// The paper asked for: the page's word for it ("A4", "roll-62mm", "custom") and its size,
// portrait side up.
struct AskedPaper {
  std::string_view word;
  double width_mm = 0;
  double height_mm = 0;
};

// Where the asked paper stands with the printer. `media` is the printer's own name for it,
// empty when the printer names no papers or takes the size from a custom range (`custom`).
struct PaperChoice {
  std::string media;
  bool custom = false;
};

// Against a list already read: the printer's name for the paper, or the reason it is refused,
// which names the papers the printer has.
Result<PaperChoice> choose_paper(const PrinterPapers& papers, std::string_view printer,
                                 const AskedPaper& asked);

// Asks the spooler for the printer's papers. A spooler that cannot tell (kNotSupported)
// leaves the paper unchecked; one that fails to answer refuses it.
Result<PaperChoice> check_paper(Spooler& spooler, std::string_view printer,
                                const AskedPaper& asked);

// The readable name of a size: "A4", "Letter", else "62 x 100 mm".
std::string paper_size_text(double width_mm, double height_mm);

}  // namespace tamsel::print
