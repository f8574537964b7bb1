// A URL parsed and serialised by the WHATWG URL Standard's basic URL parser.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamsel::url {

// States of the basic URL parser that callers may start it in (a "state override").
enum class StateOverride {
  kSchemeStart,
  kHost,
  kHostname,
  kPort,
  kPathStart,
  kOpaquePath,
  kQuery,
  kFragment,
};

class Url {
 public:
  // Parses `input` against an optional base. nullopt means failure.
  static std::optional<Url> parse(std::string_view input, const Url* base = nullptr);
  static std::optional<Url> parse(std::string_view input, std::string_view base);

  // The URL API's getters: href, origin (ASCII serialisation, "null" for opaque), and the
  // components with their decorations ("https:", "?q", "#f", ...).
  std::string href() const;
  std::string origin() const;
  std::string protocol() const;
  const std::string& username() const { return username_; }
  const std::string& password() const { return password_; }
  std::string host() const;      // hostname plus ":port" when a port is set
  std::string hostname() const;  // serialised host, "" when null
  std::string port() const;      // "" when null
  std::string pathname() const;
  std::string search() const;  // "" or "?" + query
  std::string hash() const;    // "" or "#" + fragment

  // Raw components.
  const std::string& scheme() const { return scheme_; }
  bool has_host() const { return host_.has_value(); }
  std::optional<std::uint16_t> port_number() const { return port_; }
  bool has_opaque_path() const { return opaque_path_; }
  const std::optional<std::string>& query() const { return query_; }
  const std::optional<std::string>& fragment() const { return fragment_; }
  bool is_special() const;

  // The URL API's setters (each runs the basic URL parser with the matching state override
  // and leaves the URL unchanged where the standard says so).
  bool set_href(std::string_view value);
  void set_protocol(std::string_view value);
  void set_username(std::string_view value);
  void set_password(std::string_view value);
  void set_host(std::string_view value);
  void set_hostname(std::string_view value);
  void set_port(std::string_view value);
  void set_pathname(std::string_view value);
  void set_search(std::string_view value);
  void set_hash(std::string_view value);

  // Empties a hierarchical path, as the pathname setter does before it parses (a kPathStart
  // override appends to the path that is there).
  void clear_path() {
    if (!opaque_path_) path_.clear();
  }

  // Runs the basic URL parser on this URL with a state override. Returns false on failure
  // (the URL Pattern canonicalisers need to see failures the setters swallow). Like the setters it
  // works in place, so a failure can leave earlier parts changed (a host before a bad port). It
  // refuses, as the setters do, what would break the URL: kHost, kHostname and kPathStart on an
  // opaque path, kPort without a host or on a file URL, kOpaquePath on a URL with a host or a
  // hierarchical path (on a URL with neither it starts an empty opaque path). kQuery and kFragment
  // start from an empty component when there is none.
  bool parse_with_override(std::string_view input, StateOverride state);

  friend bool operator==(const Url&, const Url&) = default;

 private:
  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<std::string> host_;  // serialised host
  std::optional<std::uint16_t> port_;
  bool opaque_path_ = false;
  std::vector<std::string> path_;  // one segment when opaque
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
  // Implementation state may be added here by the parser.
  friend class UrlParser;
};

bool is_special_scheme(std::string_view scheme);
std::optional<std::uint16_t> default_port(std::string_view scheme);

}  // namespace tamsel::url
