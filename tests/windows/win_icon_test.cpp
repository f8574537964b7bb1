// The window icon loader against the icons of test_icons.rc (see make_test_icons.py for their
// pixels): group 32512 with alpha, group 101 with a mask only, group 102 monochrome.
#include <windows.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "check.hpp"
#include "platform/windows/win_icon.hpp"

namespace {

using tamsel::windows::RgbaImage;
using tamsel::wintest::Checks;

// Every test icon is drawn at 32 x 32, so this size is both the size asked of the loader and the
// one each decoded image must have.
constexpr int kSize = 32;

// The byte offset is (y * width + x) * 4; for example, x = 2, y = 1 at width 32 gives (32 + 2) * 4
// = 136. There is no bounds check: callers confirm the image size first.
std::array<std::uint8_t, 4> pixel(const RgbaImage& image, std::uint32_t x, std::uint32_t y) {
  const std::size_t at = (static_cast<std::size_t>(y) * image.width + x) * 4;
  return {image.rgba[at], image.rgba[at + 1], image.rgba[at + 2], image.rgba[at + 3]};
}

std::string describe(const std::array<std::uint8_t, 4>& rgba) {
  return std::to_string(rgba[0]) + "," + std::to_string(rgba[1]) + "," + std::to_string(rgba[2]) +
         "," + std::to_string(rgba[3]);
}

// Every pixel against make_test_icons.py's colour_of(); `alpha_of` gives the expected alpha.
template <class AlphaOf>
void check_pixels(Checks& checks, const RgbaImage& image, AlphaOf alpha_of, std::string_view what) {
  // The size check gates the pixel loop, so pixel() never indexes past the end of rgba.
  if (!checks.expect(image.width == kSize && image.height == kSize &&
                         image.rgba.size() == static_cast<std::size_t>(kSize) * kSize * 4,
                     std::string(what) + ": 32 x 32 RGBA")) {
    return;
  }
  int wrong = 0;
  for (std::uint32_t y = 0; y < kSize; ++y) {
    for (std::uint32_t x = 0; x < kSize; ++x) {
      // Expected colour: red is fixed at 0x40, green is y * 8 and blue is x * 8, so pixel (3, 5)
      // should be 0x40,40,24,alpha. The largest value is 31 * 8 = 248, which still fits in a byte.
      const std::array<std::uint8_t, 4> want = {0x40, static_cast<std::uint8_t>(y * 8),
                                                static_cast<std::uint8_t>(x * 8), alpha_of(x, y)};
      const auto got = pixel(image, x, y);
      // wrong is incremented only for mismatches, and only the first one is reported in detail;
      // the total is checked after the loop.
      if (got != want && wrong++ == 0) {
        checks.expect(false, std::string(what) + ": pixel " + std::to_string(x) + "," +
                                 std::to_string(y) + " is " + describe(got) + ", want " +
                                 describe(want));
      }
    }
  }
  checks.equal(wrong, 0, std::string(what) + ": pixels off");
}

void check_window_icon(Checks& checks) {
  // Wine reports 32 x 32 for SM_CXICON x SM_CYICON, the size the alpha icon is drawn at.
  checks.equal(GetSystemMetrics(SM_CXICON), kSize, "SM_CXICON");
  const auto image = tamsel::windows::load_window_icon();
  // Returns before *image is dereferenced when loading failed.
  if (!checks.expect(image.has_value(), "group 32512 loads: " + (image ? "" : image.error()))) {
    return;
  }
  check_pixels(
      checks, *image,
      [](std::uint32_t x, std::uint32_t) -> std::uint8_t { return x < 16 ? 255 : 0x80; },
      "alpha icon");
}

void check_mask_icon(Checks& checks) {
  const auto image = tamsel::windows::load_icon(GetModuleHandleW(nullptr), 101, kSize, kSize);
  if (!checks.expect(image.has_value(), "group 101 loads: " + (image ? "" : image.error()))) {
    return;
  }
  check_pixels(
      checks, *image,
      [](std::uint32_t x, std::uint32_t) -> std::uint8_t { return x < 16 ? 0 : 255; },
      "mask-only icon");
}

void check_monochrome_refused(Checks& checks) {
  const auto from_resource =
      tamsel::windows::load_icon(GetModuleHandleW(nullptr), 102, kSize, kSize);
  checks.expect(!from_resource && from_resource.error() == "the icon is monochrome",
                "a monochrome icon group is refused: " +
                    (from_resource ? "converted" : from_resource.error()));

  // The same through an icon made in memory: 1 bit per pixel, AND mask over XOR mask.
  std::vector<std::uint8_t> and_bits(kSize * kSize / 8, 0x00);
  // 0xaa sets alternate pixels in each row of the colour bits.
  std::vector<std::uint8_t> xor_bits(kSize * kSize / 8, 0xaa);
  HICON monochrome =
      CreateIcon(GetModuleHandleW(nullptr), kSize, kSize, 1, 1, and_bits.data(), xor_bits.data());
  // An early return here needs no DestroyIcon, since no icon exists.
  if (!checks.expect(monochrome != nullptr, "CreateIcon makes a monochrome icon")) return;
  const auto converted = tamsel::windows::icon_to_rgba(monochrome);
  checks.expect(!converted && converted.error() == "the icon is monochrome",
                "icon_to_rgba refuses it: " + (converted ? "converted" : converted.error()));
  // The icon made by CreateIcon is destroyed only after icon_to_rgba has finished with it.
  DestroyIcon(monochrome);
}

void check_missing_group(Checks& checks) {
  const auto image = tamsel::windows::load_icon(GetModuleHandleW(nullptr), 4242, kSize, kSize);
  // Only the prefix is compared, because the Windows error number that follows may vary.
  checks.expect(!image && image.error().starts_with("icon 4242 cannot be loaded (Windows error "),
                "a missing group fails with its number");
}

}  // namespace

int wmain() {
  Checks checks;
  check_window_icon(checks);
  check_mask_icon(checks);
  check_monochrome_refused(checks);
  check_missing_group(checks);
  return checks.finish("win_icon_test");
}
