// Text conversions at the spooler boundary. The Windows spooler speaks zero-terminated UTF-16;
// the commands speak UTF-8. Both directions are total: they never fail.
#pragma once

#include <string>
#include <string_view>

namespace tamsel::print {

// UTF-8 -> UTF-16. Each ill-formed UTF-8 sequence becomes one U+FFFD (core/text/utf8.hpp). The
// result's c_str() is the zero-terminated form the spooler takes. A U+0000 inside `utf8` is kept as
// a zero unit, so a C API reading up to the first zero would see a shorter text: callers that must
// name something exactly check `contains_zero_unit` first.
std::u16string utf8_to_utf16(std::string_view utf8);

// UTF-16 units up to, not including, the first zero unit (or the whole view when it has none)
// -> UTF-8. Each unpaired surrogate becomes U+FFFD, so equal inputs give equal texts.
std::string utf16_to_utf8(std::u16string_view units);

// The same for a zero-terminated string straight from the spooler; null gives the empty text.
std::string utf16z_to_utf8(const char16_t* units);

bool contains_zero_unit(std::u16string_view units);

}  // namespace tamsel::print
