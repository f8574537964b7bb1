/*
 * Parses and serialises the host part of a URL following the WHATWG URL host parser. parse_host
 * picks the path: text in brackets goes through parse_ipv6 and serialize_ipv6; an opaque host is
 * only checked for forbidden characters and percent-encoded; anything else is percent-decoded,
 * scrubbed to valid UTF-8, made ASCII label by label by domain_to_ascii (libidn2 for non-ASCII and
 * A-labels), and, when its last label looks numeric, parsed by parse_ipv4 and written back as
 * dotted decimal. Every failure is std::nullopt.
 */
#include "core/url/host.hpp"

#include <idn2.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "core/text/utf8.hpp"
#include "core/url/percent_encoding.hpp"

namespace tamsel::url {
namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex_digit(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// Only called on a hex digit; any other character gives a meaningless value.
int hex_value(char c) {
  if (is_ascii_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_ascii(std::string_view s) {
  return std::ranges::all_of(s, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool starts_with_ace_prefix(std::string_view label) {
  return label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' &&
         label[2] == '-' && label[3] == '-';
}

// Anything above this is out of range for every IPv4 rule, so larger numbers saturate here
// instead of overflowing.
constexpr std::uint64_t kIpv4Saturated = std::uint64_t{1} << 33;

struct Ipv4Number {
  std::uint64_t value;
  bool invalid;  // a validation error (non-decimal form), not a failure
};

// Reads one dotted part as an IPv4 number: 0x or 0X means hex, a leading 0 with more digits means
// octal, otherwise decimal, and both non-decimal forms set invalid. Examples: 0x7f gives 127, 010
// gives 8, 08 fails, and 0x alone gives 0.
std::optional<Ipv4Number> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  bool invalid = false;
  int radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    invalid = true;
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    invalid = true;
    input.remove_prefix(1);
    radix = 8;
  }
  if (input.empty()) return Ipv4Number{0, true};
  std::uint64_t value = 0;
  for (char c : input) {
    int digit = -1;
    if (radix == 16 && is_ascii_hex_digit(c)) digit = hex_value(c);
    if (radix == 10 && is_ascii_digit(c)) digit = c - '0';
    if (radix == 8 && c >= '0' && c <= '7') digit = c - '0';
    if (digit < 0) return std::nullopt;
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
    // Values stay at most 2^33, so value * 16 never nears the 64-bit limit, and a capped value
    // still fails every range check in parse_ipv4.
    if (value > kIpv4Saturated) value = kIpv4Saturated;
  }
  return Ipv4Number{value, invalid};
}

// Always returns at least one part: an empty input gives one empty part and a trailing dot a
// trailing empty part, which callers rely on when they read parts.back().
std::vector<std::string_view> split_on_dots(std::string_view input) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = input.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(input.substr(start));
      return parts;
    }
    parts.push_back(input.substr(start, dot - start));
    start = dot + 1;
  }
}

std::optional<std::string> parse_opaque_host(std::string_view input) {
  for (char c : input) {
    if (is_forbidden_host_code_point(c)) return std::nullopt;
  }
  return percent_encode(input, EncodeSet::kC0Control);
}

// libidn2 allocates the converted label; this deleter hands it back through idn2_free when the
// unique_ptr goes out of scope.
struct IdnFree {
  void operator()(char* p) const { idn2_free(p); }
};

// One label through UTS #46 ToASCII, non-transitional, without STD3 rules. ASCII labels only
// need lower-casing (with STD3 rules and hyphen checks off, the mapping is the identity on ASCII
// apart from case), unless they are A-labels, which libidn2 decodes and validates. libidn2's
// A-label round trip stays on for U-labels too: without it, a U-label with ASCII punctuation
// would become an A-label that libidn2 then refuses when the serialisation is parsed again.
std::optional<std::string> label_to_ascii(std::string_view label) {
  if (is_ascii(label) && !starts_with_ace_prefix(label)) {
    std::string lowered(label);
    for (char& c : lowered) c = ascii_lower(c);
    return lowered;
  }
  const std::string owned(label);
  char* raw = nullptr;
  const int rc = idn2_to_ascii_8z(owned.c_str(), &raw, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
  std::unique_ptr<char, IdnFree> output(raw);
  // Any libidn2 error, including a malformed A-label, fails the whole host.
  if (rc != IDN2_OK || !output) return std::nullopt;
  return std::string(output.get());
}

// UTS #46 maps these full stops to "." before it splits a domain into labels.
bool dot_at(std::string_view s, std::size_t i, std::size_t& length) {
  // Precondition i < s.size(); length tells the caller how many bytes the separator takes.
  if (s[i] == '.') {
    length = 1;
    return true;
  }
  // The three-byte forms are compared only when three bytes remain, so substr always yields three.
  if (s.size() - i >= 3) {
    const std::string_view three = s.substr(i, 3);
    if (three == "\xE3\x80\x82" || three == "\xEF\xBC\x8E" || three == "\xEF\xBD\xA1") {
      length = 3;
      return true;
    }
  }
  return false;
}

}  // namespace

bool is_forbidden_host_code_point(char c) {
  switch (c) {
    case '\0':
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain_code_point(char c) {
  const auto byte = static_cast<unsigned char>(c);
  // A domain also refuses C0 controls, the percent sign and DEL, on top of the forbidden host
  // characters.
  return is_forbidden_host_code_point(c) || byte <= 0x1F || c == '%' || byte == 0x7F;
}

std::optional<std::string> domain_to_ascii(std::string_view domain) {
  std::string result;
  result.reserve(domain.size());
  // In pure ASCII only . separates labels, so a plain split is enough.
  if (is_ascii(domain)) {
    // Fast path: each label on its own.
    const std::vector<std::string_view> labels = split_on_dots(domain);
    for (std::size_t i = 0; i < labels.size(); ++i) {
      if (i != 0) result += '.';
      const std::string_view label = labels[i];
      auto converted = label_to_ascii(label);
      if (!converted) return std::nullopt;
      result += *converted;
    }
  } else {
    // Labels are converted one by one so that libidn2's DNS length limits on the whole name
    // do not apply.
    std::size_t start = 0;
    bool first = true;
    for (std::size_t i = 0;; ++i) {
      std::size_t dot_length = 0;
      const bool at_end = i == domain.size();
      // Testing at_end first keeps dot_at from reading at domain.size().
      if (at_end || dot_at(domain, i, dot_length)) {
        if (!first) result += '.';
        first = false;
        auto converted = label_to_ascii(domain.substr(start, i - start));
        if (!converted) return std::nullopt;
        result += *converted;
        if (at_end) break;
        // For a three-byte separator, i moves onto its last byte, start goes past it, and the
        // loop's ++i lands on the next label's first byte.
        i += dot_length - 1;
        start = i + 1;
      }
    }
  }
  if (result.empty()) return std::nullopt;
  // Checked on the converted text, after ToASCII, not on the input.
  for (char c : result) {
    if (is_forbidden_domain_code_point(c)) return std::nullopt;
  }
  return result;
}

// Decides whether the domain is to be read as IPv4: its last label, after one trailing empty label
// is dropped, is all decimal digits or parses as an IPv4 number. Examples: example.com. gives
// false, foo.0x10 gives true, a single empty label gives false.
bool ends_in_a_number(std::string_view input) {
  std::vector<std::string_view> parts = split_on_dots(input);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty()) {
    bool all_digits = true;
    for (char c : last) all_digits = all_digits && is_ascii_digit(c);
    if (all_digits) return true;
  }
  return parse_ipv4_number(last).has_value();
}

std::optional<std::uint32_t> parse_ipv4(std::string_view input) {
  std::vector<std::string_view> parts = split_on_dots(input);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    const auto number = parse_ipv4_number(part);
    if (!number) return std::nullopt;
    numbers.push_back(number->value);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    // Every part but the last must fit in one byte.
    if (numbers[i] > 255) return std::nullopt;
  }
  // The last number fills all bytes the earlier parts leave: with n parts it must be below 256^(5
  // - n). Example: 0x7f.1 gives 127 and 1 with limit 2^24, so the address is (127 << 24) + 1,
  // written 127.0.0.1.
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    address += numbers[i] << (8 * (3 - i));
  }
  return static_cast<std::uint32_t>(address);
}

