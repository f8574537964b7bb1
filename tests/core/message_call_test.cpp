// The message text the bridge sends when its request fails, as both hosts read it, and the
// answer WebView2's channel carries back.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>

#include "core/ipc/arguments.hpp"
#include "core/ipc/message_call.hpp"

namespace tamsel::ipc {
namespace {

// Members may come in any order: the second message lists them reversed and still parses. Under
// kind "json" the body is the JSON string's value with its escapes undone, while under kind
// "bytes" an array of integers becomes raw bytes, one per element.
TEST(MessageCall, ReadsBothKindsAsTheBridgeWritesThem) {
  auto json = parse_message_call(
      R"({"tamsel_call":1,"id":7,"call":"0f1e2d3c4b5a6978","key":"k1","cmd":"print_raw","kind":"json","body":"{\"printer\":\"r\",\"data\":[1,2]}"})");
  ASSERT_TRUE(json) << json.error();
  EXPECT_EQ(json->id, 7);
  EXPECT_EQ(json->call_id, "0f1e2d3c4b5a6978");
  EXPECT_EQ(json->invoke_key, "k1");
  EXPECT_EQ(json->command, "print_raw");
  EXPECT_EQ(json->payload_kind, PayloadKind::kJson);
  // The escaped quotes inside the body string come back as plain quotes, so body holds the
  // arguments' JSON text ready to decode.
  EXPECT_EQ(json->body, R"({"printer":"r","data":[1,2]})");
  // A body within kMaxArgumentBodyBytes keeps body_too_large false and the text in body.
  EXPECT_FALSE(json->body_too_large);

  auto bytes = parse_message_call(
      R"({"body":[27,64,0,255],"kind":"bytes","cmd":"plugin:opener|open_url","key":"k","id":9007199254740991,"tamsel_call":1})");
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ(bytes->payload_kind, PayloadKind::kRawBytes);
  EXPECT_EQ(bytes->body, std::string("\x1b\x40\x00\xff", 4));
  // The command name is kept as written, colon and bar included; whether it may run is not decided
  // by the parser.
  EXPECT_EQ(bytes->command, "plugin:opener|open_url");
  EXPECT_EQ(bytes->call_id, "");  // taken, and refused by the pipeline
}

// A bill's bytes travel as base64, whole or beside the other arguments, and read as a request's.
TEST(MessageCall, ReadsBytesWrittenAsBase64) {
  // Under kind "bytes" a string body is read as base64 instead of as an array, and yields the same
  // four bytes as the array form above.
  auto raw = parse_message_call(
      R"({"tamsel_call":1,"call":"0f1e2d3c4b5a6978","key":"k","cmd":"print_raw","kind":"bytes","body":"G0AA/w=="})");
  ASSERT_TRUE(raw) << raw.error();
  EXPECT_EQ(raw->payload_kind, PayloadKind::kRawBytes);
  EXPECT_EQ(raw->body, std::string("\x1b\x40\x00\xff", 4));

  // With bytes_key and bytes present, the JSON body is kept unchanged and the decoded bytes go to
  // attached, under the name given by bytes_key.
  auto split = parse_message_call(
      R"({"tamsel_call":1,"call":"0f1e2d3c4b5a6978","key":"k","cmd":"print_raw","kind":"json","body":"{\"printer\":\"r\"}","bytes_key":"data","bytes":"AQID"})");
  ASSERT_TRUE(split) << split.error();
  EXPECT_EQ(split->payload_kind, PayloadKind::kJson);
  EXPECT_EQ(split->body, R"({"printer":"r"})");
  ASSERT_TRUE(split->attached);
  EXPECT_EQ(split->attached->key, "data");
  EXPECT_EQ(split->attached->bytes, std::string("\x01\x02\x03"));

  // Each is refused: a character outside the base64 alphabet, text after the padding, bytes_key
  // without bytes, bytes without bytes_key, attached bytes beside a bytes-kind body, and a bad
  // character in the attached base64.
  for (
      const char* text : {
          R"({"tamsel_call":1,"key":"k","cmd":"c","kind":"bytes","body":"G0A*"})",
          R"({"tamsel_call":1,"key":"k","cmd":"c","kind":"bytes","body":"G0A=x"})",
          R"({"tamsel_call":1,"key":"k","cmd":"c","kind":"json","body":"{}","bytes_key":"d"})",
          R"({"tamsel_call":1,"key":"k","cmd":"c","kind":"json","body":"{}","bytes":"AQID"})",
          R"({"tamsel_call":1,"key":"k","cmd":"c","kind":"bytes","body":"AQID","bytes_key":"d","bytes":"AQID"})",
          R"({"tamsel_call":1,"key":"k","cmd":"c","kind":"json","body":"{}","bytes_key":"d","bytes":"AQI$"})",
      }) {
    EXPECT_FALSE(parse_message_call(text)) << text;
  }
  // Padding is optional: two characters give one byte and three give two, while empty text gives
  // empty bytes.
  for (const auto& [text, bytes] :
       std::initializer_list<std::pair<const char*, std::string>>{{"", ""},
                                                                  {"AA", std::string(1, '\0')},
                                                                  {"AAA", std::string(2, '\0')},
                                                                  {"/w==", "\xff"},
                                                                  {"//8", "\xff\xff"},
                                                                  {"////", "\xff\xff\xff"}}) {
    EXPECT_EQ(decode_base64(text), bytes) << text;
  }
  EXPECT_FALSE(decode_base64("/x=="));  // bits left over that an encoder writes as zero
  // One character holds only six bits, not a whole byte, so it is refused.
  EXPECT_FALSE(decode_base64("A"));
}

// The Linux module carries the bytes beside the text, unencoded: the text keeps their place
// empty, and a text that has no such place, or fills it, is refused.
TEST(MessageCall, TakesBytesBesideTheTextInTheirEmptyPlace) {
  // The length 4 is given so the zero byte stays inside the string instead of ending it.
  const std::string bill("\x1b\x40\x00\xff", 4);
  // The second argument carries the bytes beside the text; the empty body string marks the place
  // they fill.
  auto raw = parse_message_call(
      R"({"tamsel_call":1,"call":"0f1e2d3c4b5a6978","key":"k","cmd":"print_raw","kind":"bytes","body":""})",
      bill);
  ASSERT_TRUE(raw) << raw.error();
  EXPECT_EQ(raw->payload_kind, PayloadKind::kRawBytes);
  EXPECT_EQ(raw->body, bill);

  // For kind "json" the empty "bytes" member marks where the side bytes go, under the name in
  // bytes_key.
  auto split = parse_message_call(
      R"({"tamsel_call":1,"call":"0f1e2d3c4b5a6978","key":"k","cmd":"print_raw","kind":"json","body":"{\"printer\":\"r\"}","bytes_key":"data","bytes":""})",
      bill);
  ASSERT_TRUE(split) << split.error();
  EXPECT_EQ(split->body, R"({"printer":"r"})");
  ASSERT_TRUE(split->attached);
  EXPECT_EQ(split->attached->key, "data");
  EXPECT_EQ(split->attached->bytes, bill);

