// Runs one piece of work on a thread with a stack of a chosen size and waits for it.
// std::thread cannot set a stack size, so each platform has its own file: POSIX thread attributes
// on Linux (stack_thread_linux.cpp), _beginthreadex on Windows (stack_thread_windows.cpp).
#pragma once

#include <cstddef>
#include <functional>

#include "core/result.hpp"

namespace tamsel::config {

// The stack of the thread that assembles the configuration context.
inline constexpr std::size_t kContextStackBytes = std::size_t{8} * 1024 * 1024;

// Fails, without running `work`, when the thread cannot be created with that stack size.
Result<void> run_on_thread_with_stack(std::size_t stack_bytes,
                                      std::move_only_function<void()> work);

}  // namespace tamsel::config
