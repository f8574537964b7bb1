// Which addresses the main window may show. A pure decision; the platform carries it out.
#pragma once

#include <string_view>

#include "core/url/url.hpp"

namespace tamsel::nav {

enum class NavigationVerdict {
  kAllow,    // the window may navigate there
  kHandOff,  // give the whole address to the default handler, then refuse
  kRefuse,   // refuse silently
};

struct NavigationConstants {
  std::string_view local_asset_scheme;  // the platform's own scheme for local pages
  std::string_view local_asset_host;    // host under which local pages are served over http
  std::string_view server_host;         // host of the server base URL (parsed form)
};

NavigationVerdict decide_navigation(const url::Url& target, const NavigationConstants& constants);

// Parses `target` first; an address that does not parse is refused.
NavigationVerdict decide_navigation(std::string_view target, const NavigationConstants& constants);

}  // namespace tamsel::nav
