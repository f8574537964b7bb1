// Failures are values: a Result carries either the value or the message meant for the user.
#pragma once

#include <expected>
#include <string>

namespace tamsel {

template <class T>
using Result = std::expected<T, std::string>;

// Shorthand for the failing side: `return fail("No printer chosen.");`
inline std::unexpected<std::string> fail(std::string message) {
  return std::unexpected<std::string>(std::move(message));
}

}  // namespace tamsel
