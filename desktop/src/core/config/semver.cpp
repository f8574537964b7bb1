/*
 * Parses a version by peeling off the build metadata after the first "+", then a pre-release after
 * the first "-" in what remains, and finally reading exactly three dot-separated numbers. For
 * "1.2.3-rc.1+b.7" that gives 1, 2 and 3, the pre-release {"rc","1"} and the build {"b","7"}. Any
 * malformed part rejects the whole text with a single message.
 */
#include "core/config/semver.hpp"
#include "core/text/concat.hpp"

#include <algorithm>
#include <charconv>

namespace tamsel::config {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool is_numeric(std::string_view text) { return std::ranges::all_of(text, is_digit); }

// A numeric part: digits only, no leading zero unless it is "0", fits 64 bits.
bool parse_number(std::string_view text, std::uint64_t& out) {
  // "0" passes but "01" and "" fail; from_chars then rejects values beyond 64 bits, such as
  // "18446744073709551616".
  if (text.empty() || !is_numeric(text) || (text.size() > 1 && text.front() == '0')) {
    return false;
  }
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc{} && end == text.data() + text.size();
}

// Splits dot-separated identifiers; every one must be non-empty and of [0-9A-Za-z-].
// Pre-release identifiers that are numeric must not have leading zeros.
bool split_identifiers(std::string_view text, bool numeric_without_leading_zero,
                       std::vector<std::string>& out) {
  while (true) {
    const auto dot = text.find('.');
    const auto identifier = text.substr(0, dot);
    // An empty identifier fails, which catches a leading, trailing or doubled dot such as "rc..1".
    if (identifier.empty() || !std::ranges::all_of(identifier, is_identifier_char)) return false;
    // Build metadata passes false here, so "+001" is allowed while "-001" is not; mixed text like
    // "0a" is not numeric and passes.
    if (numeric_without_leading_zero && is_numeric(identifier) && identifier.size() > 1 &&
        identifier.front() == '0') {
      return false;
    }
    out.emplace_back(identifier);
    if (dot == std::string_view::npos) return true;
    text.remove_prefix(dot + 1);
  }
}

}  // namespace

Result<SemanticVersion> parse_semantic_version(std::string_view text) {
  const auto invalid = [text] {
    return fail(text::concat("invalid semantic version \"", text, "\""));
  };
  SemanticVersion version;
  std::string_view rest = text;

  if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
    if (!split_identifiers(rest.substr(plus + 1), false, version.build_metadata)) return invalid();
    rest = rest.substr(0, plus);
  }
  if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
    if (!split_identifiers(rest.substr(dash + 1), true, version.pre_release)) return invalid();
    rest = rest.substr(0, dash);
  }
  std::uint64_t* const parts[] = {&version.major, &version.minor, &version.patch};
  for (std::size_t index = 0; index < 3; ++index) {
    const auto dot = rest.find('.');
    const bool last = index == 2;
    if (last != (dot == std::string_view::npos)) return invalid();
    if (!parse_number(rest.substr(0, dot), *parts[index])) return invalid();
    if (!last) rest.remove_prefix(dot + 1);
  }
  return version;
}

}  // namespace tamsel::config
