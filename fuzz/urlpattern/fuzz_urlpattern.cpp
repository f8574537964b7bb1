// Compiles arbitrary URL patterns (constructor strings and init dictionaries) and matches them
// against arbitrary URLs. Input: one mode byte, then newline-separated fields.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/url/url.hpp"
#include "core/urlpattern/url_pattern.hpp"

namespace {

using tamsel::url::Url;
using tamsel::url::UrlPattern;
using tamsel::url::UrlPatternInit;
using tamsel::url::UrlPatternInput;

// Splits the text at each newline and always returns exactly ten fields: missing ones are padded
// empty, and whatever follows the tenth field's newline is dropped. For example "a\nb" gives {"a",
// "b"} followed by eight empty strings.
std::vector<std::string> split_fields(std::string_view text) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  while (fields.size() < 10) {
    const std::size_t end = text.find('\n', start);
    fields.emplace_back(
        text.substr(start, end == std::string_view::npos ? text.npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // Padding to ten lets every caller index up to fields[9] without checking the size.
  fields.resize(10);
  return fields;
}

void exercise(const UrlPattern& pattern, const std::string& address, const std::string& base) {
  UrlPatternInput input;
  input.url = address;
  const auto tested = pattern.test(input);
  const auto executed = pattern.exec(input);
  // Both calls must succeed, and test must be true exactly when exec returned a match.
  if (!tested || !executed || *tested != executed->has_value()) std::abort();
  // The hot path must agree with the full algorithm.
  if (const auto url = Url::parse(address); url && pattern.test(*url) != *tested) std::abort();

  // With a base string added, exec only has to return without crashing, so its result is ignored.
  input.base_url = base;
  (void)pattern.exec(input);

  UrlPatternInput init_input;
  // The address and base strings are spread across the init's members, so the dictionary form of
  // input is matched as well.
  init_input.init =
      UrlPatternInit{address, base, address, base, base, address, address, base, base};
  const auto init_tested = pattern.test(init_input);
  const auto init_executed = pattern.exec(init_input);
  if (!init_tested || !init_executed || *init_tested != init_executed->has_value()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Empty inputs have no mode byte, so they are skipped, which also keeps size - 1 from wrapping.
  // Inputs over 4096 bytes are skipped too.
  if (size == 0 || size > 4096) return 0;
  const std::uint8_t mode = data[0];
  const auto fields =
      split_fields(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  // The mode byte's bits: bit 0 sets ignore_case, bit 1 chooses the init dictionary over the
  // constructor string, bit 2 passes fields[1] as the base, and bit 3 sets empty init fields.
  const tamsel::url::UrlPatternOptions options{.ignore_case = (mode & 1) != 0};

  if ((mode & 2) == 0) {
    const auto base = (mode & 4) != 0 ? std::optional<std::string_view>(fields[1]) : std::nullopt;
    if (const auto pattern = UrlPattern::create(fields[0], base, options)) {
      exercise(*pattern, fields[2], fields[3]);
      (void)pattern->has_regexp_groups();
    }
    if (const auto capability = tamsel::url::parse_capability_pattern(fields[0])) {
      exercise(*capability, fields[2], fields[3]);
    }
  } else {
    UrlPatternInit init;
    std::optional<std::string>* members[] = {&init.protocol, &init.username, &init.password,
                                             &init.hostname, &init.port,     &init.pathname,
                                             &init.search,   &init.hash,     &init.base_url};
    for (std::size_t k = 0; k < 9; ++k) {
      // With bit 3 clear, an empty field leaves its member unset rather than set to an empty
      // string, so both absent and empty members get exercised. With mode 8, all nine members are
      // set.
      if ((mode >> 3) & 1 || !fields[k].empty()) *members[k] = fields[k];
    }
    if (const auto pattern = UrlPattern::create(init, options))
      exercise(*pattern, fields[9], fields[0]);
  }
  return 0;
}
