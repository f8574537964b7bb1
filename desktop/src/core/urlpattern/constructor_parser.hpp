// Splits a URL pattern constructor string ("https://*.example/:id") into its components.
#pragma once

#include <string_view>

#include "core/result.hpp"
#include "core/urlpattern/url_pattern.hpp"

namespace tamsel::url::detail {

// `input` must be well-formed UTF-8.
Result<UrlPatternInit> parse_constructor_string(std::string_view input);

}  // namespace tamsel::url::detail
