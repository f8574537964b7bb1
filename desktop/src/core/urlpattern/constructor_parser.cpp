/*
 * Splits a URL pattern constructor string into the protocol, username, password, hostname, port,
 * pathname, search and hash strings of a UrlPatternInit. The input is tokenized leniently, then a
 * state machine walks the tokens. Each state ends at a delimiter token, and change_state cuts the
 * text between component_start_ and the current token into the field of the state being left.
 * Delimiters count only as plain, escaped or invalid character tokens outside "{...}" groups, so
 * pattern syntax such as ":id" or "(...)" never ends a component. When no protocol ":" is found,
 * the string is read again from its start as a relative pattern.
 */
#include "core/urlpattern/constructor_parser.hpp"

#include <algorithm>
#include <vector>

#include "core/urlpattern/canonicalize.hpp"
#include "core/urlpattern/component.hpp"
#include "core/urlpattern/pattern_parser.hpp"

namespace tamsel::url::detail {

namespace {

// One state per component, plus kInit before a protocol is found and kDone once the end token is
// reached.
enum class State {
  kInit,
  kProtocol,
  kAuthority,
  kUsername,
  kPassword,
  kHostname,
  kPort,
  kPathname,
  kSearch,
  kHash,
  kDone,
};

// The cursor advances by token_increment_ after each step; change_state and rewind set it to 0 so
// the token they land on is examined again in the new state.
class ConstructorStringParser {
 public:
  ConstructorStringParser(std::string_view input, std::vector<Token> tokens)
      : input_(input), tokens_(std::move(tokens)) {}

  Result<UrlPatternInit> run() {
    while (token_index_ < tokens_.size()) {
      token_increment_ = 1;
      if (tokens_[token_index_].type == TokenType::kEnd) {
        if (state_ == State::kInit) {
          // No protocol terminator: a relative pattern, starting at the path, search or hash.
          rewind();
          // A pattern starting with "#" or "?" is a hash or search pattern; e.g. "?q=1" skips the
          // "?" token and ends with search "q=1". Leaving kInit stores nothing, since
          // member(kInit) is null.
          if (is_hash_prefix()) {
            change_state(State::kHash, 1);
          } else if (is_search_prefix()) {
            change_state(State::kSearch, 1);
          } else {
            change_state(State::kPathname, 0);
          }
          token_index_ += token_increment_;
          continue;
        }
        if (state_ == State::kAuthority) {
          // No "@": there is no username or password.
          rewind_and_set_state(State::kHostname);
          token_index_ += token_increment_;
          continue;
        }
        // In any other state the end token closes the current component, which change_state
        // stores.
        change_state(State::kDone, 0);
        break;
      }
      // Component boundaries inside "{ ... }" groups are ignored.
      if (tokens_[token_index_].type == TokenType::kOpen) {
        // Depth is tracked before step runs, so a ":" or "/" inside "{...}" cannot end a
        // component.
        ++group_depth_;
        token_index_ += token_increment_;
        continue;
      }
      if (group_depth_ > 0) {
        // A closing "}" lowers the depth and still reaches step, which never treats it as a
        // delimiter because it is not a character token.
        if (tokens_[token_index_].type == TokenType::kClose) {
          --group_depth_;
        } else {
          token_index_ += token_increment_;
          continue;
        }
      }
      if (auto status = step(); !status) return fail(status.error());
      token_index_ += token_increment_;
    }
    // A hostname without ":port" still gets an empty port string instead of leaving the port
    // unset.
    if (result_.hostname && !result_.port) result_.port = "";
    return result_;
  }

