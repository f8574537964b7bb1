/*
 * Turns a URL pattern string into a list of parts and turns those parts back into either an
 * anchored regular expression or a canonical pattern string. The Tokenizer decodes the input into
 * code points, each with its byte offset, and emits one token per construct, with the token text
 * sliced from the original bytes. PatternParser reads those tokens in order and collects adjacent
 * plain text in a pending buffer. It flushes that buffer through the encoding callback before each
 * group, so that parts_ keeps the source order. generate_regular_expression and
 * generate_pattern_string only read the resulting parts and options. The pattern string they
 * produce adds braces and backslashes wherever a reparse would otherwise group the text
 * differently.
 */
#include "core/urlpattern/pattern_parser.hpp"

// This must be defined before including pcre2.h so that the 8-bit (UTF-8) code unit API is
// selected.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <memory>
#include <optional>

#include "core/text/utf8.hpp"

namespace tamsel::url::detail {

namespace {

// Unicode's ID_Start / ID_Continue, from PCRE2's property tables. Compiled once and only read.
class IdentifierClass {
 public:
  // The compile error and offset are discarded. If compilation fails, code_ stays null and
  // contains() rejects every code point, so non-ASCII characters can never be name characters.
  explicit IdentifierClass(const char* pattern) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED,
                          PCRE2_UTF | PCRE2_ANCHORED, &error, &offset, nullptr);
  }
  // Copying is deleted so that the compiled code is freed exactly once, by the single owning
  // instance.
  IdentifierClass(const IdentifierClass&) = delete;
  IdentifierClass& operator=(const IdentifierClass&) = delete;
  ~IdentifierClass() { pcre2_code_free(code_); }

  // Encodes the single code point as UTF-8 and tries the anchored class at offset 0. For example,
  // U+00E9 becomes two bytes and matches \p{ID_Start}. Each call creates and frees its own match
  // data, so the const object shares no mutable state between callers.
  bool contains(char32_t code_point) const {
    if (code_ == nullptr) return false;
    std::string encoded;
    text::append_utf8(encoded, code_point);
    pcre2_match_data* data = pcre2_match_data_create(1, nullptr);
    if (data == nullptr) return false;
    const int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(encoded.data()), encoded.size(),
                               0, 0, data, nullptr);
    pcre2_match_data_free(data);
    return rc >= 0;
  }

 private:
  pcre2_code* code_ = nullptr;
};

bool is_ascii_code_point(char32_t cp) { return cp < 0x80; }

// Appends the pieces in order. (Chains of "literal" + std::string trip a -Wrestrict false
// positive in GCC 12's optimiser.)
void append(std::string& out, std::initializer_list<std::string_view> pieces) {
  for (const std::string_view piece : pieces) out.append(piece);
}

// Works in code point indices, not bytes. index_ marks where the current token starts, and
// next_index_ is the cursor just past code_point_.
class Tokenizer {
 public:
  Tokenizer(std::string_view input, TokenizePolicy policy) : input_(input), policy_(policy) {
    std::size_t pos = 0;
    while (pos < input.size()) {
      offsets_.push_back(pos);
      code_points_.push_back(text::next_code_point(input, pos));
    }
    // This extra end offset makes offsets_[code_points_.size()] equal input.size(), so add() can
    // slice a value that runs to the last code point and the end token gets a valid index.
    offsets_.push_back(input.size());
  }

