/*
 * Compiles ECMAScript regular expressions, including the "v" flag's class syntax, into PCRE2 and
 * runs them on UTF-8 text. Translator decodes the source into code points and pre-scans it for the
 * group count and names. It then parses disjunctions, terms, groups, quantifiers, escapes and
 * classes by recursive descent, writing an equivalent PCRE2 pattern; the first error stops it.
 * EcmaRegex::compile translates the source, compiles it in UTF mode, tries JIT, and builds a match
 * context with step and depth limits and a callout that rejects empty iterations of quantified
 * groups. matches and exec run the result, and exec returns one optional string per capture group.
 */
#include "core/urlpattern/ecma_regex.hpp"

// Selects PCRE2's 8-bit API so that patterns and subjects are passed as UTF-8 bytes; it must come
// before the include.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <cstddef>

#include "core/text/utf8.hpp"

namespace tamsel::url::detail {

namespace {

// ECMAScript's WhiteSpace and LineTerminator code points, as PCRE2 class items.
constexpr std::string_view kWhiteSpaceItems =
    R"(\x{9}-\x{d}\x{20}\x{a0}\x{1680}\x{2000}-\x{200a}\x{2028}\x{2029}\x{202f})"
    R"(\x{205f}\x{3000}\x{feff})";
// Every code point including line terminators; a negated expression class consumes one of these
// after its lookahead.
constexpr std::string_view kAnyCodePoint = R"([\x{0}-\x{10ffff}])";
// ECMAScript "." without the s flag: any code point except the four line terminators.
constexpr std::string_view kNotLineTerminator = R"([^\x{a}\x{d}\x{2028}\x{2029}])";
// An empty negative lookahead fails at every position; it stands for an empty set or a lone
// surrogate.
constexpr std::string_view kNeverMatches = "(?!)";

// Bounds that keep a hostile pattern from exhausting time or memory while it is matched.
constexpr std::uint32_t kMatchLimit = 1'000'000;
// With kMatchLimit, caps backtracking work; when either limit is hit pcre2_match returns a
// negative code, which matches and exec treat as no match.
constexpr std::uint32_t kDepthLimit = 10'000;
constexpr std::uint32_t kMaxRepeat = 65'535;  // PCRE2's own limit for {n,m}

// Surrogate code points cannot occur in UTF-8 subjects, so patterns that name them are rewritten.
bool is_surrogate(char32_t cp) { return cp >= 0xD800 && cp <= 0xDFFF; }
bool is_decimal_digit(char32_t cp) { return cp >= '0' && cp <= '9'; }
bool is_ascii_alnum(char32_t cp) {
  return (cp >= '0' && cp <= '9') || (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
}
bool is_syntax_character(char32_t cp) {
  return std::u32string_view(U"^$\\.*+?()[]{}|").find(cp) != std::u32string_view::npos;
}
bool is_hex(char32_t cp) {
  return (cp >= '0' && cp <= '9') || (cp >= 'a' && cp <= 'f') || (cp >= 'A' && cp <= 'F');
}
unsigned hex_value(char32_t cp) {
  if (cp >= '0' && cp <= '9') return cp - '0';
  if (cp >= 'a' && cp <= 'f') return cp - 'a' + 10;
  return cp - 'A' + 10;
}

// Lowercase hex with no leading zeros, e.g. 0x2028 gives "\x{2028}"; the do-while still emits one
// digit for 0, giving "\x{0}".
std::string hex_escape(char32_t cp) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string digits;
  do {
    digits.insert(digits.begin(), kDigits[cp & 0xF]);
    cp >>= 4;
  } while (cp != 0);
  return "\\x{" + digits + "}";
}

// One code point, written so that it means itself inside and outside a PCRE2 class.
std::string literal(char32_t cp) {
  // ASCII letters and digits pass through; everything else is hex-escaped so it never acts as
  // PCRE2 syntax, e.g. '.' becomes "\x{2e}".
  if (is_ascii_alnum(cp)) return std::string(1, static_cast<char>(cp));
  return hex_escape(cp);
}

// A class operand: either plain PCRE2 class items (a set of code points) or an expression that
// matches one element of the set (a code point, or a string from \q{...}).
struct ClassOperand {
  // Class items without brackets, e.g. "a-z\d"; items of several operands can be concatenated into
  // one class.
  std::string items;
  // Used when the operand cannot be written as items, such as a \q string set, \S, or a nested
  // class with && or --.
  std::string expression;
  bool uses_expression = false;
  // Set when an element may be other than one code point; a negated class holding such an operand
  // is rejected.
  bool may_contain_strings = false;
  std::optional<char32_t> single;  // set when the operand is one code point (range endpoint)

