// The program's window icon, read from its own executable's icon group and turned into RGBA
// pixels for the web view host.
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

#include "core/result.hpp"

namespace tamsel::windows {

// The icon group Windows shows for the program, and the one its windows take.
inline constexpr int kApplicationIconId = 32512;

struct RgbaImage {
  std::vector<std::uint8_t> rgba;  // width * height * 4 bytes, rows top to bottom
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Icon group kApplicationIconId of this executable at the system's large-icon size
// (SM_CXICON x SM_CYICON, 32 where a metric is below 1).
Result<RgbaImage> load_window_icon();

// Icon group `resource_id` of `module` at `width` x `height`.
Result<RgbaImage> load_icon(HMODULE module, int resource_id, int width, int height);

// The colour bitmap as RGBA; where no pixel carries alpha, the mask gives it (set bit:
// transparent). A monochrome icon has no colour bitmap and is refused.
Result<RgbaImage> icon_to_rgba(HICON icon);

}  // namespace tamsel::windows
