#include "platform/linux/download_names.hpp"

#include <glib.h>

#include <charconv>
#include <string>

#include "core/main/runnable_names.hpp"

namespace tamsel::linux_shell {

namespace {

constexpr std::size_t kMaxNameBytes = 255;  // NAME_MAX on Linux file systems
constexpr std::size_t kMaxExtensionBytes = 16;
// Numbers past this are not ours: no folder holds a billion copies of one name.
constexpr int kMaxNumber = 999'999'999;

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
    const GUnicodeType type = g_unichar_type(c);
    if (type == G_UNICODE_CONTROL || type == G_UNICODE_FORMAT) continue;
    name.append(at, g_utf8_next_char(at) - at);
  }
  g_free(valid);

  const auto first = name.find_first_not_of(". ");
  name.erase(0, first == std::string::npos ? name.size() : first);
  // Windows drops trailing dots and spaces, so "run.exe. " would open as "run.exe".
  while (!name.empty() && (name.back() == ' ' || name.back() == '.')) name.pop_back();
  if (name.empty()) return "download";

  const std::size_t suffix = app::runs_when_opened(name) ? app::kHarmlessSuffix.size() : 0;
  if (name.size() + suffix > kMaxNameBytes) {
    const auto dot = extension_start(name);
    const std::string extension = dot == std::string::npos ? "" : name.substr(dot);
    const std::string_view stem = std::string_view(name).substr(0, name.size() - extension.size());
    name = std::string(utf8_prefix(stem, kMaxNameBytes - suffix - extension.size())) + extension;
  }
  if (suffix != 0) name += app::kHarmlessSuffix;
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

std::optional<int> file_name_number(std::string_view name, std::string_view entry) {
  // "<stem> (<n>)<extension>": read n, then check that it is exactly the name numbered n.
  const auto dot = extension_start(name);
  const std::string_view extension =
      dot == std::string_view::npos ? std::string_view{} : name.substr(dot);
  if (!entry.ends_with(extension)) return std::nullopt;
  entry.remove_suffix(extension.size());
  if (!entry.ends_with(')')) return std::nullopt;
  const auto open = entry.rfind(" (");
  if (open == std::string_view::npos) return std::nullopt;
  const std::string_view digits = entry.substr(open + 2, entry.size() - open - 3);
  if (digits.empty() || digits.size() > 9 || digits.front() == '0') return std::nullopt;
  int n = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (error != std::errc{} || end != digits.data() + digits.size() || n < 1 || n > kMaxNumber) {
    return std::nullopt;
  }
  std::string whole(entry);
  whole += extension;
  if (numbered_file_name(name, n) != whole) return std::nullopt;
  return n;
}

}  // namespace tamsel::linux_shell
