#include <sys/utsname.h>

#include <cstdlib>

#include "core/log/support_log.hpp"
#include "core/text/concat.hpp"

namespace tamsel::log {

std::optional<std::filesystem::path> default_log_file(std::string_view identifier) {
  // The XDG base directory rules: a relative value is ignored.
  std::filesystem::path state;
  if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && xdg[0] == '/') {
    state = xdg;
  } else if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
    state = std::filesystem::path(home) / ".local" / "state";
  } else {
    return std::nullopt;
  }
  return state / std::string(identifier) / "tamsel.log";
}

std::string system_description() {
  utsname name{};
  if (uname(&name) != 0) return "Linux";
  return text::concat(name.sysname, " ", name.release, " ", name.machine);
}

}  // namespace tamsel::log
