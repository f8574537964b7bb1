// A PDF's pages drawn by poppler's Splash rasteriser, for a GDI print job: Windows offers no PDF
// renderer a desktop program can rely on. Poppler stays behind this file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace tamsel::print {

// The number of pages of the PDF in `bytes`, or why it cannot be read, in words that follow
// "the document is not a PDF that can be read (". A PDF naming a font that it does not embed
// and that this computer does not have is refused too: its text would be missing.
std::expected<int, std::string> pdf_page_count(std::span<const std::uint8_t> bytes);

// An open PDF. It reads the caller's bytes in place: they must outlive it.
class PdfPages {
 public:
  static std::expected<std::unique_ptr<PdfPages>, std::string> open(
      std::span<const std::uint8_t> bytes);
  PdfPages(const PdfPages&) = delete;
  PdfPages& operator=(const PdfPages&) = delete;
  ~PdfPages();

  int count() const;

  // Page `page` (from 1) as it is shown: its crop box, turned by its own rotation, in points.
  struct Size {
    double width_pt = 0;
    double height_pt = 0;
  };
  Size size(int page) const;

  // A band of a drawn page: `rows` rows from row `top`, each `width` pixels of blue, green, red
  // and padded to 4 bytes, top row first (a top-down 24-bit DIB's rows).
  struct Band {
    int width = 0;
    int full_height = 0;  // the whole page's rows
    int top = 0;
    int rows = 0;
    std::size_t stride = 0;
    const std::uint8_t* pixels = nullptr;
  };
  // Draws page `page` at `dpi_x` x `dpi_y`, turned a further quarter clockwise when
  // `quarter_turn`, in bands of at most about `band_bytes`, handing each to `draw` top first.
  // False when the page cannot be drawn or `draw` says false.
  bool draw(int page, double dpi_x, double dpi_y, bool quarter_turn, std::size_t band_bytes,
            const std::function<bool(const Band&)>& draw);

 private:
  struct Document;
  explicit PdfPages(std::unique_ptr<Document> document);
  std::unique_ptr<Document> document_;
};

}  // namespace tamsel::print
