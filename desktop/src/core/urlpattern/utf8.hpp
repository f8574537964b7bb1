// UTF-8 helpers for pattern strings: code point iteration and scalar-value clean-up.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tamsel::url::detail {

// Decodes the code point at `pos` in valid UTF-8 and advances `pos` past it.
char32_t next_code_point(std::string_view text, std::size_t& pos);

void append_utf8(std::string& out, char32_t cp);

// Replaces every ill-formed UTF-8 sequence with U+FFFD, as a web API turns its arguments into
// scalar value strings; everything after this point may assume well-formed input.
std::string to_scalar_value_string(std::string_view text);

}  // namespace tamsel::url::detail
