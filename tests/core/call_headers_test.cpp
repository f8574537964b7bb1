// How both hosts read a page call off the bridge's http request: what the headers alone allow,
// the command name in the address, the caller's origin and the payload kind.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "core/ipc/call_headers.hpp"

namespace tamsel::ipc {
namespace {

// screen_call receives this as the key it expects, so each case's key is compared against it.
constexpr std::string_view kRunKey = "0123456789abcdef";

// A well-formed bridge request. Each test copies it and changes one or two fields.
CallHeaders bridge_post() {
  return {.address = "http://calls.test/print_raw",
          .method = "POST",
          .origin = "https://till.test",
          .referer = "https://till.test/sale",
          .content_type = "application/json",
          .invoke_key = kRunKey,
          .call_id = "5f0c2a9e41d3b7c86e0f1a2b3c4d5e6f"};
}

TEST(ScreenCall, OnlyTheBridgesShapeWithThisRunsKeyIsReadFurther) {
  // at_call_address is passed straight to screen_call. origin false removes the Origin header.
  struct Case {
    const char* name;
    bool at_call_address;
    std::string_view method;
    bool origin;
    std::optional<std::string_view> key;
    Screening expected;
  };
  // Only an exact upper-case POST at the call address, with an origin and a byte-equal key, is
  // kCall. A key that is present but differs in case or length, or is empty, is kForeignKey. A
  // missing key, however, is kNotACall. OPTIONS at the call address with an origin is kPreflight.
  const Case cases[] = {
      {"call", true, "POST", true, kRunKey, Screening::kCall},
      {"other address", false, "POST", true, kRunKey, Screening::kNotACall},
      {"no origin", true, "POST", false, kRunKey, Screening::kNotACall},
      {"no key", true, "POST", true, std::nullopt, Screening::kNotACall},
      {"GET", true, "GET", true, kRunKey, Screening::kNotACall},
      {"lower-case post", true, "post", true, kRunKey, Screening::kNotACall},
      {"preflight", true, "OPTIONS", true, std::nullopt, Screening::kPreflight},
      {"preflight elsewhere", false, "OPTIONS", true, std::nullopt, Screening::kNotACall},
      {"preflight without origin", true, "OPTIONS", false, std::nullopt, Screening::kNotACall},
      {"case differs", true, "POST", true, "0123456789abcdeF", Screening::kForeignKey},
      {"shorter", true, "POST", true, "0123456789abcde", Screening::kForeignKey},
      {"longer", true, "POST", true, "0123456789abcdef0", Screening::kForeignKey},
      {"empty", true, "POST", true, "", Screening::kForeignKey},
  };
  for (const auto& c : cases) {
    CallHeaders request = bridge_post();
    request.method = c.method;
    if (!c.origin) request.origin.reset();
    // The key is assigned in every case, including nullopt, so bridge_post's key never leaks into
    // a case.
    request.invoke_key = c.key;
    EXPECT_EQ(screen_call(request, c.at_call_address, kRunKey), c.expected) << c.name;
  }
}

TEST(DecodeCommandName, GivesTheNameExactlyAsTheBridgeEncodedIt) {
  // Escapes decode in either hex case, '+' stays a literal plus rather than a space, and an empty
  // name decodes to an empty name.
  const std::pair<std::string_view, std::string_view> decoded[] = {
      {"list_printers", "list_printers"},
      {"plugin%3Aopener%7Copen_url", "plugin:opener|open_url"},
      {"%20print_raw%20", " print_raw "},
      {"%C3%a9t%C3%A9", "\xC3\xA9t\xC3\xA9"},
      {"a+b", "a+b"},
      {"", ""},
  };
  for (const auto& [encoded, name] : decoded) {
    const auto result = decode_command_name(encoded);
    ASSERT_TRUE(result) << encoded;
    EXPECT_EQ(*result, name) << encoded;
  }
  // A '%' without two hex digits after it makes the whole name fail.
  for (std::string_view bad : {"%", "%4", "x%4", "%zz", "%4g"}) {
    EXPECT_FALSE(decode_command_name(bad)) << bad;
  }
}

TEST(PayloadKindOf, OnlyOctetStreamIsRawBytes) {
  // The type is matched without regard to case, with parameters or trailing whitespace allowed. A
  // leading space, a longer subtype, or an empty or absent header falls back to JSON.
  for (std::string_view type : {"application/octet-stream", "Application/Octet-Stream",
                                "application/octet-stream; x=1", "application/octet-stream \t"}) {
    EXPECT_EQ(payload_kind_of(type), PayloadKind::kRawBytes) << type;
  }
  for (std::optional<std::string_view> type :
       {std::optional<std::string_view>{}, std::optional<std::string_view>{"text/plain"},
        std::optional<std::string_view>{"application/octet-streams"},
        std::optional<std::string_view>{" application/octet-stream"},
        std::optional<std::string_view>{""}}) {
    EXPECT_EQ(payload_kind_of(type), PayloadKind::kJson) << type.value_or("(none)");
  }
}

TEST(WebOriginOf, SpecialSchemesOnly) {
  // The default port 443 is dropped while 8443 is kept, and path, query and fragment are cut off.
  // Non-special schemes and unparsable addresses give "null".
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"https://till.test:8443/sale?x#y", "https://till.test:8443"},
      {"https://till.test:443/", "https://till.test"},
      {"http://tamsel.localhost/index.html", "http://tamsel.localhost"},
      {"file:///C:/page.html", "null"},
      {"tamsel://localhost/index.html", "null"},
      {"data:text/html,x", "null"},
      {"not an address", "null"},
  };
  for (const auto& [address, origin] : cases) {
    EXPECT_EQ(web_origin_of(address), origin) << address;
  }
}