  // Each pass reads the code point at index_ and emits exactly one token, which moves index_
  // forward through add(), or it fails. A lenient error also emits a token, so the loop always
  // makes progress.
  Result<std::vector<Token>> run() {
    const std::size_t length = code_points_.size();
    while (index_ < length) {
      seek_and_get_next(index_);
      if (code_point_ == '*') {
        add_default(TokenType::kAsterisk);
        continue;
      }
      if (code_point_ == '+' || code_point_ == '?') {
        add_default(TokenType::kOtherModifier);
        continue;
      }
      if (code_point_ == '\\') {
        // A trailing backslash has nothing to escape. In lenient mode, the backslash alone becomes
        // the invalid-char token.
        if (index_ == length - 1) {
          if (!error(next_index_, index_)) return fail(kError);
          continue;
        }
        // The token's value is the escaped code point only, without the backslash, while its index
        // is still the backslash's byte offset. For example, "\:" gives the value ":".
        const std::size_t escaped_index = next_index_;
        get_next();
        add_with_length(TokenType::kEscapedChar, next_index_, escaped_index);
        continue;
      }
      if (code_point_ == '{') {
        add_default(TokenType::kOpen);
        continue;
      }
      if (code_point_ == '}') {
        add_default(TokenType::kClose);
        continue;
      }
      if (code_point_ == ':') {
        // Scans name code points after the colon, and the first one must be a start character. For
        // example, ":foo1/" yields the name "foo1" and stops at "/".
        std::size_t name_position = next_index_;
        const std::size_t name_start = name_position;
        while (name_position < length) {
          seek_and_get_next(name_position);
          if (!is_valid_name_code_point(code_point_, name_position == name_start)) break;
          name_position = next_index_;
        }
        // No valid name character followed the colon. In lenient mode, the invalid-char token
        // covers just the ":".
        if (name_position <= name_start) {
          if (!error(name_start, index_)) return fail(kError);
          continue;
        }
        add_with_length(TokenType::kName, name_position, name_start);
        continue;
      }
      if (code_point_ == '(') {
        if (!regexp()) return fail(kError);
        continue;
      }
      add_default(TokenType::kChar);
    }
    add_with_length(TokenType::kEnd, index_, index_);
    return std::move(tokens_);
  }

 private:
  static constexpr const char* kError = "Invalid pattern string";

  // Returns false when the regexp group makes a strict tokenize fail; a lenient tokenize turns
  // the "(" into an invalid-char token and carries on after it.
  bool regexp() {
    // Scans from just after "(" while tracking nesting depth. On any error, error(start, index_)
    // makes the lenient token the "(" alone and resumes right after it.
    const std::size_t length = code_points_.size();
    int depth = 1;
    std::size_t position = next_index_;
    const std::size_t start = position;
    while (position < length) {
      seek_and_get_next(position);
      if (!is_ascii_code_point(code_point_)) return error(start, index_);
      // A "?" directly after the opening parenthesis, as in "(?:x)", is rejected at the top level.
      if (position == start && code_point_ == '?') {
        return error(start, index_);
      }
      if (code_point_ == '\\') {
        // A backslash as the last code point leaves nothing to escape. Otherwise the escaped
        // character, which must be ASCII, is skipped so that "\)" does not close the group.
        if (position == length - 1) return error(start, index_);
        get_next();
        if (!is_ascii_code_point(code_point_)) {
          return error(start, index_);
        }
        position = next_index_;
        continue;
      }
      if (code_point_ == ')') {
        --depth;
        if (depth == 0) {
          position = next_index_;
          break;
        }
      } else if (code_point_ == '(') {
        ++depth;
        // A nested parenthesis must be followed by "?", so only non-capturing or lookaround groups
        // may nest.
        if (position == length - 1) return error(start, index_);
        const std::size_t temporary = next_index_;
        get_next();
        if (code_point_ != '?') return error(start, index_);
        // Restores the cursor after peeking, so the "?" is scanned normally on the next pass.
        next_index_ = temporary;
      }
      position = next_index_;
    }
    if (depth != 0) return error(start, index_);
    // position is one past the closing ")", so subtracting start and 1 excludes it. For "(a+)"
    // with "(" at index 0: start=1, position=4, length=2, giving "a+".
    const std::size_t regexp_length = position - start - 1;
    // An empty group "()" is an error.
    if (regexp_length == 0) return error(start, index_);
    add(TokenType::kRegexp, position, start, regexp_length);
    return true;
  }

