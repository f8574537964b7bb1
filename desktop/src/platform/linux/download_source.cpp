/*
 * Decides which downloads are taken, by parsing addresses and requiring the top document to count
 * as a server address under nav::is_server_address.
 */
#include "platform/linux/download_source.hpp"

#include <optional>
#include <string>

#include "core/navigation/recovery_page.hpp"
#include "core/url/url.hpp"
#include "platform/linux/local_origin.hpp"

namespace tamsel::linux_shell {

namespace {

std::optional<url::Url> server_address(std::string_view text) {
  auto address = url::Url::parse(text);
  if (!address || !nav::is_server_address(*address, kNavigationConstants)) return std::nullopt;
  return address;
}

std::string without_fragment(const url::Url& address) {
  std::string href = address.href();
  return href.substr(0, href.size() - address.hash().size());
}

}  // namespace

bool takes_attachment(bool main_frame_main_resource, std::string_view address) {
  return main_frame_main_resource && server_address(address).has_value();
}

bool takes_link_download(std::string_view address, std::string_view referrer,
                         std::string_view top_document) {
  const auto top = server_address(top_document);
  const auto target = url::Url::parse(address);
  if (!top || !target) return false;
  // A blob: address is checked by origin, not by Referer, and must match the top document's
  // origin.
  if (target->scheme() == "blob") return target->origin() == top->origin();
  if (target->scheme() != "http" && target->scheme() != "https") return false;
  const auto asker = url::Url::parse(referrer);
  return asker && without_fragment(*asker) == without_fragment(*top);
}

}  // namespace tamsel::linux_shell