  // Empty items become kNeverMatches because "[]" is not an empty class in PCRE2.
  std::string as_expression() const {
    if (uses_expression) return expression;
    if (items.empty()) return std::string(kNeverMatches);
    return "[" + items + "]";
  }
};

class Translator {
 public:
  // Decodes the UTF-8 source into code points so every later step indexes by code point;
  // next_code_point advances pos.
  explicit Translator(std::string_view source) {
    std::size_t pos = 0;
    while (pos < source.size()) text_.push_back(text::next_code_point(source, pos));
  }

  // scan_groups runs first so back references to later groups validate. A stray ")" ends
  // disjunction early, and the check after it reports it.
  Result<std::string> run() {
    scan_groups();
    std::string out;
    if (error_.empty()) disjunction(out);
    if (error_.empty() && pos_ < text_.size()) error_ = "unmatched ')'";
    if (!error_.empty()) return fail("Invalid regular expression: " + error_);
    return out;
  }

 private:
  char32_t peek(std::size_t ahead = 0) const {
    // Past the end it returns 0xFFFFFFFF, which is no code point, so comparisons with real
    // characters fail without bounds checks.
    return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : char32_t{0xFFFFFFFF};
  }
  bool at_end() const { return pos_ >= text_.size(); }
  bool consume(char32_t cp) {
    if (peek() != cp) return false;
    ++pos_;
    return true;
  }
  // Keeps only the first message, so the earliest error is reported; always returns false so
  // callers can return it directly.
  bool failed(std::string message) {
    if (error_.empty()) error_ = std::move(message);
    return false;
  }

  // Counts capturing groups and collects their names, so that back references to later
  // groups can be checked as ECMAScript does.
  void scan_groups() {
    // Class depth is tracked so "(" inside a class is not counted; "\" skips the escaped character
    // with ++i.
    int class_depth = 0;
    for (std::size_t i = 0; i < text_.size(); ++i) {
      const char32_t c = text_[i];
      if (c == '\\') {
        ++i;
      } else if (c == '[') {
        ++class_depth;
      } else if (c == ']' && class_depth > 0) {
        --class_depth;
      } else if (c == '(' && class_depth == 0) {
        // Among "(?" forms only "(?<name>" captures; "(?<=" and "(?<!" are lookbehinds and are
        // excluded.
        if (i + 1 < text_.size() && text_[i + 1] == '?') {
          if (i + 2 < text_.size() && text_[i + 2] == '<' && i + 3 < text_.size() &&
              text_[i + 3] != '=' && text_[i + 3] != '!') {
            ++group_count_;
            std::string name;
            for (std::size_t j = i + 3; j < text_.size() && text_[j] != '>'; ++j) {
              text::append_utf8(name, text_[j]);
            }
            if (std::find(group_names_.begin(), group_names_.end(), name) != group_names_.end()) {
              error_ = "duplicate capture group name";
            }
            group_names_.push_back(std::move(name));
          }
        } else {
          ++group_count_;
        }
      }
    }
  }

  bool disjunction(std::string& out) {
    if (!alternative(out)) return false;
    while (consume('|')) {
      out += '|';
      if (!alternative(out)) return false;
    }
    return true;
  }

  bool alternative(std::string& out) {
    // An alternative ends at "|" or ")"; a ")" is left for group, or for run at top level.
    while (!at_end() && peek() != '|' && peek() != ')') {
      if (!term(out)) return false;
    }
    return true;
  }

  bool term(std::string& out) {
    const char32_t c = peek();
    bool quantifiable = true;
    switch (c) {
      // Without the m flag ECMAScript anchors only at the string's ends, and \z, unlike PCRE2's
      // "$", does not match before a final newline.
      case '^':
        ++pos_;
        out += "\\A";
        quantifiable = false;
        break;
      case '$':
        ++pos_;
        out += "\\z";
        quantifiable = false;
        break;
      case '.':
        ++pos_;
        out += kNotLineTerminator;
        break;
      case '(': {
        const std::size_t start = out.size();
        int capture = 0;
        if (!group(out, quantifiable, capture)) return false;
        // ECMAScript rejects an iteration of an optional or repeated group that matches the
        // empty string, so "(.*)?" leaves its group undefined where PCRE2 would capture "".
        // The callout fails such an iteration, and PCRE2 backtracks as ECMAScript does.
        if (capture > 0 && capture <= 255 && next_quantifier_allows_zero()) {
          // E.g. "(a*)?" becomes "(?:(a*)(?C1))?", so the callout runs right after group 1 closes
          // on each iteration.
          out.insert(start, "(?:");
          out += "(?C" + std::to_string(capture) + "))";
        }
        break;
      }
      case '[': {
        ++pos_;
        ClassOperand operand;
        if (!class_body(operand)) return false;
        out += operand.as_expression();
        break;
      }
      case '\\':
        if (!atom_escape(out, quantifiable)) return false;
        break;
      case '*':
      case '+':
      case '?':
      case '{':
        return failed("nothing to repeat");
      case ']':
      case '}':
        return failed("lone quantifier bracket");
      default:
        ++pos_;
        out += literal(c);
        break;
    }
    return quantifier(out, quantifiable);
  }

