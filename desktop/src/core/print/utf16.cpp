/*
 * Converts text between the UTF-8 the commands use and the zero-terminated UTF-16 the Windows
 * spooler uses, both ways through the strict decoder and encoder in core/text/utf8, so ill-formed
 * input in either direction becomes U+FFFD instead of failing. utf8_to_utf16 splits code points
 * above U+FFFF into surrogate pairs; utf16_to_utf8 joins well-formed pairs back.
 */
#include "core/print/utf16.hpp"

#include <algorithm>
#include <cstddef>

#include "core/text/utf8.hpp"

namespace tamsel::print {
namespace {

bool is_high_surrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

std::u16string utf8_to_utf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  for (std::size_t offset = 0; offset < utf8.size();) {
    const text::Utf8Step step = text::decode_utf8_step(utf8, offset);
    offset += step.length;
    const char32_t cp = step.valid ? step.code_point : text::kReplacementCharacter;
    if (cp < 0x10000) {
      out.push_back(static_cast<char16_t>(cp));
    } else {
      // A code point above U+FFFF takes two units. Example: for U+1F600, v = 0xF600, so the high
      // unit is 0xD800 + 0x3D = 0xD83D and the low unit is 0xDC00 + 0x200 = 0xDE00.
      const char32_t v = cp - 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
    }
  }
  return out;
}

std::string utf16_to_utf8(std::u16string_view units) {
  units = units.substr(0, units.find(u'\0'));
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t unit = units[i];
    // A high surrogate pairs only with a low one right after it; a surrogate of either kind
    // standing alone gives one U+FFFD.
    if (is_high_surrogate(unit) && i + 1 < units.size() && is_low_surrogate(units[i + 1])) {
      const char32_t cp = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
                          (static_cast<char32_t>(units[i + 1]) - 0xDC00);
      text::append_utf8(out, cp);
      ++i;
    } else if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
      text::append_utf8(out, text::kReplacementCharacter);
    } else {
      text::append_utf8(out, unit);
    }
  }
  return out;
}

std::string utf16z_to_utf8(const char16_t* units) {
  if (units == nullptr) return {};
  return utf16_to_utf8(std::u16string_view(units));
}

bool contains_zero_unit(std::u16string_view units) {
  return std::ranges::find(units, u'\0') != units.end();
}

}  // namespace tamsel::print
