/*
 * Turns each piece of URL pattern text into the form the URL parser would give it. It places the
 * text into a freshly parsed placeholder URL, through a setter or parse_with_override, and reads
 * the component back with the matching getter. Each function returns an empty string for empty
 * input without touching the parser. It fails where parse_with_override returns false or the
 * placeholder itself does not parse. The placeholder is chosen per component so the parser is in
 * the right context: a special https URL for hierarchical parts, "data:" for opaque paths, and
 * URLs ending in "?" or "#" so the query or fragment already exists.
 */
#include "core/urlpattern/canonicalize.hpp"

#include <algorithm>

#include "core/url/url.hpp"

namespace tamsel::url::detail {

namespace {

constexpr std::string_view kDummyUrl = "https://dummy.invalid/";

// Parses a placeholder with no base; a failure here is reported as an internal error, not as a
// fault in the pattern text.
Result<Url> parse_dummy(std::string_view text) {
  auto url = Url::parse(text);
  if (!url) return fail("Internal error: the placeholder URL does not parse");
  return std::move(*url);
}

}  // namespace

Result<std::string> canonicalize_protocol(std::string_view value) {
  if (value.empty()) return std::string();
  // Appending "://dummy.invalid/" makes the value the scheme of a full URL, so the scheme parser
  // lowercases it and rejects what a scheme cannot hold; e.g. "HTTPS" yields "https".
  const auto url = Url::parse(std::string(value) + "://dummy.invalid/");
  if (!url) return fail("Invalid protocol in URL pattern: " + std::string(value));
  return url->scheme();
}

Result<std::string> canonicalize_username(std::string_view value) {
  if (value.empty()) return std::string();
  auto url = parse_dummy(kDummyUrl);
  if (!url) return fail(url.error());
  // The username setter reports nothing, so this function can fail only through the placeholder;
  // the setter's encoded result is read back.
  url->set_username(value);
  return url->username();
}

Result<std::string> canonicalize_password(std::string_view value) {
  if (value.empty()) return std::string();
  auto url = parse_dummy(kDummyUrl);
  if (!url) return fail(url.error());
  url->set_password(value);
  return url->password();
}

Result<std::string> canonicalize_hostname(std::string_view value) {
  if (value.empty()) return std::string();
  auto url = parse_dummy(kDummyUrl);
  if (!url) return fail(url.error());
  // Only a false return is reported; on success the hostname getter gives the host as the host
  // parser serialises it for the special https scheme.
  if (!url->parse_with_override(value, StateOverride::kHostname)) {
    return fail("Invalid hostname in URL pattern: " + std::string(value));
  }
  return url->hostname();
}

// The text is only checked, not parsed as IPv6: hex digits, brackets and colons pass, and A to F
// are lowercased; e.g. "[::ABCD]" becomes "[::abcd]".
Result<std::string> canonicalize_ipv6_hostname(std::string_view value) {
  std::string result;
  result.reserve(value.size());
  for (const char c : value) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex && c != '[' && c != ']' && c != ':') {
      return fail("Invalid IPv6 hostname in URL pattern: " + std::string(value));
    }
    result += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return result;
}

Result<std::string> canonicalize_port(std::string_view port,
                                      std::optional<std::string_view> protocol) {
  if (port.empty()) return std::string();
  // The scheme only matters through its default port, which only special schemes have; any
  // other scheme (or none) behaves like a non-special one.
  std::string dummy = "tamsel-dummy://dummy.invalid/";
  // Uses the special scheme in the placeholder so its default port is known; e.g. with "https", a
  // port of "443" equals the default and the port getter returns "", while with no protocol "443"
  // stays "443". With "file" the placeholder is a file URL, on which kPort is refused, so any
  // non-empty port fails.
  if (protocol && is_special_scheme(*protocol))
    dummy = std::string(*protocol) + "://dummy.invalid/";
  auto url = parse_dummy(dummy);
  if (!url) return fail(url.error());
  if (!url->parse_with_override(port, StateOverride::kPort)) {
    return fail("Invalid port in URL pattern: " + std::string(port));
  }
  return url->port();
}

Result<std::string> canonicalize_pathname(std::string_view value) {
  if (value.empty()) return std::string();
  const bool leading_slash = value.front() == '/';
  // Pieces of a path are canonicalised on their own: "/-" keeps the parser from adding a slash
  // or folding a leading dot segment, and is removed again afterwards.
  std::string modified = leading_slash ? "" : "/-";
  modified += value;
  auto url = parse_dummy(kDummyUrl);
  if (!url) return fail(url.error());
  url->set_pathname(modified);
  std::string result = url->pathname();
  // Strips the "/-" added above; e.g. "a b" becomes "/-a b", the getter returns "/-a%20b", and the
  // result is "a%20b".
  if (!leading_slash) result.erase(0, std::min<std::size_t>(2, result.size()));
  return result;
}

Result<std::string> canonicalize_opaque_pathname(std::string_view value) {
  if (value.empty()) return std::string();
  auto url = parse_dummy("data:");  // a URL whose path is the empty opaque path
  if (!url) return fail(url.error());
  // On "data:" there is no host and the opaque path is empty, so kOpaquePath starts from nothing
  // and the pathname getter returns just the encoded value.
  if (!url->parse_with_override(value, StateOverride::kOpaquePath)) {
    return fail("Invalid pathname in URL pattern: " + std::string(value));
  }
  return url->pathname();
}

Result<std::string> canonicalize_search(std::string_view value) {
  if (value.empty()) return std::string();
  auto url = parse_dummy("https://dummy.invalid/?");
  if (!url) return fail(url.error());
  // The query getter is read without the "?" prefix; value_or("") covers a query that stays null.
  url->parse_with_override(value, StateOverride::kQuery);
  return url->query().value_or("");
}

Result<std::string> canonicalize_hash(std::string_view value) {
  if (value.empty()) return std::string();
  auto url = parse_dummy("https://dummy.invalid/#");
  if (!url) return fail(url.error());
  url->parse_with_override(value, StateOverride::kFragment);
  return url->fragment().value_or("");
}

}  // namespace tamsel::url::detail
