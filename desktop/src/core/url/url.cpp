/*
 * Parses URLs with a state machine that walks the prepared input byte by byte and fills a Url's
 * scheme, credentials, host, port, path segments, query and fragment; href and the getters
 * serialise those fields back. Url::parse cleans the input and runs UrlParser from scheme start.
 * The setters go through parse_with_override on the existing Url, which starts at a later state
 * and stops once that component is done. A handler moves the state and may step the pointer back
 * one, so that the next state reads the same byte again.
 */
#include "core/url/url.hpp"

#include <array>

#include "core/text/utf8.hpp"
#include "core/url/host.hpp"
#include "core/url/percent_encoding.hpp"

namespace tamsel::url {
namespace {

// Marks the end of input: at() returns it for any position outside the input, including -1.
constexpr int kEof = -1;

enum class State {
  kSchemeStart,
  kScheme,
  kNoScheme,
  kSpecialRelativeOrAuthority,
  kPathOrAuthority,
  kRelative,
  kRelativeSlash,
  kSpecialAuthoritySlashes,
  kSpecialAuthorityIgnoreSlashes,
  kAuthority,
  kHost,
  kHostname,
  kPort,
  kFile,
  kFileSlash,
  kFileHost,
  kPathStart,
  kPath,
  kOpaquePath,
  kQuery,
  kFragment,
};

// The fallback return is reached only for a value outside the enumerators.
State state_for(StateOverride state) {
  switch (state) {
    case StateOverride::kSchemeStart:
      return State::kSchemeStart;
    case StateOverride::kHost:
      return State::kHost;
    case StateOverride::kHostname:
      return State::kHostname;
    case StateOverride::kPort:
      return State::kPort;
    case StateOverride::kPathStart:
      return State::kPathStart;
    case StateOverride::kOpaquePath:
      return State::kOpaquePath;
    case StateOverride::kQuery:
      return State::kQuery;
    case StateOverride::kFragment:
      return State::kFragment;
  }
  return State::kSchemeStart;
}

bool is_ascii_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }
bool is_ascii_alphanumeric(int c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
// Takes int so it can be handed kEof or a byte widened by at(); anything that is not an upper-case
// letter comes back unchanged.
char ascii_lower(int c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); }

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

bool is_single_dot_segment(std::string_view s) {
  // "%2e" is an encoded dot and is matched in either case, so "%2E" also counts as ".".
  return s == "." || equals_ignoring_case(s, "%2e");
}

bool is_double_dot_segment(std::string_view s) {
  return s == ".." || equals_ignoring_case(s, ".%2e") || equals_ignoring_case(s, "%2e.") ||
         equals_ignoring_case(s, "%2e%2e");
}

bool is_windows_drive_letter(std::string_view s) {
  // Accepts '|' as well as ':' after the letter; path() rewrites '|' to ':' when the letter pair
  // becomes the first segment of a file path.
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && s[1] == ':';
}

bool starts_with_windows_drive_letter(std::string_view s) {
  // The drive letter must be followed by the end or a delimiter: "c:/x" qualifies, "c:x" does not.
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char third = s[2];
  return third == '/' || third == '\\' || third == '?' || third == '#';
}

// The cast to unsigned keeps UTF-8 bytes above 0x7F from counting as controls.
bool is_c0_control_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }

// The input as the state machine reads it: valid UTF-8, without ASCII tab or newline, and for a
// fresh parse without leading and trailing C0 controls and spaces.
std::string prepare_input(std::string_view raw, bool trim) {
  // Invalid UTF-8 is scrubbed, so every later step sees valid UTF-8; valid input is copied as it
  // is.
  std::string scrubbed = text::is_valid_utf8(raw) ? std::string(raw) : text::scrub_utf8(raw);
  std::string_view view = scrubbed;
  if (trim) {
    while (!view.empty() && is_c0_control_or_space(view.front())) view.remove_prefix(1);
    while (!view.empty() && is_c0_control_or_space(view.back())) view.remove_suffix(1);
  }
  std::string out;
  out.reserve(view.size());
  for (char c : view) {
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  return out;
}

}  // namespace

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

