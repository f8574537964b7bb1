// The record a later start sends to the running copy by WM_COPYDATA: its argument texts and
// working directory. The receiver gets bytes from another process, so decoding trusts nothing:
// every length is checked against what is left, and the record must end exactly at its last
// byte.
//
// Layout, all integers 32-bit little-endian:
//   "TMHO" | version (1) | argument count | per argument: length, UTF-8 bytes
//          | working directory length, UTF-8 bytes
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/main/instance_guard.hpp"

namespace tamsel::windows {

// COPYDATASTRUCT::dwData of a hand-over; other WM_COPYDATA traffic is not ours.
inline constexpr std::uintptr_t kHandOverCopyDataTag = 0x4f48'4d54;  // "TMHO"

std::vector<std::uint8_t> encode_hand_over(const shell::HandOver& hand_over);

// Empty when the bytes are not one well-formed record.
std::optional<shell::HandOver> decode_hand_over(std::span<const std::uint8_t> bytes);

}  // namespace tamsel::windows
