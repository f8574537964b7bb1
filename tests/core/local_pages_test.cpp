/*
 * Tests the built-in local pages, two entries each stored smaller than the page they serve, and
 * serve_local_page, which fills in the server address. Lookup takes an exact path first, otherwise
 * the path with .html or as a directory's index.html, and otherwise falls back to /index.html. The
 * mime type follows the matched path's extension. Stored bytes that are altered, cut short or
 * foreign, a declared size off by one or over kMaxServedPageBytes, and an empty entry each give an
 * error naming the entry's path.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "core/config/local_pages.hpp"
#include "tamsel/build_config.hpp"

namespace tamsel::config {
namespace {

std::string read_file(const char* path) {
  // Reads the whole file in binary, so the comparison with the served body is byte for byte.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The connecting page and the recovery page; every other path falls back to the connecting page.
TEST(LocalPages, EveryOtherPathYieldsTheConnectingPage) {
  const LocalPages pages = built_in_local_pages();
  ASSERT_EQ(pages.entries.size(), 2U);
  EXPECT_EQ(pages.entries[0].path, "/index.html");
  EXPECT_EQ(pages.entries[1].path, "/recovery.html");
  // Each stored form is smaller than the page it serves.
  for (const auto& entry : pages.entries) EXPECT_LT(entry.stored.size(), entry.served_size);
  EXPECT_TRUE(pages.global_csp_hashes.empty());
  EXPECT_TRUE(pages.page_csp_hashes.empty());

  // The build supplies this path to the expected served connecting page, with the address already
  // filled in.
  const std::string expected = read_file(TAMSEL_SERVED_INDEX_PAGE);
  ASSERT_FALSE(expected.empty());
  // Any path without its own entry, with or without a leading slash or a query, gets the
  // connecting page.
  for (const auto* path : {"/", "", "/index.html", "index.html", "/index", "/anything",
                           "/deep/path/", "/login?next=x"}) {
    const auto served = serve_local_page(pages, path);
    ASSERT_TRUE(served.has_value()) << path << ": " << served.error();
    EXPECT_EQ(served->body, expected) << path;
    EXPECT_EQ(served->mime_type, "text/html");
    EXPECT_EQ(served->path, "/index.html");
  }
  for (const auto* path : {"/recovery", "/recovery.html", "recovery.html"}) {
    const auto served = serve_local_page(pages, path);
    ASSERT_TRUE(served.has_value()) << path << ": " << served.error();
    EXPECT_EQ(served->path, "/recovery.html") << path;
    EXPECT_EQ(served->mime_type, "text/html");
  }
}

TEST(LocalPages, TheServerAddressIsFilledIn) {
  const auto served = serve_local_page(built_in_local_pages(), "/").value();
  EXPECT_EQ(served.body.find("@TAMSEL_SERVER_URL@"), std::string::npos);
  EXPECT_NE(served.body.find(build::kServerBaseUrl), std::string::npos);
}

TEST(LocalPages, LookupOrder) {
  const LocalPages real = built_in_local_pages();
  const auto& page = real.entries.front();
  LocalPages pages;
  for (const auto* path : {"/a", "/a.html", "/b/index.html", "/index.html"}) {
    // All four entries share one real page's bytes, so only their paths differ.
    pages.entries.push_back({path, page.stored, page.served_size});
  }
  EXPECT_EQ(serve_local_page(pages, "/a").value().path, "/a");
  // A path with no extension is served as application/octet-stream rather than text/html.
  EXPECT_EQ(serve_local_page(pages, "/a").value().mime_type, "application/octet-stream");
  EXPECT_EQ(serve_local_page(pages, "/b").value().path, "/b/index.html");
  EXPECT_EQ(serve_local_page(pages, "/b/").value().path, "/b/index.html");
  EXPECT_EQ(serve_local_page(pages, "/c").value().path, "/index.html");
  // With no entries there is not even a fallback, so serving fails.
  EXPECT_FALSE(serve_local_page(LocalPages{}, "/").has_value());
}

TEST(LocalPages, DamagedEntriesGiveAnError) {
  const LocalPages real = built_in_local_pages();
  const auto& page = real.entries.front();
  std::vector<std::uint8_t> flipped(page.stored.begin(), page.stored.end());
  // Changes every seventh byte.
  for (std::size_t i = 0; i < flipped.size(); i += 7) flipped[i] ^= 0x5a;
  const std::vector<std::uint8_t> truncated(page.stored.begin(),
                                            page.stored.begin() + page.stored.size() / 2);
  const std::vector<std::uint8_t> garbage(4096, 0xff);

  struct Case {
    std::span<const std::uint8_t> stored;
    std::size_t served_size;
  };
  // The untouched stored bytes still fail when served_size is one too small or one too large, so
  // the declared size is checked against the unpacked result.
  for (const Case& c : {Case{flipped, page.served_size}, Case{truncated, page.served_size},
                        Case{garbage, page.served_size}, Case{page.stored, page.served_size - 1},
                        Case{page.stored, page.served_size + 1},
                        Case{page.stored, kMaxServedPageBytes + 1}, Case{{}, 0}}) {
    LocalPages pages;
    pages.entries.push_back({"/index.html", c.stored, c.served_size});
    const auto served = serve_local_page(pages, "/");
    ASSERT_FALSE(served.has_value());
    EXPECT_NE(served.error().find("/index.html"), std::string::npos) << served.error();
  }
}

}  // namespace
}  // namespace tamsel::config
