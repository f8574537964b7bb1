// Bytes from the operating system's cryptographic random source: getrandom on Linux
// (system_random_linux.cpp), BCryptGenRandom with the system's preferred generator on Windows
// (system_random_windows.cpp). std::random_device is not used: what it reads depends on the
// standard library's build and the processor, and it may fall back to a fixed-seed engine.
#pragma once

#include <cstddef>
#include <span>

#include "core/result.hpp"

namespace tamsel::config {

// Fills all of `out`, or fails with the system's reason.
Result<void> fill_with_system_random(std::span<std::byte> out);

}  // namespace tamsel::config
