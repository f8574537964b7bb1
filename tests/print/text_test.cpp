// The blank test and the UTF-8 / UTF-16 conversions at the spooler boundary.
#include <gtest/gtest.h>

#include "core/print/printing.hpp"
#include "core/print/utf16.hpp"

namespace tamsel::print {
namespace {

// Each listed string must count as blank on its own. Their concatenation must count as blank too,
// and so must the empty string, so a string with no characters at all is blank.
TEST(IsBlank, EveryWhiteSpaceCharacterAloneAndTogetherIsBlank) {
  const std::vector<std::string> white = {
      "\t",     "\n",     "\v",     "\f",     "\r",     " ",      "\u0085", "\u00A0", "\u1680",
      "\u2000", "\u2005", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000"};
  std::string all;
  for (const std::string& text : white) {
    // Streaming the text into the failure message shows which entry failed.
    EXPECT_TRUE(is_blank(text)) << text;
    all += text;
  }
  EXPECT_TRUE(is_blank(all));
  EXPECT_TRUE(is_blank(""));
}

// Near-misses: control bytes either side of the tab-to-carriage-return range, format characters
// without the White_Space property, a lone zero byte, ill-formed UTF-8 whose bytes resemble a
// space, and real text with white space around it.
TEST(IsBlank, NeighboursOfWhiteSpaceAndInvalidBytesAreNotBlank) {
  for (const std::string& text :
       {std::string("\x08"), std::string("\x0E"), std::string("\x1F"),
        std::string("\u200B"),  // zero width space: not White_Space
        std::string("\u180E"),  // Mongolian vowel separator: no longer White_Space
        std::string("\u2060"), std::string("\uFEFF"), std::string(1, '\0'),
        std::string("\xA0"),      // a lone Latin-1 no-break space byte is invalid UTF-8
        std::string("\xC2\x20"),  // truncated sequence followed by a space
        std::string("\xC0\xA0"),  // overlong form of U+0020
        std::string("\xE0\x80\xA0"), std::string("\xC2"), std::string(" x "),
        std::string("\u3000Receipt\u3000")}) {
    // PrintToString is used because most of these inputs are control or invalid bytes that would
    // not show readably in the failure output.
    EXPECT_FALSE(is_blank(text)) << testing::PrintToString(text);
  }
}

TEST(Utf8ToUtf16, ConvertsAndReplacesEachIllFormedSequence) {
  struct Case {
    std::string utf8;
    std::u16string utf16;
  };
  // Ill-formed input gets one U+FFFD for each maximal subpart. In "\xF0\x9F\xA7x" the first three
  // bytes are one truncated prefix of a four-byte sequence, so they give a single U+FFFD before
  // 'x'. In "\xC0\xAF" the lead byte can never start a sequence, so each byte is replaced on its
  // own and gives two.
  for (const Case& c : std::initializer_list<Case>{
           {"", u""},
           {"Receipt 1", u"Receipt 1"},
           {"Größe", u"Größe"},
           {"收据打印机", u"收据打印机"},
           {"\U0001F9FE bill \U0010FFFF", u"\U0001F9FE bill \U0010FFFF"},
           {"a\xFF"
            "b",
            u"a\uFFFDb"},
           {"\xC0\xAF", u"\uFFFD\uFFFD"},                      // overlong: two ill-formed bytes
           {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},            // an encoded surrogate is not UTF-8
           {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
           {"\xE6\x94", u"\uFFFD"},  // truncated: its maximal subpart, once
           {"\xF0\x9F\xA7x", u"\uFFFDx"},
       }) {
    EXPECT_EQ(utf8_to_utf16(c.utf8), c.utf16) << testing::PrintToString(c.utf8);
  }
  const std::u16string converted = utf8_to_utf16("Receipt");
  // Reading the unit at index size() checks that the result ends in a zero unit, so its c_str()
  // can be handed to an API that expects a zero-terminated wide string.
  EXPECT_EQ(converted.c_str()[converted.size()], u'\0');
}

TEST(Utf8ToUtf16, KeepsAnInnerZeroSoCallersCanRefuseIt) {
  // The explicit length keeps the inner zero, which a constructor taking only the literal would
  // stop at.
  const std::u16string converted = utf8_to_utf16(std::string("ab\0c", 4));
  EXPECT_EQ(converted, std::u16string(u"ab\0c", 4));
  // contains_zero_unit is how a caller detects a text that a zero-terminated API would silently
  // cut short.
  EXPECT_TRUE(contains_zero_unit(converted));
  EXPECT_FALSE(contains_zero_unit(u"abc"));
}

TEST(Utf16ToUtf8, ConvertsUpToTheFirstZeroAndReplacesUnpairedSurrogates) {
  struct Case {
    std::u16string utf16;
    std::string utf8;
  };
  // In the last case the first 0xD800 is followed by another high surrogate, so it is unpaired and
  // becomes U+FFFD. The second 0xD800 pairs with 0xDC00 to form U+10000.
  for (const Case& c : std::initializer_list<Case>{
           {u"", ""},
           {u"Receipt", "Receipt"},
           {u"Größe 收据", "Größe 收据"},
           {u"\U0001F9FE\U00010000", "\U0001F9FE\U00010000"},
           {std::u16string(u"ab\0cd", 5), "ab"},
           {std::u16string{u'a', char16_t{0xD800}, u'b'}, "a\uFFFDb"},            // lone high
           {std::u16string{u'a', char16_t{0xDC00}}, "a\uFFFD"},                   // lone low
           {std::u16string{char16_t{0xD83E}}, "\uFFFD"},                          // high at the end
           {std::u16string{char16_t{0xDC00}, char16_t{0xD800}}, "\uFFFD\uFFFD"},  // reversed
           {std::u16string{char16_t{0xD800}, char16_t{0xD800}, char16_t{0xDC00}},
            "\uFFFD\U00010000"},
       }) {
    EXPECT_EQ(utf16_to_utf8(c.utf16), c.utf8) << testing::PrintToString(c.utf8);
  }
  // A null pointer gives an empty text. The z variant stops at the first zero, so "hidden" never
  // appears.
  EXPECT_EQ(utf16z_to_utf8(nullptr), "");
  EXPECT_EQ(utf16z_to_utf8(u"Kasse\0hidden"), "Kasse");
}

TEST(Utf16RoundTrip, EqualSpoolerNamesGiveEqualTexts) {
  const std::u16string with_lone = {u'K', char16_t{0xDBFF}, u'1'};
  // Converting the same lone-surrogate name twice gives the same text, so equal spooler names
  // still compare equal after replacement.
  EXPECT_EQ(utf16_to_utf8(with_lone), utf16_to_utf8(std::u16string(with_lone)));
  for (const std::string text : {"Receipt", "Größe 收据 \U0001F9FE"}) {
    // Well-formed text survives the trip through UTF-16 unchanged.
    EXPECT_EQ(utf16_to_utf8(utf8_to_utf16(text)), text);
  }
}

}  // namespace
}  // namespace tamsel::print
