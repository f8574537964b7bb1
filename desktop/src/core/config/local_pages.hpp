// The local pages compiled into the program, stored Brotli-compressed, and how a path on the
// local-asset origin is served from them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace tamsel::config {

struct LocalPageEntry {
  std::string_view path;                 // "/index.html"
  std::span<const std::uint8_t> stored;  // Brotli stream
  std::size_t served_size = 0;           // size once decompressed
};

struct LocalPages {
  std::vector<LocalPageEntry> entries;
  // Content-security-policy hashes, for all pages and per page. No policy is configured, so
  // both stay empty; they are kept so a platform can look.
  std::vector<std::string> global_csp_hashes;
  std::vector<std::pair<std::string, std::vector<std::string>>> page_csp_hashes;
};

struct ServedPage {
  std::string path;       // the table entry that answered
  std::string mime_type;  // "text/html" for the connecting page
  std::string body;       // decompressed bytes
  // No Content-Security-Policy or other security header goes with local pages.
};

// Largest page a table entry may decompress to; an entry claiming more is refused.
inline constexpr std::size_t kMaxServedPageBytes = std::size_t{16} * 1024 * 1024;

// Looks up `path` (a URL path on the local-asset origin, "/" or "" for the root), trying the path,
// then path + ".html", then path + "/index.html", then "index.html"; decompresses the entry.
// A stored entry that does not decompress to its recorded size gives an error.
Result<ServedPage> serve_local_page(const LocalPages& pages, std::string_view path);

// The pages compiled from the offline folder (generated at build time).
LocalPages built_in_local_pages();

}  // namespace tamsel::config
