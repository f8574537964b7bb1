// Text conversions at the spooler boundary. The Windows spooler speaks zero-terminated UTF-16;
// the commands speak UTF-8. Both directions are total: they never fail.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tamsel::print {

// One step of a strict UTF-8 decoder (Unicode's well-formed byte sequences only: no overlong
// forms, no surrogates, nothing above U+10FFFF).
struct Utf8Step {
  char32_t code_point = 0;  // meaningful only when `valid`
  std::size_t length = 0;   // bytes consumed; at least 1 while input remains
  bool valid = false;
};

// Decodes the sequence starting at `text[offset]` (offset < text.size()). An ill-formed
// sequence consumes its maximal subpart, so a caller that substitutes one U+FFFD per invalid
// step follows Unicode's recommended practice (the same as the WHATWG decoder).
Utf8Step decode_utf8_step(std::string_view text, std::size_t offset);

// UTF-8 -> UTF-16. Each ill-formed UTF-8 sequence becomes one U+FFFD. The result's c_str() is
// the zero-terminated form the spooler takes. A U+0000 inside `utf8` is kept as a zero unit, so
// a C API reading up to the first zero would see a shorter text: callers that must name
// something exactly check `contains_zero_unit` first.
std::u16string utf8_to_utf16(std::string_view utf8);

// UTF-16 units up to, not including, the first zero unit (or the whole view when it has none)
// -> UTF-8. Each unpaired surrogate becomes U+FFFD, so equal inputs give equal texts.
std::string utf16_to_utf8(std::u16string_view units);

// The same for a zero-terminated string straight from the spooler; null gives the empty text.
std::string utf16z_to_utf8(const char16_t* units);

bool contains_zero_unit(std::u16string_view units);

}  // namespace tamsel::print
