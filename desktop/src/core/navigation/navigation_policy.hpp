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

// The table as it reads for any navigation: the server over https, the local pages, and
// "data", "blob" and "about" addresses are allowed; other web, mail and telephone addresses are
// handed off; the rest is refused.
NavigationVerdict decide_navigation(const url::Url& target, const NavigationConstants& constants);

// Parses `target` first; an address that does not parse is refused.
NavigationVerdict decide_navigation(std::string_view target, const NavigationConstants& constants);

// The window's own page (its top frame): only the local pages and the server's https pages.
// "about", "blob" and "data" documents are refused there like any other address that is not
// handed off: a blank page leads nowhere, and a blob or data document made by a page (or a
// frame of another host) would show that page's text under the program's title.
NavigationVerdict decide_top_navigation(const url::Url& target,
                                        const NavigationConstants& constants);
NavigationVerdict decide_top_navigation(std::string_view target,
                                        const NavigationConstants& constants);

// A frame inside the window's page: it loads web content in its own frame ("http", "https",
// "about", "data", "blob") and nothing else; it never hands anything off, since it is not the
// window's page that navigates.
bool frame_may_navigate(const url::Url& target);
bool frame_may_navigate(std::string_view target);

// Whether a top-level navigation was asked for by a document of another origin than the page the
// window shows: `referrer` is the Referer the engine set on it (the document that asked), `shown`
// the address of the page at the top. Nothing to go by (an empty or unparsable Referer) is false:
// the caller decides what silence means.
bool asked_by_another_origin(std::string_view referrer, std::string_view shown);

}  // namespace tamsel::nav