// file is special but has no default port here.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// The basic URL parser. It works on UTF-8 bytes: every decision is about an ASCII code point,
// and every percent-encode set contains all bytes above 0x7E, so encoding byte by byte gives the
// same text as encoding code point by code point.
class UrlParser {
 public:
  // special_ starts from the Url's current scheme, which matters when a setter runs the parser on
  // an existing Url.
  UrlParser(std::string_view input, const Url* base, Url& url, std::optional<StateOverride> over)
      : input_(input),
        base_(base),
        url_(url),
        has_override_(over.has_value()),
        override_state_(over ? state_for(*over) : State::kSchemeStart),
        state_(override_state_),
        special_(is_special_scheme(url.scheme_)) {}

  bool run();

 private:
  // Returns the byte as 0 to 255, so it never equals kEof; the pointer can sit at -1 after a state
  // rewinds to the start.
  int at(std::ptrdiff_t i) const {
    return i >= 0 && static_cast<std::size_t>(i) < input_.size()
               ? static_cast<unsigned char>(input_[static_cast<std::size_t>(i)])
               : kEof;
  }
  // The input after the current code point.
  std::string_view remaining() const {
    const auto next = static_cast<std::size_t>(pointer_ + 1);
    // Empty when the pointer is on the last byte or beyond it.
    return next <= input_.size() ? input_.substr(next) : std::string_view{};
  }
  // The bytes from the pointer up to (not including) the first one that `stop` accepts. The
  // states that only copy or encode bytes take such a run in one step and move the pointer to
  // its last byte, which keeps long components cheap.
  template <class Stop>
  std::string_view take_run(Stop stop) {
    const auto start = static_cast<std::size_t>(pointer_);
    std::size_t end = start;
    while (end < input_.size() && !stop(input_[end])) ++end;
    // Leaves the pointer on the run's last byte because run() increments it after each step; an
    // empty run leaves it one before start, so the stopping byte is read next.
    pointer_ = static_cast<std::ptrdiff_t>(end) - 1;
    return input_.substr(start, end - start);
  }
  std::string_view from_pointer() const {
    return input_.substr(static_cast<std::size_t>(pointer_));
  }
  // Asked for nearly every code point, so kept rather than recomputed from the scheme.
  bool url_is_special() const { return special_; }
  // A relative reference keeps the base's user info, host and port.
  void take_authority_from_base() {
    url_.username_ = base_->username_;
    url_.password_ = base_->password_;
    url_.host_ = base_->host_;
    // The path is not copied here; each caller decides whether to keep, shorten or replace it.
    url_.port_ = base_->port_;
  }
  void set_scheme(std::string scheme) {
    url_.scheme_ = std::move(scheme);
    // Every scheme change inside the parser goes through here, which keeps special_ in step with
    // the scheme.
    special_ = is_special_scheme(url_.scheme_);
  }
  bool url_includes_credentials() const {
    return !url_.username_.empty() || !url_.password_.empty();
  }
  void shorten_path() {
    auto& path = url_.path_;
    // A file path that is only a drive letter such as "C:" is never shortened, so ".." cannot
    // climb above the drive.
    if (url_.scheme_ == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0]))
      return;
    // Shortening an empty path does nothing.
    if (!path.empty()) path.pop_back();
  }

  // Each state handler returns false when the parse fails, and sets done_ when it returns
  // early with success (a state override that is satisfied).
  bool scheme_start(int c);
  bool scheme(int c);
  bool no_scheme(int c);
  bool authority(int c);
  bool host(int c);
  bool port(int c);
  bool file(int c);
  bool file_slash(int c);
  bool file_host(int c);
  void path_start(int c);
  void path(int c);
  void opaque_path(int c);
  void query(int c);

  // Views the caller's prepared string, which must outlive the parser.
  std::string_view input_;
  const Url* base_;
  Url& url_;
  bool has_override_;
  State override_state_;
  State state_;
  // Signed because several states set it to -1 so that reading restarts at the first byte.
  std::ptrdiff_t pointer_ = 0;
  // Collects scheme, user-info, host, port or path-segment text between delimiters; each state
  // clears it when it hands the text on.
  std::string buffer_;
  // at_sign_seen_ makes a second '@' part of the user info, inside_brackets_ keeps the colons of
  // an IPv6 literal from starting a port, and password_token_seen_ sends later user-info text to
  // the password.
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
  bool done_ = false;
  bool special_;
};

