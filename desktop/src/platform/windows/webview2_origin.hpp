// Names under which the WebView2 host serves its local pages and carries page calls. WebView2
// has no scheme of its own for an application's pages: they live on a plain http host that the
// host answers itself, and that never reaches the network.
#pragma once

#include <string>
#include <string_view>

#include "core/navigation/local_page_url.hpp"
#include "core/navigation/navigation_policy.hpp"
#include "tamsel/build_config.hpp"

namespace tamsel::windows {

// "http://tamsel.localhost/<path>": a ".localhost" name counts as a secure context in the
// engine, so the server's https pages may send calls to it.
inline constexpr std::string_view kLocalHost = "tamsel.localhost";
inline constexpr std::string_view kLocalOrigin = "http://tamsel.localhost";
// What the host intercepts: every request to the local host.
inline constexpr std::wstring_view kLocalRequestFilter = L"http://tamsel.localhost/*";

// Page calls are POSTed by the page bridge to "http://tamsel.localhost/tamsel-ipc/<command>".
inline constexpr std::string_view kCallPathPrefix = "/tamsel-ipc/";
inline constexpr std::string_view kCallEndpoint = "http://tamsel.localhost/tamsel-ipc/";

// No scheme of its own: the policy allows the local pages through their http host.
inline constexpr nav::NavigationConstants kNavigationConstants{
    .local_asset_scheme = "",
    .local_asset_host = kLocalHost,
    .server_host = build::kServerHost,
};

inline std::string local_page_url(std::string_view page) {
  return nav::local_page_url(kLocalOrigin, page);
}

}  // namespace tamsel::windows
