// Joins text pieces and numbers into one string (the toolchain has no std::format).
#pragma once

#include <concepts>
#include <string>
#include <string_view>

namespace tamsel::text {

namespace detail {
inline void append(std::string& out, std::string_view piece) { out += piece; }
inline void append(std::string& out, const char* piece) { out += piece; }
// A char is appended as the character itself, and a bool as the word true or false, never as a
// number.
inline void append(std::string& out, char piece) { out += piece; }
inline void append(std::string& out, bool piece) { out += piece ? "true" : "false"; }
// Every other integer goes through std::to_string; signed char and unsigned char are distinct from
// char, so a byte-sized integer such as std::uint8_t shows as digits.
template <std::integral Number>
requires(!std::same_as<Number, char> && !std::same_as<Number, bool>) void append(std::string& out,
                                                                                 Number piece) {
  out += std::to_string(piece);
}
}  // namespace detail

template <class... Pieces>
std::string concat(const Pieces&... pieces) {
  std::string out;
  (detail::append(out, pieces), ...);
  return out;
}

}  // namespace tamsel::text
