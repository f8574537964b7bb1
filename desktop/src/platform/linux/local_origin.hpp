// Names under which the Linux shell serves its local pages and carries page calls.
#pragma once

#include <string>
#include <string_view>

#include "core/navigation/local_page_url.hpp"
#include "core/navigation/navigation_policy.hpp"
#include "tamsel/build_config.hpp"

namespace tamsel::linux_shell {

// Local pages live on a scheme of their own, never on http: "tamsel://localhost/<path>".
inline constexpr std::string_view kLocalScheme = "tamsel";
inline constexpr std::string_view kLocalHost = "localhost";
// What the engine writes in the Origin header of a request from a local page.
inline constexpr std::string_view kLocalOrigin = "tamsel://localhost";

// Page calls are POSTed by the page bridge to "tamsel-ipc://localhost/<command>".
inline constexpr std::string_view kCallScheme = "tamsel-ipc";
inline constexpr std::string_view kCallEndpoint = "tamsel-ipc://localhost/";

// The navigation policy allows "http" with its local-asset host. Local pages are never served
// over http here, so that host is one that can never resolve (".invalid" is reserved for
// exactly that): no http page can be let into the window through it.
inline constexpr std::string_view kUnreachableHttpHost = "tamsel.invalid";

inline constexpr nav::NavigationConstants kNavigationConstants{
    .local_asset_scheme = kLocalScheme,
    .local_asset_host = kUnreachableHttpHost,
    .server_host = build::kServerHost,
};

inline std::string local_page_url(std::string_view page) {
  return nav::local_page_url(kLocalOrigin, page);
}

}  // namespace tamsel::linux_shell