  // Reads the code point at the cursor and advances. Every caller first checks the cursor against
  // the code point count.
  void get_next() {
    code_point_ = code_points_[next_index_];
    ++next_index_;
  }
  void seek_and_get_next(std::size_t index) {
    next_index_ = index;
    get_next();
  }
  // The value position and length are code point indices, converted to bytes through offsets_. The
  // token's index is the byte offset of index_, and index_ then jumps to next_position.
  void add(TokenType type, std::size_t next_position, std::size_t value_position,
           std::size_t value_length) {
    Token token;
    token.type = type;
    token.index = offsets_[index_];
    const std::size_t begin = offsets_[value_position];
    token.value =
        std::string(input_.substr(begin, offsets_[value_position + value_length] - begin));
    tokens_.push_back(std::move(token));
    index_ = next_position;
  }
  void add_with_length(TokenType type, std::size_t next_position, std::size_t value_position) {
    add(type, next_position, value_position, next_position - value_position);
  }
  void add_default(TokenType type) { add_with_length(type, next_index_, index_); }
  // A tokenizing error: fatal when strict (returns false), an invalid-char token when lenient.
  bool error(std::size_t next_position, std::size_t value_position) {
    if (policy_ == TokenizePolicy::kStrict) return false;
    add_with_length(TokenType::kInvalidChar, next_position, value_position);
    return true;
  }

  // This only views the caller's input. tokenize() builds and runs the Tokenizer in one
  // expression, and the token values are copied into owned strings.
  std::string_view input_;
  TokenizePolicy policy_;
  std::vector<char32_t> code_points_;
  std::vector<std::size_t> offsets_;
  std::vector<Token> tokens_;
  std::size_t index_ = 0;
  std::size_t next_index_ = 0;
  char32_t code_point_ = 0;
};

// kNone maps to the empty string, so appending the result is a no-op.
std::string modifier_string(PartModifier modifier) {
  switch (modifier) {
    case PartModifier::kZeroOrMore:
      return "*";
    case PartModifier::kOptional:
      return "?";
    case PartModifier::kOneOrMore:
      return "+";
    case PartModifier::kNone:
      break;
  }
  return "";
}

// A lazy run of one or more characters other than the delimiter. With the delimiter "/", this
// gives "[^\/]+?", because escape_regexp_string escapes "/".
std::string segment_wildcard_regexp(const PatternOptions& options) {
  std::string result;
  append(result, {"[^", escape_regexp_string(options.delimiter), "]+?"});
  return result;
}

constexpr std::string_view kFullWildcardRegexp = ".*";

// Holds references to the options and the callback, so both must outlive the parser.
// parse_pattern_string uses it within a single expression.
class PatternParser {
 public:
  PatternParser(const PatternOptions& options, const EncodingCallback& encode)
      : options_(options), encode_(encode), segment_wildcard_(segment_wildcard_regexp(options)) {}