bool UrlParser::run() {
  // End of input is also fed to the current state once, as kEof, so that a state can finish its
  // buffer.
  for (;; ++pointer_) {
    const int c = at(pointer_);
    bool ok = true;
    switch (state_) {
      case State::kSchemeStart:
        ok = scheme_start(c);
        break;
      case State::kScheme:
        ok = scheme(c);
        break;
      case State::kNoScheme:
        ok = no_scheme(c);
        break;
      case State::kSpecialRelativeOrAuthority:
        // Two slashes mean an authority follows: the second is skipped and any further slashes are
        // ignored. Anything else is re-read as a reference relative to the base.
        if (c == '/' && remaining().starts_with('/')) {
          state_ = State::kSpecialAuthorityIgnoreSlashes;
          ++pointer_;
        } else {
          state_ = State::kRelative;
          --pointer_;
        }
        break;
      case State::kPathOrAuthority:
        if (c == '/') {
          state_ = State::kAuthority;
        } else {
          state_ = State::kPath;
          --pointer_;
        }
        break;
      case State::kRelative:
        // Reached only with a base: no_scheme fails without one, and scheme() enters
        // kSpecialRelativeOrAuthority only when a base is present.
        set_scheme(base_->scheme_);
        if (c == '/' || (url_is_special() && c == '\\')) {
          state_ = State::kRelativeSlash;
        } else {
          take_authority_from_base();
          url_.path_ = base_->path_;
          url_.query_ = base_->query_;
          if (c == '?') {
            url_.query_ = "";
            state_ = State::kQuery;
          } else if (c == '#') {
            url_.fragment_ = "";
            state_ = State::kFragment;
          } else if (c != kEof) {
            url_.query_.reset();
            shorten_path();
            state_ = State::kPath;
            --pointer_;
          }
        }
        break;
      case State::kRelativeSlash:
        // A special URL treats a backslash as a slash, so "\\h" against an http base starts an
        // authority.
        if (url_is_special() && (c == '/' || c == '\\')) {
          state_ = State::kSpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state_ = State::kAuthority;
        } else {
          // A single slash keeps the base's authority but starts a new path from the root.
          take_authority_from_base();
          state_ = State::kPath;
          --pointer_;
        }
        break;
      case State::kSpecialAuthoritySlashes:
        if (c == '/' && remaining().starts_with('/')) {
          state_ = State::kSpecialAuthorityIgnoreSlashes;
          ++pointer_;
        } else {
          // A special scheme without "//" still gets an authority: "http:h" gives host "h".
          state_ = State::kSpecialAuthorityIgnoreSlashes;
          --pointer_;
        }
        break;
      case State::kSpecialAuthorityIgnoreSlashes:
        // Any run of slashes and backslashes before the authority is skipped.
        if (c != '/' && c != '\\') {
          state_ = State::kAuthority;
          --pointer_;
        }
        break;
      case State::kAuthority:
        ok = authority(c);
        break;
      case State::kHost:
      case State::kHostname:
        ok = host(c);
        break;
      case State::kPort:
        ok = port(c);
        break;
      case State::kFile:
        ok = file(c);
        break;
      case State::kFileSlash:
        ok = file_slash(c);
        break;
      case State::kFileHost:
        ok = file_host(c);
        break;
      case State::kPathStart:
        path_start(c);
        break;
      case State::kPath:
        path(c);
        break;
      case State::kOpaquePath:
        opaque_path(c);
        break;
      case State::kQuery:
        query(c);
        break;
      case State::kFragment:
        if (c != kEof) {
          // The rest of the input goes into the fragment in one step, so a later '#' stays part of
          // it.
          percent_encode_append(*url_.fragment_, take_run([](char) { return false; }),
                                EncodeSet::kFragment);
        }
        break;
    }
    if (!ok) return false;
    if (done_) return true;
    // While the pointer is at -1 or still inside the input, the loop goes on. A state that steps
    // back at end of input therefore gets the kEof turn again under its new state.
    if (pointer_ >= 0 && static_cast<std::size_t>(pointer_) >= input_.size()) return true;
  }
}

