// Shell-style wildcard patterns for window and web view labels: "*" any run of characters,
// "?" one character, "[abc]" / "[a-z]" a set or range, "[!...]" (or "[^...]") its complement,
// "\" takes the next character literally. Characters are Unicode scalar values of UTF-8 text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace tamsel::acl {

class LabelPattern {
 public:
  static Result<LabelPattern> compile(std::string_view text);

  bool matches(std::string_view label) const;
  const std::string& text() const { return text_; }

  struct Range {
    char32_t first;
    char32_t last;
  };
  struct Token {
    enum class Kind { kLiteral, kAnyOne, kAnyRun, kSet };
    Kind kind = Kind::kLiteral;
    char32_t literal = 0;
    bool negated = false;
    std::vector<Range> ranges;
  };

 private:
  std::string text_;
  std::vector<Token> tokens_;
};

}  // namespace tamsel::acl