  // A char is consumed first, and it becomes a group's prefix only if it equals options_.prefix.
  // With the prefix "/", the pattern "/:id" gives a group with the prefix "/". The pattern "a:id"
  // gives the fixed text "a" followed by a group with no prefix.
  Result<std::vector<Part>> run(std::string_view input) {
    auto tokens = tokenize(input, TokenizePolicy::kStrict);
    if (!tokens) return fail(tokens.error());
    tokens_ = std::move(*tokens);
    while (index_ < tokens_.size()) {
      const Token* char_token = try_consume(TokenType::kChar);
      const Token* name_token = try_consume(TokenType::kName);
      const Token* regexp_or_wildcard = try_consume_regexp_or_wildcard(name_token);
      if (name_token != nullptr || regexp_or_wildcard != nullptr) {
        std::string prefix = char_token != nullptr ? char_token->value : "";
        if (!prefix.empty() && prefix != options_.prefix) {
          pending_fixed_ += prefix;
          prefix.clear();
        }
        // Flushing before add_part keeps the preceding text ahead of the group in parts_.
        if (auto r = flush_pending(); !r) return fail(r.error());
        const Token* modifier = try_consume_modifier();
        if (auto r = add_part(prefix, name_token, regexp_or_wildcard, "", modifier); !r) {
          return fail(r.error());
        }
        continue;
      }
      // A char that no group followed is reused here as fixed text rather than consumed again.
      const Token* fixed = char_token;
      if (fixed == nullptr) fixed = try_consume(TokenType::kEscapedChar);
      if (fixed != nullptr) {
        pending_fixed_ += fixed->value;
        continue;
      }
      // A brace group has the form: text, optional name, optional regexp or asterisk, text, a
      // closing brace, then an optional modifier.
      if (try_consume(TokenType::kOpen) != nullptr) {
        const std::string prefix = consume_text();
        name_token = try_consume(TokenType::kName);
        regexp_or_wildcard = try_consume_regexp_or_wildcard(name_token);
        const std::string suffix = consume_text();
        if (try_consume(TokenType::kClose) == nullptr) return fail("Invalid pattern string");
        const Token* modifier = try_consume_modifier();
        if (auto r = add_part(prefix, name_token, regexp_or_wildcard, suffix, modifier); !r) {
          return fail(r.error());
        }
        continue;
      }
      // Anything left must be the end token. A stray "}" or a modifier such as "+" that follows no
      // group fails here.
      if (auto r = flush_pending(); !r) return fail(r.error());
      if (try_consume(TokenType::kEnd) == nullptr) return fail("Invalid pattern string");
    }
    return std::move(parts_);
  }

 private:
  const Token* try_consume(TokenType type) {
    if (index_ >= tokens_.size() || tokens_[index_].type != type) return nullptr;
    return &tokens_[index_++];
  }
  const Token* try_consume_modifier() {
    const Token* token = try_consume(TokenType::kOtherModifier);
    return token != nullptr ? token : try_consume(TokenType::kAsterisk);
  }
  // An asterisk counts as a wildcard only when no name precedes it. In ":foo*", the asterisk is
  // left for try_consume_modifier and becomes the zero-or-more modifier.
  const Token* try_consume_regexp_or_wildcard(const Token* name_token) {
    const Token* token = try_consume(TokenType::kRegexp);
    if (name_token == nullptr && token == nullptr) token = try_consume(TokenType::kAsterisk);
    return token;
  }
  std::string consume_text() {
    std::string result;
    for (;;) {
      const Token* token = try_consume(TokenType::kChar);
      if (token == nullptr) token = try_consume(TokenType::kEscapedChar);
      if (token == nullptr) break;
      result += token->value;
    }
    return result;
  }

  // The whole run of accumulated text is encoded at once. On an encoding failure, the buffer is
  // left unchanged and the error propagates.
  Result<void> flush_pending() {
    if (pending_fixed_.empty()) return {};
    auto encoded = encode_(pending_fixed_);
    if (!encoded) return fail(encoded.error());
    pending_fixed_.clear();
    Part part;
    part.type = PartType::kFixedText;
    part.value = std::move(*encoded);
    parts_.push_back(std::move(part));
    return {};
  }

