// Decoding a command's arguments by key, in the order of its parameters, with the texts pages
// receive when an argument does not decode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/ipc/call.hpp"
#include "core/result.hpp"

namespace tamsel::ipc {

// Spare capacity the JSON reader wants after the body's last byte. A platform that reserves
// body.size() + kBodyPadding saves the reader one copy of the body.
inline constexpr std::size_t kBodyPadding = 64;

// Largest argument body a call may carry. The call pipeline refuses a larger one before any
// command sees it, and platforms stop reading a body past it. The largest legitimate body, a
// 1,000,000-byte bill at four characters per byte, is ~4 MB.
inline constexpr std::size_t kMaxArgumentBodyBytes = std::size_t{16} * 1024 * 1024;

// Arrays and objects nested deeper than this make the arguments unreadable.
inline constexpr std::size_t kMaxArgumentDepth = 128;

enum class ArgumentType {
  kString,     // a JSON string
  kByteArray,  // a JSON array of integers 0..255 without fraction or exponent ("-0" is 0)
};

struct Parameter {
  std::string_view key;
  ArgumentType type = ArgumentType::kString;
  // kByteArray: elements kept at most; later ones are checked but not stored, so the command
  // can still tell that the array was too long.
  std::size_t max_elements = 0;
  // Absent, the argument decodes as the type's empty value instead of failing.
  bool optional = false;
};

using ArgumentValue = std::variant<std::string, std::vector<std::uint8_t>>;

// Decodes every parameter, in order; the first that fails gives the whole message
// "invalid args `{key}` for command `{command}`: {reason}". Keys are matched exactly; keys no
// parameter names are ignored (the last of repeated keys counts). A body that is not valid
// JSON fails on the first parameter with the reader's reason. The body may gain capacity.
// `attached`: one argument given as bytes beside the JSON body; it counts as that key's value,
// after any of the same key in the body, and decodes as an array of those byte values would.
Result<std::vector<ArgumentValue>> decode_arguments(std::string_view command, PayloadKind kind,
                                                    std::string& body,
                                                    std::span<const Parameter> parameters,
                                                    const AttachedBytes* attached = nullptr);

struct PrintRawArguments {
  std::string printer;
  std::vector<std::uint8_t> data;  // at most kMaxBillBytes + 1 bytes
  std::string title;               // the bill's own name (its number); empty when not given
};

// `printer` first, then `data`, then the optional `title`.
Result<PrintRawArguments> decode_print_raw_arguments(PayloadKind kind, std::string& body,
                                                     const AttachedBytes* attached = nullptr);

}  // namespace tamsel::ipc
