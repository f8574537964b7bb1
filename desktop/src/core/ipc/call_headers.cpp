/*
 * Turns an incoming page call into a CallRequest for the call pipeline, either from a request's
 * headers or from a message on the web view's channel. screen_call first sorts a request at the
 * call address into a preflight, a call whose key matches the run key, a foreign key, or not a
 * call. call_from_headers then checks method, Origin and call key, percent-decodes the command
 * name, and derives the caller origin and payload kind. When a bytes key is present, it swaps the
 * raw body into the attached bytes. call_from_message copies a message's fields as they are and
 * marks the message channel.
 */
#include "core/ipc/call_headers.hpp"

#include <cstddef>
#include <utility>

#include "core/url/percent_encoding.hpp"
#include "core/url/url.hpp"

namespace tamsel::ipc {

// Visits every byte of `expected` whatever `received` holds, padding a shorter `received` with
// '\0', and keeps mismatches in one accumulator. A differing length sets it up front, so "ab"
// against "abc" fails.
bool same_call_key(std::string_view received, std::string_view expected) {
  unsigned difference = received.size() == expected.size() ? 0U : 1U;
  for (std::size_t index = 0; index < expected.size(); ++index) {
    const char got = index < received.size() ? received[index] : '\0';
    difference |= static_cast<unsigned char>(got ^ expected[index]);
  }
  return difference == 0;
}

Screening screen_call(const CallHeaders& request, bool at_call_address, std::string_view run_key) {
  if (!at_call_address || !request.origin) return Screening::kNotACall;
  // OPTIONS is tested before the POST and key check, so a preflight without a call key still
  // counts as kPreflight.
  if (request.method == "OPTIONS") return Screening::kPreflight;
  if (request.method != "POST" || !request.invoke_key) return Screening::kNotACall;
  return same_call_key(*request.invoke_key, run_key) ? Screening::kCall : Screening::kForeignKey;
}

// Only %XX escapes are decoded; '+' and every other byte pass through, e.g. "print%5Fraw" becomes
// "print_raw". A decoded '%' is not decoded again, because `i` moves past the escape.
Result<std::string> decode_command_name(std::string_view encoded) {
  std::string name;
  name.reserve(encoded.size());
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    if (encoded[i] != '%') {
      name += encoded[i];
      continue;
    }
    // Needs two digits after '%': "a%4" (size 3, i = 1) fails here, while "%41" (i = 0) decodes to
    // "A".
    if (i + 2 >= encoded.size()) return fail("truncated escape in call path");
    const int high = url::hex_digit_value(encoded[i + 1]);
    const int low = url::hex_digit_value(encoded[i + 2]);
    if (high < 0 || low < 0) return fail("bad escape in call path");
    name += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return name;
}

// Raw bytes only for "application/octet-stream" in any letter case, after cutting at ';' and
// trailing spaces or tabs. "Application/Octet-Stream; x=1" qualifies; a leading space or a missing
// header gives JSON.
PayloadKind payload_kind_of(std::optional<std::string_view> content_type) {
  constexpr std::string_view kOctetStream = "application/octet-stream";
  if (!content_type) return PayloadKind::kJson;
  std::string_view essence = content_type->substr(0, content_type->find(';'));
  while (!essence.empty() && (essence.back() == ' ' || essence.back() == '\t')) {
    essence.remove_suffix(1);
  }
  if (essence.size() != kOctetStream.size()) return PayloadKind::kJson;
  for (std::size_t i = 0; i < essence.size(); ++i) {
    char c = essence[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kOctetStream[i]) return PayloadKind::kJson;
  }
  return PayloadKind::kRawBytes;
}

std::string web_origin_of(std::string_view address) {
  const auto url = url::Url::parse(address);
  // Unparsable addresses, non-special schemes and file URLs all map to the opaque "null" origin.
  if (!url || !url->is_special() || url->scheme() == "file") return "null";
  return url->origin();
}

CallerOrigin caller_origin(std::string_view origin, std::optional<std::string_view> address,
                           const OriginRules& rules) {
  CallerOrigin caller;
  caller.local = origin == rules.local_origin;
  // The address becomes page_url only when its own origin equals the Origin header; otherwise the
  // Origin text stands as page_url.
  if (address && !address->empty() && rules.origin_of(*address) == origin) {
    caller.page_url = std::string(*address);
  } else {
    caller.page_url = std::string(origin);
  }
  return caller;
}

Result<CallRequest> call_from_headers(const CallHeaders& request, std::string_view encoded_command,
                                      std::string body, std::string_view window_label,
                                      const OriginRules& rules) {
  if (request.method != "POST") return fail("page calls are POST requests");
  if (!request.origin) return fail("page call without an Origin");
  if (!request.invoke_key) return fail("page call without a call key");
  auto command = decode_command_name(encoded_command);
  if (!command) return std::unexpected(std::move(command.error()));

  CallRequest call;
  call.command = std::move(*command);
  call.invoke_key = std::string(*request.invoke_key);
  call.call_id = std::string(request.call_id.value_or(""));
  call.window_label = std::string(window_label);
  call.webview_label = std::string(window_label);  // a window's own web view bears its label
  call.origin = caller_origin(*request.origin, request.referer, rules);
  call.payload_kind = payload_kind_of(request.content_type);
  call.body = std::move(body);
  if (request.bytes_key) {
    // The body is one argument's bytes; the other arguments come in a header.
    if (call.payload_kind != PayloadKind::kRawBytes || !request.arguments ||
        request.arguments->size() > kMaxArgumentsHeaderBytes) {
      return fail("page call with attached bytes but no arguments beside them");
    }
    // The bytes key and the arguments header use the same escape rule as the command name.
    auto key = decode_command_name(*request.bytes_key);
    auto arguments = decode_command_name(*request.arguments);
    if (!key || !arguments) return fail("bad escape in the arguments beside attached bytes");
    call.payload_kind = PayloadKind::kJson;
    // The raw body must be moved into `attached` before `body` is replaced by the decoded
    // arguments header, which leaves a JSON call.
    call.attached = AttachedBytes{std::move(*key), std::move(call.body)};
    call.body = std::move(*arguments);
  }
  return call;
}

CallRequest call_from_message(MessageCall message, CallerOrigin origin,
                              std::string_view window_label) {
  // Message calls skip the method, Origin and key checks; the caller has already resolved
  // `origin`.
  CallRequest call;
  call.command = std::move(message.command);
  call.invoke_key = std::move(message.invoke_key);
  call.call_id = std::move(message.call_id);
  call.window_label = std::string(window_label);
  call.webview_label = std::string(window_label);
  call.origin = std::move(origin);
  call.payload_kind = message.payload_kind;
  call.body = std::move(message.body);
  call.attached = std::move(message.attached);
  call.body_too_large = message.body_too_large;
  call.channel = CallChannel::kMessage;
  return call;
}

}  // namespace tamsel::ipc
