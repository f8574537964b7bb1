// The user messages by which the program's web-process module tells the window about the top
// frame's navigations it stopped, and the narrow test it applies before a request leaves. Plain
// constants and string views: included by both sides, which cannot share WebKit headers.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tamsel::linux_shell {

// The top frame's request that the module stops is sent on to this scheme instead, which nothing
// serves: "tamsel-stopped:<reason>?<address, percent-encoded>". Its load fails at once, and the
// window reads from the failure's address what was stopped and why, then hands the address off
// or logs the refusal.
inline constexpr std::string_view kStoppedScheme = "tamsel-stopped";
// The address is not one the window shows (anything but the server's https pages and the local
// pages).
inline constexpr std::string_view kStoppedNotShown = "not-shown";
// A frame of another origin moved the top without the user's activation.
inline constexpr std::string_view kStoppedForeignFrame = "foreign-frame";

// Module -> window: the top document's own link to (address) was clicked; the navigation action
// for it follows on the same channel.
inline constexpr const char* kTopLinkMessage = "tamsel-top-link";
inline constexpr const char* kTopLinkSignature = "(s)";

// Window -> module: no frame asked for the navigation to (address): a user action started it, or
// it is a reload, back or forward (the engine's navigation action says so); sent before the
// window lets it go on, so it arrives before the request. The module lets the top frame's request
// for it pass the test of who asked.
inline constexpr const char* kUserStartedMessage = "tamsel-user-started";
inline constexpr const char* kUserStartedSignature = "(s)";

// Whether a request of the top frame for an address with this scheme and host may leave: the
// server over https (any port) and the program's own local scheme, nothing else. `host` as the
// engine writes it (lower case, IDNA applied); an IPv6 address in brackets.
inline bool top_request_may_leave(std::string_view scheme, std::string_view host,
                                  std::string_view server_host, std::string_view local_scheme) {
  if (scheme == local_scheme) return true;
  return scheme == "https" && !host.empty() && host == server_host;
}

// "tamsel-stopped:<reason>?<address>", the address percent-encoded but for unreserved characters.
inline std::string stopped_request_address(std::string_view address, std::string_view reason) {
  std::string written(kStoppedScheme);
  written.append(":").append(reason).append("?");
  constexpr char kHex[] = "0123456789ABCDEF";
  for (const char c : address) {
    const auto byte = static_cast<unsigned char>(c);
    const bool unreserved = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                            (byte >= '0' && byte <= '9') || c == '-' || c == '.' || c == '_' ||
                            c == '~';
    if (unreserved) {
      written.push_back(c);
    } else {
      written.push_back('%');
      written.push_back(kHex[byte >> 4]);
      written.push_back(kHex[byte & 15]);
    }
  }
  return written;
}

struct StoppedRequest {
  std::string reason;
  std::string address;
};

// Reads back what stopped_request_address wrote; nothing for any other address.
inline std::optional<StoppedRequest> read_stopped_request(std::string_view written) {
  const std::string prefix = std::string(kStoppedScheme) + ":";
  if (!written.starts_with(prefix)) return std::nullopt;
  written.remove_prefix(prefix.size());
  const auto query = written.find('?');
  if (query == std::string_view::npos) return std::nullopt;
  StoppedRequest stopped{std::string(written.substr(0, query)), {}};
  const auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  for (std::size_t i = query + 1; i < written.size(); ++i) {
    if (written[i] == '%' && i + 2 < written.size() && hex(written[i + 1]) >= 0 &&
        hex(written[i + 2]) >= 0) {
      stopped.address.push_back(static_cast<char>(hex(written[i + 1]) * 16 + hex(written[i + 2])));
      i += 2;
    } else {
      stopped.address.push_back(written[i]);
    }
  }
  return stopped;
}

}  // namespace tamsel::linux_shell
