// Win32 takes wchar_t strings (16-bit UTF-16 here); the core converts char16_t ones. These
// adapters copy between the two unit types so no pointer is reinterpreted across them.
#pragma once

#include <string>
#include <string_view>

#include "core/print/utf16.hpp"

namespace tamsel::windows {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Win32 wide strings are UTF-16");

// UTF-8 -> UTF-16; c_str() is the zero-terminated form Win32 takes.
inline std::wstring to_wide(std::string_view utf8) {
  const std::u16string units = print::utf8_to_utf16(utf8);
  return std::wstring(units.begin(), units.end());
}

// UTF-16 units up to the first zero -> UTF-8, unpaired surrogates as U+FFFD.
inline std::string from_wide(std::wstring_view wide) {
  return print::utf16_to_utf8(std::u16string(wide.begin(), wide.end()));
}

// A zero-terminated string from the system; null gives the empty text.
inline std::string from_wide(const wchar_t* wide) {
  return wide == nullptr ? std::string() : from_wide(std::wstring_view(wide));
}

}  // namespace tamsel::windows
