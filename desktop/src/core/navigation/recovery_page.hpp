// The local page that stands in for a server page the window could not show, and the address
// under which a host opens it. The same page and address serve every platform: a host puts its
// own local origin in front of `recovery_page_path`.
#pragma once

#include <string>
#include <string_view>

#include "core/navigation/navigation_policy.hpp"
#include "core/url/url.hpp"

namespace tamsel::nav {

inline constexpr std::string_view kRecoveryPage = "recovery.html";

enum class RecoveryReason {
  kServerUnreachable,  // a server page could not be loaded: the page keeps trying by itself
  kPageStopped,        // the page's engine process died twice in a row: the page waits for a click
};

// True for the addresses the window shows from the server: https on the server host.
bool is_server_address(const url::Url& address, const NavigationConstants& constants);

// "recovery.html?reason=<network|stopped>[&from=<address>]". `from` carries the address to
// return to, and only when it is a server address: the page is never handed anything the
// navigation policy would not show (the page checks again, since anyone may open it).
std::string recovery_page_path(const url::Url* failed, RecoveryReason reason,
                               const NavigationConstants& constants);

}  // namespace tamsel::nav
