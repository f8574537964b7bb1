// Percent-encoding and application/x-www-form-urlencoded, as the URL parser and its callers
// need them.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tamsel::url {

// The URL Standard's percent-encode sets; each includes the ones before it in its chain
// (C0 control < fragment, C0 control < query < special-query, query < path < userinfo <
// component < form).
enum class EncodeSet : unsigned char {
  kC0Control,
  kFragment,
  kQuery,
  kSpecialQuery,
  kPath,
  kUserinfo,
  kComponent,
  kForm,  // application/x-www-form-urlencoded
};

bool in_encode_set(unsigned char byte, EncodeSet set);

// Appends `input` to `out`, writing every byte of `set` as "%XX" (upper-case hex). With
// `space_as_plus`, a space becomes "+" instead.
void percent_encode_append(std::string& out, std::string_view input, EncodeSet set,
                           bool space_as_plus = false);
std::string percent_encode(std::string_view input, EncodeSet set);

// The value of one hex digit (either case), or -1 for any other character.
int hex_digit_value(char c);

// Turns each "%XX" (hex) into its byte; a "%" without two hex digits stays as it is.
std::string percent_decode(std::string_view input);

// application/x-www-form-urlencoded parsing and serialising (the model of URLSearchParams).
using FormPairs = std::vector<std::pair<std::string, std::string>>;
FormPairs parse_form_urlencoded(std::string_view input);
std::string serialize_form_urlencoded(const FormPairs& pairs);

}  // namespace tamsel::url
