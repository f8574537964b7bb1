#include "core/ipc/arguments.hpp"
#include "core/config/concat.hpp"

#include <simdjson.h>

#include <algorithm>
#include <optional>

#include "core/json/json_writer.hpp"
#include "core/print/printing.hpp"

namespace tamsel::ipc {
namespace {

namespace ondemand = simdjson::ondemand;
using simdjson::error_code;

static_assert(kBodyPadding >= simdjson::SIMDJSON_PADDING);

// Longest piece of a received value quoted back in a reason.
constexpr std::size_t kMaxQuotedBytes = 64;

// A value either decoded, or refused with a reason; a broken document ends the whole walk.
struct Slot {
  bool present = false;
  std::optional<std::string> reason;
  ArgumentValue value;
};

// The document is not valid JSON (or too big or deep): the reader's reason.
struct Broken {
  error_code code;
};

std::string_view trim_token(std::string_view token) {
  while (!token.empty() && (token.back() == ' ' || token.back() == '\t' || token.back() == '\n' ||
                            token.back() == '\r')) {
    token.remove_suffix(1);
  }
  return token;
}

// Cuts `text` to at most kMaxQuotedBytes without splitting a UTF-8 sequence.
std::string quoted_piece(std::string_view text) {
  if (text.size() <= kMaxQuotedBytes) return std::string(text);
  std::size_t cut = kMaxQuotedBytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xc0U) == 0x80U) --cut;
  return std::string(text.substr(0, cut)) + "...";
}

error_code validate_value(ondemand::value value, std::size_t depth);

error_code validate_array(ondemand::array array, std::size_t depth) {
  for (auto element : array) {
    ondemand::value item;
    if (const auto error = std::move(element).get(item)) return error;
    if (const auto error = validate_value(item, depth + 1)) return error;
  }
  return simdjson::SUCCESS;
}

error_code validate_object(ondemand::object object, std::size_t depth) {
  for (auto field_result : object) {
    ondemand::field field;
    if (const auto error = std::move(field_result).get(field)) return error;
    std::string_view key;
    if (const auto error = field.unescaped_key().get(key)) return error;
    if (const auto error = validate_value(field.value(), depth + 1)) return error;
  }
  return simdjson::SUCCESS;
}

// Reads the whole value, so a malformed piece anywhere in the arguments is found.
error_code validate_value(ondemand::value value, std::size_t depth) {
  if (depth > kMaxArgumentDepth) return simdjson::DEPTH_ERROR;
  ondemand::json_type type;
  if (const auto error = value.type().get(type)) return error;
  switch (type) {
    case ondemand::json_type::array: {
      ondemand::array array;
      if (const auto error = value.get_array().get(array)) return error;
      return validate_array(array, depth);
    }
    case ondemand::json_type::object: {
      ondemand::object object;
      if (const auto error = value.get_object().get(object)) return error;
      return validate_object(object, depth);
    }
    case ondemand::json_type::number: {
      double number = 0;
      return value.get_double().get(number);
    }
    case ondemand::json_type::string: {
      std::string_view text;
      return value.get_string().get(text);
    }
    case ondemand::json_type::boolean: {
      bool flag = false;
      return value.get_bool().get(flag);
    }
    case ondemand::json_type::null: {
      bool is_null = false;
      if (const auto error = value.is_null().get(is_null)) return error;
      return is_null ? simdjson::SUCCESS : simdjson::N_ATOM_ERROR;
    }
  }
  return simdjson::INCORRECT_TYPE;
}

// "integer `5`", "string \"x\"", "sequence", ...: the received value as reasons describe it.
// Validates the value on the way.
std::expected<std::string, Broken> describe(ondemand::value value, std::size_t depth) {
  ondemand::json_type type;
  if (const auto error = value.type().get(type)) return std::unexpected(Broken{error});
  switch (type) {
    case ondemand::json_type::number: {
      const std::string_view token = trim_token(value.raw_json_token());
      if (const auto error = validate_value(value, depth)) return std::unexpected(Broken{error});
      const bool floating = token.find_first_of(".eE") != std::string_view::npos;
      return text::concat(floating ? "floating point" : "integer", " `", quoted_piece(token), "`");
    }
    case ondemand::json_type::string: {
      std::string_view text;
      if (const auto error = value.get_string().get(text)) return std::unexpected(Broken{error});
      return "string " + json::string_literal(quoted_piece(text));
    }
    case ondemand::json_type::boolean: {
      bool flag = false;
      if (const auto error = value.get_bool().get(flag)) return std::unexpected(Broken{error});
      return text::concat("boolean `", flag, "`");
    }
    default:
      break;
  }
  if (const auto error = validate_value(value, depth)) return std::unexpected(Broken{error});
  switch (type) {
    case ondemand::json_type::array:
      return std::string("sequence");
    case ondemand::json_type::object:
      return std::string("map");
    default:
      return std::string("null");
  }
}

