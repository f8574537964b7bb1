#include <gtest/gtest.h>

#include "core/json/json_writer.hpp"

namespace tamsel::json {
namespace {

TEST(JsonWriter, EscapesOnlyQuoteReverseSolidusAndControlCharacters) {
  struct Case {
    std::string text;
    std::string literal;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"", R"("")"},
           {"Receipt \"A\"", R"("Receipt \"A\"")"},
           {"C:\\Printers", R"("C:\\Printers")"},
           {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
           {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
           {"/ \x7f", "\"/ \x7f\""},
           {"Kassendrucker \xc3\xa4 \xe2\x82\xac \xf0\x9f\xa7\xbe",
            "\"Kassendrucker \xc3\xa4 \xe2\x82\xac \xf0\x9f\xa7\xbe\""},
       }) {
    EXPECT_EQ(string_literal(c.text), c.literal);
  }
}

}  // namespace
}  // namespace tamsel::json
