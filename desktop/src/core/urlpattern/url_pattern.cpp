/*
 * Compiles URL patterns into eight per-component matchers and runs URLs against them. A
 * constructor string or init dictionary is scrubbed to valid UTF-8 and run through process_init in
 * pattern mode, which fills members from a base URL. Members still missing become "*", and
 * compile_component turns each one into parts, a regular expression and a normalised pattern
 * string. For matching, match_inputs turns the input into eight component strings, either through
 * process_init in URL mode with canonicalisation or by parsing a URL. test and exec then check the
 * components in turn and stop at the first mismatch. UrlPattern owns its components through a
 * unique_ptr, and copying it deep-copies them.
 */
#include "core/urlpattern/url_pattern.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "core/text/utf8.hpp"
#include "core/urlpattern/canonicalize.hpp"
#include "core/urlpattern/component.hpp"
#include "core/urlpattern/constructor_parser.hpp"
#include "core/urlpattern/ecma_regex.hpp"
#include "core/urlpattern/pattern_parser.hpp"

namespace tamsel::url {

using detail::EcmaRegex;
using detail::EncodingCallback;
using detail::Part;
using detail::PartModifier;
using detail::PartType;
using detail::PatternOptions;

// ----- components -----------------------------------------------------------------------------

namespace detail {

namespace {

// A protocol pattern that can match any of these makes the pathname compile with "/" as delimiter
// and prefix, using hierarchical canonicalisation.
constexpr std::array<std::string_view, 6> kSpecialSchemes = {"ftp",   "file", "http",
                                                             "https", "ws",   "wss"};

// ECMAScript's "." stops at these; the wildcard shortcut must not accept them either.
bool has_line_terminator(std::string_view text) {
  // A plain byte search is enough for the multi-byte sequences, because in UTF-8 no code point's
  // encoding starts inside another's.
  return text.find_first_of("\n\r") != std::string_view::npos ||
         text.find("\xE2\x80\xA8") != std::string_view::npos ||
         text.find("\xE2\x80\xA9") != std::string_view::npos;
}

}  // namespace

// Parses the input into parts, with encode validating each fixed-text piece, and builds the regex
// source and group names from those parts. It returns the first parse or regex-compile error. The
// stored pattern is regenerated from the same parts, so it is the normalised form rather than the
// input text.
Result<Component> compile_component(std::string_view input, const EncodingCallback& encode,
                                    const PatternOptions& options) {
  auto parts = parse_pattern_string(input, options, encode);
  if (!parts) return fail(parts.error());
  auto [source, names] = generate_regular_expression(*parts, options);
  auto regex = EcmaRegex::compile(source, options.ignore_case);
  if (!regex) return fail(regex.error());
  Component component;
  component.pattern = generate_pattern_string(*parts, options);
  component.regex = std::move(*regex);
  component.group_names = std::move(names);
  for (const Part& part : *parts) {
    // Set when at least one part is a custom regexp group; wildcard and named segment parts do not
    // count.
    if (part.type == PartType::kRegexp) component.has_regexp_groups = true;
  }
  // Most components of real patterns are "*" or plain text: match those without the engine.
  if (parts->empty()) {
    // With no parts there is nothing to capture, so the exact shortcut is taken without assigning
    // exact.
    component.shortcut = Component::Shortcut::kExact;
  } else if (parts->size() == 1) {
    const Part& only = parts->front();
    // Bare means no modifier, prefix or suffix, so the part alone decides the whole match.
    const bool bare =
        only.modifier == PartModifier::kNone && only.prefix.empty() && only.suffix.empty();
    // A lone "*" yields one full-wildcard part, which can be answered without the engine unless
    // the input has a line terminator.
    if (bare && only.type == PartType::kFullWildcard) {
      component.shortcut = Component::Shortcut::kAny;
    } else if (bare && only.type == PartType::kFixedText && !options.ignore_case) {
      component.shortcut = Component::Shortcut::kExact;
      component.exact = only.value;
    }
  }
  return component;
}

// The kAny case returns true only for input free of line terminators. Otherwise it falls through
// so the engine decides, exactly as the regex would for the wildcard.
bool Component::test(std::string_view input) const {
  switch (shortcut) {
    case Shortcut::kExact:
      return input == exact;
    case Shortcut::kAny:
      if (!has_line_terminator(input)) return true;
      break;
    case Shortcut::kNone:
      break;
  }
  return regex.matches(input);
}

// The input string is copied into every successful result. An exact match carries no groups, and
// the wildcard shortcut reports one group named by the first group name that holds the whole
// input.
std::optional<UrlPatternComponentResult> Component::exec(std::string_view input) const {
  UrlPatternComponentResult result;
  result.input = std::string(input);
  if (shortcut == Shortcut::kExact) {
    if (input != exact) return std::nullopt;
    return result;
  }
  if (shortcut == Shortcut::kAny && !has_line_terminator(input)) {
    result.groups.emplace_back(group_names.front(), std::string(input));
    return result;
  }
  auto groups = regex.exec(input);
  if (!groups) return std::nullopt;
  // Each group name gets an entry even if the engine returned fewer captures; missing or
  // non-participating captures become nullopt, keeping names and values aligned by index.
  for (std::size_t index = 0; index < group_names.size(); ++index) {
    result.groups.emplace_back(group_names[index],
                               index < groups->size() ? (*groups)[index] : std::nullopt);
  }
  return result;
}

bool protocol_component_matches_special_scheme(const Component& protocol) {
  // Uses test so that shortcuts apply. For example, a protocol "*" takes kAny and matches "ftp" at
  // once, while a pattern "https" matches none of the other five schemes but does match "https".
  return std::ranges::any_of(kSpecialSchemes,
                             [&](std::string_view scheme) { return protocol.test(scheme); });
}

}  // namespace detail

// ----- URLPatternInit processing ------------------------------------------------------------

namespace {

using detail::Component;

// kPattern keeps members as pattern syntax, while kUrl canonicalises them as literal URL parts.
enum class InitType { kPattern, kUrl };

// Base URL members are literal text, so in pattern mode they are escaped for pattern syntax; in
// URL mode they pass through unchanged.
std::string process_base_url_string(std::string_view input, InitType type) {
  if (type != InitType::kPattern) return std::string(input);
  return detail::escape_pattern_string(input);
}

// In pattern mode, an escaped slash ("\\/") or a group opening with a slash ("{/") also starts an
// absolute path. For example, "{/a}" is absolute, while "a" and a lone "\\" are not.
bool is_absolute_pathname(std::string_view input, InitType type) {
  if (input.empty()) return false;
  if (input[0] == '/') return true;
  if (type == InitType::kUrl) return false;
  if (input.size() < 2) return false;
  return (input[0] == '\\' || input[0] == '{') && input[1] == '/';
}

Result<UrlPatternInit> process_init(const UrlPatternInit& init, InitType type,
                                    const UrlPatternInit& defaults) {
  UrlPatternInit result = defaults;
  result.base_url.reset();
  std::optional<Url> base_url;
  if (init.base_url) {
    base_url = Url::parse(*init.base_url);
    if (!base_url) return fail("Invalid base URL: " + *init.base_url);
    const Url& base = *base_url;
    if (!init.protocol) result.protocol = process_base_url_string(base.scheme(), type);
    // Username and password are inherited from the base only in URL mode; a pattern built over a
    // base URL leaves them to default.
    if (type != InitType::kPattern && !init.protocol && !init.hostname && !init.port &&
        !init.username) {
      result.username = process_base_url_string(base.username(), type);
    }
    if (type != InitType::kPattern && !init.protocol && !init.hostname && !init.port &&
        !init.username && !init.password) {
      result.password = process_base_url_string(base.password(), type);
    }
    if (!init.protocol && !init.hostname) {
      result.hostname = process_base_url_string(base.hostname(), type);
    }
    // The port is copied without escaping, even in pattern mode.
    if (!init.protocol && !init.hostname && !init.port) result.port = base.port();
    if (!init.protocol && !init.hostname && !init.port && !init.pathname) {
      result.pathname = process_base_url_string(base.pathname(), type);
    }
    if (!init.protocol && !init.hostname && !init.port && !init.pathname && !init.search) {
      result.search = process_base_url_string(base.query().value_or(""), type);
    }
    if (!init.protocol && !init.hostname && !init.port && !init.pathname && !init.search &&
        !init.hash) {
      result.hash = process_base_url_string(base.fragment().value_or(""), type);
    }
  }
  const bool pattern = type == InitType::kPattern;
  if (init.protocol) {
    std::string stripped = *init.protocol;
    // Only one trailing ':' is removed, so "https:" and "https" give the same protocol.
    if (!stripped.empty() && stripped.back() == ':') stripped.pop_back();
    if (pattern) {
      result.protocol = stripped;
    } else {
      auto value = detail::canonicalize_protocol(stripped);
      if (!value) return fail(value.error());
      result.protocol = *value;
    }
  }
  // An absent input leaves out untouched, so a value inherited from the base or the defaults
  // survives. The canonicaliser is a generic parameter so that each canonicalize_* function can be
  // passed directly.
  const auto apply = [&](const std::optional<std::string>& input, std::optional<std::string>& out,
                         auto canonicalize) -> Result<void> {
    if (!input) return {};
    if (pattern) {
      out = *input;
      return {};
    }
    auto value = canonicalize(*input);
    if (!value) return fail(value.error());
    out = std::move(*value);
    return {};
  };
  if (auto r = apply(init.username, result.username, detail::canonicalize_username); !r) {
    return fail(r.error());
  }
  if (auto r = apply(init.password, result.password, detail::canonicalize_password); !r) {
    return fail(r.error());
  }
  if (auto r = apply(init.hostname, result.hostname, detail::canonicalize_hostname); !r) {
    return fail(r.error());
  }
  // This is the merged protocol (from init, the base or the defaults), so port and pathname
  // canonicalisation see the scheme that will actually be used.
  const std::string protocol = result.protocol.value_or("");
  if (init.port) {
    if (pattern) {
      result.port = *init.port;
    } else {
      auto value = detail::canonicalize_port(*init.port, protocol);
      if (!value) return fail(value.error());
      result.port = *value;
    }
  }
  if (init.pathname) {
    std::string pathname = *init.pathname;
    // A relative pathname is resolved against the base's directory. With base path "/a/b" and
    // pathname "c", the slash at index 2 gives "/a/" + "c" = "/a/c". Bases with an opaque path are
    // not used, and a base path without a '/' leaves the pathname as it is.
    if (base_url && !base_url->has_opaque_path() && !is_absolute_pathname(pathname, type)) {
      const std::string base_path = process_base_url_string(base_url->pathname(), type);
      const std::size_t slash = base_path.rfind('/');
      if (slash != std::string::npos) pathname = base_path.substr(0, slash + 1) + pathname;
    }
    if (pattern) {
      result.pathname = std::move(pathname);
    } else {
      // An empty protocol is treated like a special scheme and gets hierarchical path
      // canonicalisation.
      auto value = (is_special_scheme(protocol) || protocol.empty())
                       ? detail::canonicalize_pathname(pathname)
                       : detail::canonicalize_opaque_pathname(pathname);
      if (!value) return fail(value.error());
      result.pathname = std::move(*value);
    }
  }
  const auto strip_prefix = [](std::string value, char prefix) {
    if (!value.empty() && value.front() == prefix) value.erase(0, 1);
    return value;
  };
  if (init.search) {
    std::string stripped = strip_prefix(*init.search, '?');
    if (pattern) {
      result.search = std::move(stripped);
    } else {
      auto value = detail::canonicalize_search(stripped);
      if (!value) return fail(value.error());
      result.search = std::move(*value);
    }
  }
  if (init.hash) {
    std::string stripped = strip_prefix(*init.hash, '#');
    if (pattern) {
      result.hash = std::move(stripped);
    } else {
      auto value = detail::canonicalize_hash(stripped);
      if (!value) return fail(value.error());
      result.hash = std::move(*value);
    }
  }
  return result;
}

// Init members arrive from callers as arbitrary bytes; the algorithms want scalar values.
UrlPatternInit sanitized(const UrlPatternInit& init) {
  UrlPatternInit out;
  const auto clean = [](const std::optional<std::string>& value) -> std::optional<std::string> {
    if (!value) return std::nullopt;
    return text::scrub_utf8(*value);
  };
  out.protocol = clean(init.protocol);
  out.username = clean(init.username);
  out.password = clean(init.password);
  out.hostname = clean(init.hostname);
  out.port = clean(init.port);
  out.pathname = clean(init.pathname);
  out.search = clean(init.search);
  out.hash = clean(init.hash);
  out.base_url = clean(init.base_url);
  return out;
}

// Covers a literal '[' and the same bracket after '{' or a backslash, as in "{[" or "\\[". Input
// shorter than two bytes is never treated as IPv6, not even "[".
bool hostname_pattern_is_ipv6(std::string_view input) {
  if (input.size() < 2) return false;
  if (input[0] == '[') return true;
  return (input[0] == '{' || input[0] == '\\') && input[1] == '[';
}

const PatternOptions kDefaultOptions{};
// The "." delimiter makes segment wildcards in a hostname stop at dots, while the empty prefix
// means no character is treated as an implicit prefix.
const PatternOptions kHostnameOptions{".", "", false};

}  // namespace

// ----- the pattern ----------------------------------------------------------------------------

struct UrlPattern::Compiled {
  Component protocol, username, password, hostname, port, pathname, search, hash;
};

UrlPattern::UrlPattern(std::unique_ptr<Compiled> compiled) : compiled_(std::move(compiled)) {}
UrlPattern::UrlPattern(UrlPattern&&) noexcept = default;
UrlPattern& UrlPattern::operator=(UrlPattern&&) noexcept = default;
// Copies build a fresh Compiled from the other pattern's components. A moved-from pattern holds no
// Compiled, so it may only be assigned to or destroyed.
UrlPattern::UrlPattern(const UrlPattern& other)
    : compiled_(std::make_unique<Compiled>(*other.compiled_)) {}
UrlPattern& UrlPattern::operator=(const UrlPattern& other) {
  if (this != &other) compiled_ = std::make_unique<Compiled>(*other.compiled_);
  return *this;
}
UrlPattern::~UrlPattern() = default;

Result<UrlPattern> UrlPattern::create(std::string_view pattern,
                                      std::optional<std::string_view> base_url,
                                      UrlPatternOptions options) {
  // A relative constructor string, meaning one without a protocol, is accepted only when a base
  // URL is supplied. The base is then stored in the init so that process_init can fill the missing
  // members.
  auto init = detail::parse_constructor_string(text::scrub_utf8(pattern));
  if (!init) return fail(init.error());
  if (!base_url && !init->protocol) {
    return fail("A relative URL pattern needs a base URL: " + std::string(pattern));
  }
  if (base_url) init->base_url = std::string(*base_url);
  return create(*init, options);
}

Result<UrlPattern> UrlPattern::create(const UrlPatternInit& input, UrlPatternOptions options) {
  // Empty defaults leave every member without a value that neither init nor the base supplied, and
  // the loop below turns each of those into "*".
  auto processed = process_init(sanitized(input), InitType::kPattern, UrlPatternInit{});
  if (!processed) return fail(processed.error());
  UrlPatternInit& init = *processed;
  for (auto* member : {&init.protocol, &init.username, &init.password, &init.hostname, &init.port,
                       &init.pathname, &init.search, &init.hash}) {
    if (!*member) *member = "*";
  }
  // A special scheme's default port is cleared, so "https" with port "443" compiles an empty port
  // pattern that lines up with URL input that omits the default port.
  if (const auto port = default_port(*init.protocol);
      port && is_special_scheme(*init.protocol) && *init.port == std::to_string(*port)) {
    init.port = "";
  }
  auto compiled = std::make_unique<Compiled>();
  const auto compile = [](const std::string& text, const EncodingCallback& encode,
                          const PatternOptions& component_options, Component& out) -> Result<void> {
    auto component = detail::compile_component(text, encode, component_options);
    if (!component) return fail(component.error());
    out = std::move(*component);
    return {};
  };
  // Adapts the two-argument port canonicaliser to the one-argument EncodingCallback signature; no
  // protocol is passed here.
  const EncodingCallback port_callback = [](std::string_view value) {
    return detail::canonicalize_port(value);
  };
  // Only pathname, search and hash honour ignore_case. Protocol, username, password and port use
  // kDefaultOptions, and hostname uses kHostnameOptions, both of which are case-sensitive.
  PatternOptions compile_options = kDefaultOptions;
  compile_options.ignore_case = options.ignore_case;
  PatternOptions path_options{"/", "/", options.ignore_case};
  // The choice depends on the raw hostname pattern text, before compiling.
  const EncodingCallback hostname_callback =
      hostname_pattern_is_ipv6(*init.hostname)
          ? EncodingCallback(detail::canonicalize_ipv6_hostname)
          : EncodingCallback(detail::canonicalize_hostname);
  // Components compile in a fixed order, each only if all earlier ones succeeded, and the first
  // error is returned. Protocol has to come before pathname because the pathname options depend on
  // the compiled protocol.
  Result<void> status =
      compile(*init.protocol, detail::canonicalize_protocol, kDefaultOptions, compiled->protocol);
  if (status) {
    status =
        compile(*init.username, detail::canonicalize_username, kDefaultOptions, compiled->username);
  }
  if (status) {
    status =
        compile(*init.password, detail::canonicalize_password, kDefaultOptions, compiled->password);
  }
  if (status) {
    status = compile(*init.hostname, hostname_callback, kHostnameOptions, compiled->hostname);
  }
  if (status) status = compile(*init.port, port_callback, kDefaultOptions, compiled->port);
  if (status) {
    // A protocol pattern that can match any special scheme (a "*" protocol does) gets
    // "/"-segmented pathname options; otherwise the path is compiled as opaque with the default
    // delimiter and prefix.
    status = detail::protocol_component_matches_special_scheme(compiled->protocol)
                 ? compile(*init.pathname, detail::canonicalize_pathname, path_options,
                           compiled->pathname)
                 : compile(*init.pathname, detail::canonicalize_opaque_pathname, compile_options,
                           compiled->pathname);
  }
  if (status) {
    status = compile(*init.search, detail::canonicalize_search, compile_options, compiled->search);
  }
  if (status) {
    status = compile(*init.hash, detail::canonicalize_hash, compile_options, compiled->hash);
  }
  if (!status) return fail(status.error());
  return UrlPattern(std::move(compiled));
}

namespace {

// A "*" component accepts every part of a parsed URL: the parser percent-encodes or strips the
// line terminators that would stop ".*". Skipping it also skips building the part's string.
template <class GetPart>
bool url_part_matches(const Component& component, GetPart&& get_part) {
  // get_part runs only when the component is not kAny, so the URL's string for that part is built
  // only when it is needed.
  if (component.shortcut == Component::Shortcut::kAny) return true;
  return component.test(get_part());
}

}  // namespace

bool UrlPattern::test(const Url& url) const {
  const Compiled& c = *compiled_;
  // Cheapest and most selective components first.
  return url_part_matches(c.protocol, [&] { return std::string_view(url.scheme()); }) &&
         url_part_matches(c.hostname, [&] { return url.hostname(); }) &&
         url_part_matches(c.port, [&] { return url.port(); }) &&
         url_part_matches(c.username, [&] { return std::string_view(url.username()); }) &&
         url_part_matches(c.password, [&] { return std::string_view(url.password()); }) &&
         url_part_matches(c.pathname, [&] { return url.pathname(); }) &&
         url_part_matches(c.search,
                          [&] { return url.query() ? std::string_view(*url.query()) : ""; }) &&
         url_part_matches(c.hash,
                          [&] { return url.fragment() ? std::string_view(*url.fragment()) : ""; });
}

namespace {

struct MatchInputs {
  std::string protocol, username, password, hostname, port, pathname, search, hash;
};

// The component strings a test()/exec() input stands for; nullopt when it names no URL.
Result<std::optional<MatchInputs>> match_inputs(const UrlPatternInput& input) {
  // There are three outcomes: an error only when an init is combined with a base URL; nullopt when
  // canonicalisation or URL parsing fails; otherwise the eight strings.
  MatchInputs out;
  if (input.init) {
    if (input.base_url) return fail("A base URL cannot be given with an init dictionary");
    // Every member defaults to "", so each member of the processed init holds a value and the
    // dereferences below are well-defined.
    const UrlPatternInit empty{"", "", "", "", "", "", "", "", std::nullopt};
    auto applied = process_init(sanitized(*input.init), InitType::kUrl, empty);
    // A member that fails URL-mode canonicalisation is a non-match, not an error.
    if (!applied) return std::optional<MatchInputs>();
    out = {*applied->protocol, *applied->username, *applied->password, *applied->hostname,
           *applied->port,     *applied->pathname, *applied->search,   *applied->hash};
    return std::optional<MatchInputs>(std::move(out));
  }
  std::optional<Url> base;
  if (input.base_url) {
    base = Url::parse(text::scrub_utf8(*input.base_url));
    if (!base) return std::optional<MatchInputs>();
  }
  // The URL is parsed relative to the base when one was given; an absent query or fragment is
  // matched as "".
  const auto url = Url::parse(text::scrub_utf8(input.url), base ? &*base : nullptr);
  if (!url) return std::optional<MatchInputs>();
  out = {url->scheme(), url->username(), url->password(),           url->hostname(),
         url->port(),   url->pathname(), url->query().value_or(""), url->fragment().value_or("")};
  return std::optional<MatchInputs>(std::move(out));
}

}  // namespace

Result<bool> UrlPattern::test(const UrlPatternInput& input) const {
  auto inputs = match_inputs(input);
  if (!inputs) return fail(inputs.error());
  if (!*inputs) return false;
  const MatchInputs& in = **inputs;
  const Compiled& c = *compiled_;
  // The && chain stops at the first component that fails, checking protocol first and hash last.
  return c.protocol.test(in.protocol) && c.username.test(in.username) &&
         c.password.test(in.password) && c.hostname.test(in.hostname) && c.port.test(in.port) &&
         c.pathname.test(in.pathname) && c.search.test(in.search) && c.hash.test(in.hash);
}

Result<std::optional<UrlPatternResult>> UrlPattern::exec(const UrlPatternInput& input) const {
  auto inputs = match_inputs(input);
  if (!inputs) return fail(inputs.error());
  if (!*inputs) return std::optional<UrlPatternResult>();
  const MatchInputs& in = **inputs;
  const Compiled& c = *compiled_;
  UrlPatternResult result;
  // Each row pairs a component with its input string and the result slot it fills, so one loop
  // handles all eight in order.
  const std::pair<const Component*, std::pair<const std::string*, UrlPatternComponentResult*>>
      table[] = {{&c.protocol, {&in.protocol, &result.protocol}},
                 {&c.username, {&in.username, &result.username}},
                 {&c.password, {&in.password, &result.password}},
                 {&c.hostname, {&in.hostname, &result.hostname}},
                 {&c.port, {&in.port, &result.port}},
                 {&c.pathname, {&in.pathname, &result.pathname}},
                 {&c.search, {&in.search, &result.search}},
                 {&c.hash, {&in.hash, &result.hash}}};
  for (const auto& [component, io] : table) {
    auto matched = component->exec(*io.first);
    // The first component that fails to match discards the partial result.
    if (!matched) return std::optional<UrlPatternResult>();
    *io.second = std::move(*matched);
  }
  // The caller's original, unsanitised input is recorded: either the init, or the URL followed by
  // its base URL when present.
  if (input.init) {
    result.inputs.emplace_back(*input.init);
  } else {
    result.inputs.emplace_back(input.url);
    if (input.base_url) result.inputs.emplace_back(*input.base_url);
  }
  return std::optional<UrlPatternResult>(std::move(result));
}

// The accessors return the normalised pattern strings produced at compile time, not the text the
// caller passed.
const std::string& UrlPattern::protocol() const { return compiled_->protocol.pattern; }
const std::string& UrlPattern::username() const { return compiled_->username.pattern; }
const std::string& UrlPattern::password() const { return compiled_->password.pattern; }
const std::string& UrlPattern::hostname() const { return compiled_->hostname.pattern; }
const std::string& UrlPattern::port() const { return compiled_->port.pattern; }
const std::string& UrlPattern::pathname() const { return compiled_->pathname.pattern; }
const std::string& UrlPattern::search() const { return compiled_->search.pattern; }
const std::string& UrlPattern::hash() const { return compiled_->hash.pattern; }

bool UrlPattern::has_regexp_groups() const {
  const Compiled& c = *compiled_;
  return c.protocol.has_regexp_groups || c.username.has_regexp_groups ||
         c.password.has_regexp_groups || c.hostname.has_regexp_groups || c.port.has_regexp_groups ||
         c.pathname.has_regexp_groups || c.search.has_regexp_groups || c.hash.has_regexp_groups;
}

Result<UrlPattern> parse_capability_pattern(std::string_view text) {
  auto init = detail::parse_constructor_string(text::scrub_utf8(text));
  if (!init) return fail(init.error());
  if (!init->protocol)
    return fail("A capability URL pattern must be absolute: " + std::string(text));
  if (!init->search || init->search->empty()) init->search = "*";
  if (!init->hash || init->hash->empty()) init->hash = "*";
  if (!init->pathname || init->pathname->empty() || *init->pathname == "/") init->pathname = "*";
  return UrlPattern::create(*init);
}

}  // namespace tamsel::url