  // True for "*", "?" or braces whose minimum is all zeros, e.g. "{0,3}" or "{00}", but not
  // "{01}"; "+" and "{1}" never repeat zero times.
  bool next_quantifier_allows_zero() const {
    if (peek() == '*' || peek() == '?') return true;
    if (peek() != '{') return false;
    std::size_t ahead = 1;
    bool zero = false;
    while (peek(ahead) == '0') {
      zero = true;
      ++ahead;
    }
    return zero && !is_decimal_digit(peek(ahead));
  }

  // Parses a group; `capture` receives its number when it is a capturing group.
  bool group(std::string& out, bool& quantifiable, int& capture) {
    ++pos_;  // '('
    if (consume('?')) {
      if (consume(':')) {
        out += "(?:";
      } else if (consume('=')) {
        out += "(?=";
        quantifiable = false;
      } else if (consume('!')) {
        out += "(?!";
        quantifiable = false;
      } else if (peek() == '<' && (peek(1) == '=' || peek(1) == '!')) {
        out += peek(1) == '=' ? "(?<=" : "(?<!";
        pos_ += 2;
        quantifiable = false;
      } else if (consume('<')) {
        std::string name;
        if (!group_name(name)) return false;
        out += "(?<" + name + ">";
        // Captures are numbered in the order their "(" opens, as PCRE2 numbers them, and the
        // number becomes the callout number.
        capture = ++captures_opened_;
      } else {
        return failed("invalid group");
      }
    } else {
      out += '(';
      capture = ++captures_opened_;
    }
    if (!disjunction(out)) return false;
    if (!consume(')')) return failed("unterminated group");
    out += ')';
    return true;
  }

  // A group name after "<", up to and including ">". PCRE2 takes ASCII names only.
  bool group_name(std::string& name) {
    // Stops at ">"; any non-ASCII or other character fails here instead of reaching PCRE2.
    while (!at_end() && peek() != '>') {
      const char32_t c = peek();
      const bool leading_digit = name.empty() && is_decimal_digit(c);
      const bool valid = c == '_' || (c < 0x80 && is_ascii_alnum(c) && !leading_digit);
      if (!valid) return failed("invalid capture group name");
      name += static_cast<char>(c);
      ++pos_;
    }
    if (name.empty() || !consume('>')) return failed("invalid capture group name");
    return true;
  }

  // A lazy "?" after any quantifier is copied; a quantifier after an anchor, \b or lookaround
  // fails as "nothing to repeat".
  bool quantifier(std::string& out, bool quantifiable) {
    const char32_t c = peek();
    if (c == '*' || c == '+' || c == '?') {
      if (!quantifiable) return failed("nothing to repeat");
      ++pos_;
      out += static_cast<char>(c);
    } else if (c == '{') {
      ++pos_;
      // E.g. "{2,}" gives minimum 2 and unbounded, written back as "{2,}"; "{3,3}" is written
      // "{3}".
      std::uint64_t minimum = 0;
      std::uint64_t maximum = 0;
      if (!decimal(minimum)) return failed("incomplete quantifier");
      maximum = minimum;
      bool unbounded = false;
      if (consume(',')) {
        if (peek() == '}') {
          unbounded = true;
        } else if (!decimal(maximum)) {
          return failed("incomplete quantifier");
        }
      }
      if (!consume('}')) return failed("incomplete quantifier");
      if (!quantifiable) return failed("nothing to repeat");
      if (!unbounded && maximum < minimum) return failed("numbers out of order in quantifier");
      // Counts above PCRE2's repeat limit fail here with this message instead of at pcre2_compile.
      if (minimum > kMaxRepeat || (!unbounded && maximum > kMaxRepeat)) {
        return failed("quantifier too large");
      }
      out += "{" + std::to_string(minimum);
      if (unbounded) out += ",";
      if (!unbounded && maximum != minimum) out += "," + std::to_string(maximum);
      out += "}";
    } else {
      return true;
    }
    if (consume('?')) out += '?';
    return true;
  }

