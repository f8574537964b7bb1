// The window icon as the program loads it: from the executable's own resources (icon group
// 32512 of PNG images, linked in from the main build's resource object).
#include <windows.h>

#include <cstdint>
#include <string>

#include "check.hpp"
#include "platform/windows/win_icon.hpp"

int wmain() {
  tamsel::wintest::Checks checks;
  const auto icon = tamsel::windows::load_window_icon();
  if (checks.expect(icon.has_value(), "group 32512 loads: " + (icon ? "" : icon.error()))) {
    const auto size = static_cast<std::uint32_t>(GetSystemMetrics(SM_CXICON));
    checks.equal(icon->width, size, "width is SM_CXICON");
    checks.equal(icon->height, static_cast<std::uint32_t>(GetSystemMetrics(SM_CYICON)),
                 "height is SM_CYICON");
    checks.equal(icon->rgba.size(), std::size_t{icon->width} * icon->height * 4, "RGBA bytes");

    // The rounded navy square: transparent corners, an opaque navy (#1b2559) edge.
    const auto at = [&](std::uint32_t x, std::uint32_t y) {
      return &icon->rgba[(std::size_t{y} * icon->width + x) * 4];
    };
    checks.equal(int{at(0, 0)[3]}, 0, "top-left corner alpha");
    checks.equal(int{at(icon->width - 1, icon->height - 1)[3]}, 0, "bottom-right corner alpha");
    const std::uint8_t* edge = at(icon->width / 2, 1);
    checks.expect(edge[3] == 255 && edge[0] < 0x40 && edge[1] < 0x50 && edge[2] > 0x40,
                  "top edge is opaque navy, red and blue in RGBA order: " +
                      std::to_string(edge[0]) + "," + std::to_string(edge[1]) + "," +
                      std::to_string(edge[2]) + "," + std::to_string(edge[3]));
  }
  return checks.finish("win_app_icon_test");
}
