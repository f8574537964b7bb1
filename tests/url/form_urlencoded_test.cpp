#include <gtest/gtest.h>

#include "core/url/percent_encoding.hpp"

namespace tamsel::url {
namespace {

TEST(FormUrlencoded, ParsesAndSerialisesLikeUrlSearchParams) {
  const struct {
    const char* input;
    const char* serialised;
  } cases[] = {
      {"", ""},
      {"a=1&&b", "a=1&b="},
      {"a+b=c%20d", "a+b=c+d"},
      {"%zz=%41", "%25zz=A"},
      {"=x&y=", "=x&y="},
      {"k=%E2%82%AC~!*'()", "k=%E2%82%AC%7E%21*%27%28%29"},
      {"bad=%FF", "bad=%EF%BF%BD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(serialize_form_urlencoded(parse_form_urlencoded(c.input)), c.serialised) << c.input;
  }
}

TEST(PercentEncoding, SetsNestAsTheStandardDefinesThem) {
  EXPECT_EQ(percent_encode("a b\"#<>`{}^?'", EncodeSet::kPath),
            "a%20b%22%23%3C%3E%60%7B%7D%5E%3F'");
  EXPECT_EQ(percent_encode("a b'#", EncodeSet::kSpecialQuery), "a%20b%27%23");
  EXPECT_EQ(percent_encode("a b'#`", EncodeSet::kQuery), "a%20b'%23`");
  EXPECT_EQ(percent_encode("u:@/;=[]|", EncodeSet::kUserinfo), "u%3A%40%2F%3B%3D%5B%5D%7C");
  EXPECT_EQ(percent_encode("\x01\x7F\xC3\xA9 ", EncodeSet::kC0Control), "%01%7F%C3%A9 ");
  EXPECT_EQ(percent_decode("%41%4a%zz%4"), "AJ%zz%4");
}

}  // namespace
}  // namespace tamsel::url