std::expected<void, Broken> decode_string(ondemand::value value, std::size_t depth, Slot& slot) {
  ondemand::json_type type;
  if (const auto error = value.type().get(type)) return std::unexpected(Broken{error});
  if (type == ondemand::json_type::string) {
    std::string_view text;
    if (const auto error = value.get_string().get(text)) return std::unexpected(Broken{error});
    slot.value = std::string(text);
    return {};
  }
  auto description = describe(value, depth);
  if (!description) return std::unexpected(description.error());
  slot.reason = text::concat("invalid type: ", *description, ", expected a string");
  return {};
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The common case read straight from the text: "[" integers 0..255 separated by "," "]".
// Returns the number of elements, or nullopt for anything else (the caller then takes the
// general path, which finds the exact reason). Stores at most `max_elements`.
std::optional<std::size_t> scan_byte_array(const char* p, const char* end,
                                           std::vector<std::uint8_t>& out,
                                           std::size_t max_elements) {
  const std::size_t room = std::min(max_elements, static_cast<std::size_t>(end - p) / 2 + 1);
  out.resize(room);
  std::uint8_t* const stored = out.data();
  std::size_t count = 0;
  ++p;  // '['
  while (p < end && is_space(*p)) ++p;
  if (p < end && *p == ']') {
    out.clear();
    return 0;
  }
  while (true) {
    if (p >= end) return std::nullopt;
    unsigned value = 0;
    if (*p == '-') {
      // "-0" is zero; any other negative number is out of range.
      if (p + 1 >= end || p[1] != '0') return std::nullopt;
      p += 2;
    } else if (*p == '0') {
      ++p;
    } else if (*p >= '1' && *p <= '9') {
      value = static_cast<unsigned>(*p++ - '0');
      if (p < end && is_digit(*p)) value = value * 10 + static_cast<unsigned>(*p++ - '0');
      if (p < end && is_digit(*p)) value = value * 10 + static_cast<unsigned>(*p++ - '0');
      if (value > 255) return std::nullopt;
    } else {
      return std::nullopt;
    }
    if (p < end && (is_digit(*p) || *p == '.' || *p == 'e' || *p == 'E')) return std::nullopt;
    if (count < room) stored[count] = static_cast<std::uint8_t>(value);
    ++count;
    while (p < end && is_space(*p)) ++p;
    if (p >= end) return std::nullopt;
    if (*p == ']') break;
    if (*p != ',') return std::nullopt;
    ++p;
    while (p < end && is_space(*p)) ++p;
  }
  out.resize(std::min(count, room));
  return count;
}

// One element of a byte array: a byte, or the reason it is not one.
std::expected<std::optional<std::string>, Broken> decode_byte(ondemand::value item,
                                                              std::size_t depth,
                                                              std::uint8_t& byte) {
  ondemand::json_type type;
  if (const auto error = item.type().get(type)) return std::unexpected(Broken{error});
  if (type != ondemand::json_type::number) {
    auto description = describe(item, depth);
    if (!description) return std::unexpected(description.error());
    return text::concat("invalid type: ", *description, ", expected u8");
  }
  const std::string_view token = trim_token(item.raw_json_token());
  if (token.find_first_of(".eE") == std::string_view::npos) {
    std::uint64_t number = 0;
    if (!item.get_uint64().get(number) && number <= 255) {
      byte = static_cast<std::uint8_t>(number);
      return std::nullopt;
    }
    if (token == "-0") {
      byte = 0;
      return std::nullopt;
    }
  }
  auto description = describe(item, depth);  // validates the number first
  if (!description) return std::unexpected(description.error());
  const bool floating = description->starts_with("floating");
  return text::concat("invalid ", floating ? "type" : "value", ": ", *description, ", expected u8");
}

std::expected<void, Broken> decode_byte_array(ondemand::value value, std::size_t depth,
                                              const char* body_end, std::size_t max_elements,
                                              Slot& slot) {
  ondemand::json_type type;
  if (const auto error = value.type().get(type)) return std::unexpected(Broken{error});
  if (type != ondemand::json_type::array) {
    auto description = describe(value, depth);
    if (!description) return std::unexpected(description.error());
    slot.reason = text::concat("invalid type: ", *description, ", expected a sequence");
    return {};
  }
  std::vector<std::uint8_t> bytes;
  {
    const std::string_view token = value.raw_json_token();  // starts at the '['
    if (scan_byte_array(token.data(), body_end, bytes, max_elements)) {
      // Read whole; the reader skips the array when it moves on.
      slot.value = std::move(bytes);
      return {};
    }
  }
  ondemand::array array;
  if (const auto error = value.get_array().get(array)) return std::unexpected(Broken{error});
  bytes.clear();
  for (auto element : array) {
    ondemand::value item;
    if (const auto error = std::move(element).get(item)) return std::unexpected(Broken{error});
    if (slot.reason || bytes.size() >= max_elements) {
      // Past a refusal or the limit: still read, so a broken document is noticed.
      if (const auto error = validate_value(item, depth + 1)) return std::unexpected(Broken{error});
      continue;
    }
    std::uint8_t byte = 0;
    auto reason = decode_byte(item, depth + 1, byte);
    if (!reason) return std::unexpected(reason.error());
    if (*reason) {
      slot.reason = std::move(**reason);
    } else {
      bytes.push_back(byte);
    }
  }
  if (!slot.reason) slot.value = std::move(bytes);
  return {};
}

std::string reader_reason(error_code code) { return simdjson::error_message(code); }

// Walks the whole document once, decoding the parameters it meets.
std::expected<std::vector<Slot>, Broken> walk(std::string& body,
                                              std::span<const Parameter> parameters) {
  std::vector<Slot> slots(parameters.size());
  if (body.capacity() - body.size() < simdjson::SIMDJSON_PADDING)
    body.reserve(body.size() + kBodyPadding);
  ondemand::parser parser(kMaxArgumentBodyBytes);
  ondemand::document document;
  if (const auto error =
          parser.iterate(simdjson::padded_string_view(body.data(), body.size(), body.capacity()))
              .get(document)) {
    return std::unexpected(Broken{error});
  }
  const char* const body_end = body.data() + body.size();

  ondemand::json_type type;
  if (const auto error = document.type().get(type)) return std::unexpected(Broken{error});
  if (type == ondemand::json_type::object) {
    ondemand::object object;
    if (const auto error = document.get_object().get(object)) return std::unexpected(Broken{error});
    for (auto field_result : object) {
      ondemand::field field;
      if (const auto error = std::move(field_result).get(field))
        return std::unexpected(Broken{error});
      std::string_view key;
      if (const auto error = field.unescaped_key().get(key)) return std::unexpected(Broken{error});
      const auto parameter = std::ranges::find(parameters, key, &Parameter::key);
      if (parameter == parameters.end()) {
        if (const auto error = validate_value(field.value(), 2)) {
          return std::unexpected(Broken{error});
        }
        continue;
      }
      Slot& slot = slots[static_cast<std::size_t>(parameter - parameters.begin())];
      slot = Slot{};
      slot.present = true;
      const auto decoded =
          parameter->type == ArgumentType::kString
              ? decode_string(field.value(), 2, slot)
              : decode_byte_array(field.value(), 2, body_end, parameter->max_elements, slot);
      if (!decoded) return std::unexpected(decoded.error());
    }
  } else {
    // Not an object: no key is present, but a broken document still says so.
    error_code error = simdjson::SUCCESS;
    switch (type) {
      case ondemand::json_type::array: {
        ondemand::array array;
        error = document.get_array().get(array);
        if (!error) error = validate_array(array, 1);
        break;
      }
      case ondemand::json_type::number: {
        double number = 0;
        error = document.get_double().get(number);
        break;
      }
      case ondemand::json_type::string: {
        std::string_view text;
        error = document.get_string().get(text);
        break;
      }
      case ondemand::json_type::boolean: {
        bool flag = false;
        error = document.get_bool().get(flag);
        break;
      }
      default: {
        bool is_null = false;
        error = document.is_null().get(is_null);
        if (!error && !is_null) error = simdjson::N_ATOM_ERROR;
      }
    }
    if (error) return std::unexpected(Broken{error});
  }
  // Anything after the value is trailing content.
  if (!document.current_location().error())
    return std::unexpected(Broken{simdjson::TRAILING_CONTENT});
  return slots;
}

}  // namespace