bool UrlParser::scheme_start(int c) {
  if (is_ascii_alpha(c)) {
    // Lower-cased while collecting, so "HTTP:" gives the scheme "http".
    buffer_ += ascii_lower(c);
    state_ = State::kScheme;
  } else if (!has_override_) {
    state_ = State::kNoScheme;
    --pointer_;
  } else {
    // With an override the value must start with a letter; nothing has been written to the Url at
    // this point.
    return false;
  }
  return true;
}

bool UrlParser::scheme(int c) {
  if (is_ascii_alphanumeric(c) || c == '+' || c == '-' || c == '.') {
    buffer_ += ascii_lower(c);
    return true;
  }
  if (c == ':') {
    if (has_override_) {
      // A protocol change may not move a URL between special and non-special, nor give a
      // file URL credentials, a port or an empty host.
      const bool buffer_special = is_special_scheme(buffer_);
      // On these mismatches the parse reports success without changing the scheme, so the setter
      // keeps the old one.
      if (url_is_special() != buffer_special ||
          ((url_includes_credentials() || url_.port_) && buffer_ == "file") ||
          (url_.scheme_ == "file" && url_.host_ && url_.host_->empty())) {
        done_ = true;
        return true;
      }
    }
    set_scheme(buffer_);
    if (has_override_) {
      // Switching from http with port 443 to https drops the port, since it is now the default.
      if (url_.port_ && url_.port_ == default_port(url_.scheme_)) url_.port_.reset();
      done_ = true;
      return true;
    }
    buffer_.clear();
    if (url_.scheme_ == "file") {
      state_ = State::kFile;
    } else if (url_is_special() && base_ && base_->scheme_ == url_.scheme_) {
      state_ = State::kSpecialRelativeOrAuthority;
    } else if (url_is_special()) {
      state_ = State::kSpecialAuthoritySlashes;
    } else if (remaining().starts_with('/')) {
      state_ = State::kPathOrAuthority;
      ++pointer_;
    } else {
      url_.opaque_path_ = true;
      // The opaque path is kept as one segment that opaque_path() appends to.
      url_.path_.assign(1, std::string());
      state_ = State::kOpaquePath;
    }
    return true;
  }
  if (!has_override_) {
    buffer_.clear();
    state_ = State::kNoScheme;
    // Not a scheme after all, so parsing restarts from the first byte in the no-scheme state;
    // run() increments -1 to 0.
    pointer_ = -1;
    return true;
  }
  return false;
}

bool UrlParser::no_scheme(int c) {
  // Without a base, or with an opaque-path base and anything other than a fragment, there is
  // nothing to resolve against.
  if (base_ == nullptr || (base_->opaque_path_ && c != '#')) return false;
  if (base_->opaque_path_ && c == '#') {
    set_scheme(base_->scheme_);
    url_.path_ = base_->path_;
    url_.opaque_path_ = true;
    url_.query_ = base_->query_;
    url_.fragment_ = "";
    state_ = State::kFragment;
  } else if (base_->scheme_ != "file") {
    state_ = State::kRelative;
    --pointer_;
  } else {
    state_ = State::kFile;
    --pointer_;
  }
  return true;
}

