// The host parser and serialisers: domains (through IDNA), IPv4, IPv6 and opaque hosts.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tamsel::url {

using Ipv6Address = std::array<std::uint16_t, 8>;

// Parses a host and returns it serialised ("example.com", "192.0.2.1", "[::1]", or an opaque
// host's percent-encoded text); nullopt on failure. `is_opaque` is true for non-special URLs.
std::optional<std::string> parse_host(std::string_view input, bool is_opaque);

std::optional<std::uint32_t> parse_ipv4(std::string_view input);
std::optional<Ipv6Address> parse_ipv6(std::string_view input);
std::string serialize_ipv4(std::uint32_t address);
std::string serialize_ipv6(const Ipv6Address& address);  // without brackets
bool ends_in_a_number(std::string_view input);

// Domain to ASCII (UTS #46 ToASCII, non-transitional, no STD3 rules, no DNS length check,
// plus the URL-level refusals of empty results and forbidden domain code points).
std::optional<std::string> domain_to_ascii(std::string_view domain);

bool is_forbidden_host_code_point(char c);
bool is_forbidden_domain_code_point(char c);

}  // namespace tamsel::url
