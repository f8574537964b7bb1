// Parses arbitrary bytes alone, against a few bases, and through every state override, and
// checks what must always hold: the serialisation is ASCII and a fixed point of the parser.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "core/url/url.hpp"

namespace {

using tamsel::url::StateOverride;
using tamsel::url::Url;

void check(bool condition) {
  if (!condition) std::abort();
}

void check_url(const Url& url, bool must_round_trip = true) {
  const std::string href = url.href();
  for (char c : href) check(static_cast<unsigned char>(c) < 0x80);
  if (must_round_trip) {
    const auto reparsed = Url::parse(href);
    check(reparsed.has_value());
    check(reparsed->href() == href);
  }
  // Every getter runs; their sum must be consistent with href.
  const std::size_t parts = url.protocol().size() + url.username().size() + url.password().size() +
                            url.host().size() + url.hostname().size() + url.port().size() +
                            url.pathname().size() + url.search().size() + url.hash().size() +
                            url.origin().size();
  check(parts > 0);
}

constexpr std::string_view kBases[] = {
    "https://user:pw@example.com:8080/a/b/c?q=1#frag",
    "file:///C:/dir/file",
    "sc://host/path/x",
    "data:opaque,text",
};

constexpr std::string_view kDummies[] = {
    "https://dummy.test/",
    "sc://dummy/p",
    "file:///x",
    "sc:opaque",
};

constexpr StateOverride kStates[] = {
    StateOverride::kSchemeStart, StateOverride::kHost,      StateOverride::kHostname,
    StateOverride::kPort,        StateOverride::kPathStart, StateOverride::kOpaquePath,
    StateOverride::kQuery,       StateOverride::kFragment,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  if (const auto url = Url::parse(input)) check_url(*url);
  for (std::string_view base_text : kBases) {
    const auto base = Url::parse(base_text);
    check(base.has_value());
    if (const auto url = Url::parse(input, &*base)) check_url(*url);
  }
  for (std::string_view dummy_text : kDummies) {
    const auto dummy = Url::parse(dummy_text);
    check(dummy.has_value());
    for (StateOverride state : kStates) {
      Url url = *dummy;
      url.parse_with_override(input, state);
      // The opaque-path state keeps trailing spaces (URL Pattern relies on that), which a
      // fresh parse of the serialisation strips.
      check_url(url, state != StateOverride::kOpaquePath);
    }
  }
  return 0;
}
