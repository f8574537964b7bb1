#include "platform/linux/download_names.hpp"

#include <glib.h>

#include <string>

namespace tamsel::linux_shell {

namespace {

constexpr std::size_t kMaxNameBytes = 255;  // NAME_MAX on Linux file systems
constexpr std::size_t kMaxExtensionBytes = 16;

// Where the extension starts ("." included), or npos; a leading dot is not one.
std::size_t extension_start(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || name.size() - dot > kMaxExtensionBytes) {
    return std::string_view::npos;
  }
  return dot;
}

// The longest prefix of `text` of at most `bytes` bytes that ends on a character boundary.
std::string_view utf8_prefix(std::string_view text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  std::size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0U) == 0x80U) --end;
  return text.substr(0, end);
}

}  // namespace

std::string download_file_name(std::string_view suggested) {
  const auto slash = suggested.find_last_of("/\\");
  if (slash != std::string_view::npos) suggested.remove_prefix(slash + 1);

  gchar* valid = g_utf8_make_valid(suggested.data(), static_cast<gssize>(suggested.size()));
  std::string name;
  for (const char* at = valid; *at != '\0'; at = g_utf8_next_char(at)) {
    const gunichar c = g_utf8_get_char(at);
    if (g_unichar_iscntrl(c)) continue;
    name.append(at, g_utf8_next_char(at) - at);
  }
  g_free(valid);

  const auto first = name.find_first_not_of(". ");
  name.erase(0, first == std::string::npos ? name.size() : first);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  if (name.empty()) return "download";

  if (name.size() > kMaxNameBytes) {
    const auto dot = extension_start(name);
    const std::string extension = dot == std::string::npos ? "" : name.substr(dot);
    const std::string_view stem = std::string_view(name).substr(0, name.size() - extension.size());
    name = std::string(utf8_prefix(stem, kMaxNameBytes - extension.size())) + extension;
  }
  return name;
}

std::string numbered_file_name(std::string_view name, int n) {
  if (n == 0) return std::string(name);
  const auto dot = extension_start(name);
  const std::string_view extension =
      dot == std::string_view::npos ? std::string_view{} : name.substr(dot);
  const std::string suffix = " (" + std::to_string(n) + ")";
  // Room for the number within the length limit.
  const std::string_view stem = utf8_prefix(name.substr(0, name.size() - extension.size()),
                                            kMaxNameBytes - extension.size() - suffix.size());
  std::string numbered(stem);
  numbered += suffix;
  numbered += extension;
  return numbered;
}

}  // namespace tamsel::linux_shell
