#include "core/ipc/arguments.hpp"
#include "core/text/concat.hpp"

#include <simdjson.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

#include "core/json/json_writer.hpp"
#include "core/print/printing.hpp"
#include "core/text/utf8.hpp"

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
std::string quoted_piece(std::string_view piece) {
  auto shown = text::utf8_head(piece, kMaxQuotedBytes);
  return shown.cut ? std::move(shown.text) + "..." : std::move(shown.text);
}

error_code validate_value(ondemand::value value, std::size_t depth);

error_code validate_array(ondemand::array array, std::size_t depth) {
  for (auto element : array) {
    ondemand::value item;
    if (const auto error = element.get(item)) return error;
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
  ondemand::json_type type{};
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
  ondemand::json_type type{};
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
  ondemand::json_type type{};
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

enum class Step { kNext, kClosed, kRefused };

// One element at `p` and what follows it: spaces, then "," and spaces, or the closing "]" (where
// `p` is left).
Step scan_element(const char*& p, const char* end, unsigned& value) {
  value = 0;
  if (p >= end) return Step::kRefused;
  if (*p == '-') {
    // "-0" is zero; any other negative number is out of range.
    if (p + 1 >= end || p[1] != '0') return Step::kRefused;
    p += 2;
  } else if (*p == '0') {
    ++p;
  } else if (*p >= '1' && *p <= '9') {
    value = static_cast<unsigned>(*p++ - '0');
    if (p < end && is_digit(*p)) value = value * 10 + static_cast<unsigned>(*p++ - '0');
    if (p < end && is_digit(*p)) value = value * 10 + static_cast<unsigned>(*p++ - '0');
    if (value > 255) return Step::kRefused;
  } else {
    return Step::kRefused;
  }
  if (p < end && (is_digit(*p) || *p == '.' || *p == 'e' || *p == 'E')) return Step::kRefused;
  while (p < end && is_space(*p)) ++p;
  if (p >= end) return Step::kRefused;
  if (*p == ']') return Step::kClosed;
  if (*p != ',') return Step::kRefused;
  ++p;
  while (p < end && is_space(*p)) ++p;
  return Step::kNext;
}

// Compact elements ("255,7,0,") are read a block at a time: the block's commas are found
// together, so where an element starts does not wait on reading the one before it.
constexpr std::size_t kBlockBytes = 64;
// A block also reads up to four bytes from its last element's start.
constexpr std::size_t kBlockReach = kBlockBytes + sizeof(std::uint32_t);
// The value arithmetic takes the first character from the lowest byte of a loaded word.
constexpr bool kReadsCompactBlocks = std::endian::native == std::endian::little;

struct BlockMasks {
  std::uint64_t commas = 0;
  std::uint64_t digits = 0;
  std::uint64_t zeros = 0;
};

// Bit i: whether p[i] is a comma, a digit, a '0'.
BlockMasks classify_block(const char* p) {
  BlockMasks masks;
#if defined(__SSE2__) || defined(_M_X64)
  const auto bits = [](__m128i matches) {
    return std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(matches))};
  };
  const __m128i comma = _mm_set1_epi8(',');
  const __m128i zero = _mm_set1_epi8('0');
  const __m128i below_zero = _mm_set1_epi8('0' - 1);
  const __m128i above_nine = _mm_set1_epi8('9' + 1);
  for (std::size_t part = 0; part < kBlockBytes / 16; ++part) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * part));
    const __m128i digits =
        _mm_and_si128(_mm_cmpgt_epi8(bytes, below_zero), _mm_cmplt_epi8(bytes, above_nine));
    masks.commas |= bits(_mm_cmpeq_epi8(bytes, comma)) << (16 * part);
    masks.digits |= bits(digits) << (16 * part);
    masks.zeros |= bits(_mm_cmpeq_epi8(bytes, zero)) << (16 * part);
  }