  // Saturates at one billion so long digit runs cannot overflow; e.g. "99999999999" reads as
  // 1'000'000'000, which kMaxRepeat or the group count then rejects.
  bool decimal(std::uint64_t& value) {
    if (!is_decimal_digit(peek())) return false;
    value = 0;
    while (is_decimal_digit(peek())) {
      value = std::min<std::uint64_t>(value * 10 + (peek() - '0'), 1'000'000'000);
      ++pos_;
    }
    return true;
  }

  bool atom_escape(std::string& out, bool& quantifiable) {
    ++pos_;  // '\'
    if (at_end()) return failed("\\ at end of pattern");
    const char32_t c = peek();
    switch (c) {
      case 'b':
      case 'B':
        ++pos_;
        out += c == 'b' ? "\\b" : "\\B";
        quantifiable = false;
        return true;
      case 'd':
      case 'D':
      case 'w':
      case 'W':
        ++pos_;
        out += '\\';
        out += static_cast<char>(c);
        return true;
      case 's':
        ++pos_;
        // \s and \S use the ECMAScript white space set rather than PCRE2's own.
        out += "[" + std::string(kWhiteSpaceItems) + "]";
        return true;
      case 'S':
        ++pos_;
        out += "[^" + std::string(kWhiteSpaceItems) + "]";
        return true;
      case 'p':
      case 'P': {
        std::string item;
        if (!property(item)) return false;
        out += item;
        return true;
      }
      case 'k': {
        ++pos_;
        std::string name;
        // The name must be one scan_groups found, so references to later groups are accepted.
        if (!consume('<') || !group_name(name)) return false;
        if (std::find(group_names_.begin(), group_names_.end(), name) == group_names_.end()) {
          return failed("invalid named reference");
        }
        out += "\\k<" + name + ">";
        return true;
      }
      default:
        break;
    }
    // E.g. with two groups "\2" becomes "\g{2}", while "\3" fails.
    if (c >= '1' && c <= '9') {
      std::uint64_t number = 0;
      decimal(number);
      if (number > static_cast<std::uint64_t>(group_count_)) return failed("invalid escape");
      out += "\\g{" + std::to_string(number) + "}";
      return true;
    }
    const auto cp = character_escape(false);
    if (!cp) return false;
    // A lone surrogate can never occur in UTF-8 input, so it becomes a pattern that never matches.
    out += is_surrogate(*cp) ? std::string(kNeverMatches) : literal(*cp);
    return true;
  }

  // \p{...} or \P{...}: General_Category values, scripts and binary properties.
  bool property(std::string& item) {
    const bool negated = peek() == 'P';
    ++pos_;
    if (!consume('{')) return failed("invalid property name");
    std::string name;
    std::string value;
    std::string* target = &name;
    while (!at_end() && peek() != '}') {
      const char32_t c = peek();
      if (c == '=' && target == &name) {
        target = &value;
      } else if (c < 0x80 && (is_ascii_alnum(c) || c == '_')) {
        *target += static_cast<char>(c);
      } else {
        return failed("invalid property name");
      }
      ++pos_;
    }
    if (!consume('}') || name.empty() || (target == &value && value.empty())) {
      return failed("invalid property name");
    }
    std::string body;
    // A lone name such as "L" passes through; "sc=Greek" becomes "\p{sc:Greek}", and PCRE2 checks
    // the names at compile time.
    if (target == &name) {
      body = name;
    } else if (name == "General_Category" || name == "gc") {
      body = value;
    } else if (name == "Script" || name == "sc") {
      body = "sc:" + value;
    } else if (name == "Script_Extensions" || name == "scx") {
      body = "scx:" + value;
    } else {
      return failed("invalid property name");
    }
    item = (negated ? "\\P{" : "\\p{") + body + "}";
    return true;
  }

  // A CharacterEscape after the backslash (which is already consumed).
  std::optional<char32_t> character_escape(bool in_class) {
    const char32_t c = peek();
    ++pos_;
    switch (c) {
      case 'f':
        return 0x0C;
      case 'n':
        return 0x0A;
      case 'r':
        return 0x0D;
      case 't':
        return 0x09;
      case 'v':
        return 0x0B;
      case 'c': {
        const char32_t letter = peek();
        // \c needs an ASCII letter, whose value mod 32 is the code point; e.g. "\cJ" is 74 % 32 =
        // 10.
        if (letter < 0x80 && is_ascii_alnum(letter) && !(letter <= '9')) {
          ++pos_;
          return letter % 32;
        }
        failed("invalid unicode escape");
        return std::nullopt;
      }
      case '0':
        // \0 followed by a digit is rejected; a bare \0 is NUL.
        if (peek() >= '0' && peek() <= '9') break;
        return 0;
      case 'x':
        if (is_hex(peek()) && is_hex(peek(1))) {
          // \x takes exactly two hex digits, e.g. "\x41" is 65.
          const char32_t value = hex_value(peek()) * 16 + hex_value(peek(1));
          pos_ += 2;
          return value;
        }
        break;
      case 'u':
        return unicode_escape();
      case 'b':
        // Backspace only inside a class; outside, atom_escape has already made \b a word boundary.
        if (in_class) return 0x08;
        break;
      default:
        if (is_syntax_character(c) || c == '/') return c;
        // Inside a class the "v" flag lets every reserved punctuator be escaped.
        if (in_class &&
            std::u32string_view(U"&-!#%,:;<=>@`~").find(c) != std::u32string_view::npos) {
          return c;
        }
        break;
    }
    failed("invalid escape");
    return std::nullopt;
  }

  std::optional<char32_t> unicode_escape() {
    if (consume('{')) {
      char32_t value = 0;
      bool any = false;
      while (is_hex(peek())) {
        value = value * 16 + hex_value(peek());
        // Stops as soon as the value passes 0x10FFFF, which then fails below.
        if (value > 0x10FFFF) break;
        any = true;
        ++pos_;
      }
      if (!any || value > 0x10FFFF || !consume('}')) {
        failed("invalid unicode escape");
        return std::nullopt;
      }
      return value;
    }
    const auto four_hex = [&](std::size_t at) -> std::optional<char32_t> {
      char32_t value = 0;
      for (std::size_t k = 0; k < 4; ++k) {
        if (!is_hex(peek(at + k))) return std::nullopt;
        value = value * 16 + hex_value(peek(at + k));
      }
      return value;
    };
    const auto lead = four_hex(0);
    if (!lead) {
      failed("invalid unicode escape");
      return std::nullopt;
    }
    pos_ += 4;
    // A surrogate pair written as two escapes stands for one code point.
    if (*lead >= 0xD800 && *lead <= 0xDBFF && peek() == '\\' && peek(1) == 'u') {
      const auto trail = four_hex(2);
      if (trail && *trail >= 0xDC00 && *trail <= 0xDFFF) {
        pos_ += 6;
        return 0x10000 + ((*lead - 0xD800) << 10) + (*trail - 0xDC00);
      }
    }
    // An unpaired surrogate is returned as is; callers turn it into kNeverMatches or clip it from
    // ranges.
    return *lead;
  }

  // ----- classes ("v" flag: nested classes, && intersection, -- subtraction, \q{...}) -----

  bool class_body(ClassOperand& result) {
    // The first operator after the first operand decides the kind; after that every operator must
    // be the same, so mixing && and -- fails.
    const bool negated = consume('^');
    enum class Kind { kUnion, kIntersection, kSubtraction } kind = Kind::kUnion;
    std::vector<ClassOperand> operands;
    if (peek() != ']') {
      ClassOperand first;
      bool was_range = false;
      if (!class_operand(first, true, was_range)) return false;
      operands.push_back(std::move(first));
      if ((peek() == '&' && peek(1) == '&') || (peek() == '-' && peek(1) == '-')) {
        // A range cannot be an operand of && or --, e.g. "[a-z&&b]" fails.
        if (was_range) return failed("invalid set operation in character class");
        kind = peek() == '&' ? Kind::kIntersection : Kind::kSubtraction;
        const char32_t op = peek();
        while (peek() == op && peek(1) == op) {
          pos_ += 2;
          if (op == '&' && peek() == '&') return failed("invalid set operation in character class");
          ClassOperand next;
          bool next_range = false;
          if (!class_operand(next, false, next_range)) return false;
          operands.push_back(std::move(next));
        }
        if (peek() != ']') return failed("invalid set operation in character class");
      } else {
        while (!at_end() && peek() != ']') {
          if ((peek() == '&' && peek(1) == '&') || (peek() == '-' && peek(1) == '-')) {
            return failed("invalid set operation in character class");
          }
          ClassOperand next;
          bool next_range = false;
          if (!class_operand(next, true, next_range)) return false;
          operands.push_back(std::move(next));
        }
      }
    }
    if (!consume(']')) return failed("unterminated character class");

    switch (kind) {
      case Kind::kUnion:
        return build_union(operands, negated, result);
      case Kind::kIntersection: {
        // All but the last operand become lookaheads and the last consumes, e.g. "[\w&&\d]" gives
        // "(?:(?=[\w])[\d])".
        std::string body = "(?:";
        for (std::size_t k = 0; k + 1 < operands.size(); ++k) {
          body += "(?=" + operands[k].as_expression() + ")";
        }
        body += operands.back().as_expression() + ")";
        // The result may hold strings only if every operand may.
        result.may_contain_strings = std::all_of(
            operands.begin(), operands.end(), [](const auto& o) { return o.may_contain_strings; });
        return finish_expression(body, negated, result);
      }
      case Kind::kSubtraction: {
        // Each later operand becomes a negative lookahead before the first consumes, e.g.
        // "[\w--\d]" gives "(?:(?![\d])[\w])".
        std::string body = "(?:";
        for (std::size_t k = 1; k < operands.size(); ++k) {
          body += "(?!" + operands[k].as_expression() + ")";
        }
        body += operands.front().as_expression() + ")";
        result.may_contain_strings = operands.front().may_contain_strings;
        return finish_expression(body, negated, result);
      }
    }
    return false;
  }

  // A negated body B becomes "(?:(?!B)" followed by kAnyCodePoint, so exactly one code point
  // outside B matches.
  bool finish_expression(const std::string& body, bool negated, ClassOperand& result) {
    if (negated && result.may_contain_strings) {
      return failed("negated character class may contain strings");
    }
    result.uses_expression = true;
    result.expression = negated ? "(?:(?!" + body + ")" + std::string(kAnyCodePoint) + ")" : body;
    return true;
  }

  // Plain items merge into one bracket class; expression operands are alternated ahead of it, so
  // multi-code-point strings are tried before single characters.
  bool build_union(std::vector<ClassOperand>& operands, bool negated, ClassOperand& result) {
    std::string items;
    std::vector<std::string> expressions;
    for (auto& operand : operands) {
      result.may_contain_strings = result.may_contain_strings || operand.may_contain_strings;
      if (operand.uses_expression) {
        expressions.push_back(std::move(operand.expression));
      } else {
        items += operand.items;
      }
    }
    if (negated && result.may_contain_strings) {
      return failed("negated character class may contain strings");
    }
    if (expressions.empty()) {
      if (!negated) {
        result.items = std::move(items);
        return true;
      }
      result.uses_expression = true;
      // A negated empty class "[^]" matches any code point.
      result.expression = items.empty() ? std::string(kAnyCodePoint) : "[^" + items + "]";
      return true;
    }
    std::string body = "(?:";
    for (std::size_t k = 0; k < expressions.size(); ++k) {
      if (k > 0) body += '|';
      body += expressions[k];
    }
    if (!items.empty()) body += "|[" + items + "]";
    body += ")";
    result.may_contain_strings = result.may_contain_strings && !negated;
    return finish_expression(body, negated, result);
  }

  // Returns a nested class, a class escape, a \q set, one character or a range; was_range tells
  // class_body that set operations are not allowed.
  bool class_operand(ClassOperand& operand, bool allow_range, bool& was_range) {
    const char32_t c = peek();
    if (c == '[') {
      ++pos_;
      return class_body(operand);
    }
    if (c == '\\') {
      const char32_t kind = peek(1);
      switch (kind) {
        case 'd':
        case 'D':
        case 'w':
        case 'W':
          pos_ += 2;
          // \d, \D, \w and \W keep their PCRE2 meaning as class items.
          operand.items = std::string("\\") + static_cast<char>(kind);
          return true;
        case 's':
          pos_ += 2;
          operand.items = std::string(kWhiteSpaceItems);
          return true;
        case 'S':
          pos_ += 2;
          // A negated set cannot sit among bracket items, so \S becomes its own expression.
          operand.uses_expression = true;
          operand.expression = "[^" + std::string(kWhiteSpaceItems) + "]";
          return true;
        case 'p':
        case 'P':
          ++pos_;
          // Leaves pos_ on "p" or "P", where property expects it.
          return property(operand.items);
        case 'q':
          pos_ += 2;
          return string_disjunction(operand);
        default:
          break;
      }
    }
    char32_t first = 0;
    if (!class_set_character(first)) return false;
    // A "-" starts a range unless it begins "--"; e.g. "a-z" adds "a-z", while "a--b" leaves "--"
    // to class_body.
    if (allow_range && peek() == '-' && peek(1) != '-') {
      ++pos_;
      char32_t last = 0;
      // Nested classes and class escapes cannot be range ends.
      if (peek() == '[' || (peek() == '\\' && std::u32string_view(U"dDsSwWpPq").find(peek(1)) !=
                                                  std::u32string_view::npos)) {
        return failed("invalid character class range");
      }
      if (!class_set_character(last)) return false;
      if (last < first) return failed("range out of order in character class");
      was_range = true;
      add_range(operand, first, last);
      return true;
    }
    operand.single = first;
    add_range(operand, first, first);
    return true;
  }

  static void add_range(ClassOperand& operand, char32_t first, char32_t last) {
    // PCRE2 in UTF mode cannot name surrogates; they never occur in a UTF-8 subject anyway.
    if (is_surrogate(first)) first = 0xE000;
    if (is_surrogate(last)) last = 0xD7FF;
    if (first > last) return;
    operand.items += literal(first);
    if (last != first) operand.items += "-" + literal(last);
  }

  bool class_set_character(char32_t& cp) {
    if (at_end()) return failed("unterminated character class");
    const char32_t c = peek();
    if (c == '\\') {
      ++pos_;
      if (at_end()) return failed("\\ at end of pattern");
      const auto value = character_escape(true);
      if (!value) return false;
      cp = *value;
      return true;
    }
    // Doubled punctuators such as "!!" are reserved for set syntax under the "v" flag and fail.
    if (c == peek(1) &&
        std::u32string_view(U"&!#$%*+,.:;<=>?@^`~").find(c) != std::u32string_view::npos) {
      return failed("invalid set operation in character class");
    }
    // These characters must be escaped inside a class.
    if (std::u32string_view(U"()[]{}/-|").find(c) != std::u32string_view::npos) {
      return failed("invalid character in character class");
    }
    ++pos_;
    cp = c;
    return true;
  }

  // \q{abc|d|}: strings inside a class, tried longest first as ECMAScript does.
  bool string_disjunction(ClassOperand& operand) {
    if (!consume('{')) return failed("invalid escape");
    // Starts with one empty string, so "\q{}" or a trailing "|" yields an empty alternative.
    std::vector<std::u32string> strings(1);
    while (!at_end() && peek() != '}') {
      if (consume('|')) {
        strings.emplace_back();
        continue;
      }
      char32_t cp = 0;
      if (peek() == '\\') {
        ++pos_;
        const auto value = character_escape(true);
        if (!value) return false;
        cp = *value;
      } else {
        cp = peek();
        if (std::u32string_view(U"()[]{}/-|").find(cp) != std::u32string_view::npos) {
          return failed("invalid character in character class");
        }
        ++pos_;
      }
      strings.back().push_back(cp);
    }
    if (!consume('}')) return failed("unterminated class string disjunction");
    // stable_sort keeps source order among strings of equal length; e.g. "\q{a|bc}" becomes
    // "(?:bc|a)".
    std::stable_sort(strings.begin(), strings.end(),
                     [](const auto& a, const auto& b) { return a.size() > b.size(); });
    std::string body = "(?:";
    bool first = true;
    for (const auto& text : strings) {
      // Any string other than one code point, the empty one included, marks the operand as
      // possibly holding strings.
      if (text.size() != 1) operand.may_contain_strings = true;
      if (!first) body += '|';
      first = false;
      for (const char32_t cp : text)
        body += is_surrogate(cp) ? std::string(kNeverMatches) : literal(cp);
    }
    body += ")";
    operand.uses_expression = true;
    operand.expression = std::move(body);
    return true;
  }

  std::u32string text_;
  std::size_t pos_ = 0;
  // Total capturing groups from scan_groups, the bound for numeric back references.
  int group_count_ = 0;
  // Groups opened so far in the parse, giving each capture its number.
  int captures_opened_ = 0;
  std::vector<std::string> group_names_;
  std::string error_;
};

}  // namespace

Result<std::string> translate_ecmascript_regexp(std::string_view source) {
  return Translator(source).run();
}

namespace {

// Callout (?Cn): fails the current path when capture group n just matched the empty string.
int reject_empty_iteration(pcre2_callout_block* block, void*) {
  // Returning 1 makes PCRE2 fail at this point and backtrack; 0 continues. E.g. "(?:(a*)(?C1))?"
  // on "b": group 1 matches "", so the iteration is rejected and the group stays unset.
  const std::size_t group = block->callout_number;
  // capture_top is one more than the highest group set so far, so a group at or above it has not
  // matched.
  if (group == 0 || group >= block->capture_top) return 0;
  const PCRE2_SIZE start = block->offset_vector[2 * group];
  return start != PCRE2_UNSET && start == block->offset_vector[2 * group + 1] ? 1 : 0;
}

}  // namespace

// Owns the compiled pattern and match context; copying is deleted so each is freed once, and
// compile hands it to EcmaRegex in a shared_ptr.
struct EcmaRegex::Code {
  pcre2_code* code = nullptr;
  pcre2_match_context* context = nullptr;
  std::uint32_t captures = 0;

