// The shared UTF-8 decoder and encoder: sequence boundaries, every kind of ill-formed input,
// and the clean-up built on them.
#include "core/text/utf8.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace tamsel::text {
namespace {

TEST(DecodeUtf8Step, AcceptsExactlyTheWellFormedSequences) {
  struct Case {
    std::string bytes;
    bool valid;
    char32_t code_point;  // when valid
    std::size_t length;
  };
  for (const Case& c : std::initializer_list<Case>{
           {std::string(1, '\0'), true, 0, 1},
           {"\x7F", true, 0x7F, 1},
           {"\xC2\x80", true, 0x80, 2},
           {"\xDF\xBF", true, 0x7FF, 2},
           {"\xE0\xA0\x80", true, 0x800, 3},
           {"\xED\x9F\xBF", true, 0xD7FF, 3},  // just below the surrogates
           {"\xEE\x80\x80", true, 0xE000, 3},  // just above them
           {"\xEF\xBF\xBF", true, 0xFFFF, 3},
           {"\xF0\x90\x80\x80", true, 0x10000, 4},
           {"\xF4\x8F\xBF\xBF", true, 0x10FFFF, 4},
           // Bytes that never start a sequence.
           {"\x80", false, 0, 1},
           {"\xBF", false, 0, 1},
           {"\xC0\x80", false, 0, 1},  // overlong lead bytes
           {"\xC1\xBF", false, 0, 1},
           {"\xF5\x80\x80\x80", false, 0, 1},  // would be above U+10FFFF
           {"\xFF", false, 0, 1},
           // A second byte outside the lead's range ends the subpart at the lead.
           {"\xE0\x9F\xBF", false, 0, 1},      // overlong three-byte form
           {"\xED\xA0\x80", false, 0, 1},      // a surrogate
           {"\xF0\x8F\xBF\xBF", false, 0, 1},  // overlong four-byte form
           {"\xF4\x90\x80\x80", false, 0, 1},  // above U+10FFFF
           {"\xC2\x20", false, 0, 1},
           // A truncated sequence is one subpart, up to the byte that breaks it or the end.
           {"\xE2\x82", false, 0, 2},
           {"\xF0\x9F\xA7", false, 0, 3},
           {"\xF0\x9F\xA7x", false, 0, 3},
           {"\xE2\x82\xC2\xA2", false, 0, 2},
       }) {
    const Utf8Step step = decode_utf8_step(c.bytes, 0);
    EXPECT_EQ(step.valid, c.valid) << testing::PrintToString(c.bytes);
    EXPECT_EQ(step.length, c.length) << testing::PrintToString(c.bytes);
    if (c.valid) {
      EXPECT_EQ(step.code_point, c.code_point) << testing::PrintToString(c.bytes);
    }
  }
}

TEST(DecodeUtf8Step, ReadsFromTheOffsetAndStopsAtTheEndOfTheText) {
  const std::string text = "a\xC3\xA9\xE2\x82";
  EXPECT_EQ(decode_utf8_step(text, 1).code_point, U'\u00E9');
  EXPECT_EQ(decode_utf8_step(text, 1).length, 2u);
  const Utf8Step truncated = decode_utf8_step(text, 3);
  EXPECT_FALSE(truncated.valid);
  EXPECT_EQ(truncated.length, 2u);
  // A view that ends inside a sequence must not be read past.
  EXPECT_FALSE(decode_utf8_step(std::string_view(text).substr(0, 2), 1).valid);
}

TEST(AppendUtf8, EveryScalarValueRoundTripsWithTheShortestForm) {
  for (char32_t code_point = 0; code_point <= 0x10FFFF; ++code_point) {
    if (code_point >= 0xD800 && code_point <= 0xDFFF) continue;
    std::string encoded;
    append_utf8(encoded, code_point);
    const std::size_t shortest = code_point < 0x80      ? 1
                                 : code_point < 0x800   ? 2
                                 : code_point < 0x10000 ? 3
                                                        : 4;
    ASSERT_EQ(encoded.size(), shortest) << std::hex << static_cast<std::uint32_t>(code_point);
    const Utf8Step step = decode_utf8_step(encoded, 0);
    ASSERT_TRUE(step.valid) << std::hex << static_cast<std::uint32_t>(code_point);
    ASSERT_EQ(step.code_point, code_point);
    ASSERT_EQ(step.length, shortest);
  }
}

TEST(ScrubUtf8, ReplacesEachMaximalSubpartOnceAndKeepsValidTextAsItIs) {
  struct Case {
    std::string input;
    std::string scrubbed;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"", ""},
           {"Receipt 1", "Receipt 1"},
           {"Gr\xC3\xB6\xC3\x9F"
            "e \xE6\x94\xB6 \xF0\x9F\xA7\xBE",
            "Gr\xC3\xB6\xC3\x9F"
            "e \xE6\x94\xB6 \xF0\x9F\xA7\xBE"},
           {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},  // a real U+FFFD stays
           {"a\xFF"
            "b",
            "a\uFFFDb"},
           {"\xC0\xAF", "\uFFFD\uFFFD"},
           {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},
           {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
           {"\xE6\x94", "\uFFFD"},
           {"?\xC3", "?\uFFFD"},
           // Unicode's worked example of maximal subparts.
           {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
            "a\uFFFD\uFFFD\uFFFDb\uFFFDc\uFFFD\uFFFDd"},
       }) {
    EXPECT_EQ(scrub_utf8(c.input), c.scrubbed) << testing::PrintToString(c.input);
    EXPECT_EQ(is_valid_utf8(c.input), c.input == c.scrubbed) << testing::PrintToString(c.input);
    EXPECT_TRUE(is_valid_utf8(scrub_utf8(c.input)));

    // Walking code point by code point gives the same text as scrubbing.
    std::string walked;
    for (std::size_t pos = 0; pos < c.input.size();)
      append_utf8(walked, next_code_point(c.input, pos));
    EXPECT_EQ(walked, c.scrubbed) << testing::PrintToString(c.input);
  }
}