#else
  for (std::size_t i = 0; i < kBlockBytes; ++i) {
    masks.commas |= std::uint64_t{p[i] == ','} << i;
    masks.digits |= std::uint64_t{is_digit(p[i])} << i;
    masks.zeros |= std::uint64_t{p[i] == '0'} << i;
  }
#endif
  return masks;
}

enum class Block { kAllRead, kPartlyRead, kRefused };

// Reads the compact elements at the start of the kBlockReach bytes at `p` (an element's start)
// and moves `p` past the last comma read. kPartlyRead: from where `p` is left the block holds
// something else (a space, "-0", the closing bracket) and is to be read one element at a time.
Block read_compact_block(const char*& p, std::uint8_t* stored, std::size_t room,
                         std::size_t& count) {
  const BlockMasks masks = classify_block(p);
  const std::uint64_t others = ~(masks.commas | masks.digits);
  std::uint64_t commas = masks.commas;
  if (others != 0) commas &= (std::uint64_t{1} << std::countr_zero(others)) - 1;
  if (commas == 0) return Block::kPartlyRead;
  const std::uint64_t read = ~std::uint64_t{0} >> std::countl_zero(commas);
  const std::uint64_t starts = (masks.commas << 1) | 1;
  const std::uint64_t digits = masks.digits;
  // An empty element (",,"), four digits or more, or a leading zero.
  const std::uint64_t malformed = (starts & masks.commas) |
                                  (digits & (digits >> 1) & (digits >> 2) & (digits >> 3)) |
                                  (starts & masks.zeros & (digits >> 1));
  if ((malformed & read) != 0) return Block::kRefused;

  // Near the end of the room, elements go through a scratch block and only those that fit are
  // kept.
  std::uint8_t scratch[kBlockBytes];
  const bool fits = count <= room && room - count >= kBlockBytes;
  std::uint8_t* const out = fits ? stored + count : scratch;
  std::size_t elements = 0;
  std::uint32_t all_values = 0;  // above 255 shows in bits 8 and 9
  std::size_t start = 0;
  while (commas != 0) {
    const auto comma = static_cast<std::size_t>(std::countr_zero(commas));
    commas &= commas - 1;
    std::uint32_t word = 0;
    std::memcpy(&word, p + start, sizeof word);
    // One to three digits, moved up so the last is in byte 2; what follows them falls out.
    const std::uint32_t number = (word ^ 0x30303030U) << (8 * (3 - (comma - start)));
    const std::uint32_t value =
        (number & 0xffU) * 100 + ((number >> 8) & 0xffU) * 10 + ((number >> 16) & 0xffU);
    all_values |= value;
    out[elements++] = static_cast<std::uint8_t>(value);
    start = comma + 1;
  }
  if (all_values > 255) return Block::kRefused;
  if (!fits && count < room) std::memcpy(stored + count, scratch, std::min(elements, room - count));
  count += elements;
  p += start;
  return others == 0 ? Block::kAllRead : Block::kPartlyRead;
}

// The common case read straight from the text: "[" integers 0..255 separated by "," "]".
// Returns the closing bracket, or nullptr for anything else (the caller then takes the general
// path, which finds the exact reason). Stores at most `max_elements`; reads nothing at or past
// `end`.
const char* scan_byte_array(const char* p, const char* end, std::vector<std::uint8_t>& out,
                            std::size_t max_elements) {
  const std::size_t room = std::min(max_elements, static_cast<std::size_t>(end - p) / 2 + 1);
  out.resize(room);
  std::uint8_t* const stored = out.data();
  std::size_t count = 0;
  ++p;  // '['
  while (p < end && is_space(*p)) ++p;
  if (p < end && *p == ']') {
    out.clear();
    return p;
  }
  const char* one_at_a_time_until = p;
  while (true) {
    if (kReadsCompactBlocks && p >= one_at_a_time_until &&
        static_cast<std::size_t>(end - p) >= kBlockReach) {
      const char* const block_end = p + kBlockBytes;
      const Block block = read_compact_block(p, stored, room, count);
      if (block == Block::kRefused) return nullptr;
      if (block == Block::kAllRead) continue;
      one_at_a_time_until = block_end;
    }
    unsigned value = 0;
    const Step step = scan_element(p, end, value);
    if (step == Step::kRefused) return nullptr;
    if (count < room) stored[count] = static_cast<std::uint8_t>(value);
    ++count;
    if (step == Step::kClosed) break;
  }
  out.resize(std::min(count, room));
  return p;
}