  Code() = default;
  Code(const Code&) = delete;
  Code& operator=(const Code&) = delete;
  ~Code() {
    pcre2_match_context_free(context);
    pcre2_code_free(code);
  }
};

Result<EcmaRegex> EcmaRegex::compile(std::string_view ecmascript_source, bool ignore_case) {
  auto translated = translate_ecmascript_regexp(ecmascript_source);
  if (!translated) return fail(translated.error());
  auto code = std::make_shared<Code>();
  int error_code = 0;
  PCRE2_SIZE error_offset = 0;
  // MATCH_UNSET_BACKREF lets a reference to an unset group match empty, as ECMAScript does;
  // NEVER_BACKSLASH_C forbids \C, which could split a UTF-8 character.
  std::uint32_t options = PCRE2_UTF | PCRE2_MATCH_UNSET_BACKREF | PCRE2_NEVER_BACKSLASH_C;
  if (ignore_case) options |= PCRE2_CASELESS;
  code->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(translated->data()), translated->size(),
                             options, &error_code, &error_offset, nullptr);
  if (code->code == nullptr) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(error_code, message, sizeof message);
    return fail("Invalid regular expression: " + std::string(reinterpret_cast<char*>(message)));
  }
  // JIT is an optimisation only; the interpreter takes over where it is unavailable.
  pcre2_jit_compile(code->code, PCRE2_JIT_COMPLETE);
  code->context = pcre2_match_context_create(nullptr);
  // The compiled code is freed by Code's destructor on this early return.
  if (code->context == nullptr) return fail("Out of memory compiling a regular expression");
  pcre2_set_match_limit(code->context, kMatchLimit);
  pcre2_set_depth_limit(code->context, kDepthLimit);
  pcre2_set_callout(code->context, reject_empty_iteration, nullptr);
  // The count sizes exec's result, one entry per group.
  pcre2_pattern_info(code->code, PCRE2_INFO_CAPTURECOUNT, &code->captures);
  return EcmaRegex(std::move(code));
}