  Result<void> add_part(const std::string& prefix, const Token* name_token,
                        const Token* regexp_or_wildcard, const std::string& suffix,
                        const Token* modifier_token) {
    PartModifier modifier = PartModifier::kNone;
    if (modifier_token != nullptr) {
      if (modifier_token->value == "?") {
        modifier = PartModifier::kOptional;
      } else if (modifier_token->value == "*") {
        modifier = PartModifier::kZeroOrMore;
      } else if (modifier_token->value == "+") {
        modifier = PartModifier::kOneOrMore;
      }
    }
    // With nothing to match and no modifier, the group text simply extends the pending fixed text.
    if (name_token == nullptr && regexp_or_wildcard == nullptr && modifier == PartModifier::kNone) {
      pending_fixed_ += prefix;  // a "{foo}" group joins the surrounding text
      return {};
    }
    if (auto r = flush_pending(); !r) return r;
    // Something like "{foo}?" becomes a fixed-text part that carries a modifier. An empty "{}?"
    // adds nothing.
    if (name_token == nullptr && regexp_or_wildcard == nullptr) {
      if (prefix.empty()) return {};
      auto encoded = encode_(prefix);
      if (!encoded) return fail(encoded.error());
      Part part;
      part.type = PartType::kFixedText;
      part.value = std::move(*encoded);
      part.modifier = modifier;
      parts_.push_back(std::move(part));
      return {};
    }
    std::string regexp_value;
    if (regexp_or_wildcard == nullptr) {
      regexp_value = segment_wildcard_;
    } else if (regexp_or_wildcard->type == TokenType::kAsterisk) {
      regexp_value = kFullWildcardRegexp;
    } else {
      regexp_value = regexp_or_wildcard->value;
    }
    PartType type = PartType::kRegexp;
    // A regexp spelled exactly like a wildcard is stored as that wildcard type. So ":id([^\/]+?)"
    // parses the same as ":id" when the delimiter is "/".
    if (regexp_value == segment_wildcard_) {
      type = PartType::kSegmentWildcard;
      regexp_value.clear();
    } else if (regexp_value == kFullWildcardRegexp) {
      type = PartType::kFullWildcard;
      regexp_value.clear();
    }
    std::string name;
    if (name_token != nullptr) {
      name = name_token->value;
    } else if (regexp_or_wildcard != nullptr) {
      // Unnamed regexp and wildcard groups get the numbers 0, 1, 2 and so on, in source order.
      name = std::to_string(next_numeric_name_++);
    }
    // This linear scan compares against every part added so far.
    for (const Part& existing : parts_) {
      if (existing.name == name) return fail("Duplicate group name in pattern string");
    }
    auto encoded_prefix = encode_(prefix);
    if (!encoded_prefix) return fail(encoded_prefix.error());
    auto encoded_suffix = encode_(suffix);
    if (!encoded_suffix) return fail(encoded_suffix.error());
    Part part;
    part.type = type;
    part.value = std::move(regexp_value);
    part.modifier = modifier;
    part.name = std::move(name);
    part.prefix = std::move(*encoded_prefix);
    part.suffix = std::move(*encoded_suffix);
    parts_.push_back(std::move(part));
    return {};
  }

  const PatternOptions& options_;
  const EncodingCallback& encode_;
  std::string segment_wildcard_;
  std::vector<Token> tokens_;
  std::vector<Part> parts_;
  std::string pending_fixed_;
  std::size_t index_ = 0;
  int next_numeric_name_ = 0;
};

// Decodes the leading code point, as the Tokenizer does.
char32_t first_code_point(std::string_view text) {
  std::size_t pos = 0;
  return text::next_code_point(text, pos);
}

