/*
 * Reads one bridge message, a JSON object, into a MessageCall, and writes the bridge's answer
 * messages. parse_message_call walks the members once and uses Members to refuse a repeated or
 * unknown member. A byte-array body is read at once, while a string body is kept until the kind is
 * known. After the walk, a "bytes" kind takes its body as byte values or as base64, or as bytes
 * passed beside the text. A "json" kind takes the body text plus optional base64 bytes named by
 * bytes_key. Arguments over kMaxArgumentBodyBytes do not fail the parse: they set body_too_large
 * and leave the body empty.
 */
#include "core/ipc/message_call.hpp"

#include <simdjson.h>

#include <array>

#include <utility>

#include "core/ipc/arguments.hpp"
#include "core/json/json_writer.hpp"
#include "core/text/concat.hpp"

namespace tamsel::ipc {
namespace {

namespace ondemand = simdjson::ondemand;

// Every member once, in any order; unknown members are refused.
struct Members {
  bool marker = false;
  bool id = false;
  bool call = false;
  bool key = false;
  bool cmd = false;
  bool kind = false;
  bool body = false;
  bool bytes_key = false;
  bool bytes = false;
};

// The longest base64 text whose bytes can be within kMaxArgumentBodyBytes.
constexpr std::size_t kMaxBase64Chars = (kMaxArgumentBodyBytes + 2) / 3 * 4;

Result<void> read_byte_array(ondemand::array array, MessageCall& call) {
  std::string bytes;
  std::size_t count = 0;
  for (auto element : array) {
    std::uint64_t value = 0;
    // get_uint64 fails on negatives, fractions and non-numbers, so only whole values 0 to 255
    // pass.
    if (element.get_uint64().get(value) != simdjson::SUCCESS || value > 255) {
      return fail("a byte body holds something other than integers 0 to 255");
    }
    // Elements past the cap are still type-checked, but none past the first kMaxArgumentBodyBytes
    // is kept.
    if (++count > kMaxArgumentBodyBytes) {
      call.body_too_large = true;
      continue;  // still read, so a broken text is noticed
    }
    bytes += static_cast<char>(value);
  }
  // A marked body is emptied, so a too-large body never reaches the caller partly kept.
  if (call.body_too_large) bytes = {};
  call.body = std::move(bytes);
  return {};
}

// Each character's six bits; 64 for a character outside the alphabet.
constexpr std::array<std::uint8_t, 256> kBase64Values = [] {
  // Every entry starts at 64, a value whose bit 6 no alphabet value from 0 to 63 has, so one `&
  // 64` test finds any foreign character, '=' included.
  std::array<std::uint8_t, 256> values{};
  values.fill(64);
  constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
  }
  return values;
}();

// Base64 over the cap is only marked; bytes within it are decoded once, into `out`. With bytes
// given beside the text, its place must be empty and the bytes are taken as they are.
Result<void> read_base64(std::string_view text, std::optional<std::string_view> beside,
                         std::string& out, bool& too_large) {
  // Bytes beside the text arrive outside the JSON, so the string in the JSON must be empty; they
  // still face the same cap.
  if (beside) {
    if (!text.empty()) return fail("bytes both in the text and beside it");
    if (beside->size() > kMaxArgumentBodyBytes) {
      too_large = true;
      return {};
    }
    out = std::string(*beside);
    return {};
  }
  // The length is tested before decoding, so over-cap text is never decoded. The decoded size is
  // tested again below, since kMaxBase64Chars characters can decode to up to two bytes more than
  // the cap.
  if (text.size() > kMaxBase64Chars) {
    too_large = true;
    return {};
  }
  auto bytes = decode_base64(text);
  if (!bytes) return fail("bytes that are not base64");
  if (bytes->size() > kMaxArgumentBodyBytes) {
    too_large = true;
    return {};
  }
  out = std::move(*bytes);
  return {};
}

}  // namespace