// Without code_ it reports 0, just as matches and exec report no match.
std::uint32_t EcmaRegex::capture_count() const { return code_ ? code_->captures : 0; }

int EcmaRegex::run(std::string_view subject, void* match_data) const {
  return pcre2_match(code_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0,
                     0, static_cast<pcre2_match_data*>(match_data), code_->context);
}

bool EcmaRegex::matches(std::string_view subject) const {
  if (!code_) return false;
  // One ovector pair is enough since only success is needed; any negative result, including
  // hitting a limit, gives false.
  pcre2_match_data* data = pcre2_match_data_create(1, nullptr);
  if (data == nullptr) return false;
  const int rc = run(subject, data);
  pcre2_match_data_free(data);
  return rc >= 0;
}

std::optional<std::vector<std::optional<std::string>>> EcmaRegex::exec(
    std::string_view subject) const {
  if (!code_) return std::nullopt;
  // Match data built from the pattern has a pair for every group.
  pcre2_match_data* data = pcre2_match_data_create_from_pattern(code_->code, nullptr);
  if (data == nullptr) return std::nullopt;
  const int rc = run(subject, data);
  if (rc < 0) {
    pcre2_match_data_free(data);
    return std::nullopt;
  }
  const PCRE2_SIZE* offsets = pcre2_get_ovector_pointer(data);
  const std::uint32_t pairs = pcre2_get_ovector_count(data);
  std::vector<std::optional<std::string>> groups;
  groups.reserve(code_->captures);
  // Pair 0 is the whole match and is left out, so groups[k - 1] holds group k.
  for (std::size_t k = 1; k <= code_->captures; ++k) {
    // rc is one more than the highest group set, so groups at or above it, or marked unset, become
    // nullopt.
    if (k >= pairs || k >= static_cast<std::size_t>(rc) || offsets[2 * k] == PCRE2_UNSET) {
      groups.emplace_back(std::nullopt);
    } else {
      groups.emplace_back(
          std::string(subject.substr(offsets[2 * k], offsets[2 * k + 1] - offsets[2 * k])));
    }
  }
  pcre2_match_data_free(data);
  return groups;
}

}  // namespace tamsel::url::detail