// A backend whose engine also names origins of its own scheme.
std::string own_scheme_origin_of(std::string_view address) {
  // Stands in for an engine that names its own scheme's origin, so that origin_of is shown to be
  // consulted.
  if (address.starts_with("own://local/")) return "own://local";
  return web_origin_of(address);
}

TEST(CallerOrigin, AnAddressCountsOnlyWithinTheCallingFramesOrigin) {
  const OriginRules rules{.local_origin = "own://local", .origin_of = own_scheme_origin_of};
  struct Case {
    std::string_view origin;
    std::optional<std::string_view> address;
    bool local;
    std::string_view page_url;
  };
  const Case cases[] = {
      {"own://local", "own://local/index.html", true, "own://local/index.html"},
      {"https://till.test", "https://till.test/sale?item=3", false,
       "https://till.test/sale?item=3"},
      {"https://other.test", "https://till.test/login", false, "https://other.test"},
      {"https://till.test", std::nullopt, false, "https://till.test"},
      {"https://till.test", "", false, "https://till.test"},
      {"null", "https://till.test/login", false, "null"},
      {"https://till.test", "own://local/index.html", false, "https://till.test"},
  };
  for (const auto& c : cases) {
    const auto caller = caller_origin(c.origin, c.address, rules);
    EXPECT_EQ(caller.local, c.local) << c.origin;
    EXPECT_EQ(caller.page_url, c.page_url) << c.origin;
  }
}