 private:
  Result<void> step() {
    switch (state_) {
      case State::kInit:
        // Once the ":" is found, rewinding to component_start_ lets kProtocol re-read the scheme
        // from its first token.
        if (is_protocol_suffix()) rewind_and_set_state(State::kProtocol);
        break;
      case State::kProtocol:
        if (is_protocol_suffix()) {
          // Compiling the protocol text as a pattern decides whether it can match only special
          // schemes, which picks the next state here and the default pathname in change_state.
          if (auto status = compute_protocol_matches_special_scheme(); !status) return status;
          State next = State::kPathname;
          std::size_t skip = 1;
          if (next_is_authority_slashes()) {
            next = State::kAuthority;
            skip = 3;
          } else if (protocol_matches_special_scheme_) {
            next = State::kAuthority;
          }
          change_state(next, skip);
        }
        break;
      case State::kAuthority:
        // The authority is first scanned only to learn whether an "@" exists; either way it
        // rewinds and re-reads the authority in the chosen state.
        if (is_identity_terminator()) {
          rewind_and_set_state(State::kUsername);
        } else if (is_pathname_start() || is_search_prefix() || is_hash_prefix()) {
          rewind_and_set_state(State::kHostname);
        }
        break;
      case State::kUsername:
        // An unescaped ":" in the username starts the password; an "@" starts the hostname.
        if (is_non_special_char(token_index_, ":")) {
          change_state(State::kPassword, 1);
        } else if (is_identity_terminator()) {
          change_state(State::kHostname, 1);
        }
        break;
      case State::kPassword:
        if (is_identity_terminator()) change_state(State::kHostname, 1);
        break;
      case State::kHostname:
        // Brackets are counted so that the colons in "[::1]:8080" do not start the port; only the
        // ":" after "]" does.
        if (is_non_special_char(token_index_, "[")) {
          ++ipv6_bracket_depth_;
        } else if (is_non_special_char(token_index_, "]")) {
          --ipv6_bracket_depth_;
        } else if (is_non_special_char(token_index_, ":") && ipv6_bracket_depth_ == 0) {
          change_state(State::kPort, 1);
        } else if (is_pathname_start()) {
          change_state(State::kPathname, 0);
        } else if (is_search_prefix()) {
          change_state(State::kSearch, 1);
        } else if (is_hash_prefix()) {
          change_state(State::kHash, 1);
        }
        break;
      case State::kPort:
        if (is_pathname_start()) {
          change_state(State::kPathname, 0);
        } else if (is_search_prefix()) {
          change_state(State::kSearch, 1);
        } else if (is_hash_prefix()) {
          change_state(State::kHash, 1);
        }
        break;
      case State::kPathname:
        if (is_search_prefix()) {
          change_state(State::kSearch, 1);
        } else if (is_hash_prefix()) {
          change_state(State::kHash, 1);
        }
        break;
      case State::kSearch:
        if (is_hash_prefix()) change_state(State::kHash, 1);
        break;
      case State::kHash:
      case State::kDone:
        break;
    }
    return {};
  }

  // Maps a state to the result field that receives its text; kInit, kAuthority and kDone have
  // none.
  std::optional<std::string>* member(State state) {
    switch (state) {
      case State::kProtocol:
        return &result_.protocol;
      case State::kUsername:
        return &result_.username;
      case State::kPassword:
        return &result_.password;
      case State::kHostname:
        return &result_.hostname;
      case State::kPort:
        return &result_.port;
      case State::kPathname:
        return &result_.pathname;
      case State::kSearch:
        return &result_.search;
      case State::kHash:
        return &result_.hash;
      default:
        return nullptr;
    }
  }

  void change_state(State new_state, std::size_t skip) {
    if (auto* target = member(state_)) *target = make_component_string();
    const auto in = [](std::initializer_list<State> states, State s) {
      return std::ranges::find(states, s) != states.end();
    };
    if (state_ != State::kInit && new_state != State::kDone) {
      if (in({State::kProtocol, State::kAuthority, State::kUsername, State::kPassword}, state_) &&
          in({State::kPort, State::kPathname, State::kSearch, State::kHash}, new_state) &&
          !result_.hostname) {
        result_.hostname = "";
      }
      if (in({State::kProtocol, State::kAuthority, State::kUsername, State::kPassword,
              State::kHostname, State::kPort},
             state_) &&
          in({State::kSearch, State::kHash}, new_state) && !result_.pathname) {
        result_.pathname = protocol_matches_special_scheme_ ? "/" : "";
      }
      if (in({State::kProtocol, State::kAuthority, State::kUsername, State::kPassword,
              State::kHostname, State::kPort, State::kPathname},
             state_) &&
          new_state == State::kHash && !result_.search) {
        result_.search = "";
      }
    }
    // component_start_ lands after the skipped delimiter tokens, and a zero increment makes run
    // examine that token in the new state.
    state_ = new_state;
    token_index_ += skip;
    component_start_ = token_index_;
    token_increment_ = 0;
  }

