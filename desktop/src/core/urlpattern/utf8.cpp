/*
 * Validates and re-encodes UTF-8. sequence_length is the one decoder: it checks the lead byte,
 * each continuation byte, overlong forms, the 0x10FFFF limit and surrogates. next_code_point walks
 * text one code point at a time. to_scalar_value_string copies well-formed sequences as they are.
 * Both treat an ill-formed start as a single bad byte, so the truncated pair E2 82 yields two
 * U+FFFD.
 */
#include "core/urlpattern/utf8.hpp"

#include <cstdint>

namespace tamsel::url::detail {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Length of the well-formed sequence starting at `pos`, or 0 when it is ill-formed.
std::size_t sequence_length(std::string_view text, std::size_t pos, char32_t& out) {
  // Bytes are read as unsigned so the masks and comparisons below hold where char is signed; pos
  // must be below text.size().
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(pos);
  if (lead < 0x80) {
    out = lead;
    return 1;
  }
  std::size_t length = 0;
  char32_t value = 0;
  // The least value this length may encode: C0 80 decodes to 0, below 0x80, and is refused as
  // overlong.
  char32_t minimum = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    value = lead & 0x1F;
    minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    value = lead & 0x0F;
    minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    value = lead & 0x07;
    minimum = 0x10000;
  } else {
    return 0;
  }
  if (pos + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(pos + i) & 0xC0) != 0x80) return 0;
    value = (value << 6) | (byte(pos + i) & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  out = value;
  return length;
}

}  // namespace

char32_t next_code_point(std::string_view text, std::size_t& pos) {
  char32_t value = kReplacement;
  const std::size_t length = sequence_length(text, pos, value);
  // An ill-formed start advances one byte only, so the bytes after it are tried again as leads.
  pos += length == 0 ? 1 : length;
  return length == 0 ? kReplacement : value;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string to_scalar_value_string(std::string_view text) {
  std::string out;
  // Only a lower bound: each bad byte grows to the three bytes EF BF BD of U+FFFD.
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    char32_t value = 0;
    const std::size_t length = sequence_length(text, pos, value);
    if (length == 0) {
      append_utf8(out, kReplacement);
      ++pos;
    } else {
      out.append(text.substr(pos, length));
      pos += length;
    }
  }
  return out;
}

}  // namespace tamsel::url::detail