TEST(CallFromHeaders, BuildsTheCallOrFailsWithoutTheBridgesData) {
  const OriginRules rules{.local_origin = "own://local"};
  // The encoded name in the second argument is decoded, the body is taken as is, and "main" fills
  // both labels.
  auto call = call_from_headers(bridge_post(), "plugin%3Aopener%7Copen_url", "{}", "main", rules);
  ASSERT_TRUE(call) << call.error();
  EXPECT_EQ(call->command, "plugin:opener|open_url");
  EXPECT_EQ(call->invoke_key, kRunKey);
  EXPECT_EQ(call->call_id, "5f0c2a9e41d3b7c86e0f1a2b3c4d5e6f");
  EXPECT_EQ(call->window_label, "main");
  EXPECT_EQ(call->webview_label, "main");
  EXPECT_FALSE(call->origin.local);
  // The Referer lies within the Origin, so it becomes page_url.
  EXPECT_EQ(call->origin.page_url, "https://till.test/sale");
  EXPECT_EQ(call->payload_kind, PayloadKind::kJson);
  EXPECT_EQ(call->body, "{}");

  auto get = bridge_post();
  get.method = "GET";
  auto no_origin = bridge_post();
  no_origin.origin.reset();
  auto no_key = bridge_post();
  no_key.invoke_key.reset();
  // Each copy lacks one piece of the bridge's data (POST method, origin or key). A malformed
  // escape in the name, checked just below, fails the same way.
  for (const auto& incomplete : {get, no_origin, no_key}) {
    EXPECT_FALSE(call_from_headers(incomplete, "print_raw", "{}", "main", rules));
  }
  EXPECT_FALSE(call_from_headers(bridge_post(), "print%2", "{}", "main", rules));
}

TEST(CallFromHeaders, BytesBesideTheArgumentsBecomeTheAttachedArgument) {
  const OriginRules rules{.local_origin = "own://local"};
  // The raw-bytes form: the arguments travel percent-encoded in a header, the body carries the
  // bytes, and bytes_key, which decodes to "data", names the attached argument.
  auto split = bridge_post();
  split.content_type = "application/octet-stream";
  split.bytes_key = "da%74a";
  split.arguments = "%7B%22printer%22%3A%22r%C3%A9%22%7D";
  // The explicit length keeps the embedded NUL in the body.
  auto call = call_from_headers(split, "print_raw", std::string("\x1b@\0", 3), "main", rules);
  ASSERT_TRUE(call) << call.error();
  // The payload kind reports the decoded arguments, which are JSON, not the octet-stream content
  // type.
  EXPECT_EQ(call->payload_kind, PayloadKind::kJson);
  EXPECT_EQ(call->body, R"({"printer":"ré"})");
  ASSERT_TRUE(call->attached);
  EXPECT_EQ(call->attached->key, "data");
  EXPECT_EQ(call->attached->bytes, std::string("\x1b@\0", 3));

  // Not the bridge's shape: no call.
  auto as_json = split;
  as_json.content_type = "application/json";
  auto no_arguments = split;
  no_arguments.arguments.reset();
  auto bad_escape = split;
  bad_escape.arguments = "%7";
  // One byte over kMaxArgumentsHeaderBytes is enough to refuse the call.
  const std::string long_text(kMaxArgumentsHeaderBytes + 1, 'a');
  auto too_long = split;
  too_long.arguments = long_text;
  for (const auto& broken : {as_json, no_arguments, bad_escape, too_long}) {
    EXPECT_FALSE(call_from_headers(broken, "print_raw", "x", "main", rules));
  }
}

TEST(CallFromMessage, KeepsTheMessagesCallAndTakesTheHostsOrigin) {
  // An empty body flagged as too large is carried through unchanged. The origin comes from the
  // host's argument, not from the message.
  MessageCall message{.id = 3,
                      .call_id = "5f0c2a9e41d3b7c86e0f1a2b3c4d5e6f",
                      .invoke_key = "k",
                      .command = "print_raw",
                      .payload_kind = PayloadKind::kRawBytes,
                      .body = "",
                      .body_too_large = true};
  const auto call =
      call_from_message(message, {.local = true, .page_url = "own://local/x"}, "main");
  EXPECT_EQ(call.command, "print_raw");
  EXPECT_EQ(call.invoke_key, "k");
  EXPECT_EQ(call.call_id, "5f0c2a9e41d3b7c86e0f1a2b3c4d5e6f");
  EXPECT_EQ(call.window_label, "main");
  EXPECT_EQ(call.webview_label, "main");
  EXPECT_TRUE(call.origin.local);
  EXPECT_EQ(call.origin.page_url, "own://local/x");
  EXPECT_EQ(call.payload_kind, PayloadKind::kRawBytes);
  EXPECT_TRUE(call.body_too_large);
}

}  // namespace
}  // namespace tamsel::ipc
