/*
 * Fills the span in chunks of at most 2^30 bytes, because BCryptGenRandom takes a ULONG length,
 * and stops at the first failing call.
 */
#include "core/config/system_random.hpp"
#include "core/text/concat.hpp"

#include <windows.h>
// after windows.h, which defines the types it uses
#include <bcrypt.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string_view>

namespace tamsel::config {

Result<void> fill_with_system_random(std::span<std::byte> out) {
  while (!out.empty()) {
    const auto chunk = static_cast<ULONG>(std::min<std::size_t>(out.size(), ULONG{1} << 30));
    const NTSTATUS status = BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out.data()), chunk,
                                            BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    // Negative NTSTATUS values are failures; the value is read as unsigned and printed as up to
    // eight hex digits, which fit the buffer exactly.
    if (status < 0) {
      char hex[8];
      const auto end =
          std::to_chars(hex, hex + sizeof hex, static_cast<std::uint32_t>(status), 16).ptr;
      return fail(text::concat("the system's random source failed: NTSTATUS 0x",
                               std::string_view(hex, static_cast<std::size_t>(end - hex))));
    }
    out = out.subspan(chunk);
  }
  return {};
}

}  // namespace tamsel::config
