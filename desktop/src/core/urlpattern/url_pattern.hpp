// URL Pattern (WHATWG URL Pattern Standard): compiled once, matched many times.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/result.hpp"
#include "core/url/url.hpp"

namespace tamsel::url {

struct UrlPatternInit {
  std::optional<std::string> protocol, username, password, hostname, port, pathname, search, hash,
      base_url;
};

struct UrlPatternOptions {
  bool ignore_case = false;
};

struct UrlPatternComponentResult {
  std::string input;
  // Group name -> value; nullopt stands for "undefined" (an optional group that did not match).
  std::vector<std::pair<std::string, std::optional<std::string>>> groups;
};

struct UrlPatternResult {
  // The arguments as given to exec(): the URL string or init, then the base URL string if any.
  std::vector<std::variant<std::string, UrlPatternInit>> inputs;
  UrlPatternComponentResult protocol, username, password, hostname, port, pathname, search, hash;
};

// What test() and exec() accept: a URL string with an optional base, or an init dictionary.
struct UrlPatternInput {
  std::optional<UrlPatternInit> init;
  std::string url;
  std::optional<std::string> base_url;
};

class UrlPattern {
 public:
  static Result<UrlPattern> create(std::string_view pattern,
                                   std::optional<std::string_view> base_url = std::nullopt,
                                   UrlPatternOptions options = {});
  static Result<UrlPattern> create(const UrlPatternInit& input, UrlPatternOptions options = {});

  // Hot path: an already parsed URL. Compiles nothing.
  bool test(const Url& url) const;
  // The API forms; an error means the input makes test()/exec() throw.
  Result<bool> test(const UrlPatternInput& input) const;
  Result<std::optional<UrlPatternResult>> exec(const UrlPatternInput& input) const;

  // Component pattern strings as the standard's getters return them.
  const std::string& protocol() const;
  const std::string& username() const;
  const std::string& password() const;
  const std::string& hostname() const;
  const std::string& port() const;
  const std::string& pathname() const;
  const std::string& search() const;
  const std::string& hash() const;
  bool has_regexp_groups() const;

  // Implementation detail: the compiled components. Defined in url_pattern.cpp.
  struct Compiled;

  UrlPattern(UrlPattern&&) noexcept;
  UrlPattern& operator=(UrlPattern&&) noexcept;
  UrlPattern(const UrlPattern&);
  UrlPattern& operator=(const UrlPattern&);
  ~UrlPattern();

 private:
  explicit UrlPattern(std::unique_ptr<Compiled> compiled);
  std::unique_ptr<Compiled> compiled_;
};

// A capability's remote pattern: parsed as a URL pattern constructor string, then an empty or
// missing search becomes "*", an empty or missing hash "*", and an empty pathname or "/" "*".
Result<UrlPattern> parse_capability_pattern(std::string_view text);

}  // namespace tamsel::url