  // One byte over the limit still parses, but as a marked call: body_too_large is set and the
  // bytes are not kept.
  const std::string large(kMaxArgumentBodyBytes + 1, 'x');
  auto over = parse_message_call(
      R"({"tamsel_call":1,"call":"0f1e2d3c4b5a6978","key":"k","cmd":"print_raw","kind":"bytes","body":""})",
      large);
  ASSERT_TRUE(over) << over.error();
  EXPECT_TRUE(over->body_too_large);
  EXPECT_TRUE(over->body.empty());

  // With side bytes supplied, each text is refused: a body filled with base64 or an array, a json
  // text with no bytes member to receive them, and one whose bytes member is already filled.
  for (
      const char* text : {
          R"({"tamsel_call":1,"key":"k","cmd":"c","kind":"bytes","body":"AQID"})",
          R"({"tamsel_call":1,"key":"k","cmd":"c","kind":"bytes","body":[1,2]})",
          R"({"tamsel_call":1,"key":"k","cmd":"c","kind":"json","body":"{}"})",
          R"({"tamsel_call":1,"key":"k","cmd":"c","kind":"json","body":"{}","bytes_key":"d","bytes":"AQID"})",
      }) {
    EXPECT_FALSE(parse_message_call(text, bill)) << text;
  }
}

// Any text that is not exactly one call object of known members and types is refused: empty or
// non-object text, missing members, a tamsel_call other than 1, a non-integer id, a non-string key
// or call, an unknown kind, a body of the wrong type for its kind, a byte outside 0 to 255, a
// repeated member, an unknown member, trailing text and an unclosed object.
TEST(MessageCall, AnythingElseIsNoCall) {
  for (
      const char* text : {
          "",
          "[]",
          "null",
          R"({"tamsel_call":1})",
          R"({"tamsel_call":1,"key":"k","cmd":"c","kind":"json"})",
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

// The limit is measured on the body as decoded. A json string one character over, an array one
// element over, and base64 holding one byte over are all marked instead of refused.
TEST(MessageCall, OverSizeBodiesAreMarkedNotKept) {
  const std::string big_json(kMaxArgumentBodyBytes + 1, 'a');
  auto json = parse_message_call(
      R"({"tamsel_call":1,"id":1,"key":"k","cmd":"c","kind":"json","body":")" + big_json + "\"}");
  ASSERT_TRUE(json);
  EXPECT_TRUE(json->body_too_large);
  EXPECT_TRUE(json->body.empty());

  std::string many = "[";
  // The loop runs kMaxArgumentBodyBytes + 1 times, with i going from 0 through the limit, writing
  // "1" first and ",1" after, so the array holds one element over the limit.
  for (std::size_t i = 0; i <= kMaxArgumentBodyBytes; ++i) many += i ? ",1" : "1";
  many += "]";
  auto bytes = parse_message_call(
      R"({"tamsel_call":1,"id":1,"key":"k","cmd":"c","kind":"bytes","body":)" + many + "}");
  ASSERT_TRUE(bytes);
  EXPECT_TRUE(bytes->body_too_large);
  EXPECT_TRUE(bytes->body.empty());

  // Whole base64 groups are rounded up: (L + 3) / 3 groups of four characters decode to at least L
  // + 1 bytes. For example, L = 4 gives 2 groups, 8 characters and 6 bytes.
  const std::string big_base64((kMaxArgumentBodyBytes + 3) / 3 * 4, 'A');
  for (
      const std::string& text :
      {R"({"tamsel_call":1,"key":"k","cmd":"c","kind":"bytes","body":")" + big_base64 + "\"}",
       R"({"tamsel_call":1,"key":"k","cmd":"c","kind":"json","body":"{}","bytes_key":"d","bytes":")" +
           big_base64 + "\"}"}) {
    // Over-size bytes mark the call whether they are the body or attached beside it, and in the
    // attached case attached is left empty too.
    auto read = parse_message_call(text);
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->body_too_large);
    EXPECT_TRUE(read->body.empty());
    EXPECT_FALSE(read->attached);
  }
}

// A value answers with status 200 and its text as a JSON string in body. A failure answers with
// status 400 and its message encoded as a JSON string inside that string, hence the doubled
// escapes. A call not taken gets status 0 and an empty body.
TEST(MessageAnswer, CarriesTheValueOrTheMessageAsJsonText) {
  EXPECT_EQ(
      message_answer_json("c3", Answer(R"([{"name":"r","is_default":true}])")),
      R"({"tamsel_answer":1,"call":"c3","status":200,"body":"[{\"name\":\"r\",\"is_default\":true}]"})");
  EXPECT_EQ(
      message_answer_json("c4", fail("Command x not allowed by ACL")),
      R"({"tamsel_answer":1,"call":"c4","status":400,"body":"\"Command x not allowed by ACL\""})");
  EXPECT_EQ(message_not_taken_json("c5"),
            R"({"tamsel_answer":1,"call":"c5","status":0,"body":""})");
}

}  // namespace
}  // namespace tamsel::ipc