bool UrlParser::authority(int c) {
  if (c == '@') {
    if (at_sign_seen_) buffer_.insert(0, "%40");
    at_sign_seen_ = true;
    std::size_t start = 0;
    if (!password_token_seen_) {
      // Only the first ':' splits user from password; any later colon is encoded into the
      // password.
      const std::size_t colon = buffer_.find(':');
      const std::size_t user_end = colon == std::string::npos ? buffer_.size() : colon;
      percent_encode_append(url_.username_, std::string_view(buffer_).substr(0, user_end),
                            EncodeSet::kUserinfo);
      if (colon == std::string::npos) {
        buffer_.clear();
        return true;
      }
      password_token_seen_ = true;
      start = colon + 1;
    }
    percent_encode_append(url_.password_, std::string_view(buffer_).substr(start),
                          EncodeSet::kUserinfo);
    buffer_.clear();
    return true;
  }
  if (c == kEof || c == '/' || c == '?' || c == '#' || (url_is_special() && c == '\\')) {
    if (at_sign_seen_ && buffer_.empty()) return false;
    // Rewinds to the first byte after the last '@', or to the authority start, so the host state
    // re-reads the collected text; the extra 1 makes up for run()'s increment.
    pointer_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
    buffer_.clear();
    state_ = State::kHost;
    return true;
  }
  buffer_ += static_cast<char>(c);
  return true;
}

bool UrlParser::host(int c) {
  // Setters on a file URL use the file-host rules, which turn "localhost" into an empty host.
  if (has_override_ && url_.scheme_ == "file") {
    --pointer_;
    state_ = State::kFileHost;
    return true;
  }
  // A ':' outside brackets ends the host and starts the port; inside "[::1]" it stays part of the
  // IPv6 literal.
  if (c == ':' && !inside_brackets_) {
    if (buffer_.empty()) return false;
    // The hostname setter takes no port, so "h:80" fails before the host is written.
    if (has_override_ && override_state_ == State::kHostname) return false;
    auto parsed = parse_host(buffer_, !url_is_special());
    if (!parsed) return false;
    url_.host_ = std::move(*parsed);
    buffer_.clear();
    state_ = State::kPort;
    return true;
  }
  if (c == kEof || c == '/' || c == '?' || c == '#' || (url_is_special() && c == '\\')) {
    // Stepping back lets path start see the delimiter.
    --pointer_;
    // Only special URLs require a non-empty host here.
    if (url_is_special() && buffer_.empty()) return false;
    // A setter may not empty the host while credentials or a port remain.
    if (has_override_ && buffer_.empty() && (url_includes_credentials() || url_.port_)) {
      return false;
    }
    auto parsed = parse_host(buffer_, !url_is_special());
    if (!parsed) return false;
    url_.host_ = std::move(*parsed);
    buffer_.clear();
    state_ = State::kPathStart;
    if (has_override_) done_ = true;
    return true;
  }
  if (c == '[') inside_brackets_ = true;
  if (c == ']') inside_brackets_ = false;
  buffer_ += static_cast<char>(c);
  return true;
}

bool UrlParser::port(int c) {
  if (is_ascii_digit(c)) {
    // Leading zeros are dropped as they come, and six significant digits are already out of
    // range, so a long run of digits stays cheap.
    if (buffer_ == "0") buffer_.clear();
    buffer_ += static_cast<char>(c);
    return buffer_.size() <= 5;
  }
  // With an override, any other byte also ends the port, so "8080abc" sets 8080 and ignores the
  // rest.
  if (c == kEof || c == '/' || c == '?' || c == '#' || (url_is_special() && c == '\\') ||
      has_override_) {
    if (!buffer_.empty()) {
      // The buffer holds one to five digits here, so stoul always finds a number.
      const unsigned long value = std::stoul(buffer_);
      if (value > 65535) return false;
      const auto number = static_cast<std::uint16_t>(value);
      if (default_port(url_.scheme_) == number) {
        url_.port_.reset();
      } else {
        url_.port_ = number;
      }
      buffer_.clear();
      if (has_override_) {
        done_ = true;
        return true;
      }
    }
    // A port setter value that does not start with a digit fails.
    if (has_override_) return false;
    state_ = State::kPathStart;
    --pointer_;
    return true;
  }
  return false;
}

bool UrlParser::file(int c) {
  set_scheme("file");
  // Starts with an empty host, which the base may replace below.
  url_.host_ = "";
  if (c == '/' || c == '\\') {
    state_ = State::kFileSlash;
  } else if (base_ && base_->scheme_ == "file") {
    url_.host_ = base_->host_;
    url_.path_ = base_->path_;
    url_.query_ = base_->query_;
    if (c == '?') {
      url_.query_ = "";
      state_ = State::kQuery;
    } else if (c == '#') {
      url_.fragment_ = "";
      state_ = State::kFragment;
    } else if (c != kEof) {
      url_.query_.reset();
      // A reference that begins with a drive letter replaces the base path instead of resolving
      // under it.
      if (!starts_with_windows_drive_letter(from_pointer())) {
        shorten_path();
      } else {
        url_.path_.clear();
      }
      state_ = State::kPath;
      --pointer_;
    }
  } else {
    state_ = State::kPath;
    --pointer_;
  }
  return true;
}