// One element of a byte array: a byte, or the reason it is not one.
std::expected<std::optional<std::string>, Broken> decode_byte(ondemand::value item,
                                                              std::size_t depth,
                                                              std::uint8_t& byte) {
  ondemand::json_type type{};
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

// Skipping an array's elements costs the reader a step per element, while reading the rest of
// the document anew costs it a pass over that rest. A long array read from the text is handed
// over when the rest is the shorter; arrays below this size are not worth a second reader.
constexpr std::size_t kMinHandOverBytes = 4096;

// `resume_at`: set to the array's closing bracket when the rest of the document should be read
// anew from there rather than skipped to.
std::expected<void, Broken> decode_byte_array(ondemand::value value, std::size_t depth,
                                              const char* body_end, std::size_t max_elements,
                                              Slot& slot, const char*& resume_at) {
  ondemand::json_type type{};
  if (const auto error = value.type().get(type)) return std::unexpected(Broken{error});
  if (type != ondemand::json_type::array) {
    auto description = describe(value, depth);
    if (!description) return std::unexpected(description.error());
    slot.reason = text::concat("invalid type: ", *description, ", expected a sequence");
    return {};
  }
  std::vector<std::uint8_t> bytes;
  {
    const char* const open = value.raw_json_token().data();  // the '['
    if (const char* const close = scan_byte_array(open, body_end, bytes, max_elements)) {
      slot.value = std::move(bytes);
      const auto array_bytes = static_cast<std::size_t>(close - open) + 1;
      if (array_bytes >= kMinHandOverBytes &&
          array_bytes > static_cast<std::size_t>(body_end - close)) {
        resume_at = close;
      }
      // Otherwise the reader skips the array when it moves on.
      return {};
    }
  }
  ondemand::array array;
  if (const auto error = value.get_array().get(array)) return std::unexpected(Broken{error});
  bytes.clear();
  for (auto element : array) {
    ondemand::value item;
    if (const auto error = element.get(item)) return std::unexpected(Broken{error});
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

// Decodes the fields of the arguments object into `slots`, skipping the first field when
// `skip_first`. Returns nullptr at the object's end, or the closing bracket of a byte array after
// which the rest of the document is to be read anew.
std::expected<const char*, Broken> decode_fields(ondemand::object object, bool skip_first,
                                                 std::span<const Parameter> parameters,
                                                 std::vector<Slot>& slots, const char* body_end) {
  for (auto field_result : object) {
    ondemand::field field;
    if (const auto error = std::move(field_result).get(field))
      return std::unexpected(Broken{error});
    if (skip_first) {
      skip_first = false;
      continue;
    }
    std::string_view key;
    if (const auto error = field.unescaped_key().get(key)) return std::unexpected(Broken{error});
    const auto parameter = std::ranges::find(parameters, key, &Parameter::key);
    if (parameter == parameters.end()) {
      if (const auto error = validate_value(field.value(), 2))
        return std::unexpected(Broken{error});
      continue;
    }
    Slot& slot = slots[static_cast<std::size_t>(parameter - parameters.begin())];
    slot = Slot{};
    slot.present = true;
    const char* resume_at = nullptr;
    const auto decoded = parameter->type == ArgumentType::kString
                             ? decode_string(field.value(), 2, slot)
                             : decode_byte_array(field.value(), 2, body_end,
                                                 parameter->max_elements, slot, resume_at);
    if (!decoded) return std::unexpected(decoded.error());
    if (resume_at) return resume_at;
  }
  return nullptr;
}

// Written over the end of a handed-over byte array, up to and including its closing bracket, so
// that what follows reads as the rest of an object whose first field is this one.
constexpr std::string_view kResumedObjectStart = R"({"":0)";
static_assert(kMinHandOverBytes >= kResumedObjectStart.size());

// Starts the rest of the document at a byte array's closing bracket, and puts the overwritten
// bytes back when it goes, so the caller's body is left as it came.
class ResumedObjectStart {
 public:
  explicit ResumedObjectStart(char* at) : at_(at) {
    std::memcpy(saved_, at_, sizeof saved_);
    std::memcpy(at_, kResumedObjectStart.data(), sizeof saved_);
  }
  ResumedObjectStart(const ResumedObjectStart&) = delete;
  ResumedObjectStart& operator=(const ResumedObjectStart&) = delete;
  ~ResumedObjectStart() { std::memcpy(at_, saved_, sizeof saved_); }

 private:
  char* at_;
  char saved_[kResumedObjectStart.size()]{};
};

// Walks the whole document once, decoding the parameters it meets. After a long byte array read
// straight from the text, the rest of the object is read anew from the array's end: the first
// reading has checked the whole body's characters, the text scan the array, and the new reading
// checks the rest, so every part of the document is still validated.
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
  std::optional<ResumedObjectStart> resumed;

  ondemand::json_type type{};
  if (const auto error = document.type().get(type)) return std::unexpected(Broken{error});
  if (type == ondemand::json_type::object) {
    ondemand::object object;
    if (const auto error = document.get_object().get(object)) return std::unexpected(Broken{error});
    bool skip_first = false;
    while (true) {
      const auto resume_at = decode_fields(object, skip_first, parameters, slots, body_end);
      if (!resume_at) return std::unexpected(resume_at.error());
      if (!*resume_at) break;
      const auto start =
          static_cast<std::size_t>(*resume_at - body.data()) + 1 - kResumedObjectStart.size();
      resumed.emplace(body.data() + start);
      // The parser has room for the whole body, so this reuses its buffers.
      if (const auto error =
              parser
                  .iterate(simdjson::padded_string_view(body.data() + start, body.size() - start,
                                                        body.capacity() - start))
                  .get(document)) {
        return std::unexpected(Broken{error});
      }
      if (const auto error = document.get_object().get(object)) {
        return std::unexpected(Broken{error});
      }
      skip_first = true;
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
                                                    std::span<const Parameter> parameters,
                                                    const AttachedBytes* attached) {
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
  if (attached) {
    const auto parameter = std::ranges::find(parameters, attached->key, &Parameter::key);
    if (parameter != parameters.end()) {
      Slot& slot = (*slots)[static_cast<std::size_t>(parameter - parameters.begin())];
      slot = Slot{};
      slot.present = true;
      if (parameter->type == ArgumentType::kString) {
        slot.reason = "invalid type: sequence, expected a string";
      } else {
        const auto kept = std::min(attached->bytes.size(), parameter->max_elements);
        slot.value = std::vector<std::uint8_t>(attached->bytes.begin(),
                                               attached->bytes.begin() + static_cast<long>(kept));
      }
    }
  }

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

Result<PrintRawArguments> decode_print_raw_arguments(PayloadKind kind, std::string& body,
                                                     const AttachedBytes* attached) {
  static constexpr Parameter kParameters[] = {
      {"printer", ArgumentType::kString, 0},
      {"data", ArgumentType::kByteArray, print::kMaxBillBytes + 1},
  };
  auto values = decode_arguments("print_raw", kind, body, kParameters, attached);
  if (!values) return std::unexpected(std::move(values.error()));
  return PrintRawArguments{std::get<std::string>(std::move((*values)[0])),
                           std::get<std::vector<std::uint8_t>>(std::move((*values)[1]))};
}

}  // namespace tamsel::ipc
