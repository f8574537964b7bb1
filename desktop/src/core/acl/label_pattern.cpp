/*
 * Compiles and matches the label wildcard patterns. compile decodes the text into code points and
 * turns it into a flat token list, folding escapes and bracket sets into single tokens. matches
 * decodes the label the same way and walks tokens and characters together: token_accepts judges
 * every token except a star, which the matcher handles by backtracking. Since both sides share the
 * decoder, malformed bytes in a pattern and in a label still compare equal byte for byte.
 */
#include "core/acl/label_pattern.hpp"
#include "core/text/concat.hpp"

#include <algorithm>

namespace tamsel::acl {
namespace {

// Decodes UTF-8; a byte that does not start a valid sequence stands for itself, so any input
// decodes and compares deterministically.
std::u32string decode(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // Length from the lead byte: 0xxxxxxx gives 1, 110xxxxx 2, 1110xxxx 3 and 11110xxx 4; a
    // continuation byte, or 0xF8 and above, gives 0, which the validity check rejects.
    std::size_t length = lead < 0x80           ? 1
                         : (lead >> 5) == 0x6  ? 2
                         : (lead >> 4) == 0xe  ? 3
                         : (lead >> 3) == 0x1e ? 4
                                               : 0;
    // Keeps the lead byte's payload bits, and the loop shifts in six bits per continuation byte:
    // 0xC3 0xA9 gives 0x03 << 6 | 0x29 = 0xE9.
    char32_t value = length == 1   ? lead
                     : length == 2 ? lead & 0x1fU
                     : length == 3 ? lead & 0x0fU
                                   : lead & 0x07U;
    bool valid = length != 0 && i + length <= text.size();
    for (std::size_t k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      valid = (next & 0xc0U) == 0x80U;
      value = (value << 6U) | (next & 0x3fU);
    }
    if (!valid) {
      out.push_back(0xdc00U | lead);  // lone surrogate range: never produced by valid UTF-8
      // Only the lead byte is consumed, so the bytes after it are decoded afresh; a lone 0xE2 at
      // the end of the text becomes U+DCE2.
      ++i;
      continue;
    }
    out.push_back(value);
    i += length;
  }
  return out;
}

bool token_accepts(const LabelPattern::Token& token, char32_t c) {
  using Kind = LabelPattern::Token::Kind;
  switch (token.kind) {
    case Kind::kLiteral:
      return token.literal == c;
    case Kind::kAnyOne:
      return true;
    case Kind::kSet: {
      const bool inside = std::ranges::any_of(
          token.ranges, [c](const LabelPattern::Range& r) { return r.first <= c && c <= r.last; });
      return inside != token.negated;
    }
    case Kind::kAnyRun:
      return false;
  }
  return false;
}

}  // namespace

Result<LabelPattern> LabelPattern::compile(std::string_view text) {
  const auto invalid = [text](std::string_view why) {
    return fail(text::concat("invalid label pattern \"", text, "\": ", why));
  };
  const std::u32string chars = decode(text);
  LabelPattern pattern;
  pattern.text_ = std::string(text);
  for (std::size_t i = 0; i < chars.size(); ++i) {
    Token token;
    switch (chars[i]) {
      case U'*':
        token.kind = Token::Kind::kAnyRun;
        // Consecutive stars mean the same as one.
        if (!pattern.tokens_.empty() && pattern.tokens_.back().kind == Token::Kind::kAnyRun) {
          continue;
        }
        break;
      case U'?':
        token.kind = Token::Kind::kAnyOne;
        break;
      case U'\\':
        // A trailing backslash is an error; any other escaped character, including "*", "[" or
        // "\", becomes a literal token.
        if (++i == chars.size()) return invalid("dangling escape");
        token.literal = chars[i];
        break;
      case U'[': {
        token.kind = Token::Kind::kSet;
        std::size_t j = i + 1;
        // The negation mark is read before the "]" rule applies, so "[!]]" is the complement of
        // "]".
        if (j < chars.size() && (chars[j] == U'!' || chars[j] == U'^')) {
          token.negated = true;
          ++j;
        }
        bool first = true;  // a "]" right after the opening bracket is a member
        while (j < chars.size() && (chars[j] != U']' || first)) {
          first = false;
          char32_t low = chars[j];
          if (low == U'\\' && j + 1 < chars.size()) low = chars[++j];
          char32_t high = low;
          // A "-" right before "]" is a member, so "[a-]" holds "a" and "-", while "[a-c]" is one
          // range.
          if (j + 2 < chars.size() && chars[j + 1] == U'-' && chars[j + 2] != U']') {
            high = chars[j + 2];
            if (high == U'\\' && j + 3 < chars.size()) high = chars[++j + 2];
            j += 2;
            if (high < low) return invalid("reversed range");
          }
          token.ranges.push_back({low, high});
          ++j;
        }
        // "[]" fails here, because its "]" counts as a member and nothing closes the set.
        if (j >= chars.size()) return invalid("unclosed character set");
        i = j;
        break;
      }
      default:
        token.literal = chars[i];
    }
    pattern.tokens_.push_back(std::move(token));
  }
  return pattern;
}

bool LabelPattern::matches(std::string_view label) const {
  const std::u32string chars = decode(label);
  // Iterative matching with one backtrack point (the last star): linear in practice, never
  // worse than tokens x characters.
  std::size_t t = 0;
  std::size_t c = 0;
  std::size_t star_token = std::u32string::npos;
  std::size_t star_char = 0;
  while (c < chars.size()) {
    if (t < tokens_.size() && tokens_[t].kind == Token::Kind::kAnyRun) {
      star_token = t++;
      star_char = c;
    } else if (t < tokens_.size() && token_accepts(tokens_[t], chars[c])) {
      ++t;
      ++c;
    } else if (star_token != std::u32string::npos) {
      // After a mismatch, the last star absorbs one more character and the tokens after it are
      // retried. For "a*b" on "axb" the star first takes nothing, "x" fails against "b", then the
      // star takes "x" and "b" matches.
      t = star_token + 1;
      c = ++star_char;
    } else {
      return false;
    }
  }
  while (t < tokens_.size() && tokens_[t].kind == Token::Kind::kAnyRun) ++t;
  // Trailing stars are skipped first, so "main-*" matches "main-"; an empty pattern matches only
  // the empty label.
  return t == tokens_.size();
}

}  // namespace tamsel::acl