bool UrlParser::file_slash(int c) {
  if (c == '/' || c == '\\') {
    state_ = State::kFileHost;
    return true;
  }
  if (base_ && base_->scheme_ == "file") {
    url_.host_ = base_->host_;
    if (!starts_with_windows_drive_letter(from_pointer()) && !base_->path_.empty() &&
        is_normalized_windows_drive_letter(base_->path_[0])) {
      url_.path_.push_back(base_->path_[0]);
    }
  }
  state_ = State::kPath;
  --pointer_;
  return true;
}

bool UrlParser::file_host(int c) {
  if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
    --pointer_;
    if (!has_override_ && is_windows_drive_letter(buffer_)) {
      // The buffer stays: it becomes the first path segment.
      state_ = State::kPath;
    } else if (buffer_.empty()) {
      url_.host_ = "";
      if (has_override_) {
        done_ = true;
        return true;
      }
      state_ = State::kPathStart;
    } else {
      auto parsed = parse_host(buffer_, !url_is_special());
      if (!parsed) return false;
      if (*parsed == "localhost") parsed->clear();
      url_.host_ = std::move(*parsed);
      if (has_override_) {
        done_ = true;
        return true;
      }
      buffer_.clear();
      state_ = State::kPathStart;
    }
    return true;
  }
  buffer_ += static_cast<char>(c);
  return true;
}

void UrlParser::path_start(int c) {
  // Special URLs always get a path: a leading slash or backslash is consumed, and any other byte
  // is re-read as the start of the first segment.
  if (url_is_special()) {
    state_ = State::kPath;
    if (c != '/' && c != '\\') --pointer_;
  } else if (!has_override_ && c == '?') {
    url_.query_ = "";
    state_ = State::kQuery;
  } else if (!has_override_ && c == '#') {
    url_.fragment_ = "";
    state_ = State::kFragment;
  } else if (c != kEof) {
    state_ = State::kPath;
    if (c != '/') --pointer_;
  } else if (has_override_ && !url_.host_) {
    url_.path_.emplace_back();
  }
}

void UrlParser::path(int c) {
  const bool slash = c == '/' || (url_is_special() && c == '\\');
  if (c == kEof || slash || (!has_override_ && (c == '?' || c == '#'))) {
    // Dot segments are resolved as each segment ends. "/a/b/../c" gives "/a/c", and a trailing
    // ".." or "." leaves an empty last segment, so "/a/.." gives "/".
    if (is_double_dot_segment(buffer_)) {
      shorten_path();
      if (!slash) url_.path_.emplace_back();
    } else if (is_single_dot_segment(buffer_) && !slash) {
      url_.path_.emplace_back();
    } else if (!is_single_dot_segment(buffer_)) {
      if (url_.scheme_ == "file" && url_.path_.empty() && is_windows_drive_letter(buffer_)) {
        buffer_[1] = ':';
      }
      url_.path_.push_back(std::move(buffer_));
    }
    buffer_.clear();
    if (c == '?') {
      url_.query_ = "";
      state_ = State::kQuery;
    } else if (c == '#') {
      url_.fragment_ = "";
      state_ = State::kFragment;
    }
    return;
  }
  const bool special = url_is_special();
  const bool override_given = has_override_;
  // Takes a run up to the next delimiter in one step. '?' and '#' delimit only without an
  // override, so the pathname setter encodes them into the segment.
  percent_encode_append(buffer_, take_run([special, override_given](char b) {
                          return b == '/' || (special && b == '\\') ||
                                 (!override_given && (b == '?' || b == '#'));
                        }),
                        EncodeSet::kPath);
}

