// UTF-8 for the whole core: one strict decoder (Unicode's well-formed byte sequences only: no
// overlong forms, no surrogates, nothing above U+10FFFF) and the matching encoder. Ill-formed
// input is replaced one U+FFFD per maximal ill-formed subpart, as Unicode recommends and the
// WHATWG decoder does, so every area cleans up bad bytes the same way.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tamsel::text {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

struct Utf8Step {
  char32_t code_point = 0;  // meaningful only when `valid`
  std::size_t length = 0;   // bytes consumed; at least 1 while input remains
  bool valid = false;
};

// Decodes the sequence starting at `text[offset]` (offset < text.size()). An ill-formed
// sequence consumes its maximal subpart.
Utf8Step decode_utf8_step(std::string_view text, std::size_t offset);

// Decodes the code point at `pos` (pos < text.size()) and advances `pos` past it; an ill-formed
// sequence gives U+FFFD.
char32_t next_code_point(std::string_view text, std::size_t& pos);

// Appends the UTF-8 form of `code_point`, which must be a Unicode scalar value.
void append_utf8(std::string& out, char32_t code_point);

// `text` with each ill-formed sequence replaced by U+FFFD, so that what follows only ever sees
// valid UTF-8.
std::string scrub_utf8(std::string_view text);

bool is_valid_utf8(std::string_view text);

// A text as shown within a bound: made valid as by scrub_utf8, then cut on a character so
// that it takes at most `max_bytes` bytes. `cut` says whether anything was left out.
struct Utf8Head {
  std::string text;
  bool cut = false;
};
Utf8Head utf8_head(std::string_view text, std::size_t max_bytes);

}  // namespace tamsel::text
