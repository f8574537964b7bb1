#include "core/main/runnable_names.hpp"

#include <algorithm>

namespace tamsel::app {

namespace {

// Freedesktop launchers, shell scripts, interpreters' scripts, installers and packages, and
// what Windows runs (for a folder shared with it, and on Windows itself).
constexpr std::string_view kRunnableExtensions[] = {
    "desktop", "sh",          "bash",     "zsh",        "csh",
    "ksh",     "run",         "appimage", "flatpakref", "deb",
    "rpm",     "py",          "pyw",      "pl",         "rb",
    "jar",     "jnlp",        "exe",      "msi",        "msp",
    "bat",     "cmd",         "com",      "scr",        "lnk",
    "pif",     "hta",         "cpl",      "msc",        "js",
    "jse",     "vbs",         "vbe",      "wsf",        "wsh",
    "ps1",     "psm1",        "reg",      "inf",        "scf",
    "url",     "application", "gadget",   "library-ms", "settingcontent-ms"};

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool runs_when_opened(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view extension = name.substr(dot + 1);
  return std::ranges::any_of(kRunnableExtensions, [extension](std::string_view runnable) {
    return std::ranges::equal(extension, runnable,
                              [](char a, char b) { return lower(a) == lower(b); });
  });
}

}  // namespace tamsel::app