// Reads the text between the brackets into eight 16-bit pieces; compress records the piece index
// where :: stood, and the pieces after it are moved to the end once the input is read.
std::optional<Ipv6Address> parse_ipv6(std::string_view input) {
  Ipv6Address address{};
  int piece_index = 0;
  int compress = -1;
  std::size_t pointer = 0;
  const std::size_t n = input.size();
  const auto at = [&](std::size_t i) -> int { return i < n ? input[i] : -1; };

  // A leading colon must be part of ::, which counts as one skipped piece.
  if (at(pointer) == ':') {
    if (at(pointer + 1) != ':') return std::nullopt;
    pointer += 2;
    ++piece_index;
    compress = piece_index;
  }
  while (at(pointer) != -1) {
    if (piece_index == 8) return std::nullopt;
    if (at(pointer) == ':') {
      if (compress != -1) return std::nullopt;
      ++pointer;
      ++piece_index;
      compress = piece_index;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    // A piece takes at most four hex digits; a fifth digit is then neither :, . nor the end, and
    // fails below.
    while (length < 4 && pointer < n && is_ascii_hex_digit(input[pointer])) {
      value = value * 16 + static_cast<unsigned>(hex_value(input[pointer]));
      ++pointer;
      ++length;
    }
    if (at(pointer) == '.') {
      if (length == 0) return std::nullopt;
      // A dot after digits starts an embedded IPv4 address: the digits just read are re-read as
      // decimal, and piece_index at most 6 leaves room for the two pieces it fills.
      pointer -= length;
      if (piece_index > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(pointer) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(pointer) == '.' && numbers_seen < 4) {
            ++pointer;
          } else {
            return std::nullopt;
          }
        }
        if (pointer >= n || !is_ascii_digit(input[pointer])) return std::nullopt;
        while (pointer < n && is_ascii_digit(input[pointer])) {
          const int number = input[pointer] - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return std::nullopt;
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return std::nullopt;
          ++pointer;
        }
        address[piece_index] =
            static_cast<std::uint16_t>(address[piece_index] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return std::nullopt;
      // The IPv4 part must end the input; the break skips the store below, since its pieces are
      // already written.
      break;
    } else if (at(pointer) == ':') {
      ++pointer;
      if (at(pointer) == -1) return std::nullopt;
    } else if (at(pointer) != -1) {
      return std::nullopt;
    }
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  // Moves the pieces after :: to the end. Example 1::2: piece_index ends at 3 with compress 2, so
  // one swap moves address[2] to address[7], giving 1:0:0:0:0:0:0:2. Without :: all eight pieces
  // must be present.
  if (compress != -1) {
    int swaps = piece_index - compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv4(std::uint32_t address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift != 0) out += '.';
  }
  return out;
}

std::string serialize_ipv6(const Ipv6Address& address) {
  // The first longest run of two or more zero pieces is written as "::".
  int compress = -1;
  // best_length starts at 1 so a lone zero piece is never compressed, and the strict > keeps the
  // first of equally long runs.
  int best_length = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_length) {
      best_length = j - i;
      compress = i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  bool ignore_zero = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore_zero && address[i] == 0) continue;
    ignore_zero = false;
    if (compress == i) {
      // At index 0 no colon has been written yet, so :: is needed; later the previous piece
      // already ended with one. Example: 1:0:0:2:0:0:0:3 gives 1:0:0:2::3.
      out += i == 0 ? "::" : ":";
      ignore_zero = true;
      continue;
    }
    std::string piece;
    unsigned value = address[i];
    do {
      piece.insert(piece.begin(), kHex[value & 0xF]);
      value >>= 4;
    } while (value != 0);
    out += piece;
    if (i != 7) out += ':';
  }
  return out;
}

std::optional<std::string> parse_host(std::string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return std::nullopt;
    const auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    std::string serialized = "[";
    serialized += serialize_ipv6(*address);
    serialized += ']';
    return serialized;
  }
  if (is_opaque) return parse_opaque_host(input);
  // Percent escapes are decoded before ToASCII, and bytes that do not form UTF-8 become U+FFFD.
  const std::string domain = text::scrub_utf8(percent_decode(input));
  auto ascii_domain = domain_to_ascii(domain);
  if (!ascii_domain) return std::nullopt;
  if (ends_in_a_number(*ascii_domain)) {
    const auto address = parse_ipv4(*ascii_domain);
    if (!address) return std::nullopt;
    return serialize_ipv4(*address);
  }
  return ascii_domain;
}

}  // namespace tamsel::url
