// A tiny assertion harness for the Windows backends' test programs, which run-under-wine drives
// as scenarios of several processes. Failed checks are printed with their place; main returns
// the failure count.
#pragma once

#include <cstdio>
#include <source_location>
#include <sstream>
#include <string>
#include <string_view>

namespace tamsel::wintest {

class Checks {
 public:
  bool expect(bool condition, std::string_view what,
              std::source_location where = std::source_location::current()) {
    ++checked_;
    if (!condition) {
      ++failed_;
      std::printf("FAIL %s:%u: %.*s\n", where.file_name(), static_cast<unsigned>(where.line()),
                  static_cast<int>(what.size()), what.data());
    }
    return condition;
  }

  template <class A, class B>
  bool equal(const A& actual, const B& expected, std::string_view what,
             std::source_location where = std::source_location::current()) {
    if (actual == expected) return expect(true, what, where);
    std::ostringstream line;
    line << what << ": got " << actual << " want " << expected;
    return expect(false, line.str(), where);
  }

  int finish(std::string_view program) const {
    std::printf("%.*s: %d checks, %d failed\n", static_cast<int>(program.size()), program.data(),
                checked_, failed_);
    std::fflush(stdout);
    return failed_ == 0 ? 0 : 1;
  }

 private:
  int checked_ = 0;
  int failed_ = 0;
};

// Quotes a text with its non-ASCII bytes as \xNN, for readable failure lines.
inline std::string visible(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7f) {
      out.push_back(c);
    } else {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\x";
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0xf]);
    }
  }
  return out + "\"";
}

}  // namespace tamsel::wintest
