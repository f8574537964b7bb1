// One compiled URL component: its normalised pattern string, its regular expression and the
// names of its groups.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/urlpattern/ecma_regex.hpp"
#include "core/urlpattern/pattern_parser.hpp"
#include "core/urlpattern/url_pattern.hpp"

namespace tamsel::url::detail {

struct Component {
  // kAny: the pattern is "*"; kExact: the pattern is plain text (or empty) matched byte for byte.
  enum class Shortcut { kNone, kAny, kExact };

  std::string pattern;
  EcmaRegex regex;
  std::vector<std::string> group_names;
  bool has_regexp_groups = false;
  Shortcut shortcut = Shortcut::kNone;
  std::string exact;

  bool test(std::string_view input) const;
  std::optional<UrlPatternComponentResult> exec(std::string_view input) const;
};

Result<Component> compile_component(std::string_view input, const EncodingCallback& encode,
                                    const PatternOptions& options);

bool protocol_component_matches_special_scheme(const Component& protocol);

}  // namespace tamsel::url::detail
