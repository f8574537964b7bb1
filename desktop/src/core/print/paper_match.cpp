/*
 * Matches a requested size against the papers a driver lists, within kPaperMatchToleranceMm either
 * side up. When none matches, it words the refusal and lists the driver's paper names.
 */
#include "core/print/paper_match.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace tamsel::print {
namespace {

bool near(double a, double b) { return std::abs(a - b) <= kPaperMatchToleranceMm; }

std::string millimetres(double value) {
  // std::to_string writes six decimals, so trailing zeros and a bare point are stripped. 62.04
  // rounds to 62.0, "62.000000" becomes "62"; 209.96 rounds to 210.
  const double rounded = std::round(value * 10) / 10;
  std::string text = std::to_string(rounded);
  text.erase(text.find_last_not_of('0') + 1);
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

}  // namespace

bool has_paper(std::span<const PrinterPaper> papers, double width_mm, double height_mm) {
  return std::ranges::any_of(papers, [&](const PrinterPaper& paper) {
    return (near(paper.width_mm, width_mm) && near(paper.height_mm, height_mm)) ||
           (near(paper.width_mm, height_mm) && near(paper.height_mm, width_mm));
  });
}

std::string missing_paper_text(std::string_view printer, std::string_view paper, double width_mm,
                               double height_mm, std::span<const PrinterPaper> papers) {
  std::string text = "the printer \"";
  text += printer;
  text += "\" has no ";
  text += paper;
  text += " paper (" + millimetres(width_mm) + " x " + millimetres(height_mm) + " mm); its papers: ";
  // Each name once, in the driver's order.
  std::vector<std::string_view> named;
  for (const PrinterPaper& listed : papers) {
    // Unnamed papers are skipped; if no paper has a name, the list reads "none".
    if (listed.name.empty() || std::ranges::find(named, listed.name) != named.end()) continue;
    if (!named.empty()) text += ", ";
    text += listed.name;
    named.push_back(listed.name);
  }
  if (named.empty()) text += "none";
  return text;
}

}  // namespace tamsel::print
