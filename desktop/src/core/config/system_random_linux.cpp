/*
 * Loops because getrandom may return fewer bytes than asked or be interrupted by a signal; EINTR
 * retries, and any other error fails.
 */
#include "core/config/system_random.hpp"
#include "core/text/concat.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

namespace tamsel::config {

Result<void> fill_with_system_random(std::span<std::byte> out) {
  while (!out.empty()) {
    const ssize_t got = getrandom(out.data(), out.size(), 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(text::concat("the system's random source failed: ", std::strerror(errno)));
    }
    out = out.subspan(static_cast<std::size_t>(got));
  }
  return {};
}

}  // namespace tamsel::config