void UrlParser::opaque_path(int c) {
  if (c == '?') {
    url_.query_ = "";
    state_ = State::kQuery;
  } else if (c == '#') {
    url_.fragment_ = "";
    state_ = State::kFragment;
  } else if (c == ' ') {
    // Spaces that end an opaque path right before its query or fragment are dropped, so the
    // path never ends in a space that would vanish once those are removed. The whole run is
    // taken at once to keep long runs of spaces linear.
    const std::string_view spaces = take_run([](char b) { return b != ' '; });
    const std::string_view rest = remaining();
    if (!rest.starts_with('?') && !rest.starts_with('#')) url_.path_[0] += spaces;
  } else if (c != kEof) {
    // Only C0 controls and bytes above 0x7E are encoded in an opaque path; spaces are left to the
    // branch above.
    percent_encode_append(url_.path_[0],
                          take_run([](char b) { return b == '?' || b == '#' || b == ' '; }),
                          EncodeSet::kC0Control);
  }
}

void UrlParser::query(int c) {
  // Output is always UTF-8, so the query is encoded as it comes rather than buffered first.
  if (c == kEof) return;
  if (!has_override_ && c == '#') {
    url_.fragment_ = "";
    state_ = State::kFragment;
    return;
  }
  const bool override_given = has_override_;
  // The query was set to an empty string before this state was entered, either at the '?' or by
  // parse_with_override, so the dereference has a value. Special URLs also encode the apostrophe.
  percent_encode_append(*url_.query_,
                        take_run([override_given](char b) { return !override_given && b == '#'; }),
                        url_is_special() ? EncodeSet::kSpecialQuery : EncodeSet::kQuery);
}

std::optional<Url> Url::parse(std::string_view input, const Url* base) {
  // Trimming applies only to whole URLs; setter input gets only tab and newline removal.
  const std::string prepared = prepare_input(input, true);
  Url url;
  if (!UrlParser(prepared, base, url, std::nullopt).run()) return std::nullopt;
  return url;
}

std::optional<Url> Url::parse(std::string_view input, std::string_view base) {
  // A base that fails to parse makes the whole parse fail.
  const auto base_url = parse(base);
  if (!base_url) return std::nullopt;
  return parse(input, &*base_url);
}

bool Url::parse_with_override(std::string_view input, StateOverride state) {
  // The guards of the URL API's setters: without them the parser would build what no string
  // parses to (a host in front of an opaque path, a port on a file URL).
  switch (state) {
    case StateOverride::kHost:
    case StateOverride::kHostname:
    case StateOverride::kPathStart:
      if (opaque_path_) return false;
      break;
    case StateOverride::kPort:
      if (!host_ || host_->empty() || scheme_ == "file") return false;
      break;
    case StateOverride::kOpaquePath:
      if (!opaque_path_) {
        // Only a URL with neither a host nor a path can be switched to an opaque path.
        if (host_ || !path_.empty()) return false;
        opaque_path_ = true;
        path_.assign(1, std::string());
      }
      break;
    case StateOverride::kQuery:
      if (!query_) query_ = "";
      break;
    case StateOverride::kFragment:
      if (!fragment_) fragment_ = "";
      break;
    case StateOverride::kSchemeStart:
      break;
  }
  const std::string prepared = prepare_input(input, false);
  // Runs with no base and writes straight into this Url's fields.
  return UrlParser(prepared, nullptr, *this, state).run();
}

bool Url::is_special() const { return is_special_scheme(scheme_); }

std::string Url::href() const {
  std::string out = scheme_;
  out += ':';
  if (host_) {
    out += "//";
    if (!username_.empty() || !password_.empty()) {
      out += username_;
      if (!password_.empty()) {
        out += ':';
        out += password_;
      }
      out += '@';
    }
    out += host();
  } else if (!opaque_path_ && path_.size() > 1 && path_[0].empty()) {
    out += "/.";
  }
  out += pathname();
  if (query_) {
    out += '?';
    out += *query_;
  }
  if (fragment_) {
    out += '#';
    out += *fragment_;
  }
  return out;
}