Result<std::vector<ArgumentValue>> decode_arguments(std::string_view command, PayloadKind kind,
                                                    std::string& body,
                                                    std::span<const Parameter> parameters) {
  std::vector<ArgumentValue> values;
  if (parameters.empty()) return values;
  const auto invalid = [command](const Parameter& parameter, std::string_view reason) {
    return fail(
        text::concat("invalid args `", parameter.key, "` for command `", command, "`: ", reason));
  };
  if (kind == PayloadKind::kRawBytes) {
    return invalid(parameters.front(),
                   text::concat("command ", command, " expected a value for key ",
                                parameters.front().key, " but the IPC call used a bytes payload"));
  }
  auto slots = walk(body, parameters);
  if (!slots) return invalid(parameters.front(), reader_reason(slots.error().code));

  values.reserve(parameters.size());
  for (std::size_t index = 0; index < parameters.size(); ++index) {
    Slot& slot = (*slots)[index];
    if (!slot.present) {
      return invalid(parameters[index], text::concat("command ", command, " missing required key ",
                                                     parameters[index].key));
    }
    if (slot.reason) return invalid(parameters[index], *slot.reason);
    values.push_back(std::move(slot.value));
  }
  return values;
}

Result<PrintRawArguments> decode_print_raw_arguments(PayloadKind kind, std::string& body) {
  static constexpr Parameter kParameters[] = {
      {"printer", ArgumentType::kString, 0},
      {"data", ArgumentType::kByteArray, print::kMaxBillBytes + 1},
  };
  auto values = decode_arguments("print_raw", kind, body, kParameters);
  if (!values) return std::unexpected(std::move(values.error()));
  return PrintRawArguments{std::get<std::string>(std::move((*values)[0])),
                           std::get<std::vector<std::uint8_t>>(std::move((*values)[1]))};
}

}  // namespace tamsel::ipc
