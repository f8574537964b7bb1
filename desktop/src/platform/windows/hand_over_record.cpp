/*
 * Turns a hand-over into the byte record and back. Encoding appends the fields through put_u32 and
 * put_text, and decoding walks them in the same order through Reader, which consumes from the
 * front. A truncated, oversized or padded record therefore decodes to nothing.
 */
#include "platform/windows/hand_over_record.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

namespace tamsel::windows {
namespace {

constexpr std::array<std::uint8_t, 4> kMagic = {'T', 'M', 'H', 'O'};
constexpr std::uint32_t kVersion = 1;

// Low byte first: 0x00000102 becomes 02 01 00 00.
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) {
    out.push_back(static_cast<std::uint8_t>(value >> shift));
  }
}

// A length prefix, then the raw bytes, with no terminator.
void put_text(std::vector<std::uint8_t>& out, std::string_view text) {
  put_u32(out, static_cast<std::uint32_t>(text.size()));
  out.insert(out.end(), text.begin(), text.end());
}

// Reads from the front of the remaining bytes; every read fails instead of running past the end.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) : rest_(bytes) {}

  std::optional<std::uint32_t> u32() {
    if (rest_.size() < 4) return std::nullopt;
    std::uint32_t value = 0;
    // Walks the four bytes from high to low so that the first byte ends up lowest, undoing
    // put_u32.
    for (int i = 3; i >= 0; --i) value = (value << 8) | rest_[static_cast<std::size_t>(i)];
    rest_ = rest_.subspan(4);
    return value;
  }

  std::optional<std::string> text() {
    const auto length = u32();
    // The length is checked against what is left, so a length of 100 with 10 bytes remaining fails
    // before anything is copied.
    if (!length || *length > rest_.size()) return std::nullopt;
    std::string value(reinterpret_cast<const char*>(rest_.data()), *length);
    rest_ = rest_.subspan(*length);
    return value;
  }

  bool skip_magic() {
    if (rest_.size() < kMagic.size() || !std::equal(kMagic.begin(), kMagic.end(), rest_.begin())) {
      return false;
    }
    rest_ = rest_.subspan(kMagic.size());
    return true;
  }

  std::size_t remaining() const { return rest_.size(); }

 private:
  std::span<const std::uint8_t> rest_;
};

}  // namespace

std::vector<std::uint8_t> encode_hand_over(const shell::HandOver& hand_over) {
  std::vector<std::uint8_t> out(kMagic.begin(), kMagic.end());
  put_u32(out, kVersion);
  put_u32(out, static_cast<std::uint32_t>(hand_over.arguments.size()));
  for (const auto& argument : hand_over.arguments) put_text(out, argument);
  put_text(out, hand_over.working_directory);
  return out;
}

std::optional<shell::HandOver> decode_hand_over(std::span<const std::uint8_t> bytes) {
  Reader reader(bytes);
  if (!reader.skip_magic()) return std::nullopt;
  // A record too short to hold a version gives nullopt, which also differs from kVersion.
  if (reader.u32() != kVersion) return std::nullopt;
  const auto count = reader.u32();
  // Each argument takes at least its 4-byte length: a larger count cannot be honest, and
  // refusing it here keeps a forged count from driving a huge reservation.
  if (!count || *count > reader.remaining() / 4) return std::nullopt;

  shell::HandOver hand_over;
  // With 20 bytes left, at most 5 arguments pass the check above, so the reservation is bounded by
  // the record's own size.
  hand_over.arguments.reserve(*count);
  for (std::uint32_t i = 0; i < *count; ++i) {
    auto argument = reader.text();
    if (!argument) return std::nullopt;
    hand_over.arguments.push_back(std::move(*argument));
  }
  auto working_directory = reader.text();
  // Bytes after the working directory make the whole record invalid rather than being ignored.
  if (!working_directory || reader.remaining() != 0) return std::nullopt;
  hand_over.working_directory = std::move(*working_directory);
  return hand_over;
}

}  // namespace tamsel::windows
