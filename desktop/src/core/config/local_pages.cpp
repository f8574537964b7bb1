/*
 * Serves a page on the local-asset origin by turning the path into a few candidate keys, taking
 * the first one that matches a table entry, and Brotli-decompressing that entry in one call into a
 * buffer of its recorded size. The MIME type comes from the entry's path suffix. A matched entry
 * that is damaged fails the request rather than falling through to the next candidate.
 */
#include "core/config/local_pages.hpp"
#include "core/text/concat.hpp"

#include <brotli/decode.h>

#include <array>
#include <memory>
#include <optional>

namespace tamsel::config {
namespace {

const LocalPageEntry* find_entry(const LocalPages& pages, std::string_view key) {
  // The first match wins, and the cost grows with the number of entries.
  for (const auto& entry : pages.entries) {
    if (entry.path == key) return &entry;
  }
  return nullptr;
}

std::string mime_type_for(std::string_view path) {
  struct Mapping {
    std::string_view extension;
    std::string_view mime;
  };
  // Extensions are matched by suffix in table order and case-sensitively, so an unlisted or
  // upper-case extension such as ".PNG" gets application/octet-stream.
  static constexpr std::array<Mapping, 10> kMappings{{
      {".html", "text/html"},
      {".htm", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/vnd.microsoft.icon"},
      {".woff2", "font/woff2"},
  }};
  for (const auto& mapping : kMappings) {
    if (path.ends_with(mapping.extension)) return std::string(mapping.mime);
  }
  return "application/octet-stream";
}

struct DecoderDeleter {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

// Decompresses into exactly `expected_size` bytes; anything else is a corrupt entry.
Result<std::string> decompress(const LocalPageEntry& entry) {
  const auto corrupt = [&entry](std::string_view why) {
    return fail(text::concat("local page ", entry.path, " is damaged: ", why));
  };
  // The size cap is checked before allocating, so a bad recorded size cannot request a huge
  // buffer.
  if (entry.served_size > kMaxServedPageBytes) return corrupt("recorded size too large");
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) return fail("the page decoder could not be created");

  std::string out(entry.served_size, '\0');
  std::size_t available_in = entry.stored.size();
  const std::uint8_t* next_in = entry.stored.data();
  std::size_t available_out = out.size();
  auto* next_out = reinterpret_cast<std::uint8_t*>(out.data());
  // This is a single call with an output buffer of exactly the recorded size: a stream that needs
  // more output is too long, and one that ends with space left over is too short.
  const auto status = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in,
                                                    &available_out, &next_out, nullptr);
  switch (status) {
    case BROTLI_DECODER_RESULT_SUCCESS:
      if (available_out != 0) return corrupt("shorter than recorded");
      if (available_in != 0) return corrupt("trailing bytes");
      return out;
    case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
      return corrupt("longer than recorded");
    case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
      return corrupt("truncated");
    case BROTLI_DECODER_RESULT_ERROR:
    default:
      return corrupt(BrotliDecoderErrorString(BrotliDecoderGetErrorCode(decoder.get())));
  }
}

}  // namespace

Result<ServedPage> serve_local_page(const LocalPages& pages, std::string_view path) {
  // Table keys start with "/"; a trailing "/" names a folder.
  std::string key = path.starts_with('/') ? "" : "/";
  key += path;
  std::string folder = key;
  while (folder.ends_with('/')) folder.pop_back();

  const std::string candidates[] = {key, key + ".html", folder + "/index.html", "/index.html"};
  for (const auto& candidate : candidates) {
    const LocalPageEntry* entry = find_entry(pages, candidate);
    if (entry == nullptr) continue;
    auto body = decompress(*entry);
    if (!body) return std::unexpected(std::move(body.error()));
    return ServedPage{std::string(entry->path), mime_type_for(entry->path), std::move(*body)};
  }
  return fail(text::concat("no local page for ", path));
}

}  // namespace tamsel::config
