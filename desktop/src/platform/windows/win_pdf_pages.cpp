#include "platform/windows/win_pdf_pages.hpp"

// clang-format off
#include <windows.h>
// clang-format on

#include <ErrorCodes.h>
#include <FontInfo.h>
#include <GlobalParams.h>
#include <PDFDoc.h>
#include <SplashOutputDev.h>
#include <Stream.h>
#include <splash/SplashBitmap.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

#include "platform/windows/wide_text.hpp"

namespace tamsel::print {
namespace {

// The folder poppler reads its data from (CMaps, a font map): the program's own, where only an
// administrator writes, not the build's install folder, which on Windows would be a path under
// C:\ that any user may create. The program ships no such data.
std::string poppler_data_folder() {
  std::wstring path(MAX_PATH, L'\0');
  DWORD length = 0;
  while ((length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()))) ==
             path.size() &&
         path.size() < 32768) {
    path.resize(path.size() * 2);
  }
  path.resize(length);
  path.resize(path.find_last_of(L'\\') == std::wstring::npos ? 0 : path.find_last_of(L'\\'));
  return windows::from_wide(path + L"\\poppler");
}

// Poppler reads its settings (the font lookup in Windows' font folder among them) from one
// object of its own, which must exist before any document is opened. Its messages go nowhere:
// a document that cannot be read is told to the till by the caller.
void prepare_poppler() {
  static std::once_flag once;
  std::call_once(once, [] {
    static const std::string data_folder = poppler_data_folder();
    globalParams = std::make_unique<GlobalParams>(data_folder.c_str());
    globalParams->setErrQuiet(true);
  });
}

std::string reason_for(int error_code) {
  switch (error_code) {
    case errEncrypted:
      return "it needs a password";
    case errBadCatalog:
    case errDamaged:
      return "it is damaged or not a PDF";
    default:
      return "poppler error " + std::to_string(error_code);
  }
}

}  // namespace

struct PdfPages::Document {
  std::unique_ptr<PDFDoc> pdf;
};

PdfPages::PdfPages(std::unique_ptr<Document> document) : document_(std::move(document)) {}
PdfPages::~PdfPages() = default;

std::expected<std::unique_ptr<PdfPages>, std::string> PdfPages::open(
    std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return std::unexpected("it is empty");
  prepare_poppler();
  // The stream reads the caller's bytes in place; the document owns and deletes the stream.
  auto* stream = new MemStream(reinterpret_cast<const char*>(bytes.data()), 0,
                               static_cast<Goffset>(bytes.size()), Object(objNull));
  auto document = std::make_unique<Document>();
  document->pdf = std::make_unique<PDFDoc>(stream);
  if (!document->pdf->isOk()) return std::unexpected(reason_for(document->pdf->getErrorCode()));
  if (document->pdf->getNumPages() < 1) return std::unexpected("it has no pages");
  // A font neither in the document nor on this computer would leave its text off the pages.
  FontInfoScanner scanner(document->pdf.get());
  std::vector<FontInfo*> fonts = scanner.scan(document->pdf->getNumPages());
  std::string missing;
  for (FontInfo* font : fonts) {
    if (missing.empty() && !font->getEmbedded() && !font->getFile()) {
      missing = font->getName().value_or("without a name");
    }
    delete font;
  }
  if (!missing.empty()) {
    return std::unexpected("it uses the font " + missing + ", which this computer does not have");
  }
  return std::unique_ptr<PdfPages>(new PdfPages(std::move(document)));
}

std::expected<int, std::string> pdf_page_count(std::span<const std::uint8_t> bytes) {
  auto pages = PdfPages::open(bytes);
  if (!pages) return std::unexpected(std::move(pages.error()));
  return (*pages)->count();
}

int PdfPages::count() const { return document_->pdf->getNumPages(); }

PdfPages::Size PdfPages::size(int page) const {
  PDFDoc& pdf = *document_->pdf;
  Size size{pdf.getPageCropWidth(page), pdf.getPageCropHeight(page)};
  if (pdf.getPageRotate(page) % 180 != 0) std::swap(size.width_pt, size.height_pt);
  return size;
}

bool PdfPages::draw(int page, double dpi_x, double dpi_y, bool quarter_turn, std::size_t band_bytes,
                    const std::function<bool(const Band&)>& draw) {
  PDFDoc& pdf = *document_->pdf;
  if (page < 1 || page > pdf.getNumPages()) return false;
  Size shown = size(page);
  if (quarter_turn) std::swap(shown.width_pt, shown.height_pt);
  constexpr double kPointsPerInch = 72;
  const int width =
      std::max(1, static_cast<int>(std::lround(shown.width_pt * dpi_x / kPointsPerInch)));
  const int height =
      std::max(1, static_cast<int>(std::lround(shown.height_pt * dpi_y / kPointsPerInch)));
  const std::size_t stride = (static_cast<std::size_t>(width) * 3 + 3) / 4 * 4;
  const int band_rows = static_cast<int>(
      std::clamp<std::size_t>(band_bytes / stride, 1, static_cast<std::size_t>(height)));

  SplashColor paper;
  paper[0] = paper[1] = paper[2] = 0xff;  // white
  SplashOutputDev output(splashModeBGR8, 4, false, paper);
  output.startDoc(&pdf);
  for (int top = 0; top < height; top += band_rows) {
    const int rows = std::min(band_rows, height - top);
    pdf.displayPageSlice(&output, page, dpi_x, dpi_y, quarter_turn ? 90 : 0,
                         /*useMediaBox=*/false, /*crop=*/true, /*printing=*/true, 0, top, width,
                         rows);
    SplashBitmap* bitmap = output.getBitmap();
    if (bitmap == nullptr || bitmap->getWidth() < 1 || bitmap->getHeight() < 1) return false;
    Band band;
    band.width = bitmap->getWidth();
    band.full_height = height;
    band.top = top;
    band.rows = std::min(bitmap->getHeight(), rows);
    band.stride = static_cast<std::size_t>(bitmap->getRowSize());
    band.pixels = bitmap->getDataPtr();
    if (!draw(band)) return false;
  }
  return true;
}

}  // namespace tamsel::print
