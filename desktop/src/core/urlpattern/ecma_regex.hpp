// ECMAScript regular expressions ("v" flag) run on PCRE2.
//
// A component's regular expression is written in ECMAScript syntax. We parse it ourselves, reject
// what ECMAScript rejects, and emit an equivalent PCRE2 pattern: class set operations become
// lookaheads, ECMAScript's "." and "\s" become explicit classes, and so on.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace tamsel::url::detail {

// Translates an ECMAScript pattern (as with the "v" flag) into a PCRE2 pattern for UTF mode.
Result<std::string> translate_ecmascript_regexp(std::string_view source);

// A compiled, immutable regular expression; copies share the compiled code.
class EcmaRegex {
 public:
  EcmaRegex() = default;  // matches nothing
  static Result<EcmaRegex> compile(std::string_view ecmascript_source, bool ignore_case);

  // Whether the expression matches `subject` (at its start; the component expressions anchor
  // themselves). Fails closed: a match that hits the backtracking limit counts as no match.
  bool matches(std::string_view subject) const;

  // The capture groups 1..n of a match, nullopt for a group that took no part; nullopt overall
  // when there is no match.
  std::optional<std::vector<std::optional<std::string>>> exec(std::string_view subject) const;

  std::uint32_t capture_count() const;

 private:
  struct Code;
  explicit EcmaRegex(std::shared_ptr<const Code> code) : code_(std::move(code)) {}
  int run(std::string_view subject, void* match_data) const;
  std::shared_ptr<const Code> code_;
};

}  // namespace tamsel::url::detail
