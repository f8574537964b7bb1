/*
 * Builds the relative address of the local recovery page. The failed address goes into "from" only
 * when it is an https page on the server host, so the page's query never names another origin.
 */
#include "core/navigation/recovery_page.hpp"

#include "core/url/percent_encoding.hpp"

namespace tamsel::nav {

bool is_server_address(const url::Url& address, const NavigationConstants& constants) {
  return address.scheme() == "https" && address.has_host() &&
         address.hostname() == constants.server_host;
}

std::string recovery_page_path(const url::Url* failed, RecoveryReason reason,
                               const NavigationConstants& constants) {
  // Any reason other than kPageStopped, kServerUnreachable included, is written as "network".
  url::FormPairs query{{"reason", reason == RecoveryReason::kPageStopped ? "stopped" : "network"}};
  if (failed != nullptr && is_server_address(*failed, constants)) {
    query.emplace_back("from", failed->href());
  }
  std::string path(kRecoveryPage);
  path += '?';
  path += url::serialize_form_urlencoded(query);
  return path;
}

}  // namespace tamsel::nav