std::optional<std::string> decode_base64(std::string_view text) {
  // Padding, when written, fills the last group of four.
  if (!text.empty() && text.size() % 4 == 0) {
    // Padding is stripped only from a length that is a multiple of four, and at most two '='.
    // Unpadded text is accepted too, and any other '=' fails the alphabet test.
    for (int pad = 0; pad < 2 && text.back() == '='; ++pad) text.remove_suffix(1);
  }
  // A leftover of one character holds six bits, less than a byte, so no encoder writes it.
  if (text.size() % 4 == 1) return std::nullopt;
  // Each whole group gives three bytes, and a last group of two or three characters gives one or
  // two: seven characters give 1 × 3 + 2 = 5 bytes.
  std::string bytes(text.size() / 4 * 3 + (text.size() % 4 == 0 ? 0 : text.size() % 4 - 1), '\0');
  std::size_t out = 0;
  std::size_t at = 0;
  // Whole groups of four characters into three bytes; then the last, shorter group.
  for (; at + 4 <= text.size(); at += 4) {
    const std::uint32_t a = kBase64Values[static_cast<unsigned char>(text[at])];
    const std::uint32_t b = kBase64Values[static_cast<unsigned char>(text[at + 1])];
    const std::uint32_t c = kBase64Values[static_cast<unsigned char>(text[at + 2])];
    const std::uint32_t d = kBase64Values[static_cast<unsigned char>(text[at + 3])];
    // ORing the four values tests all of them for the out-of-alphabet mark at once.
    if ((a | b | c | d) & 64U) return std::nullopt;
    const std::uint32_t group = (a << 18) | (b << 12) | (c << 6) | d;
    bytes[out++] = static_cast<char>(group >> 16);
    bytes[out++] = static_cast<char>((group >> 8) & 0xFF);
    bytes[out++] = static_cast<char>(group & 0xFF);
  }
  if (at < text.size()) {
    std::uint32_t group = 0;
    const std::size_t left = text.size() - at;  // 2 or 3
    for (std::size_t i = 0; i < left; ++i) {
      const std::uint32_t value = kBase64Values[static_cast<unsigned char>(text[at + i])];
      if (value & 64U) return std::nullopt;
      group = (group << 6) | value;
    }
    // Two characters carry 12 bits, one byte and 4 spare; three carry 18 bits, two bytes and 2
    // spare.
    const std::size_t spare_bits = left == 2 ? 4 : 2;
    // Bits left over must be zero, as an encoder writes them.
    if ((group & ((1U << spare_bits) - 1)) != 0) return std::nullopt;
    group >>= spare_bits;
    if (left == 3) bytes[out++] = static_cast<char>(group >> 8);
    bytes[out++] = static_cast<char>(group & 0xFF);
  }
  return bytes;
}