  // Returns to the start of the current component for a second scan in another state.
  void rewind() {
    token_index_ = component_start_;
    token_increment_ = 0;
  }
  void rewind_and_set_state(State state) {
    rewind();
    state_ = state;
  }

  // Lookahead past the end reads the last token, so next_is_authority_slashes and is_search_prefix
  // need no bounds checks.
  const Token& safe_token(std::size_t index) const {
    if (index < tokens_.size()) return tokens_[index];
    return tokens_.back();  // the "end" token
  }

  // Only literal character tokens count; a name, regexp or other pattern token never acts as a
  // delimiter, whatever its value.
  bool is_non_special_char(std::size_t index, std::string_view value) const {
    const Token& token = safe_token(index);
    if (token.value != value) return false;
    return token.type == TokenType::kChar || token.type == TokenType::kEscapedChar ||
           token.type == TokenType::kInvalidChar;
  }
  bool is_protocol_suffix() const { return is_non_special_char(token_index_, ":"); }
  bool next_is_authority_slashes() const {
    return is_non_special_char(token_index_ + 1, "/") && is_non_special_char(token_index_ + 2, "/");
  }
  bool is_identity_terminator() const { return is_non_special_char(token_index_, "@"); }
  bool is_pathname_start() const { return is_non_special_char(token_index_, "/"); }
  bool is_hash_prefix() const { return is_non_special_char(token_index_, "#"); }
  // A "?" token of another type also counts when it has nothing to modify: at the start, or after
  // a token other than a name, regexp, close or asterisk. E.g. "/a?b" starts a search at "?", but
  // in "/:id?" the "?" modifies ":id".
  bool is_search_prefix() const {
    if (is_non_special_char(token_index_, "?")) return true;
    if (tokens_[token_index_].value != "?") return false;
    if (token_index_ == 0) return true;
    const TokenType previous = safe_token(token_index_ - 1).type;
    return previous != TokenType::kName && previous != TokenType::kRegexp &&
           previous != TokenType::kClose && previous != TokenType::kAsterisk;
  }

  std::string make_component_string() const {
    const std::size_t start = safe_token(component_start_).index;
    const std::size_t end = tokens_[token_index_].index;
    return std::string(input_.substr(start, end - start));
  }

  Result<void> compute_protocol_matches_special_scheme() {
    auto component = compile_component(make_component_string(), canonicalize_protocol, {});
    if (!component) return fail(component.error());
    protocol_matches_special_scheme_ = protocol_component_matches_special_scheme(*component);
    return {};
  }

  // A view of the string passed to parse_constructor_string, used only while that call runs.
  std::string_view input_;
  std::vector<Token> tokens_;
  UrlPatternInit result_;
  std::size_t component_start_ = 0;
  std::size_t token_index_ = 0;
  std::size_t token_increment_ = 1;
  std::size_t group_depth_ = 0;
  // Signed: a "]" without "[" makes it negative, and only zero lets ":" start the port.
  int ipv6_bracket_depth_ = 0;
  bool protocol_matches_special_scheme_ = false;
  State state_ = State::kInit;
};

}  // namespace

Result<UrlPatternInit> parse_constructor_string(std::string_view input) {
  // Under the lenient policy, text that is not valid pattern syntax can come through as
  // invalid-char tokens, which is_non_special_char accepts like plain characters.
  auto tokens = tokenize(input, TokenizePolicy::kLenient);
  if (!tokens) return fail(tokens.error());
  return ConstructorStringParser(input, std::move(*tokens)).run();
}

}  // namespace tamsel::url::detail