// Steps back over UTF-8 continuation bytes (10xxxxxx) to the lead byte of the final code point.
// The text must be non-empty, and each caller checks this first.
char32_t last_code_point(std::string_view text) {
  std::size_t start = text.size() - 1;
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  return first_code_point(text.substr(start));
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// ASCII letters, "$" and "_" are valid anywhere, and digits are valid only after the first
// character. Other code points use Unicode ID_Start or ID_Continue, and U+200C and U+200D are also
// accepted after the first character.
bool is_valid_name_code_point(char32_t code_point, bool first) {
  if (code_point < 0x80) {
    const bool letter =
        (code_point >= 'a' && code_point <= 'z') || (code_point >= 'A' && code_point <= 'Z');
    if (letter || code_point == '$' || code_point == '_') return true;
    return !first && code_point >= '0' && code_point <= '9';
  }
  // These function-local statics are compiled on the first non-ASCII call. C++11 guarantees that
  // their initialisation runs once, even across threads.
  static const IdentifierClass kStart("\\p{ID_Start}");
  static const IdentifierClass kContinue("\\p{ID_Continue}");
  if (first) return kStart.contains(code_point);
  return code_point == 0x200C || code_point == 0x200D || kContinue.contains(code_point);
}

Result<std::vector<Token>> tokenize(std::string_view input, TokenizePolicy policy) {
  return Tokenizer(input, policy).run();
}

Result<std::vector<Part>> parse_pattern_string(std::string_view input,
                                               const PatternOptions& options,
                                               const EncodingCallback& encode) {
  return PatternParser(options, encode).run(input);
}

// Builds one anchored expression and a list of group names. Fixed text uses only non-capturing
// groups, so names[i] belongs to capture group i+1.
std::pair<std::string, std::vector<std::string>> generate_regular_expression(
    const std::vector<Part>& parts, const PatternOptions& options) {
  std::string result = "^";
  std::vector<std::string> names;
  for (const Part& part : parts) {
    if (part.type == PartType::kFixedText) {
      if (part.modifier == PartModifier::kNone) {
        result += escape_regexp_string(part.value);
      } else {
        append(result,
               {"(?:", escape_regexp_string(part.value), ")", modifier_string(part.modifier)});
      }
      continue;
    }
    names.push_back(part.name);
    std::string regexp_value = part.value;
    if (part.type == PartType::kSegmentWildcard) {
      regexp_value = segment_wildcard_regexp(options);
    } else if (part.type == PartType::kFullWildcard) {
      regexp_value = kFullWildcardRegexp;
    }
    if (part.prefix.empty() && part.suffix.empty()) {
      // With no modifier or "?", the capture is used directly. With "+" or "*", the repetition is
      // wrapped inside the capture, so the group captures every repetition rather than only the
      // last.
      if (part.modifier == PartModifier::kNone || part.modifier == PartModifier::kOptional) {
        append(result, {"(", regexp_value, ")", modifier_string(part.modifier)});
      } else {
        append(result, {"((?:", regexp_value, ")", modifier_string(part.modifier), ")"});
      }
      continue;
    }
    const std::string prefix = escape_regexp_string(part.prefix);
    const std::string suffix = escape_regexp_string(part.suffix);
    if (part.modifier == PartModifier::kNone || part.modifier == PartModifier::kOptional) {
      append(result,
             {"(?:", prefix, "(", regexp_value, ")", suffix, ")", modifier_string(part.modifier)});
      continue;
    }
    // For the prefix "/", a segment wildcard and "+", this yields
    // "(?:\/((?:[^\/]+?)(?:\/(?:[^\/]+?))*))". The "*" modifier adds "?" to make the whole group
    // optional.
    append(result, {"(?:", prefix, "((?:", regexp_value, ")(?:", suffix, prefix,
                    "(?:", regexp_value, "))*)", suffix, ")"});
    if (part.modifier == PartModifier::kZeroOrMore) result += "?";
  }
  result += "$";
  return {std::move(result), std::move(names)};
}

// Rebuilds the pattern text from the parts and adds braces or a backslash wherever reparsing would
// otherwise join or split groups.
std::string generate_pattern_string(const std::vector<Part>& parts, const PatternOptions& options) {
  std::string result;
  for (std::size_t index = 0; index < parts.size(); ++index) {
    const Part& part = parts[index];
    const Part* previous = index > 0 ? &parts[index - 1] : nullptr;
    const Part* next = index + 1 < parts.size() ? &parts[index + 1] : nullptr;
    if (part.type == PartType::kFixedText) {
      if (part.modifier == PartModifier::kNone) {
        result += escape_pattern_string(part.value);
      } else {
        append(result,
               {"{", escape_pattern_string(part.value), "}", modifier_string(part.modifier)});
      }
      continue;
    }
    // Names starting with a digit were auto-numbered by the parser, so they are left out of the
    // output.
    const bool custom_name = !is_ascii_digit(part.name[0]);
    // A suffix, or any prefix other than options.prefix, can only be written inside braces.
    bool needs_grouping =
        !part.suffix.empty() || (!part.prefix.empty() && part.prefix != options.prefix);
    // A bare ":foo" followed by text that starts with a name character, such as "bar", would read
    // back as ":foobar". Followed by an unnamed group, the "(" or "*" would read back as foo's
    // regexp or modifier.
    if (!needs_grouping && custom_name && part.type == PartType::kSegmentWildcard &&
        part.modifier == PartModifier::kNone && next != nullptr && next->prefix.empty() &&
        next->suffix.empty()) {
      if (next->type == PartType::kFixedText) {
        needs_grouping =
            !next->value.empty() && is_valid_name_code_point(first_code_point(next->value), false);
      } else {
        needs_grouping = is_ascii_digit(next->name[0]);
      }
    }
    // Without braces, the fixed text "/" followed by an unprefixed ":id" would reparse with "/" as
    // the group's prefix, so it is written as "/{:id}".
    if (!needs_grouping && part.prefix.empty() && previous != nullptr &&
        previous->type == PartType::kFixedText && !previous->value.empty() &&
        !options.prefix.empty() &&
        last_code_point(previous->value) == static_cast<char32_t>(options.prefix[0])) {
      needs_grouping = true;
    }
    if (needs_grouping) result += "{";
    result += escape_pattern_string(part.prefix);
    if (custom_name) append(result, {":", part.name});
    if (part.type == PartType::kRegexp) {
      append(result, {"(", part.value, ")"});
    } else if (part.type == PartType::kSegmentWildcard && !custom_name) {
      append(result, {"(", segment_wildcard_regexp(options), ")"});
    } else if (part.type == PartType::kFullWildcard) {
      // An unnamed full wildcard is written as "*" unless it directly follows an unbraced group
      // with no modifier, where "*" would read as that group's modifier. For example, ":id"
      // followed by it gives ":id(.*)".
      if (!custom_name &&
          (previous == nullptr || previous->type == PartType::kFixedText ||
           previous->modifier != PartModifier::kNone || needs_grouping || !part.prefix.empty())) {
        result += "*";
      } else {
        append(result, {"(", kFullWildcardRegexp, ")"});
      }
    }
    // A suffix that starts with a name character would extend the name, so a backslash is
    // inserted, turning "{:foo bar}" into "{:foo\bar}". The tokenizer reads "\b" back as the
    // escaped char "b".
    if (part.type == PartType::kSegmentWildcard && custom_name && !part.suffix.empty() &&
        is_valid_name_code_point(first_code_point(part.suffix), false)) {
      result += "\\";
    }
    result += escape_pattern_string(part.suffix);
    if (needs_grouping) result += "}";
    result += modifier_string(part.modifier);
  }
  return result;
}

// Works byte by byte. UTF-8 multibyte sequences use only bytes 0x80 and above, so they never match
// the ASCII set and pass through unchanged.
std::string escape_regexp_string(std::string_view input) {
  std::string result;
  result.reserve(input.size());
  for (const char c : input) {
    if (std::string_view(".+*?^${}()[]|/\\").find(c) != std::string_view::npos) result += '\\';
    result += c;
  }
  return result;
}

// Escapes only the characters the tokenizer treats specially. The backslashes it adds are undone
// by the escaped-char tokens on reparse.
std::string escape_pattern_string(std::string_view input) {
  std::string result;
  result.reserve(input.size());
  for (const char c : input) {
    if (std::string_view("+*?:{}()\\").find(c) != std::string_view::npos) result += '\\';
    result += c;
  }
  return result;
}

}  // namespace tamsel::url::detail
