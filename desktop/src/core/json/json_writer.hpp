// Compact JSON text: no white space between tokens; in strings the quotation mark, the reverse
// solidus and control characters below U+0020 are escaped, every other character is written as
// its UTF-8 bytes unchanged.
#pragma once

#include <string>
#include <string_view>

namespace tamsel::json {

// Appends `text` as a JSON string literal, quotes included.
inline void append_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out.push_back(kHex[byte >> 4U]);
          out.push_back(kHex[byte & 0x0fU]);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

inline std::string string_literal(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  append_string(out, text);
  return out;
}

}  // namespace tamsel::json
