/*
 * Builds the percent-encode sets as 256-entry lookup tables at compile time, each derived from an
 * earlier one by adding characters. Uses them to write bytes as %XX, to turn %XX back into bytes,
 * and to parse and serialise form-urlencoded name/value lists. Encoding walks the input in runs of
 * bytes that stay unchanged, so each run is appended in one call. Form parsing splits on '&',
 * turns '+' into a space before decoding, and scrubs the decoded text into valid UTF-8;
 * serialising uses the form set and writes spaces as '+'.
 */
#include "core/url/percent_encoding.hpp"

#include <array>
#include <cstdint>

#include "core/text/utf8.hpp"

namespace tamsel::url {
namespace {

using ByteTable = std::array<bool, 256>;

// Takes the table by value, so each set is a copy of its parent plus the extra characters and the
// parent is left as it was, which is what lets the sets below form a chain.
constexpr ByteTable with(ByteTable table, std::string_view extra) {
  for (char c : extra) table[static_cast<unsigned char>(c)] = true;
  return table;
}

constexpr ByteTable c0_control_table() {
  ByteTable table{};
  // Marks the C0 controls and also every byte above 0x7E, so DEL and all UTF-8 lead and
  // continuation bytes are encoded in every set built on this one.
  for (int i = 0; i < 256; ++i) table[i] = i < 0x20 || i > 0x7E;
  return table;
}

constexpr ByteTable kC0Control = c0_control_table();
constexpr ByteTable kFragment = with(kC0Control, " \"<>`");
constexpr ByteTable kQuery = with(kC0Control, " \"#<>");
constexpr ByteTable kSpecialQuery = with(kQuery, "'");
constexpr ByteTable kPath = with(kQuery, "?^`{}");
constexpr ByteTable kUserinfo = with(kPath, "/:;=@[\\]|");
constexpr ByteTable kComponent = with(kUserinfo, "$%&+,");
constexpr ByteTable kForm = with(kComponent, "!'()~");

const ByteTable& table_for(EncodeSet set) {
  switch (set) {
    case EncodeSet::kC0Control:
      return kC0Control;
    case EncodeSet::kFragment:
      return kFragment;
    case EncodeSet::kQuery:
      return kQuery;
    case EncodeSet::kSpecialQuery:
      return kSpecialQuery;
    case EncodeSet::kPath:
      return kPath;
    case EncodeSet::kUserinfo:
      return kUserinfo;
    case EncodeSet::kComponent:
      return kComponent;
    case EncodeSet::kForm:
      return kForm;
  }
  // Reached only for a value outside the enumerators; falls back to the smallest set.
  return kC0Control;
}

}  // namespace

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool in_encode_set(unsigned char byte, EncodeSet set) { return table_for(set)[byte]; }

void percent_encode_append(std::string& out, std::string_view input, EncodeSet set,
                           bool space_as_plus) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const ByteTable& table = table_for(set);
  std::size_t i = 0;
  while (i < input.size()) {
    // Copy the run of bytes that stay as they are in one go.
    std::size_t run_end = i;
    while (run_end < input.size()) {
      const auto byte = static_cast<unsigned char>(input[run_end]);
      // With space_as_plus, a space ends the run even when the set does not contain it, so that it
      // can be rewritten as '+' below.
      if (table[byte] || (space_as_plus && byte == ' ')) break;
      ++run_end;
    }
    out.append(input.substr(i, run_end - i));
    // The input ended inside an unchanged run, so nothing is left to encode.
    if (run_end == input.size()) break;
    const auto byte = static_cast<unsigned char>(input[run_end]);
    if (space_as_plus && byte == ' ') {
      out += '+';
    } else {
      // High nibble first, then low nibble: byte 0xE9 gives "%E9".
      const char encoded[3] = {'%', kHex[byte >> 4], kHex[byte & 0xF]};
      out.append(encoded, 3);
    }
    i = run_end + 1;
  }
}

std::string percent_encode(std::string_view input, EncodeSet set) {
  std::string out;
  out.reserve(input.size());
  percent_encode_append(out, input, set);
  return out;
}

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    // Two bytes must follow the '%': for "%4" at the very end, i + 2 equals the size and the '%'
    // is copied literally, while "a%41b" gives "aAb".
    if (input[i] == '%' && i + 2 < input.size() && hex_digit_value(input[i + 1]) >= 0 &&
        hex_digit_value(input[i + 2]) >= 0) {
      out += static_cast<char>(hex_digit_value(input[i + 1]) * 16 + hex_digit_value(input[i + 2]));
      i += 2;
    } else {
      out += input[i];
    }
  }
  return out;
}

FormPairs parse_form_urlencoded(std::string_view input) {
  FormPairs pairs;
  std::size_t start = 0;
  // The <= gives the empty input one pass and gives an input ending in '&' a final empty pass.
  // Empty sequences are skipped, so "a&&b" gives two pairs.
  while (start <= input.size()) {
    std::size_t end = input.find('&', start);
    if (end == std::string_view::npos) end = input.size();
    std::string_view sequence = input.substr(start, end - start);
    if (!sequence.empty()) {
      const std::size_t equals = sequence.find('=');
      std::string name(sequence.substr(0, equals));
      // A sequence without '=' gets an empty value: "flag" gives ("flag", "").
      std::string value(equals == std::string_view::npos ? std::string_view{}
                                                         : sequence.substr(equals + 1));
      // '+' becomes a space before percent-decoding, so a plus sent as "%2B" survives as '+'.
      for (char& c : name) c = c == '+' ? ' ' : c;
      for (char& c : value) c = c == '+' ? ' ' : c;
      pairs.emplace_back(text::scrub_utf8(percent_decode(name)),
                         text::scrub_utf8(percent_decode(value)));
    }
    start = end + 1;
  }
  return pairs;
}

std::string serialize_form_urlencoded(const FormPairs& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    // Each pair writes at least '=', so a non-empty output means a pair is already there and needs
    // a separator.
    if (!out.empty()) out += '&';
    percent_encode_append(out, name, EncodeSet::kForm, true);
    out += '=';
    percent_encode_append(out, value, EncodeSet::kForm, true);
  }
  return out;
}

}  // namespace tamsel::url