Result<MessageCall> parse_message_call(std::string_view text,
                                       std::optional<std::string_view> bytes_beside) {
  // simdjson's parser needs padding after the text, hence the padded copy. The string_views read
  // below are used only while `padded` and `parser` live, within this call.
  const simdjson::padded_string padded(text);
  ondemand::parser parser;
  ondemand::document document;
  if (parser.iterate(padded).get(document) != simdjson::SUCCESS) return fail("not JSON");
  ondemand::object object;
  if (document.get_object().get(object) != simdjson::SUCCESS) return fail("not an object");

  MessageCall call;
  Members seen;
  std::string_view kind;
  std::string_view body_text;  // a string body, read once the kind is known
  std::string_view bytes_key;
  std::string_view bytes_text;
  bool body_is_array = false;
  for (auto field : object) {
    std::string_view name;
    if (field.unescaped_key().get(name) != simdjson::SUCCESS) return fail("unreadable member");
    ondemand::value value;
    if (field.value().get(value) != simdjson::SUCCESS) return fail("unreadable value");
    // Every known member sets `once`; an unknown name returns before it is read.
    bool* once = nullptr;
    if (name == "tamsel_call") {
      once = &seen.marker;
      std::uint64_t marker = 0;
      if (value.get_uint64().get(marker) != simdjson::SUCCESS || marker != 1) {
        return fail("not a call");
      }
    } else if (name == "id") {
      once = &seen.id;
      if (value.get_int64().get(call.id) != simdjson::SUCCESS) return fail("id not an integer");
    } else if (name == "call") {
      once = &seen.call;
      std::string_view identity;
      if (value.get_string().get(identity) != simdjson::SUCCESS) return fail("call not a string");
      call.call_id = std::string(identity);
    } else if (name == "key") {
      once = &seen.key;
      std::string_view key;
      if (value.get_string().get(key) != simdjson::SUCCESS) return fail("key not a string");
      call.invoke_key = std::string(key);
    } else if (name == "cmd") {
      once = &seen.cmd;
      std::string_view command;
      if (value.get_string().get(command) != simdjson::SUCCESS) return fail("cmd not a string");
      call.command = std::string(command);
    } else if (name == "kind") {
      once = &seen.kind;
      if (value.get_string().get(kind) != simdjson::SUCCESS) return fail("kind not a string");
      if (kind != "json" && kind != "bytes") return fail("unknown kind");
      call.payload_kind = kind == "bytes" ? PayloadKind::kRawBytes : PayloadKind::kJson;
    } else if (name == "body") {
      once = &seen.body;
      // The kind may come later in the text: the body's form is checked against it after.
      ondemand::json_type type = ondemand::json_type::null;
      if (value.type().get(type) != simdjson::SUCCESS) return fail("unreadable body");
      if (type == ondemand::json_type::string) {
        if (value.get_string().get(body_text) != simdjson::SUCCESS) return fail("unreadable body");
      } else if (type == ondemand::json_type::array) {
        ondemand::array array;
        if (value.get_array().get(array) != simdjson::SUCCESS) return fail("unreadable body");
        if (auto read = read_byte_array(array, call); !read) return std::unexpected(read.error());
        body_is_array = true;
      } else {
        return fail("body neither a string nor an array");
      }
    } else if (name == "bytes_key") {
      once = &seen.bytes_key;
      if (value.get_string().get(bytes_key) != simdjson::SUCCESS) {
        return fail("bytes_key not a string");
      }
    } else if (name == "bytes") {
      once = &seen.bytes;
      if (value.get_string().get(bytes_text) != simdjson::SUCCESS)
        return fail("bytes not a string");
    } else {
      return fail(text::concat("unknown member ", name));
    }
    // The repeat is caught after the value is read, so a repeated member fails here unless its
    // value already failed above.
    if (*once) return fail(text::concat("member ", name, " twice"));
    *once = true;
  }
  // A readable location after the object means more text follows it.
  if (!document.current_location().error()) return fail("text after the object");
  // id and call may be absent; the marker, key, cmd, kind and body may not.
  if (!(seen.marker && seen.key && seen.cmd && seen.kind && seen.body)) {
    return fail("a member is missing");
  }
  if (seen.bytes_key != seen.bytes) return fail("bytes_key and bytes go together");
  if (kind == "bytes") {
    // A bytes body carries the bytes itself, so a separate bytes member is refused with it.
    if (seen.bytes) return fail("bytes beside a bytes body");
    if (body_is_array && bytes_beside) return fail("bytes beside a body of byte values");
    // A string body is base64, or empty with the bytes beside the text; a byte-array body was
    // already read in the loop.
    if (!body_is_array) {
      if (auto read = read_base64(body_text, bytes_beside, call.body, call.body_too_large); !read) {
        return std::unexpected(read.error());
      }
    }
    return call;
  }
  // In a json call, bytes beside the text are the attached bytes and need bytes_key and bytes to
  // give their place.
  if (bytes_beside && !seen.bytes) return fail("bytes beside a text without their place");
  if (body_is_array) return fail("the body does not have the kind's form");
  // An over-cap body ends the parse marked too large, with the attached bytes left unread.
  if (body_text.size() > kMaxArgumentBodyBytes) {
    call.body_too_large = true;
    return call;
  }
  call.body = std::string(body_text);
  if (seen.bytes) {
    AttachedBytes attached{std::string(bytes_key), {}};
    if (auto read = read_base64(bytes_text, bytes_beside, attached.bytes, call.body_too_large);
        !read) {
      return std::unexpected(read.error());
    }
    // Attached bytes over the cap make the whole call too large: the body is cleared and nothing
    // is attached.
    if (call.body_too_large) {
      call.body = {};
      return call;
    }
    call.attached = std::move(attached);
  }
  return call;
}

std::string message_answer_json(std::string_view call_id, const Answer& answer) {
  // A success body is the command's text, and an error is first written as a JSON string literal.
  // Either is then quoted once more as the body member, with status 200 or 400.
  const std::string body = answer ? *answer : json::string_literal(answer.error());
  return text::concat(R"({"tamsel_answer":1,"call":)", json::string_literal(call_id),
                      R"(,"status":)", answer ? 200 : 400, R"(,"body":)",
                      json::string_literal(body), "}");
}

// Status 0 with an empty body, for a delivery that was not taken.
std::string message_not_taken_json(std::string_view call_id) {
  return text::concat(R"({"tamsel_answer":1,"call":)", json::string_literal(call_id),
                      R"(,"status":0,"body":""})");
}

}  // namespace tamsel::ipc
