// The message text the bridge sends when its request fails, as both hosts read it, and the
// answer WebView2's channel carries back.
#include <gtest/gtest.h>

#include <string>

#include "core/ipc/arguments.hpp"
#include "core/ipc/message_call.hpp"

namespace tamsel::ipc {
namespace {

TEST(MessageCall, ReadsBothKindsAsTheBridgeWritesThem) {
  auto json = parse_message_call(
      R"({"tamsel_call":1,"id":7,"call":"0f1e2d3c4b5a6978","key":"k1","cmd":"print_raw","kind":"json","body":"{\"printer\":\"r\",\"data\":[1,2]}"})");
  ASSERT_TRUE(json) << json.error();
  EXPECT_EQ(json->id, 7);
  EXPECT_EQ(json->call_id, "0f1e2d3c4b5a6978");
  EXPECT_EQ(json->invoke_key, "k1");
  EXPECT_EQ(json->command, "print_raw");
  EXPECT_EQ(json->payload_kind, PayloadKind::kJson);
  EXPECT_EQ(json->body, R"({"printer":"r","data":[1,2]})");
  EXPECT_FALSE(json->body_too_large);

  auto bytes = parse_message_call(
      R"({"body":[27,64,0,255],"kind":"bytes","cmd":"plugin:opener|open_url","key":"k","id":9007199254740991,"tamsel_call":1})");
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ(bytes->payload_kind, PayloadKind::kRawBytes);
  EXPECT_EQ(bytes->body, std::string("\x1b\x40\x00\xff", 4));
  EXPECT_EQ(bytes->command, "plugin:opener|open_url");
  EXPECT_EQ(bytes->call_id, "");  // taken, and refused by the pipeline
}

TEST(MessageCall, AnythingElseIsNoCall) {
  for (
      const char* text : {
          "",
          "[]",
          "null",
          R"({"tamsel_call":1})",
          R"({"tamsel_call":2,"id":1,"key":"k","cmd":"c","kind":"json","body":"{}"})",
          R"({"tamsel_call":1,"id":"1","key":"k","cmd":"c","kind":"json","body":"{}"})",
          R"({"tamsel_call":1,"id":1.5,"key":"k","cmd":"c","kind":"json","body":"{}"})",
          R"({"tamsel_call":1,"id":1,"key":7,"cmd":"c","kind":"json","body":"{}"})",
          R"({"tamsel_call":1,"id":1,"key":"k","cmd":"c","kind":"text","body":"{}"})",
          R"({"tamsel_call":1,"id":1,"key":"k","cmd":"c","kind":"json","body":[1]})",
          R"({"tamsel_call":1,"id":1,"key":"k","cmd":"c","kind":"bytes","body":"{}"})",
          R"({"tamsel_call":1,"id":1,"key":"k","cmd":"c","kind":"bytes","body":[256]})",
          R"({"tamsel_call":1,"id":1,"key":"k","cmd":"c","kind":"bytes","body":[-1]})",
          R"({"tamsel_call":1,"id":1,"key":"k","cmd":"c","kind":"json","body":{}})",
          R"({"tamsel_call":1,"id":1,"key":"k","key":"k2","cmd":"c","kind":"json","body":"{}"})",
          R"({"tamsel_call":1,"id":1,"call":1,"key":"k","cmd":"c","kind":"json","body":"{}"})",
          R"({"tamsel_call":1,"id":1,"call":"a","call":"b","key":"k","cmd":"c","kind":"json","body":"{}"})",
          R"({"tamsel_call":1,"id":1,"key":"k","cmd":"c","kind":"json","body":"{}","x":0})",
          R"({"tamsel_call":1,"id":1,"key":"k","cmd":"c","kind":"json","body":"{}"} [])",
          R"({"tamsel_call":1,"id":1,"key":"k","cmd":"c","kind":"json","body":"{}")",
      }) {
    EXPECT_FALSE(parse_message_call(text)) << text;
  }
}

TEST(MessageCall, OverSizeBodiesAreMarkedNotKept) {
  const std::string big_json(kMaxArgumentBodyBytes + 1, 'a');
  auto json = parse_message_call(
      R"({"tamsel_call":1,"id":1,"key":"k","cmd":"c","kind":"json","body":")" + big_json + "\"}");
  ASSERT_TRUE(json);
  EXPECT_TRUE(json->body_too_large);
  EXPECT_TRUE(json->body.empty());

  std::string many = "[";
  for (std::size_t i = 0; i <= kMaxArgumentBodyBytes; ++i) many += i ? ",1" : "1";
  many += "]";
  auto bytes = parse_message_call(
      R"({"tamsel_call":1,"id":1,"key":"k","cmd":"c","kind":"bytes","body":)" + many + "}");
  ASSERT_TRUE(bytes);
  EXPECT_TRUE(bytes->body_too_large);
  EXPECT_TRUE(bytes->body.empty());
}

TEST(MessageAnswer, CarriesTheValueOrTheMessageAsJsonText) {
  EXPECT_EQ(
      message_answer_json(3, Answer(R"([{"name":"r","is_default":true}])")),
      R"({"tamsel_answer":1,"id":3,"status":200,"body":"[{\"name\":\"r\",\"is_default\":true}]"})");
  EXPECT_EQ(message_answer_json(4, fail("Command x not allowed by ACL")),
            R"({"tamsel_answer":1,"id":4,"status":400,"body":"\"Command x not allowed by ACL\""})");
}

}  // namespace
}  // namespace tamsel::ipc
