/*
 * Converts a Windows icon into top-down RGBA pixels. load_window_icon asks for the running
 * executable's application icon at the system's large-icon size, and load_icon loads that icon
 * group from a module with LoadImageW. icon_to_rgba then reads the icon's colour bitmap through a
 * memory device context, reorders each pixel from BGRA to RGBA, and takes alpha from the icon's
 * mask when no pixel carries any. The unique_ptr wrappers below release the icon, both bitmaps and
 * the device context on every return path.
 */
#include "platform/windows/win_icon.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace tamsel::windows {
namespace {

constexpr int kFallbackIconSize = 32;

struct IconDeleter {
  void operator()(HICON icon) const { DestroyIcon(icon); }
};
using UniqueIcon = std::unique_ptr<std::remove_pointer_t<HICON>, IconDeleter>;

struct BitmapDeleter {
  void operator()(HBITMAP bitmap) const { DeleteObject(bitmap); }
};
using UniqueBitmap = std::unique_ptr<std::remove_pointer_t<HBITMAP>, BitmapDeleter>;

struct DcDeleter {
  void operator()(HDC dc) const { DeleteDC(dc); }
};
using UniqueDc = std::unique_ptr<std::remove_pointer_t<HDC>, DcDeleter>;

// GetSystemMetrics answers 0 when it fails, so any value below 1 becomes 32, for width and height
// alike.
int metric_or_fallback(int metric) {
  const int value = GetSystemMetrics(metric);
  return value < 1 ? kFallbackIconSize : value;
}

// The bitmap's pixels as 32-bit BGRA rows, top to bottom; GDI converts from any depth.
std::optional<std::vector<std::uint8_t>> read_bgra(HDC dc, HBITMAP bitmap, LONG width,
                                                   LONG height) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // negative: top-down rows
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
  // GetDIBits returns the number of rows it copied, so anything but `height`, including 0 on
  // failure, is refused. A 32 x 32 icon fills 4096 bytes.
  if (GetDIBits(dc, bitmap, 0, static_cast<UINT>(height), pixels.data(), &info, DIB_RGB_COLORS) !=
      height) {
    return std::nullopt;
  }
  return pixels;
}

}  // namespace

Result<RgbaImage> icon_to_rgba(HICON icon) {
  ICONINFO parts{};
  if (!GetIconInfo(icon, &parts)) {
    return fail("the icon cannot be read (Windows error " + std::to_string(GetLastError()) + ")");
  }
  // GetIconInfo hands over bitmaps that the caller must delete. Both are wrapped before the first
  // return below, so every failure path frees them.
  const UniqueBitmap colour(parts.hbmColor);
  const UniqueBitmap mask(parts.hbmMask);
  if (!colour) return fail("the icon is monochrome");

  BITMAP colour_info{};
  if (GetObjectW(colour.get(), sizeof(colour_info), &colour_info) == 0 ||
      colour_info.bmWidth <= 0 || colour_info.bmHeight <= 0) {
    return fail("the icon's colour bitmap cannot be read");
  }
  const LONG width = colour_info.bmWidth;
  const LONG height = colour_info.bmHeight;

  const UniqueDc dc(CreateCompatibleDC(nullptr));
  if (!dc) return fail("no device context for the icon");
  auto pixels = read_bgra(dc.get(), colour.get(), width, height);
  if (!pixels) return fail("the icon's colour bitmap cannot be read");

  bool has_alpha = false;
  for (std::size_t i = 0; i < pixels->size(); i += 4) {
    // Swapping bytes 0 and 2 turns B,G,R,A into R,G,B,A: bytes 10,20,30,0 become 30,20,10,0.
    std::swap((*pixels)[i], (*pixels)[i + 2]);
    has_alpha = has_alpha || (*pixels)[i + 3] != 0;
  }
  if (!has_alpha) {
    // Older icons keep transparency in the AND mask only. Read as 32-bit, a set bit is white.
    const auto mask_pixels = mask ? read_bgra(dc.get(), mask.get(), width, height) : std::nullopt;
    // An icon with no mask, or a mask that cannot be read, is refused, because nothing would then
    // give it transparency.
    if (!mask_pixels) return fail("the icon's mask cannot be read");
    // A white mask pixel (first byte non-zero) becomes alpha 0; a black one becomes 255, fully
    // opaque.
    for (std::size_t i = 0; i < pixels->size(); i += 4) {
      (*pixels)[i + 3] = (*mask_pixels)[i] != 0 ? 0 : 255;
    }
  }
  return RgbaImage{std::move(*pixels), static_cast<std::uint32_t>(width),
                   static_cast<std::uint32_t>(height)};
}

Result<RgbaImage> load_icon(HMODULE module, int resource_id, int width, int height) {
  // Flags 0 load the resource at the asked size. The icon is destroyed when this function returns;
  // icon_to_rgba only reads it.
  const UniqueIcon icon(static_cast<HICON>(
      LoadImageW(module, MAKEINTRESOURCEW(resource_id), IMAGE_ICON, width, height, 0)));
  if (!icon) {
    return fail("icon " + std::to_string(resource_id) + " cannot be loaded (Windows error " +
                std::to_string(GetLastError()) + ")");
  }
  return icon_to_rgba(icon.get());
}

Result<RgbaImage> load_window_icon() {
  return load_icon(GetModuleHandleW(nullptr), kApplicationIconId, metric_or_fallback(SM_CXICON),
                   metric_or_fallback(SM_CYICON));
}

}  // namespace tamsel::windows
