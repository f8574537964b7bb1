/*
 * Decodes UTF-8 one sequence at a time and builds the core's other text helpers on that single
 * step. scrub_utf8, is_valid_utf8, utf8_head and next_code_point each walk the input by the step's
 * length, so every caller splits ill-formed bytes into the same U+FFFD pieces; append_utf8 is the
 * matching encoder.
 */
#include "core/text/utf8.hpp"

#include <algorithm>

namespace tamsel::text {
namespace {

bool in_range(unsigned char byte, unsigned char low, unsigned char high) {
  return byte >= low && byte <= high;
}

}  // namespace

Utf8Step decode_utf8_step(std::string_view text, std::size_t offset) {
  const auto byte_at = [&](std::size_t i) { return static_cast<unsigned char>(text[offset + i]); };
  // Precondition offset < text.size(); available bounds how many continuation bytes may be read.
  const std::size_t available = text.size() - offset;
  const unsigned char lead = byte_at(0);
  if (lead < 0x80) return {.code_point = lead, .length = 1, .valid = true};

  std::size_t length = 0;
  char32_t code_point = 0;
  // The allowed range of the second byte depends on the lead byte (Unicode Table 3-7); every
  // later byte is a plain continuation byte. Checking the second byte this way is what rejects
  // overlong forms, surrogates and values above U+10FFFF at the earliest byte.
  unsigned char second_low = 0x80;
  unsigned char second_high = 0xBF;
  // The leads C0 and C1 are left out here: they could only start overlong two-byte forms.
  if (in_range(lead, 0xC2, 0xDF)) {
    length = 2;
    code_point = lead & 0x1Fu;
  } else if (in_range(lead, 0xE0, 0xEF)) {
    length = 3;
    code_point = lead & 0x0Fu;
    if (lead == 0xE0) second_low = 0xA0;
    // Example: ED A0 80 would be U+D800; its second byte A0 is above 9F, so the step fails with
    // length 1.
    if (lead == 0xED) second_high = 0x9F;
  } else if (in_range(lead, 0xF0, 0xF4)) {
    length = 4;
    code_point = lead & 0x07u;
    if (lead == 0xF0) second_low = 0x90;
    if (lead == 0xF4) second_high = 0x8F;
  } else {
    // A continuation byte, C0, C1 or F5 to FF as a lead makes a one-byte ill-formed step.
    return {.code_point = 0, .length = 1, .valid = false};
  }

  for (std::size_t i = 1; i < length; ++i) {
    // A sequence cut off by the end consumes what is there: E2 82 at the end of the text is one
    // ill-formed step of length 2, so one U+FFFD.
    if (i >= available) return {.code_point = 0, .length = i, .valid = false};
    const unsigned char next = byte_at(i);
    const bool fits = i == 1 ? in_range(next, second_low, second_high) : in_range(next, 0x80, 0xBF);
    if (!fits) return {.code_point = 0, .length = i, .valid = false};
    // Six payload bits per continuation byte: E2 82 AC builds 0x2, then 0x82, then 0x20AC.
    code_point = (code_point << 6) | (next & 0x3Fu);
  }
  return {.code_point = code_point, .length = length, .valid = true};
}

char32_t next_code_point(std::string_view text, std::size_t& pos) {
  const Utf8Step step = decode_utf8_step(text, pos);
  pos += step.length;
  return step.valid ? step.code_point : kReplacementCharacter;
}

void append_utf8(std::string& out, char32_t code_point) {
  if (code_point < 0x80) {
    out.push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

std::string scrub_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t offset = 0; offset < text.size();) {
    const Utf8Step step = decode_utf8_step(text, offset);
    if (step.valid) {
      out.append(text.substr(offset, step.length));
    } else {
      append_utf8(out, kReplacementCharacter);
    }
    offset += step.length;
  }
  return out;
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t offset = 0; offset < text.size();) {
    const Utf8Step step = decode_utf8_step(text, offset);
    if (!step.valid) return false;
    offset += step.length;
  }
  return true;
}

Utf8Head utf8_head(std::string_view text, std::size_t max_bytes) {
  Utf8Head head;
  head.text.reserve(std::min(text.size(), max_bytes));
  // Only as far as the bound: a megabyte of text costs no more than its first bytes.
  for (std::size_t offset = 0; offset < text.size();) {
    const Utf8Step step = decode_utf8_step(text, offset);
    // Example with max_bytes 4 and text ab followed by E2 82 AC: 2 + 3 = 5 exceeds 4, so the head
    // is ab and cut is true. The walk stops at the first piece that does not fit, even if a later,
    // shorter one would.
    const std::size_t length = step.valid ? step.length : 3;  // U+FFFD takes three
    if (head.text.size() + length > max_bytes) {
      head.cut = true;
      break;
    }
    if (step.valid) {
      head.text.append(text.substr(offset, step.length));
    } else {
      append_utf8(head.text, kReplacementCharacter);
    }
    offset += step.length;
  }
  return head;
}

}  // namespace tamsel::text
