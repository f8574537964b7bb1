#include "core/ipc/message_call.hpp"

#include <simdjson.h>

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
};

Result<void> read_bytes(ondemand::array array, MessageCall& call) {
  std::string bytes;
  std::size_t count = 0;
  for (auto element : array) {
    std::uint64_t value = 0;
    if (element.get_uint64().get(value) != simdjson::SUCCESS || value > 255) {
      return fail("a byte body holds something other than integers 0 to 255");
    }
    if (++count > kMaxArgumentBodyBytes) {
      call.body_too_large = true;
      continue;  // still read, so a broken text is noticed
    }
    bytes += static_cast<char>(value);
  }
  if (call.body_too_large) bytes = {};
  call.body = std::move(bytes);
  return {};
}

}  // namespace

Result<MessageCall> parse_message_call(std::string_view text) {
  const simdjson::padded_string padded(text);
  ondemand::parser parser;
  ondemand::document document;
  if (parser.iterate(padded).get(document) != simdjson::SUCCESS) return fail("not JSON");
  ondemand::object object;
  if (document.get_object().get(object) != simdjson::SUCCESS) return fail("not an object");

  MessageCall call;
  Members seen;
  std::string_view kind;
  bool body_is_bytes = false;
  for (auto field : object) {
    std::string_view name;
    if (field.unescaped_key().get(name) != simdjson::SUCCESS) return fail("unreadable member");
    ondemand::value value;
    if (field.value().get(value) != simdjson::SUCCESS) return fail("unreadable value");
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
        std::string_view json;
        if (value.get_string().get(json) != simdjson::SUCCESS) return fail("unreadable body");
        call.body = std::string(json);
      } else if (type == ondemand::json_type::array) {
        ondemand::array array;
        if (value.get_array().get(array) != simdjson::SUCCESS) return fail("unreadable body");
        if (auto read = read_bytes(array, call); !read) return std::unexpected(read.error());
        body_is_bytes = true;
      } else {
        return fail("body neither a string nor an array");
      }
    } else {
      return fail(text::concat("unknown member ", name));
    }
    if (*once) return fail(text::concat("member ", name, " twice"));
    *once = true;
  }
  if (!document.current_location().error()) return fail("text after the object");
  if (!(seen.marker && seen.id && seen.key && seen.cmd && seen.kind && seen.body)) {
    return fail("a member is missing");
  }
  if ((kind == "bytes") != body_is_bytes) return fail("the body does not have the kind's form");
  if (!body_is_bytes && call.body.size() > kMaxArgumentBodyBytes) {
    call.body = {};
    call.body_too_large = true;
  }
  return call;
}

std::string message_answer_json(std::int64_t id, const Answer& answer) {
  const std::string body = answer ? *answer : json::string_literal(answer.error());
  return text::concat(R"({"tamsel_answer":1,"id":)", id, R"(,"status":)", answer ? 200 : 400,
                      R"(,"body":)", json::string_literal(body), "}");
}

}  // namespace tamsel::ipc
