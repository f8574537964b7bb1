// The address of a local page on a backend's local-asset origin.
#pragma once

#include <string>
#include <string_view>

namespace tamsel::nav {

// "<origin>/<page>", e.g. the first page "index.html" of a window.
inline std::string local_page_url(std::string_view local_origin, std::string_view page) {
  std::string url{local_origin};
  url += '/';
  url += page;
  return url;
}

}  // namespace tamsel::nav