std::string Url::origin() const {
  if (scheme_ == "blob") {
    // The blob's path is parsed as a URL of its own, and only an http or https one lends its
    // origin.
    const auto inner = parse(pathname());
    if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https")) return inner->origin();
    return "null";
  }
  if (scheme_ == "ftp" || scheme_ == "http" || scheme_ == "https" || scheme_ == "ws" ||
      scheme_ == "wss") {
    return scheme_ + "://" + host();
  }
  // file and all non-special schemes get the opaque origin, serialised as "null".
  return "null";
}

std::string Url::protocol() const { return scheme_ + ":"; }

std::string Url::host() const {
  if (!host_) return "";
  if (!port_) return *host_;
  return *host_ + ":" + std::to_string(*port_);
}

std::string Url::hostname() const { return host_.value_or(""); }

std::string Url::port() const { return port_ ? std::to_string(*port_) : ""; }

std::string Url::pathname() const {
  // An opaque path is held whole in the first segment.
  if (opaque_path_) return path_.empty() ? std::string() : path_[0];
  std::string out;
  for (const auto& segment : path_) {
    out += '/';
    out += segment;
  }
  return out;
}

std::string Url::search() const {
  // An empty query returns the same as no query, though href still writes the '?'.
  return query_ && !query_->empty() ? "?" + *query_ : std::string();
}

std::string Url::hash() const {
  return fragment_ && !fragment_->empty() ? "#" + *fragment_ : std::string();
}

bool Url::set_href(std::string_view value) {
  auto parsed = parse(value);
  if (!parsed) return false;
  *this = std::move(*parsed);
  return true;
}

void Url::set_protocol(std::string_view value) {
  std::string input(value);
  // The ':' lets scheme() finish the override, since end of input there fails it; text after the
  // first ':' is never applied.
  input += ':';
  parse_with_override(input, StateOverride::kSchemeStart);
}

namespace {
bool cannot_have_credentials_or_port(const std::optional<std::string>& host,
                                     std::string_view scheme) {
  return !host || host->empty() || scheme == "file";
}
}  // namespace

void Url::set_username(std::string_view value) {
  // Credentials need a non-empty host and a scheme other than file.
  if (cannot_have_credentials_or_port(host_, scheme_)) return;
  // The value is scrubbed to valid UTF-8 and encoded whole, replacing the old username.
  username_ = percent_encode(text::scrub_utf8(value), EncodeSet::kUserinfo);
}

void Url::set_password(std::string_view value) {
  if (cannot_have_credentials_or_port(host_, scheme_)) return;
  password_ = percent_encode(text::scrub_utf8(value), EncodeSet::kUserinfo);
}

void Url::set_host(std::string_view value) {
  if (opaque_path_) return;
  parse_with_override(value, StateOverride::kHost);
}

void Url::set_hostname(std::string_view value) {
  if (opaque_path_) return;
  parse_with_override(value, StateOverride::kHostname);
}

void Url::set_port(std::string_view value) {
  if (cannot_have_credentials_or_port(host_, scheme_)) return;
  if (value.empty()) {
    // An empty value removes the port instead of failing the parse.
    port_.reset();
    return;
  }
  parse_with_override(value, StateOverride::kPort);
}

void Url::set_pathname(std::string_view value) {
  if (opaque_path_) return;
  // Cleared first because the path states only append segments.
  path_.clear();
  parse_with_override(value, StateOverride::kPathStart);
}

void Url::set_search(std::string_view value) {
  if (value.empty()) {
    query_.reset();
    return;
  }
  // One leading '?' is dropped, so "?a" and "a" set the same query.
  if (value.front() == '?') value.remove_prefix(1);
  // Emptied first because the query state appends to it.
  query_ = "";
  parse_with_override(value, StateOverride::kQuery);
}

void Url::set_hash(std::string_view value) {
  if (value.empty()) {
    fragment_.reset();
    return;
  }
  // One leading '#' is dropped, and the fragment is emptied because the fragment state appends to
  // it.
  if (value.front() == '#') value.remove_prefix(1);
  fragment_ = "";
  parse_with_override(value, StateOverride::kFragment);
}

}  // namespace tamsel::url