// What the log and refusals show of a page's text: valid UTF-8 however the bound falls.
TEST(Utf8Head, CutsOnACharacterAfterMakingTheTextValid) {
  struct Case {
    std::string input;
    std::size_t max_bytes;
    std::string head;
    bool cut;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"", 0, "", false},
           {"abc", 3, "abc", false},
           {"abcd", 3, "abc", true},
           {"a\xE2\x82\xAC", 3, "a", true},  // not the euro sign's first two bytes
           {"a\xE2\x82\xAC", 4, "a\xE2\x82\xAC", false},
           {"\xF0\x9F\x92\x8A", 3, "", true},
           {"ab\xC3\xA9", 3, "ab", true},
           // A byte that starts no whole character is U+FFFD (three bytes) before the cut.
           {"a\xC3"
            "b",
            3, "a", true},
           {"a\xC3"
            "b",
            4, "a\uFFFD", true},
           {"a\xC3"
            "b",
            5, "a\uFFFDb", false},
           {"a\xE2\x82", 4, "a\uFFFD", false},  // one maximal subpart: one U+FFFD
           {"\xFF\xFE", 6, "\uFFFD\uFFFD", false},
           {std::string(62, 'n') + "\xE2\x82" + std::string(10, 'n'), 64, std::string(62, 'n'),
            true},
       }) {
    const Utf8Head head = utf8_head(c.input, c.max_bytes);
    EXPECT_EQ(head.text, c.head) << testing::PrintToString(c.input) << " in " << c.max_bytes;
    EXPECT_EQ(head.cut, c.cut) << testing::PrintToString(c.input) << " in " << c.max_bytes;
    EXPECT_TRUE(is_valid_utf8(head.text));
    EXPECT_LE(head.text.size(), c.max_bytes);
  }
}

}  // namespace
}  // namespace tamsel::text
