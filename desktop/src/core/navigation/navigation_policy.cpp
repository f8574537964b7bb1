/*
 * Sorts a target address into allow, hand off or refuse. The local-asset host over http, the
 * server host over https, document schemes and the local-asset scheme load in the window. Other
 * http(s), mailto and tel addresses go to the default handler; anything else, or an address that
 * fails to parse, is refused. Top-level navigations also refuse document schemes, frames get a
 * scheme-only check, and a referrer test compares origins.
 */
#include "core/navigation/navigation_policy.hpp"

namespace tamsel::nav {

namespace {

bool is_document_scheme(std::string_view scheme) {
  return scheme == "data" || scheme == "blob" || scheme == "about";
}

}  // namespace

NavigationVerdict decide_navigation(const url::Url& target, const NavigationConstants& constants) {
  // Byte comparisons on the parsed scheme and serialised host: the parser has already lowered
  // the scheme, and the host of http(s) addresses, so "HTTPS://SERVER" arrives as "https"/"server".
  const std::string& scheme = target.scheme();
  const bool has_host = target.has_host();
  // Only plain http matches the local-asset host; https to that host, unless it is also the server
  // host, falls through to a hand-off.
  if (scheme == "http" && has_host && target.hostname() == constants.local_asset_host) {
    return NavigationVerdict::kAllow;
  }
  if (scheme == "https" && has_host && target.hostname() == constants.server_host) {
    return NavigationVerdict::kAllow;
  }
  // The emptiness check keeps a backend with no local-asset scheme from allowing anything through
  // this comparison.
  if (is_document_scheme(scheme) ||
      (!constants.local_asset_scheme.empty() && scheme == constants.local_asset_scheme)) {
    return NavigationVerdict::kAllow;
  }
  // http or https to any other host leaves the window for the system's handler rather than loading
  // in it.
  if (scheme == "tel" || scheme == "http" || scheme == "https" || scheme == "mailto") {
    return NavigationVerdict::kHandOff;
  }
  return NavigationVerdict::kRefuse;
}

NavigationVerdict decide_navigation(std::string_view target, const NavigationConstants& constants) {
  const auto url = url::Url::parse(target);
  if (!url) return NavigationVerdict::kRefuse;
  return decide_navigation(*url, constants);
}

NavigationVerdict decide_top_navigation(const url::Url& target,
                                        const NavigationConstants& constants) {
  // A top-level page may not become a data, blob or about document, though decide_navigation alone
  // allows these.
  if (is_document_scheme(target.scheme())) return NavigationVerdict::kRefuse;
  return decide_navigation(target, constants);
}

NavigationVerdict decide_top_navigation(std::string_view target,
                                        const NavigationConstants& constants) {
  const auto url = url::Url::parse(target);
  if (!url) return NavigationVerdict::kRefuse;
  return decide_top_navigation(*url, constants);
}

// Only the scheme is checked, never the host: a frame may load any http(s) address or a document
// scheme.
bool frame_may_navigate(const url::Url& target) {
  const std::string& scheme = target.scheme();
  return scheme == "http" || scheme == "https" || is_document_scheme(scheme);
}

bool frame_may_navigate(std::string_view target) {
  const auto url = url::Url::parse(target);
  return url && frame_may_navigate(*url);
}

bool asked_by_another_origin(std::string_view referrer, std::string_view shown) {
  // With no referrer there is no asker to compare, so the navigation is not counted as asked by
  // another origin.
  if (referrer.empty()) return false;
  const auto asker = url::Url::parse(referrer);
  const auto page = url::Url::parse(shown);
  // If either address fails to parse, the result is false.
  return asker && page && asker->origin() != page->origin();
}

}  // namespace tamsel::nav
